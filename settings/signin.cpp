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

/* The Run value of the user (HKEY_CURRENT_USER) or of the machine as text;
   FALSE when there is none, or none that is text. The machine's is read in
   the program's own registry view: an installer of the same build writes it
   there (a 32-bit one under the 32-bit view on 64-bit Windows), and Windows
   starts the programs of both views at sign-in. */
static BOOL ReadRunValue(HKEY hRoot, LPSTR lpszValue, DWORD cchValue)
{
    HKEY hKey = NULL;
    if (RunKeySvc.RegOpenKeyExA(hRoot, RUN_KEY, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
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

/* Whether the Run value under the root starts this very program file. */
static BOOL RunValueStartsUs(HKEY hRoot)
{
    char szOurs[RUN_COMMAND_CCH];
    char szValue[RUN_COMMAND_CCH];
    if (!FormatSignInCommand(szOurs, ARRAYSIZE(szOurs)) || !ReadRunValue(hRoot, szValue, ARRAYSIZE(szValue)))
        return FALSE;
    /* Paths compare without case, as the file system does. */
    return EqualNoCaseAscii(szValue, szOurs);
}

/* Whether the user's Run value starts this very program file. */
static BOOL StartsAtSignIn(void)
{
    return RunValueStartsUs(HKEY_CURRENT_USER);
}

/* Whether the machine's Run value starts this very program file for every
   user. */
static BOOL StartsForEveryUser(void)
{
    return RunValueStartsUs(HKEY_LOCAL_MACHINE);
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

/* A start that the machine makes for every user cannot be undone here, and
   one of the user's own would start the program twice: the box shows it
   ticked, says why, and takes no part in the save. */
void InitSignInBox(HWND hDlg)
{
    HWND hBox = GetDlgItem(hDlg, IDC_SIGNIN);
    if (hBox == NULL)
        return;
    if (StartsForEveryUser()) {
        CheckDlgButton(hDlg, IDC_SIGNIN, BST_CHECKED);
        /* A module without the text keeps its own label. */
        char szWhy[256];
        LoadResStringTo(IDS_SIGNIN_EVERYONE, szWhy, ARRAYSIZE(szWhy));
        if (szWhy[0] != '\0')
            SetWindowTextA(hBox, szWhy);
        EnableWindow(hBox, FALSE);
        return;
    }
    CheckDlgButton(hDlg, IDC_SIGNIN, StartsAtSignIn() ? BST_CHECKED : BST_UNCHECKED);
}

int ReadSignInBox(HWND hDlg)
{
    HWND hBox = GetDlgItem(hDlg, IDC_SIGNIN);
    if (hBox == NULL || !IsWindowEnabled(hBox))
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
