/* The resource module (built-in or language module) and the message texts. */
#ifndef VESK_RESMOD_H
#define VESK_RESMOD_H

#include <windows.h>

extern char szResStringBuf[1024];

void   LoadLanguageModule(void);
void   FreeLanguageModule(void);
void   LoadResStringTo(UINT uId, LPSTR lpszBuffer, int cchBuffer);
LPSTR  LoadResString(UINT uId);

#endif
