/* The compared name of a process: the file name without drive and
   directory, in the system code page, taken in one pass by characters so
   that the trail byte of a double-byte character is never a separator. */
#ifndef VESK_PROCNAME_H
#define VESK_PROCNAME_H

#include <stddef.h>
#include <windows.h>

/* Room for the compared name: a name part and an extension of 255 each. */
#define COMPARED_NAME_CCH 511

/* The compared name of a process file name: drive and directory dropped,
   the name part and the extension cut to 255 characters each. */
void ComparedProcessName(LPCSTR lpszFileName, LPSTR lpszName, size_t cchName);

/* The same of the system's own (UTF-16) base name: exact in the code page,
   or empty (matching nothing) where the code page cannot hold it. */
void ComparedBaseName(LPCWSTR lpszBaseName, LPSTR lpszName, size_t cchName);

#endif
