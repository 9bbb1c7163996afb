/* ASCII case rules shared by the command line, the settings and the walk. */
#include "base/ascii.h"

BOOL EqualNoCaseAscii(LPCWSTR a, LPCWSTR b)
{
    for (; *a != L'\0'; a++, b++) {
        if (FoldAscii(*a) != FoldAscii(*b))
            return FALSE;
    }
    return *b == L'\0';
}

LPCWSTR SkipPrefixNoCaseAscii(LPCWSTR lpszText, LPCWSTR lpszPrefix)
{
    for (; *lpszPrefix != L'\0'; lpszPrefix++, lpszText++) {
        if (FoldAscii(*lpszText) != FoldAscii(*lpszPrefix))
            return NULL;
    }
    return lpszText;
}
