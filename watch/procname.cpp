/* The compared name of a process: what the process list's entries are
   compared with. */
#include "watch/procname.h"

#include <strsafe.h>

/* The character after p: a lead byte takes its trail byte along. Lead bytes
   are never ASCII, which spares the call for most characters. */
static LPCSTR NextChar(LPCSTR p)
{
    if ((BYTE)*p >= 0x80 && IsDBCSLeadByte((BYTE)*p) && p[1] != '\0')
        return p + 2;
    return p + 1;
}

void ComparedProcessName(LPCSTR lpszFileName, LPSTR lpszName, size_t cchName)
{
    if (cchName == 0)
        return;
    lpszName[0] = '\0';
    if (lpszFileName == NULL)
        return;

    LPCSTR p = lpszFileName;
    if (p[0] != '\0' && p[1] == ':')
        p += 2;

    /* One pass by characters, so the trail byte of a double-byte character is
       never taken for a separator or a dot; a separator forgets the dots of
       the directory before it. */
    LPCSTR pNamePart = p;
    LPCSTR pDot = NULL;
    for (; *p != '\0'; p = NextChar(p)) {
        if (*p == '\\' || *p == '/') {
            pNamePart = p + 1;
            pDot = NULL;
        } else if (*p == '.') {
            pDot = p;
        }
    }

    char szBase[256];
    char szExt[256];
    szExt[0] = '\0';
    if (pDot != NULL) {
        StringCchCopyNA(szBase, ARRAYSIZE(szBase), pNamePart, (size_t)(pDot - pNamePart));
        StringCchCopyA(szExt, ARRAYSIZE(szExt), pDot);
    } else {
        StringCchCopyA(szBase, ARRAYSIZE(szBase), pNamePart);
    }
    StringCchCopyA(lpszName, cchName, szBase);
    StringCchCatA(lpszName, cchName, szExt);
}

/* The compared name of the system's own base name: exact in the code page, or
   empty (matching nothing) when the code page cannot hold the name, since no
   entry in the code page can be equal to it. */
void ComparedBaseName(LPCWSTR lpszBaseName, LPSTR lpszName, size_t cchName)
{
    char szBase[2 * MAX_PATH];
    BOOL fLost = FALSE;
    int cb;
    /* A UTF-8 code page holds every name and takes neither the flag nor the
       question whether a character was lost. */
    if (GetACP() == CP_UTF8)
        cb = WideCharToMultiByte(CP_UTF8, 0, lpszBaseName, -1, szBase, (int)sizeof(szBase), NULL, NULL);
    else
        cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, lpszBaseName, -1, szBase,
                                 (int)sizeof(szBase), NULL, &fLost);
    if (cb == 0 || fLost) {
        if (cchName != 0)
            lpszName[0] = '\0';
        return;
    }
    ComparedProcessName(szBase, lpszName, cchName);
}
