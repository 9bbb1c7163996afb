/* The compared name of a process: the file name without drive and
   directory, UTF-16, as the platform spells it. */
#ifndef VESK_PROCNAME_H
#define VESK_PROCNAME_H

#include <stddef.h>
#include <windows.h>

/* Room for the compared name: a name part and an extension of 255 each. */
#define COMPARED_NAME_CCH 511

/* The compared name of a process file name: drive and directory dropped,
   the name part and the extension cut to 255 characters each, as earlier
   versions split the path. Returns its length. */
size_t ComparedProcessName(LPCWSTR lpszFileName, LPWSTR lpszName, size_t cchName);

#endif
