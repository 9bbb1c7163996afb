/* The start at sign-in: a value under the current user's Run key that holds
   the program's full path in quotes. The Options dialog shows what the key
   holds, so the box is true also after the folder was moved; a start that
   the machine's Run key makes for every user (a per-machine installation)
   holds the box. */
#ifndef VESK_SIGNIN_H
#define VESK_SIGNIN_H

#include <stddef.h>
#include <windows.h>

#define RUN_KEY        "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
#define RUN_VALUE_NAME "VESK"

/* The registry calls; tests replace the table with a registry of their own. */
typedef struct RunKeyServices {
    LONG (WINAPI *RegOpenKeyExA)(HKEY hKey, LPCSTR lpszSubKey, DWORD dwOptions, REGSAM samDesired,
                                 PHKEY phkResult);
    LONG (WINAPI *RegCreateKeyExA)(HKEY hKey, LPCSTR lpszSubKey, DWORD dwReserved, LPSTR lpszClass,
                                   DWORD dwOptions, REGSAM samDesired,
                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                   LPDWORD lpdwDisposition);
    LONG (WINAPI *RegQueryValueExA)(HKEY hKey, LPCSTR lpszValueName, LPDWORD lpReserved, LPDWORD lpType,
                                    LPBYTE lpData, LPDWORD lpcbData);
    LONG (WINAPI *RegSetValueExA)(HKEY hKey, LPCSTR lpszValueName, DWORD dwReserved, DWORD dwType,
                                  const BYTE *lpData, DWORD cbData);
    LONG (WINAPI *RegDeleteValueA)(HKEY hKey, LPCSTR lpszValueName);
    LONG (WINAPI *RegCloseKey)(HKEY hKey);
} RunKeyServices;

extern RunKeyServices RunKeySvc;            /* the calls in use */
extern const RunKeyServices RealRunKeySvc;  /* the platform's own */

/* The command the Run value holds for this program: its full path in quotes.
   FALSE when the path cannot be had whole. */
BOOL FormatSignInCommand(LPSTR lpszCommand, size_t cchCommand);
/* Whether the user's Run value starts this very program file. */
BOOL StartsAtSignIn(void);
/* Whether the machine's Run value (HKEY_LOCAL_MACHINE, in the program's own
   registry view) starts this very program file for every user. */
BOOL StartsForEveryUser(void);
/* Writes or removes the value; ERROR_SUCCESS or the platform's error code.
   Removing leaves a value alone that starts another copy of the program. */
LONG SetStartAtSignIn(BOOL fOn);

/* The Options dialog's box: checked from the registry when the dialog
   opens; on OK a changed box is written, and a failed write is reported.
   A dialog without the box changes nothing. Where the machine starts this
   program for every user, the box is ticked, disabled and says so, and OK
   writes nothing. */
void InitSignInBox(HWND hDlg);
void SaveSignInBox(HWND hDlg);
/* The two halves of SaveSignInBox, for a save that takes every control
   before it writes anything: the box's state (-1 for a dialog without it
   or with the box disabled),
   and the write of that choice. */
int  ReadSignInBox(HWND hDlg);
void ApplySignInChoice(int nWanted);

#endif
