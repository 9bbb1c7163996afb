/* The ordinal comparison without case. */
/* CompareStringOrdinal is declared for Windows Vista and later. */
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#undef WINVER
#define WINVER 0x0600

#include "base/ordinal.h"

#include "base/entrypoint.h"

typedef decltype(&::CompareStringOrdinal) CompareStringOrdinalProc;

BOOL EqualNoCaseOrdinal(LPCWSTR lpszA, int cchA, LPCWSTR lpszB, int cchB)
{
    static const CompareStringOrdinalProc pfnOrdinal =
        LookUpSystemEntry<CompareStringOrdinalProc>("KERNEL32.DLL", "CompareStringOrdinal");
    if (pfnOrdinal != NULL)
        return pfnOrdinal(lpszA, cchA, lpszB, cchB, TRUE) == CSTR_EQUAL;
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, lpszA, cchA, lpszB, cchB) == CSTR_EQUAL;
}
