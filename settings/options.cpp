/* The Options window and the one-line input box its Add buttons use. The
   window is modeless, so it never holds back the watch or an alarm; there is
   one at most. It edits copies: its list boxes hold the lists until OK hands
   them to SaveSettings, and each row carries the id of the entry it shows,
   so the entry keeps its marks whatever row it moves to. */
#include <windows.h>
#include <strsafe.h>

#include "base/ascii.h"
#include "base/globals.h"
#include "base/modeless.h"
#include "settings/settings.h"
#include "settings/signin.h"
#include "ui/resmod.h"

#define INPUT_TEXT_CHARS  256
#define ADD_PROMPT_CHARS  120

/* The text and the request of the input box opened last. Each box works on
   its own request and buffer (two Options dialogs may each have one open,
   nested in each other's message loops); these name only the latest. */
char szInputText[INPUT_TEXT_CHARS];
InputBoxParams *pInputBoxParams;

HWND hwndOptions;

static const int ProcControls[] = { IDC_PROC_ADD, IDC_PROC_DELETE, IDC_PROC_LIST, IDC_PROC_LABEL };
static const int FileControls[] = { IDC_FILE_ADD, IDC_FILE_DELETE, IDC_FILE_LIST, IDC_FILE_LABEL };

static void FillOptionsList(HWND hDlg, int idList, WatchList list)
{
    WatchListView view = ViewOfList(list);
    for (int i = 0; i < *view.pnEntries; i++) {
        LPCSTR lpszEntry = view.lpszEntries[i] != NULL ? view.lpszEntries[i] : "";
        LRESULT iRow = SendDlgItemMessageA(hDlg, idList, LB_ADDSTRING, 0, (LPARAM)lpszEntry);
        if (iRow >= 0)
            SendDlgItemMessageA(hDlg, idList, LB_SETITEMDATA, (WPARAM)iRow,
                                (LPARAM)EntryIdOf(list, i));
    }
}

static void InitOptionsDialog(HWND hDlg)
{
    LPCSTR lpszCode = Settings.lpszIntlDll;
    BOOL fItalian = lpszCode != NULL && lpszCode[0] != '\0' && EqualNoCaseAscii(lpszCode, "IT");
    CheckDlgButton(hDlg, IDC_LANG_DEFAULT, fItalian ? BST_UNCHECKED : BST_CHECKED);
    CheckDlgButton(hDlg, IDC_LANG_IT, fItalian ? BST_CHECKED : BST_UNCHECKED);

    CheckDlgButton(hDlg, IDC_PROC_ACTIVE, Settings.fProcessiOn ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hDlg, IDC_FILE_ACTIVE, Settings.fFilesOn ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hDlg, IDC_EVENTLOG_ON, Settings.fEventLogOn ? BST_CHECKED : BST_UNCHECKED);
    InitSignInBox(hDlg);

    /* Blank entries are shown too, so they can be seen and deleted; silenced
       ones with their text, since OK keeps them. */
    FillOptionsList(hDlg, IDC_PROC_LIST, PROCESS_LIST);
    FillOptionsList(hDlg, IDC_FILE_LIST, FILE_LIST);

    EnableOptionsControls(hDlg);
}

/* A switched-off watch greys out its list and buttons; the rows stay and OK
   still saves them. */
void EnableOptionsControls(HWND hDlg)
{
    BOOL fProc = IsDlgButtonChecked(hDlg, IDC_PROC_ACTIVE) == BST_CHECKED;
    BOOL fFile = IsDlgButtonChecked(hDlg, IDC_FILE_ACTIVE) == BST_CHECKED;

    for (size_t i = 0; i < ARRAYSIZE(ProcControls); i++)
        EnableWindow(GetDlgItem(hDlg, ProcControls[i]), fProc);
    for (size_t i = 0; i < ARRAYSIZE(FileControls); i++)
        EnableWindow(GetDlgItem(hDlg, FileControls[i]), fFile);
}

/* Asks for one line and appends it to the list unless it is empty. The prompt
   is copied before the caption is loaded: both come through the one shared
   string buffer. */
static void AddListEntry(HWND hDlg, int idList, UINT idPrompt, UINT idTitle)
{
    char szPrompt[ADD_PROMPT_CHARS];
    char szTitle[ADD_PROMPT_CHARS];
    char szText[INPUT_TEXT_CHARS];

    StringCchCopyA(szPrompt, ARRAYSIZE(szPrompt), LoadResString(idPrompt));
    StringCchCopyA(szTitle, ARRAYSIZE(szTitle), LoadResString(idTitle));
    StringCchCopyA(szText, ARRAYSIZE(szText), InputBox(hDlg, szPrompt, szTitle, ""));

    if (szText[0] != '\0')
        SendDlgItemMessageA(hDlg, idList, LB_ADDSTRING, 0, (LPARAM)szText);
}

