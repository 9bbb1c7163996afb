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
   reads as its default, and so does a file that cannot be read (held by
   another program beyond the read's retries, a directory in its place),
   whose error SettingsReadError keeps: such a file is never written over
   until the user saves on purpose in Options, which says so. Every value is
   read whole, and every entry tidied as the record keeps it (TidyEntry). */
void LoadSettings(void);
/* ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or why the last load could not read
   the file; ERROR_SUCCESS again once a save has written it. */
DWORD SettingsReadError(void);
/* The file is there but could not be read at start. */
BOOL  IsSettingsFileUnread(void);
/* Says once, at start, that the file could not be read, with its name and
   the error; shows nothing otherwise. */
void  ReportUnreadSettings(void);

/* A managed installation: the program's folder cannot be written (a
   standard user under Program Files), so the settings there are the
   administrator's. The record is read as always; nothing ever writes the
   file, and Options shows the settings without letting them change. */
void  UseManagedSettings(BOOL fOn);
BOOL  AreSettingsManaged(void);

/* Whether this start opens Options by itself: no configuration has been
   saved yet, and the user can save one. Neither a file that could not be
   read (it may hold a whole setup) nor a managed installation is a first
   start. */
BOOL  OpensOptionsAtStart(void);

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
   box (saying so when the old file could not be kept either); a managed
   installation writes nothing. */
void SaveSettings(const SettingsUpdate *pUpdate);

#endif
