/* The configuration file: the [VESK] section of the INI file beside the
   program (szIniFile), read once at start-up into the settings record and
   rewritten from it whenever the Options dialog is confirmed. */
#ifndef VESK_CONFIGFILE_H
#define VESK_CONFIGFILE_H

#include <windows.h>
#include "settings/settings.h"

#define SETTINGS_SECTION "VESK"

/* Fills the zeroed record from the file; a missing file, section or key
   reads as its default. */
void LoadSettings(void);

/* Gives the record the new values (and fInizializzato 1) and writes them to
   the file in one write; a failed write is reported in an error box. */
void SaveSettings(const SettingsUpdate *pUpdate);

#endif
