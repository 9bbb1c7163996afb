/* Case rules of ASCII letters alone: names from the platform and the user are
   in the system code page, whose other letters and double-byte characters
   must compare byte for byte. */
#ifndef VESK_ASCII_H
#define VESK_ASCII_H

#include <windows.h>

inline char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

/* Equal when ASCII letters are compared without regard to case; the two bytes
   of a double-byte character compare exactly. */
BOOL EqualNoCaseAscii(LPCSTR a, LPCSTR b);

/* The rest of lpszText after lpszPrefix, compared without regard to the case of
   ASCII letters, or NULL when the text does not start with it. */
LPCSTR SkipPrefixNoCaseAscii(LPCSTR lpszText, LPCSTR lpszPrefix);

#endif
