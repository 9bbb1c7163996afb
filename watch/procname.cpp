/* The compared name of a process: what the process list's entries are
   compared with. */
#include "watch/procname.h"

#include <strsafe.h>

size_t ComparedProcessName(LPCWSTR lpszFileName, LPWSTR lpszName, size_t cchName)
{
    if (cchName == 0)
        return 0;
    lpszName[0] = L'\0';
    if (lpszFileName == NULL)
        return 0;

    LPCWSTR p = lpszFileName;
    if (p[0] != L'\0' && p[1] == L':')
        p += 2;

    /* A separator forgets the dots of the directory before it. */
    LPCWSTR pNamePart = p;
    LPCWSTR pDot = NULL;
    for (; *p != L'\0'; p++) {
        if (*p == L'\\' || *p == L'/') {
            pNamePart = p + 1;
            pDot = NULL;
        } else if (*p == L'.') {
            pDot = p;
        }
    }

    WCHAR szBase[256];
    WCHAR szExt[256];
    szExt[0] = L'\0';
    if (pDot != NULL) {
        StringCchCopyNW(szBase, ARRAYSIZE(szBase), pNamePart, (size_t)(pDot - pNamePart));
        StringCchCopyW(szExt, ARRAYSIZE(szExt), pDot);
    } else {
        StringCchCopyW(szBase, ARRAYSIZE(szBase), pNamePart);
    }
    size_t cch = 0;
    StringCchCopyExW(lpszName, cchName, szBase, NULL, NULL, 0);
    StringCchCatW(lpszName, cchName, szExt);
    StringCchLengthW(lpszName, cchName, &cch);
    return cch;
}
