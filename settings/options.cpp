/* The Options window and the one-line input box its Add buttons use. The
   window is modeless, so it never holds back the watch or an alarm; there is
   one at most. It edits copies: its list boxes hold the lists until OK hands
   them to SaveSettings, and each row carries the id of the entry it shows,
   so the entry keeps its marks whatever row it moves to. */
#include "settings/options.h"

#include <stdlib.h>
#include <strsafe.h>
#include "base/ascii.h"
#include "base/exitguard.h"
#include "base/globals.h"
#include "base/modeless.h"
#include "settings/configfile.h"
#include "settings/settings.h"
#include "settings/signin.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

#define INPUT_TEXT_CHARS  256
#define ADD_PROMPT_CHARS  120

/* The request handed to the input box: the box keeps it in its own user
   data, so two boxes open at once (from two Options dialogs, nested in each
   other's message loops) each fill their own. */
typedef struct InputBoxParams {
    LPCSTR lpszPrompt;
    LPCSTR lpszTitle;
    LPSTR  lpszText;
    size_t cchText;
} InputBoxParams;

HWND hwndOptions;

static void EnableOptionsControls(HWND hDlg);
static void InputBox(HWND hwndParent, LPCSTR lpszPrompt, LPCSTR lpszTitle, LPCSTR lpszInitial, LPSTR lpszText,
                     size_t cchText);
static INT_PTR CALLBACK InputDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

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
static void EnableOptionsControls(HWND hDlg)
{
    BOOL fProc = IsDlgButtonChecked(hDlg, IDC_PROC_ACTIVE) == BST_CHECKED;
    BOOL fFile = IsDlgButtonChecked(hDlg, IDC_FILE_ACTIVE) == BST_CHECKED;

    for (size_t i = 0; i < ARRAYSIZE(ProcControls); i++)
        EnableWindow(GetDlgItem(hDlg, ProcControls[i]), fProc);
    for (size_t i = 0; i < ARRAYSIZE(FileControls); i++)
        EnableWindow(GetDlgItem(hDlg, FileControls[i]), fFile);
}

/* Asks for one line and appends it to the list unless it is empty. */
static void AddListEntry(HWND hDlg, int idList, UINT idPrompt, UINT idTitle)
{
    char szPrompt[ADD_PROMPT_CHARS];
    char szTitle[ADD_PROMPT_CHARS];
    char szText[INPUT_TEXT_CHARS];

    LoadResStringTo(idPrompt, szPrompt, ARRAYSIZE(szPrompt));
    LoadResStringTo(idTitle, szTitle, ARRAYSIZE(szTitle));
    InputBox(hDlg, szPrompt, szTitle, "", szText, ARRAYSIZE(szText));

    if (szText[0] != '\0')
        SendDlgItemMessageA(hDlg, idList, LB_ADDSTRING, 0, (LPARAM)szText);
}

/* With no row selected LB_GETCURSEL gives LB_ERR, which deletes nothing. */
static void DeleteListEntry(HWND hDlg, int idList)
{
    LRESULT nSel = SendDlgItemMessageA(hDlg, idList, LB_GETCURSEL, 0, 0);
    SendDlgItemMessageA(hDlg, idList, LB_DELETESTRING, (WPARAM)nSel, 0);
}

/* Warns when a list box holds more rows than the record has room for. */
static void WarnAboutExcessRows(HWND hDlg, int idList, UINT idsWarning, WORD wMax)
{
    LRESULT lRows = SendDlgItemMessageA(hDlg, idList, LB_GETCOUNT, 0, 0);
    if (lRows > wMax) {
        char szText[256];
        FormatResString(szText, ARRAYSIZE(szText), idsWarning, (int)wMax);
        ErrorBox(szText);
    }
}

/* The number of rows a save takes: the record's room at most. */
static WORD RowsToSave(HWND hDlg, int idList, WORD wMax)
{
    LRESULT lRows = SendDlgItemMessageA(hDlg, idList, LB_GETCOUNT, 0, 0);
    if (lRows < 0)
        return 0;
    return lRows > wMax ? wMax : (WORD)lRows;
}

/* What a row that cannot be had is gathered as: an empty text. */
static char szNoRow[1] = "";

/* The texts and entry ids of a list box's first nRows rows, each text in a
   block of its own that FreeRows releases. */
