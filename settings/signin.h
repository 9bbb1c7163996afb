/* The start at sign-in: a value under the current user's Run key that holds
   the program's full path in quotes. The Options dialog shows what the key
   holds, so the box is true also after the folder was moved; a start that
   the machine's Run key makes for every user (a per-machine installation)
   holds the box. */
#ifndef VESK_SIGNIN_H
#define VESK_SIGNIN_H

#include <stddef.h>
#include <windows.h>

#define RUN_KEY        L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"
#define RUN_VALUE_NAME L"VESK"

/* The registry calls; tests replace the table with a registry of their own. */
typedef struct RunKeyServices {
    LONG (WINAPI *RegOpenKeyExW)(HKEY hKey, LPCWSTR lpszSubKey, DWORD dwOptions, REGSAM samDesired,
                                 PHKEY phkResult);
    LONG (WINAPI *RegCreateKeyExW)(HKEY hKey, LPCWSTR lpszSubKey, DWORD dwReserved, LPWSTR lpszClass,
                                   DWORD dwOptions, REGSAM samDesired,
                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                   LPDWORD lpdwDisposition);
    LONG (WINAPI *RegQueryValueExW)(HKEY hKey, LPCWSTR lpszValueName, LPDWORD lpReserved, LPDWORD lpType,
                                    LPBYTE lpData, LPDWORD lpcbData);
    LONG (WINAPI *RegSetValueExW)(HKEY hKey, LPCWSTR lpszValueName, DWORD dwReserved, DWORD dwType,
                                  const BYTE *lpData, DWORD cbData);
    LONG (WINAPI *RegDeleteValueW)(HKEY hKey, LPCWSTR lpszValueName);
    LONG (WINAPI *RegCloseKey)(HKEY hKey);
} RunKeyServices;

extern RunKeyServices RunKeySvc;            /* the calls in use */
extern const RunKeyServices RealRunKeySvc;  /* the platform's own */

/* The Options dialog's box: checked from the registry when the dialog
   opens. On OK the box's state is read with the other controls (-1 for a
   dialog without the box, and for a box left as it was shown: what another
   copy did to the registry meanwhile stays) and applied once the settings are saved: the
   value is written only where it changes (ticked, and not this program's
   start yet; cleared, and this program's start, never another copy's), and
   a failed write is reported. Where the machine starts this program for
   every user, the box is ticked, disabled and says so, and OK writes
   nothing (the box then reads as -1). */
void InitSignInBox(HWND hDlg);
/* A managed installation: the box shows the machine's start of this
   program (ticked or clear), disabled; OK then writes nothing. */
void HoldSignInBox(HWND hDlg);
int  ReadSignInBox(HWND hDlg);
void ApplySignInChoice(int nWanted);

#endif
