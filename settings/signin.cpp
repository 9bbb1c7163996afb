/* The start at sign-in, kept in the registry only: a copy in the INI file
   would claim a start that a moved folder or another tool has undone. */
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/globals.h"
#include "base/longpath.h"
#include "base/ordinal.h"
#include "settings/signin.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

const RunKeyServices RealRunKeySvc = {
    RegOpenKeyExW, RegCreateKeyExW, RegQueryValueExW, RegSetValueExW, RegDeleteValueW, RegCloseKey,
};

RunKeyServices RunKeySvc = RealRunKeySvc;

/* Room beyond the quoted path, so that a longer value is seen as another
   one rather than cut into ours. */
#define RUN_COMMAND_SLACK 16

/* The command the Run value holds for this program: its full path, of any
   length, in quotes, in a block to free(); NULL when the path cannot be had
   whole. */
static LPWSTR DupSignInCommand(void)
{
    LPWSTR lpszModule = DupModulePath(hInstance);
    if (lpszModule == NULL)
        return NULL;
    size_t cchCommand = wcslen(lpszModule) + 3;
    LPWSTR lpszCommand = (LPWSTR)malloc(cchCommand * sizeof(WCHAR));
    if (lpszCommand != NULL && FAILED(StringCchPrintfW(lpszCommand, cchCommand, L"\"%s\"", lpszModule))) {
        free(lpszCommand);
        lpszCommand = NULL;
    }
    free(lpszModule);
    return lpszCommand;
}

/* The Run value of the user (HKEY_CURRENT_USER) or of the machine as text;
   FALSE when there is none, or none that is text. The machine's is read in
   the program's own registry view: an installer of the same build writes it
   there (a 32-bit one under the 32-bit view on 64-bit Windows), and Windows
   starts the programs of both views at sign-in. */
static BOOL ReadRunValue(HKEY hRoot, LPWSTR lpszValue, DWORD cchValue)
{
    HKEY hKey = NULL;
    if (RunKeySvc.RegOpenKeyExW(hRoot, RUN_KEY, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return FALSE;
    DWORD dwType = 0;
    DWORD cbValue = (cchValue - 1) * sizeof(WCHAR);
    LONG lResult = RunKeySvc.RegQueryValueExW(hKey, RUN_VALUE_NAME, NULL, &dwType, (LPBYTE)lpszValue, &cbValue);
    RunKeySvc.RegCloseKey(hKey);
    if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return FALSE;
    /* A stored text need not end in a terminator. */
    DWORD cch = cbValue / sizeof(WCHAR);
    lpszValue[cch < cchValue ? cch : cchValue - 1] = L'\0';
    return TRUE;
}

/* Whether the Run value under the root starts this very program file. */
static BOOL RunValueStartsUs(HKEY hRoot)
{
    LPWSTR lpszOurs = DupSignInCommand();
    if (lpszOurs == NULL)
        return FALSE;
    DWORD cchValue = (DWORD)wcslen(lpszOurs) + RUN_COMMAND_SLACK;
    LPWSTR lpszValue = (LPWSTR)malloc(cchValue * sizeof(WCHAR));
    /* Paths compare without case, as the file system does. */
    BOOL fOurs = lpszValue != NULL && ReadRunValue(hRoot, lpszValue, cchValue) &&
                 EqualNoCaseOrdinal(lpszValue, -1, lpszOurs, -1);
    free(lpszValue);
    free(lpszOurs);
    return fOurs;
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
    HKEY hKey = NULL;
    LONG lResult;
    if (fOn) {
        LPWSTR lpszOurs = DupSignInCommand();
        if (lpszOurs == NULL)
            return ERROR_FILENAME_EXCED_RANGE;
        lResult = RunKeySvc.RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, NULL, REG_OPTION_NON_VOLATILE,
                                            KEY_SET_VALUE, NULL, &hKey, NULL);
        if (lResult == ERROR_SUCCESS)
            lResult = RunKeySvc.RegSetValueExW(hKey, RUN_VALUE_NAME, 0, REG_SZ, (const BYTE *)lpszOurs,
                                               (DWORD)((wcslen(lpszOurs) + 1) * sizeof(WCHAR)));
        free(lpszOurs);
        if (hKey == NULL)
            return lResult;
    } else {
        lResult = RunKeySvc.RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &hKey);
        if (lResult != ERROR_SUCCESS)
            return lResult;
        lResult = RunKeySvc.RegDeleteValueW(hKey, RUN_VALUE_NAME);
        if (lResult == ERROR_FILE_NOT_FOUND)
            lResult = ERROR_SUCCESS;
    }
    RunKeySvc.RegCloseKey(hKey);
    return lResult;
}

/* What the box showed when the window opened, kept in the box's own user
   data (0: nothing kept, a box that InitSignInBox did not fill). The
   registry may change while the window stays open (another copy ticks its
   own box): only a change the user made in this window is applied at OK,
   so an untouched box never takes back what was done elsewhere. */
static void RememberShownState(HWND hBox, UINT uShown)
{
    SetWindowLongPtrW(hBox, GWLP_USERDATA, (LONG_PTR)uShown + 1);
}

static BOOL ChangedSinceShown(HWND hBox, UINT uState)
{
    LONG_PTR lShown = GetWindowLongPtrW(hBox, GWLP_USERDATA);
    return lShown == 0 || (UINT)(lShown - 1) != uState;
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
        WCHAR szWhy[256];
        LoadResStringTo(IDS_SIGNIN_EVERYONE, szWhy, ARRAYSIZE(szWhy));
        if (szWhy[0] != L'\0')
            SetWindowTextW(hBox, szWhy);
        EnableWindow(hBox, FALSE);
        return;
    }
    UINT uShown = StartsAtSignIn() ? BST_CHECKED : BST_UNCHECKED;
    CheckDlgButton(hDlg, IDC_SIGNIN, uShown);
    RememberShownState(hBox, uShown);
}

void HoldSignInBox(HWND hDlg)
{
    HWND hBox = GetDlgItem(hDlg, IDC_SIGNIN);
    if (hBox == NULL)
        return;
    CheckDlgButton(hDlg, IDC_SIGNIN, StartsForEveryUser() ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(hBox, FALSE);
}

int ReadSignInBox(HWND hDlg)
{
    HWND hBox = GetDlgItem(hDlg, IDC_SIGNIN);
    if (hBox == NULL || !IsWindowEnabled(hBox))
        return -1;
    UINT uState = IsDlgButtonChecked(hDlg, IDC_SIGNIN) == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
    if (!ChangedSinceShown(hBox, uState))
        return -1;
    return uState == BST_CHECKED ? 1 : 0;
}

void ApplySignInChoice(int nWanted)
{
    if (nWanted < 0)
        return;
    LONG lResult = SetStartAtSignIn(nWanted != 0);
    if (lResult != ERROR_SUCCESS) {
        WCHAR szText[512];
        FormatResString(szText, ARRAYSIZE(szText), IDS_SIGNIN_FAILED, (long)lResult);
        ErrorBox(szText);
    }
}
