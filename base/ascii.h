/* Case rules of ASCII letters alone, for the names the program itself
   defines (INI keys, command-line options, the language code): no other
   letter has a case there. Names from the platform and the user compare as
   the file system compares them (base/ordinal.h). */
#ifndef VESK_ASCII_H
#define VESK_ASCII_H

#include <windows.h>

inline WCHAR FoldAscii(WCHAR c)
{
    return (c >= L'A' && c <= L'Z') ? (WCHAR)(c - L'A' + L'a') : c;
}

/* Equal when ASCII letters are compared without regard to case; every other
   character compares exactly. */
BOOL EqualNoCaseAscii(LPCWSTR a, LPCWSTR b);

/* The rest of lpszText after lpszPrefix, compared without regard to the case of
   ASCII letters, or NULL when the text does not start with it. */
LPCWSTR SkipPrefixNoCaseAscii(LPCWSTR lpszText, LPCWSTR lpszPrefix);

#endif
