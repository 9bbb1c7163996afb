/* Paths of any length. The platform's path functions take up to 32,767
   characters; many of its calls take fewer than MAX_PATH (260) unless the
   path comes in its \\?\ form. */
#ifndef VESK_LONGPATH_H
#define VESK_LONGPATH_H

#include <stddef.h>
#include <windows.h>

/* Room for the longest path and its terminator. */
#define PATH_CCH 32768
/* Room for the \\?\ form of any path: the longest path and the prefix. */
#define LONG_FORM_CCH (PATH_CCH + 8)

/* The path as the file functions (CreateFileW, FindFirstFileW, ...) take
   it at any length: itself when it is shorter than MAX_PATH or already in a
   \\?\ or \\.\ form; else its full path, made with GetFullPathNameW (which
   resolves "." and ".." and forward slashes, as the \\?\ form itself would
   not), in the \\?\ form (\\?\UNC\ for \\server\share). That form is built
   in lpszBuffer, and the result may point into it. NULL when the full path
   cannot be had or does not fit. */
LPCWSTR FileCallPath(LPCWSTR lpszPath, LPWSTR lpszBuffer, size_t cchBuffer);

/* lpszFolder (ending in a backslash) and lpszName joined, in the form of
   FileCallPath, in a block to free(); NULL when it cannot be had whole. */
LPWSTR DupFileCallPath(LPCWSTR lpszFolder, LPCWSTR lpszName);

/* The short (8.3) form of an existing file's path, without a \\?\ prefix,
   into lpszShort (MAX_PATH): for the platform's parts that take no longer
   path (the loader, other programs' command lines). FALSE when the file's
   volume keeps no short names or even the short form is too long. */
BOOL ShortPathOf(LPCWSTR lpszPath, LPWSTR lpszShort);

/* The full path of a module (NULL for the program), of any length, in a
   block to free(); NULL when it cannot be had whole. */
LPWSTR DupModulePath(HMODULE hModule);

#endif
