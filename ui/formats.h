/* The check that makes a language module's texts safe to use as formats. */
#ifndef VESK_FORMATS_H
#define VESK_FORMATS_H

#include <windows.h>

/* TRUE when the two texts consume the same arguments: the same conversions
   in the same order, no '*' width or precision, no %n, widths and
   precisions of at most three digits, and no other use of '%' than "%%". */
BOOL SameConversions(LPCWSTR lpszText, LPCWSTR lpszBuiltIn);

#endif
