/* One copy of the program per program folder in a user session. Copies in
   one folder share the configuration file and the log, so a second start
   there hands its request to the running copy and ends; copies in other
   folders run side by side. */
#ifndef VESK_ONECOPY_H
#define VESK_ONECOPY_H

#include <stddef.h>
#include <windows.h>

/* Longest name of a named kernel object. */
#define FOLDER_OBJECT_NAME_CCH MAX_PATH

/* The name of the object that marks a folder's running copy, from the full
   path of a program file in it: the folder, case-folded, in the session's
   own namespace. The folder's separators cannot act as the namespace's, so
   no folder name can reach another namespace or another object's name; a
   folder too long for the name is named by a hash of it instead. FALSE when
   the path names no folder. */
BOOL FolderObjectName(LPCWSTR lpszProgramPath, LPWSTR lpszName, size_t cchName);

/* TRUE when this copy is the only one of its folder: it then holds the
   folder's mark until it ends. FALSE when another copy of the folder runs:
   that copy has been asked to bring its Options window to the front, and
   this one must end without writing anything. When the mark cannot be made
   or read (no name, no kernel object), the copy runs. */
BOOL ClaimProgramFolder(void);

#endif
