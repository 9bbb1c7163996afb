/* The configuration file: the [VESK] section of the INI file beside the
   program (szIniFile), read once at start-up into the settings record and
   written from it whenever the Options dialog is confirmed. The file is read
   and written by settings/initext in whatever encoding it has. */
#ifndef VESK_CONFIGFILE_H
#define VESK_CONFIGFILE_H

#include <windows.h>
#include "settings/settings.h"

#define SETTINGS_SECTION L"VESK"

/* Fills the zeroed record from the file; a missing file, section or key
   reads as its default, and so (for now) does a file that cannot be read,
   whose error SettingsReadError keeps. Every value is read whole. */
void LoadSettings(void);
/* ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or why the last load could not read
   the file. */
DWORD SettingsReadError(void);

/* What the last load found beyond the record's limits, told once at start:
   entries longer than ENTRY_MAX_CCH (not watched), and lists whose count
   says more than the record's 200 entries (the rest not watched). Shows
   nothing when there is nothing to tell. */
void ReportSettingsLimits(void);

/* Gives the record the new values (and fInizializzato 1), then reads the
   file anew (so what was edited by hand meanwhile stays), sets the values
   and saves it: only the lines of changed values are written, and the file
   keeps its encoding (or is converted once, whole, to UTF-16 LE when a new
   text does not fit its code page). A failed write is reported in an error
   box. */
void SaveSettings(const SettingsUpdate *pUpdate);

#endif
