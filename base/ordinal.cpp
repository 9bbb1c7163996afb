/* The ordinal comparison without case. */

/* CompareStringOrdinal is declared for Windows Vista and later. */
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#undef WINVER
#define WINVER 0x0600

#include "base/ordinal.h"

#include <wchar.h>
#include "base/ascii.h"
#include "base/entrypoint.h"

typedef decltype(&::CompareStringOrdinal) CompareStringOrdinalProc;

/* A pair of ASCII characters is decided here, at once: the upper case of an
   ASCII letter is ASCII, so they are equal exactly when they fold alike. The
   rest, from the first character beyond ASCII on either side, goes to the
   platform, whose table knows every alphabet's case (one such character
   may well have an ASCII upper case). A process name of ASCII letters, the
   common case on every tick, so costs no call. */
BOOL EqualNoCaseOrdinal(LPCWSTR lpszA, int cchA, LPCWSTR lpszB, int cchB)
{
    static const CompareStringOrdinalProc pfnOrdinal =
        LookUpSystemEntry<CompareStringOrdinalProc>("KERNEL32.DLL", "CompareStringOrdinal");
    if (cchA < 0)
        cchA = (int)wcslen(lpszA);
    if (cchB < 0)
        cchB = (int)wcslen(lpszB);
    if (cchA != cchB)
        return FALSE;
    int i = 0;
    for (; i < cchA && lpszA[i] < 0x80 && lpszB[i] < 0x80; i++) {
        if (FoldAscii(lpszA[i]) != FoldAscii(lpszB[i]))
            return FALSE;
    }
    if (i == cchA)
        return TRUE;
    if (pfnOrdinal != NULL)
        return pfnOrdinal(lpszA + i, cchA - i, lpszB + i, cchB - i, TRUE) == CSTR_EQUAL;
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, lpszA + i, cchA - i, lpszB + i, cchB - i) ==
           CSTR_EQUAL;
}
