/* ASCII case rules shared by the process watch, the settings and the walk. */
#include "base/ascii.h"

BOOL EqualNoCaseAscii(LPCSTR a, LPCSTR b)
{
    while (*a != '\0') {
        /* A trail byte may look like an ASCII letter; it is no letter. Lead
           bytes are never ASCII, which spares the call for most characters. */
        if ((BYTE)*a >= 0x80 && IsDBCSLeadByte((BYTE)*a) && a[1] != '\0') {
            if (a[0] != b[0] || a[1] != b[1])
                return FALSE;
            a += 2;
            b += 2;
            continue;
        }
        if (FoldAscii(*a) != FoldAscii(*b))
            return FALSE;
        a++;
        b++;
    }
    return *b == '\0';
}

LPCSTR SkipPrefixNoCaseAscii(LPCSTR lpszText, LPCSTR lpszPrefix)
{
    for (; *lpszPrefix != '\0'; lpszPrefix++, lpszText++) {
        if (FoldAscii(*lpszText) != FoldAscii(*lpszPrefix))
            return NULL;
    }
    return lpszText;
}
