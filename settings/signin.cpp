/* The start at sign-in, kept in the registry only: a copy in the INI file
   would claim a start that a moved folder or another tool has undone. */
#include <windows.h>
#include <string.h>
#include <strsafe.h>
#include "base/ascii.h"
#include "base/globals.h"
#include "settings/signin.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

const RunKeyServices RealRunKeySvc = {
    RegOpenKeyExA, RegCreateKeyExA, RegQueryValueExA, RegSetValueExA, RegDeleteValueA, RegCloseKey,
};

RunKeyServices RunKeySvc = RealRunKeySvc;

/* Room for a quoted path and a little more, so that a longer value is seen
   as another one rather than cut into ours. */
#define RUN_COMMAND_CCH (MAX_PATH + 16)

/* The command the Run value holds for this program: its full path in quotes.
   FALSE when the path cannot be had whole. */
static BOOL FormatSignInCommand(LPSTR lpszCommand, size_t cchCommand)
{
    char szModule[MAX_PATH];
    DWORD cch = GetModuleFileNameA(hInstance, szModule, ARRAYSIZE(szModule));
    if (cch == 0 || cch >= ARRAYSIZE(szModule))
        return FALSE;
    return SUCCEEDED(StringCchPrintfA(lpszCommand, cchCommand, "\"%s\"", szModule));
}

/* The Run value as text; FALSE when there is none, or none that is text. */
static BOOL ReadRunValue(LPSTR lpszValue, DWORD cchValue)
{
    HKEY hKey = NULL;
    if (RunKeySvc.RegOpenKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return FALSE;
    DWORD dwType = 0;
    DWORD cbValue = cchValue - 1;
    LONG lResult = RunKeySvc.RegQueryValueExA(hKey, RUN_VALUE_NAME, NULL, &dwType, (LPBYTE)lpszValue, &cbValue);
    RunKeySvc.RegCloseKey(hKey);
    if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return FALSE;
    /* A stored text need not end in a terminator. */
    lpszValue[cbValue < cchValue ? cbValue : cchValue - 1] = '\0';
    return TRUE;
}

/* Whether the Run value starts this very program file. */
static BOOL StartsAtSignIn(void)
{
    char szOurs[RUN_COMMAND_CCH];
    char szValue[RUN_COMMAND_CCH];
    if (!FormatSignInCommand(szOurs, ARRAYSIZE(szOurs)) || !ReadRunValue(szValue, ARRAYSIZE(szValue)))
        return FALSE;
    /* Paths compare without case, as the file system does. */
    return EqualNoCaseAscii(szValue, szOurs);
}

/* Writes or removes the value where that changes it; ERROR_SUCCESS or the
   platform's error code. The one guard of the write: a start that is there
   already is not written again, and removing leaves alone a value that
   starts another copy of the program, which is not this program's to take
   away. */
static LONG SetStartAtSignIn(BOOL fOn)
{
    if ((fOn != FALSE) == (StartsAtSignIn() != FALSE))
        return ERROR_SUCCESS;
    char szOurs[RUN_COMMAND_CCH];
    if (!FormatSignInCommand(szOurs, ARRAYSIZE(szOurs)))
        return ERROR_FILENAME_EXCED_RANGE;
    HKEY hKey = NULL;
    LONG lResult;
    if (fOn) {
        lResult = RunKeySvc.RegCreateKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, NULL, REG_OPTION_NON_VOLATILE,
                                            KEY_SET_VALUE, NULL, &hKey, NULL);
        if (lResult != ERROR_SUCCESS)
            return lResult;
        lResult = RunKeySvc.RegSetValueExA(hKey, RUN_VALUE_NAME, 0, REG_SZ, (const BYTE *)szOurs,
                                           (DWORD)strlen(szOurs) + 1);
    } else {
        lResult = RunKeySvc.RegOpenKeyExA(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &hKey);
        if (lResult != ERROR_SUCCESS)
            return lResult;
        lResult = RunKeySvc.RegDeleteValueA(hKey, RUN_VALUE_NAME);
        if (lResult == ERROR_FILE_NOT_FOUND)
            lResult = ERROR_SUCCESS;
    }
    RunKeySvc.RegCloseKey(hKey);
    return lResult;
}

void InitSignInBox(HWND hDlg)
{
    if (GetDlgItem(hDlg, IDC_SIGNIN) != NULL)
        CheckDlgButton(hDlg, IDC_SIGNIN, StartsAtSignIn() ? BST_CHECKED : BST_UNCHECKED);
}

int ReadSignInBox(HWND hDlg)
{
    if (GetDlgItem(hDlg, IDC_SIGNIN) == NULL)
        return -1;
    return IsDlgButtonChecked(hDlg, IDC_SIGNIN) == BST_CHECKED ? 1 : 0;
}

void ApplySignInChoice(int nWanted)
{
    if (nWanted < 0)
        return;
    LONG lResult = SetStartAtSignIn(nWanted != 0);
    if (lResult != ERROR_SUCCESS) {
        char szText[512];
        FormatResString(szText, ARRAYSIZE(szText), IDS_SIGNIN_FAILED, (long)lResult);
        ErrorBox(szText);
    }
}