/* With no row selected LB_GETCURSEL gives LB_ERR, which deletes nothing. */
static void DeleteListEntry(HWND hDlg, int idList)
{
    LRESULT nSel = SendDlgItemMessageA(hDlg, idList, LB_GETCURSEL, 0, 0);
    SendDlgItemMessageA(hDlg, idList, LB_DELETESTRING, (WPARAM)nSel, 0);
}

void ShowOptions(HWND hwndOwner)
{
    ShowModeless(&hwndOptions, IDD_OPTIONS, hwndOwner, OptionsDlgProc);
}

/* Only the control id of a command counts, never its notification code. The
   window closes by its own destruction, as a modeless one must. */
INT_PTR CALLBACK OptionsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (uMsg) {
    case WM_INITDIALOG:
        InitOptionsDialog(hDlg);
        return TRUE;

    case WM_DESTROY:
        ForgetModeless(&hwndOptions, hDlg);
        return FALSE;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            SaveSettings(hDlg);
            /* Gone while a warning of the save was open: nothing was saved. */
            if (IsWindow(hDlg)) {
                LoadLanguageModule(Settings.lpszIntlDll);
                DestroyWindow(hDlg);
            }
            break;
        case IDCANCEL:
            DestroyWindow(hDlg);
            break;
        case IDC_PROC_ACTIVE:
        case IDC_FILE_ACTIVE:
            EnableOptionsControls(hDlg);
            break;
        case IDC_PROC_ADD:
            AddListEntry(hDlg, IDC_PROC_LIST, IDS_PROC_PROMPT, IDS_PROC_TITLE);
            break;
        case IDC_FILE_ADD:
            AddListEntry(hDlg, IDC_FILE_LIST, IDS_FILE_PROMPT, IDS_FILE_TITLE);
            break;
        case IDC_PROC_DELETE:
            DeleteListEntry(hDlg, IDC_PROC_LIST);
            break;
        case IDC_FILE_DELETE:
            DeleteListEntry(hDlg, IDC_FILE_LIST);
            break;
        default:
            break;
        }
        return TRUE;

    default:
        return FALSE;
    }
}

/* Runs the input box modally and returns szInputText: the entered text after
   OK, the initial text otherwise. The box fills a buffer of this call's own,
   copied to szInputText only once the box has closed, so a box opened and
   closed meanwhile from another dialog cannot change this call's answer. */
LPSTR InputBox(HWND hwndParent, LPCSTR lpszPrompt, LPCSTR lpszTitle, LPCSTR lpszInitial)
{
    char szText[INPUT_TEXT_CHARS];
    StringCchCopyA(szText, ARRAYSIZE(szText), lpszInitial != NULL ? lpszInitial : "");

    InputBoxParams params;
    params.lpszPrompt = lpszPrompt != NULL ? lpszPrompt : "";
    params.lpszTitle = lpszTitle != NULL ? lpszTitle : "";
    params.lpszText = szText;

    InputBoxParams *pOuter = pInputBoxParams;
    DialogBoxParamA(hResModule, MAKEINTRESOURCEA(IDD_INPUT), hwndParent, InputDlgProc, (LPARAM)&params);
    /* The request dies with this frame; an input box still open further out
       is the latest one again. */
    if (pInputBoxParams == &params)
        pInputBoxParams = pOuter;

    StringCchCopyA(szInputText, ARRAYSIZE(szInputText), szText);
    return szInputText;
}

/* The box keeps its own request in the dialog's user data: pInputBoxParams
   names only the box opened last, which need not be the one confirmed. */
INT_PTR CALLBACK InputDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_INITDIALOG: {
        InputBoxParams *pParams = (InputBoxParams *)lParam;
        SetWindowLongPtrA(hDlg, DWLP_USER, (LONG_PTR)pParams);
        pInputBoxParams = pParams;
        if (pParams != NULL) {
            SetDlgItemTextA(hDlg, IDC_INPUT_PROMPT, pParams->lpszPrompt);
            SetDlgItemTextA(hDlg, IDC_INPUT_EDIT, pParams->lpszText);
            SetWindowTextA(hDlg, pParams->lpszTitle);
        }
        return TRUE;
    }

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            InputBoxParams *pParams = (InputBoxParams *)GetWindowLongPtrA(hDlg, DWLP_USER);
            if (pParams != NULL)
                GetDlgItemTextA(hDlg, IDC_INPUT_EDIT, pParams->lpszText, INPUT_TEXT_CHARS);
            EndDialog(hDlg, IDOK);
            break;
        }
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            break;
        default:
            break;
        }
        return TRUE;

    default:
        return FALSE;
    }
}
