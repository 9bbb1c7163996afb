/* The check of a text used as a format: a language module's text is used
   only when it reads exactly the arguments the program passes. */
#include "ui/formats.h"

#include <string.h>
#include <strsafe.h>

/* Skips the digits of a width or a precision: FALSE for more than three, or
   for a '*' that would take the number from the arguments. */
static BOOL SkipFieldDigits(LPCSTR *pp)
{
    LPCSTR p = *pp;
    int nDigits = 0;
    while (*p >= '0' && *p <= '9') {
        p++;
        nDigits++;
    }
    *pp = p;
    return *p != '*' && nDigits <= 3;
}

/* Reads the next conversion of a format from *pp and leaves what it consumes
   (length modifier and conversion letter) in szType. Returns 1 for a
   conversion, 0 at the end of the text, -1 for anything that could read an
   argument it was not given, write through one (%n), or take a width or
   precision from the arguments. Widths and precisions are limited to three
   digits, so no text can make a format run long. */
static int NextConversion(LPCSTR *pp, LPSTR szType, size_t cchType)
{
    LPCSTR p = *pp;
    if (p == NULL)
        return 0;
    for (;;) {
        p = strchr(p, '%');
        if (p == NULL) {
            *pp = NULL;
            return 0;
        }
        p++;
        if (*p != '%')
            break;
        p++;
    }

    while (*p != '\0' && strchr("-+ #0", *p) != NULL)
        p++;
    if (!SkipFieldDigits(&p))
        return -1;
    if (*p == '.') {
        p++;
        if (!SkipFieldDigits(&p))
            return -1;
    }

    static const char *const aszLength[] = {"I64", "I32", "hh", "ll", "h", "l", "L", "I", "w",
                                            "z", "j", "t"};
    size_t cchLength = 0;
    for (size_t i = 0; i < ARRAYSIZE(aszLength); i++) {
        size_t cch = strlen(aszLength[i]);
        if (strncmp(p, aszLength[i], cch) == 0) {
            cchLength = cch;
            break;
        }
    }
    char chConversion = p[cchLength];
    if (chConversion == '\0' || strchr("diouxXeEfgGaAcCsSp", chConversion) == NULL)
        return -1;
    if (FAILED(StringCchCopyNA(szType, cchType, p, cchLength + 1)))
        return -1;
    *pp = p + cchLength + 1;
    return 1;
}

BOOL SameConversions(LPCSTR lpszText, LPCSTR lpszBuiltIn)
{
    LPCSTR p = lpszText;
    LPCSTR q = lpszBuiltIn;
    for (;;) {
        char szMine[8], szTheirs[8];
        int nMine = NextConversion(&p, szMine, ARRAYSIZE(szMine));
        int nTheirs = NextConversion(&q, szTheirs, ARRAYSIZE(szTheirs));
        if (nMine < 0 || nTheirs < 0 || nMine != nTheirs)
            return FALSE;
        if (nMine == 0)
            return TRUE;
        if (strcmp(szMine, szTheirs) != 0)
            return FALSE;
    }
}
