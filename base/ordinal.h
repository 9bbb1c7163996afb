/* Names compared as the file system compares them: ordinal, each UTF-16 unit
   by its upper case, no locale's rules. Program files, paths and signer
   names go through here. */
#ifndef VESK_ORDINAL_H
#define VESK_ORDINAL_H

#include <windows.h>

/* Equal without regard to case; a length of -1 reads to the terminator.
   Equal texts have equal lengths, so a caller that knows both lengths can
   rule out most pairs before the call. CompareStringOrdinal (Windows Vista's,
   looked up at run time; before it the invariant locale compares) decides
   what lies beyond ASCII. */
BOOL EqualNoCaseOrdinal(LPCWSTR lpszA, int cchA, LPCWSTR lpszB, int cchB);

#endif
