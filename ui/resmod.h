/* The resource module (built-in or language module) and the message texts. */
#ifndef VESK_RESMOD_H
#define VESK_RESMOD_H

#include <stddef.h>
#include <windows.h>

/* Makes the module of the language code (the settings' lpszIntlDll; empty
   for the built-in texts) the resource module and loads its tray menu. */
void   LoadLanguageModule(LPCSTR lpszCode);
void   FreeLanguageModule(void);
void   LoadResStringTo(UINT uId, LPSTR lpszBuffer, int cchBuffer);

/* Formats message text uId with the arguments of the program's own text for
   that id. A language module's text is used only when its conversions are the
   same, in the same order; otherwise the built-in text is formatted. The
   result is cut to the buffer, never overrun. */
void   FormatResString(LPSTR lpszBuffer, size_t cchBuffer, UINT uId, ...);

/* TRUE when the two texts consume the same arguments: the same conversions
   in the same order, no '*' width or precision, no %n, and no other use of
   '%' than "%%". */
BOOL   SameConversions(LPCSTR lpszText, LPCSTR lpszBuiltIn);

#endif
