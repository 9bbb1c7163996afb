/* The resource module (built-in or language module) and the message texts. */
#ifndef VESK_RESMOD_H
#define VESK_RESMOD_H

#include <stddef.h>
#include <windows.h>

/* Makes the module of the language code (the settings' lpszIntlDll; empty
   for the built-in texts) the resource module and loads its tray menu. A
   module that is missing, or that the platform cannot load from a path that
   long, is reported once under its whole path; the built-in texts stay. */
void   LoadLanguageModule(LPCWSTR lpszCode);
void   FreeLanguageModule(void);
/* Loads text uId of the resource module into the caller's buffer (cut to
   it); a missing or empty text is reported once and comes back empty. */
void   LoadResStringTo(UINT uId, LPWSTR lpszBuffer, int cchBuffer);
/* The error box with text uId. */
void   ErrorTextBox(UINT uId);
/* The error box that names the platform's last error and where it came
   from: a text of the string table, so it lives here rather than with the
   other boxes. */
void   SystemErrorBox(LPCWSTR lpszContext);

/* Formats message text uId with the arguments of the program's own text for
   that id. A language module's text is used only when its conversions are the
   same, in the same order; otherwise the built-in text is formatted. The
   result is cut to the buffer, never overrun. In the wide formats %s is a
   wide text. */
void   FormatResString(LPWSTR lpszBuffer, size_t cchBuffer, UINT uId, ...);

#endif
