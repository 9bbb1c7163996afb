/* The check of a text used as a format: a language module's text is used
   only when it reads exactly the arguments the program passes. */
#include "ui/formats.h"

#include <wchar.h>
#include <strsafe.h>

/* Skips the digits of a width or a precision: FALSE for more than three, or
   for a '*' that would take the number from the arguments. */
static BOOL SkipFieldDigits(LPCWSTR *pp)
{
    LPCWSTR p = *pp;
    int nDigits = 0;
    while (*p >= L'0' && *p <= L'9') {
        p++;
        nDigits++;
    }
    *pp = p;
    return *p != L'*' && nDigits <= 3;
}

/* Reads the next conversion of a format from *pp and leaves what it consumes
   (length modifier and conversion letter) in szType. Returns 1 for a
   conversion, 0 at the end of the text, -1 for anything that could read an
   argument it was not given, write through one (%n), or take a width or
   precision from the arguments. Widths and precisions are limited to three
   digits, so no text can make a format run long. In the wide functions the
   program formats with, %s and %c take wide texts and %S, %hs and %C narrow
   ones: the letters and modifiers are compared as written, so a module's
   %S or %hs never stands in for the program's %s. */
static int NextConversion(LPCWSTR *pp, LPWSTR szType, size_t cchType)
{
    LPCWSTR p = *pp;
    if (p == NULL)
        return 0;
    for (;;) {
        p = wcschr(p, L'%');
        if (p == NULL) {
            *pp = NULL;
            return 0;
        }
        p++;
        if (*p != L'%')
            break;
        p++;
    }

    while (*p != L'\0' && wcschr(L"-+ #0", *p) != NULL)
        p++;
    if (!SkipFieldDigits(&p))
        return -1;
    if (*p == L'.') {
        p++;
        if (!SkipFieldDigits(&p))
            return -1;
    }

    static const WCHAR *const aszLength[] = {L"I64", L"I32", L"hh", L"ll", L"h", L"l", L"L", L"I", L"w",
                                             L"z", L"j", L"t"};
    size_t cchLength = 0;
    for (size_t i = 0; i < ARRAYSIZE(aszLength); i++) {
        size_t cch = wcslen(aszLength[i]);
        if (wcsncmp(p, aszLength[i], cch) == 0) {
            cchLength = cch;
            break;
        }
    }
    WCHAR chConversion = p[cchLength];
    if (chConversion == L'\0' || wcschr(L"diouxXeEfgGaAcCsSp", chConversion) == NULL)
        return -1;
    if (FAILED(StringCchCopyNW(szType, cchType, p, cchLength + 1)))
        return -1;
    *pp = p + cchLength + 1;
    return 1;
}

BOOL SameConversions(LPCWSTR lpszText, LPCWSTR lpszBuiltIn)
{
    LPCWSTR p = lpszText;
    LPCWSTR q = lpszBuiltIn;
    for (;;) {
        WCHAR szMine[8], szTheirs[8];
        int nMine = NextConversion(&p, szMine, ARRAYSIZE(szMine));
        int nTheirs = NextConversion(&q, szTheirs, ARRAYSIZE(szTheirs));
        if (nMine < 0 || nTheirs < 0 || nMine != nTheirs)
            return FALSE;
        if (nMine == 0)
            return TRUE;
        if (wcscmp(szMine, szTheirs) != 0)
            return FALSE;
    }
}