static void GatherRows(HWND hDlg, int idList, WORD nRows, LPCSTR *lpszTexts, DWORD *pdwRowIds)
{
    HWND hList = GetDlgItem(hDlg, idList);
    for (int i = 0; i < nRows; i++) {
        LRESULT cch = SendMessageA(hList, LB_GETTEXTLEN, (WPARAM)i, 0);
        LPSTR p = cch >= 0 ? (LPSTR)malloc((size_t)cch + 1) : NULL;
        if (p != NULL && SendMessageA(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)p) < 0)
            p[0] = '\0';
        lpszTexts[i] = p != NULL ? p : szNoRow;
        LRESULT lRowId = SendMessageA(hList, LB_GETITEMDATA, (WPARAM)i, 0);
        pdwRowIds[i] = lRowId == LB_ERR ? 0 : (DWORD)lRowId;
    }
}

static void FreeRows(const LPCSTR *lpszTexts, WORD nRows)
{
    for (int i = 0; i < nRows; i++) {
        if (lpszTexts[i] != szNoRow)
            free((void *)lpszTexts[i]);
    }
}

/* The warnings come first: their boxes dispatch messages (ticks, alarms,
   menu commands), so nothing is taken from the dialog before them. Then
   every control is read into one record, which the save gives the record
   and the file with no message dispatched in between; the sign-in choice
   is written last. */
void SaveOptions(HWND hDlg)
{
    EnterExitGuard();

    WarnAboutExcessRows(hDlg, IDC_PROC_LIST, IDS_MAX_PROCESSES, MAX_PROCESSI);
    WarnAboutExcessRows(hDlg, IDC_FILE_LIST, IDS_MAX_FILES, MAX_FILES);
    /* Closed while a warning was open: there is nothing left to save. */
    if (!IsWindow(hDlg)) {
        LeaveExitGuard();
        return;
    }

    SettingsUpdate update;
    ZeroMemory(&update, sizeof(update));
    update.lpszIntlDll = IsDlgButtonChecked(hDlg, IDC_LANG_IT) == BST_CHECKED ? "IT" : "";
    update.fProcessiOn = IsDlgButtonChecked(hDlg, IDC_PROC_ACTIVE) == BST_CHECKED ? 1 : 0;
    update.fFilesOn = IsDlgButtonChecked(hDlg, IDC_FILE_ACTIVE) == BST_CHECKED ? 1 : 0;
    /* A language module without the box leaves the switch as it is. */
    update.fEventLogOn = Settings.fEventLogOn;
    if (GetDlgItem(hDlg, IDC_EVENTLOG_ON) != NULL)
        update.fEventLogOn = IsDlgButtonChecked(hDlg, IDC_EVENTLOG_ON) == BST_CHECKED ? 1 : 0;
    update.nProcessi = RowsToSave(hDlg, IDC_PROC_LIST, MAX_PROCESSI);
    update.nFiles = RowsToSave(hDlg, IDC_FILE_LIST, MAX_FILES);
    GatherRows(hDlg, IDC_PROC_LIST, update.nProcessi, update.lpszNomiProcessi, update.dwProcessRowIds);
    GatherRows(hDlg, IDC_FILE_LIST, update.nFiles, update.lpszNomiFiles, update.dwFileRowIds);
    int nSignIn = ReadSignInBox(hDlg);

    SaveSettings(&update);
    FreeRows(update.lpszNomiProcessi, update.nProcessi);
    FreeRows(update.lpszNomiFiles, update.nFiles);
    ApplySignInChoice(nSignIn);

    LeaveExitGuard();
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
            SaveOptions(hDlg);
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

/* Runs the input box modally: lpszText (cchText characters) gets the entered
   text after OK and the initial text otherwise. */
static void InputBox(HWND hwndParent, LPCSTR lpszPrompt, LPCSTR lpszTitle, LPCSTR lpszInitial, LPSTR lpszText,
                     size_t cchText)
{
    if (cchText == 0)
        return;
    StringCchCopyA(lpszText, cchText, lpszInitial != NULL ? lpszInitial : "");

    InputBoxParams params;
    params.lpszPrompt = lpszPrompt != NULL ? lpszPrompt : "";
    params.lpszTitle = lpszTitle != NULL ? lpszTitle : "";
    params.lpszText = lpszText;
    params.cchText = cchText;

    DialogBoxParamA(hResModule, MAKEINTRESOURCEA(IDD_INPUT), hwndParent, InputDlgProc, (LPARAM)&params);
}

/* The box finds its own request in the dialog's user data. */
static INT_PTR CALLBACK InputDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_INITDIALOG: {
        InputBoxParams *pParams = (InputBoxParams *)lParam;
        SetWindowLongPtrA(hDlg, DWLP_USER, (LONG_PTR)pParams);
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
                GetDlgItemTextA(hDlg, IDC_INPUT_EDIT, pParams->lpszText, (int)pParams->cchText);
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
