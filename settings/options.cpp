/* The Options window and the one-line input box its Add buttons use. The
   window is modeless, so it never holds back the watch or an alarm; there is
   one at most. It edits copies: its list boxes hold the lists until OK hands
   them to SaveSettings, and each row carries the id of the entry it shows,
   so the entry keeps its marks whatever row it moves to. */
#include "settings/options.h"

#include <stdlib.h>
#include <wchar.h>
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

#define ADD_PROMPT_CHARS  120

/* The request handed to the input box: the box keeps it in its own user
   data, so two boxes open at once (from two Options dialogs, nested in each
   other's message loops) each fill their own. After OK lpszText is the
   entered text in a block to free(), NULL after Cancel. */
typedef struct InputBoxParams {
    LPCWSTR lpszPrompt;
    LPCWSTR lpszTitle;
    LPWSTR  lpszText;
    BOOL    fRefusing;   /* the refusal's box is open: OK waits for it */
    BOOL    fProcessEntry;  /* an entry of the process list: a hash entry is checked */
} InputBoxParams;

HWND hwndOptions;

static void EnableOptionsControls(HWND hDlg);
static LPWSTR InputBox(HWND hwndParent, LPCWSTR lpszPrompt, LPCWSTR lpszTitle, BOOL fProcessEntry);
static INT_PTR CALLBACK InputDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

static const int ProcControls[] = { IDC_PROC_ADD, IDC_PROC_DELETE, IDC_PROC_LIST, IDC_PROC_LABEL };
static const int FileControls[] = { IDC_FILE_ADD, IDC_FILE_DELETE, IDC_FILE_LIST, IDC_FILE_LABEL };

static void FillOptionsList(HWND hDlg, int idList, WatchList list)
{
    WatchListView view = ViewOfList(list);
    for (int i = 0; i < *view.pnEntries; i++) {
        LPCWSTR lpszEntry = view.lpszEntries[i] != NULL ? view.lpszEntries[i] : L"";
        LRESULT iRow = SendDlgItemMessageW(hDlg, idList, LB_ADDSTRING, 0, (LPARAM)lpszEntry);
        if (iRow >= 0)
            SendDlgItemMessageW(hDlg, idList, LB_SETITEMDATA, (WPARAM)iRow,
                                (LPARAM)EntryIdOf(list, i));
    }
}

/* Every control that changes a setting. The list boxes are not among them:
   a held window still lets its lists be scrolled and read. */
static const int SettingControls[] = {
    IDC_PROC_ACTIVE, IDC_PROC_ADD, IDC_PROC_DELETE, IDC_PROC_LABEL, IDC_FILE_ACTIVE, IDC_FILE_ADD,
    IDC_FILE_DELETE, IDC_FILE_LABEL, IDC_LANG_DEFAULT, IDC_LANG_IT, IDC_EVENTLOG_ON,
};

/* The note under the settings: in a managed installation they are shown and
   held (OK and Cancel then close the window without writing); after a start
   that could not read the file, the window shows the defaults and says that
   OK writes them over it. */
static void ShowSettingsState(HWND hDlg)
{
    UINT idsNote = 0;
    if (AreSettingsManaged()) {
        for (size_t i = 0; i < ARRAYSIZE(SettingControls); i++)
            EnableWindow(GetDlgItem(hDlg, SettingControls[i]), FALSE);
        HoldSignInBox(hDlg);
        idsNote = IDS_SETTINGS_MANAGED;
    } else if (IsSettingsFileUnread()) {
        idsNote = IDS_INI_UNREAD_NOTE;
    }
    if (idsNote != 0 && GetDlgItem(hDlg, IDC_SETTINGS_NOTE) != NULL) {
        WCHAR szNote[512];
        LoadResStringTo(idsNote, szNote, ARRAYSIZE(szNote));
        SetDlgItemTextW(hDlg, IDC_SETTINGS_NOTE, szNote);
    }
}

static void InitOptionsDialog(HWND hDlg)
{
    LPCWSTR lpszCode = Settings.lpszIntlDll;
    BOOL fItalian = lpszCode != NULL && lpszCode[0] != L'\0' && EqualNoCaseAscii(lpszCode, L"IT");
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
    ShowSettingsState(hDlg);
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
    WCHAR szPrompt[ADD_PROMPT_CHARS];
    WCHAR szTitle[ADD_PROMPT_CHARS];

    LoadResStringTo(idPrompt, szPrompt, ARRAYSIZE(szPrompt));
    LoadResStringTo(idTitle, szTitle, ARRAYSIZE(szTitle));
    LPWSTR lpszText = InputBox(hDlg, szPrompt, szTitle, idList == IDC_PROC_LIST);

    if (lpszText != NULL && lpszText[0] != L'\0')
        SendDlgItemMessageW(hDlg, idList, LB_ADDSTRING, 0, (LPARAM)lpszText);
    free(lpszText);
}

/* With no row selected LB_GETCURSEL gives LB_ERR, which deletes nothing. */
static void DeleteListEntry(HWND hDlg, int idList)
{
    LRESULT nSel = SendDlgItemMessageW(hDlg, idList, LB_GETCURSEL, 0, 0);
    SendDlgItemMessageW(hDlg, idList, LB_DELETESTRING, (WPARAM)nSel, 0);
}

/* Warns when a list box holds more rows than the record has room for. */
static void WarnAboutExcessRows(HWND hDlg, int idList, UINT idsWarning, WORD wMax)
{
    LRESULT lRows = SendDlgItemMessageW(hDlg, idList, LB_GETCOUNT, 0, 0);
    if (lRows > wMax) {
        WCHAR szText[256];
        FormatResString(szText, ARRAYSIZE(szText), idsWarning, (int)wMax);
        ErrorBox(szText);
    }
}

/* The number of rows a save takes: the record's room at most. */
static WORD RowsToSave(HWND hDlg, int idList, WORD wMax)
{
    LRESULT lRows = SendDlgItemMessageW(hDlg, idList, LB_GETCOUNT, 0, 0);
    if (lRows < 0)
        return 0;
    return lRows > wMax ? wMax : (WORD)lRows;
}

/* What a row that cannot be had is gathered as: an empty text. */
static WCHAR szNoRow[1] = L"";

/* The texts and entry ids of a list box's first nRows rows, each text in a
   block of its own that FreeRows releases. */
static void GatherRows(HWND hDlg, int idList, WORD nRows, LPCWSTR *lpszTexts, DWORD *pdwRowIds)
{
    HWND hList = GetDlgItem(hDlg, idList);
    for (int i = 0; i < nRows; i++) {
        LRESULT cch = SendMessageW(hList, LB_GETTEXTLEN, (WPARAM)i, 0);
        LPWSTR p = cch >= 0 ? (LPWSTR)malloc(((size_t)cch + 1) * sizeof(WCHAR)) : NULL;
        if (p != NULL && SendMessageW(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)p) < 0)
            p[0] = L'\0';
        lpszTexts[i] = p != NULL ? p : szNoRow;
        LRESULT lRowId = SendMessageW(hList, LB_GETITEMDATA, (WPARAM)i, 0);
        pdwRowIds[i] = lRowId == LB_ERR ? 0 : (DWORD)lRowId;
    }
}

static void FreeRows(const LPCWSTR *lpszTexts, WORD nRows)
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
    if (AreSettingsManaged())
        return;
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
    update.lpszIntlDll = IsDlgButtonChecked(hDlg, IDC_LANG_IT) == BST_CHECKED ? L"IT" : L"";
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

/* An entry offered from the Task list: shown in the process list of the
   Options dialog (opened for it), selected, for the user to confirm with OK;
   a row that is already there is only selected. */
void OfferProcessEntry(HWND hwndOwner, LPCWSTR lpszEntry)
{
    if (lpszEntry == NULL || lpszEntry[0] == L'\0')
        return;
    ShowOptions(hwndOwner);
    if (hwndOptions == NULL)
        return;
    HWND hList = GetDlgItem(hwndOptions, IDC_PROC_LIST);
    if (hList == NULL)
        return;
    LRESULT nRow = -1;
    LRESULT nRows = SendMessageW(hList, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < nRows && nRow < 0; i++) {
        LRESULT cch = SendMessageW(hList, LB_GETTEXTLEN, (WPARAM)i, 0);
        if (cch == LB_ERR || (size_t)cch != wcslen(lpszEntry))
            continue;
        LPWSTR lpszRow = (LPWSTR)malloc(((size_t)cch + 1) * sizeof(WCHAR));
        if (lpszRow != NULL && SendMessageW(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)lpszRow) != LB_ERR &&
            wcscmp(lpszRow, lpszEntry) == 0)
            nRow = i;
        free(lpszRow);
    }
    if (nRow < 0)
        nRow = SendMessageW(hList, LB_ADDSTRING, 0, (LPARAM)lpszEntry);
    SendMessageW(hList, LB_SETCURSEL, (WPARAM)nRow, 0);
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
            /* Gone while a warning of the save was open: nothing was saved.
               Held settings changed no language: nothing to load, and no
               box about a module. */
            if (IsWindow(hDlg)) {
                if (!AreSettingsManaged())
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

/* Runs the input box modally: the entered text after OK, in a block to
   free(), or NULL after Cancel. */
static LPWSTR InputBox(HWND hwndParent, LPCWSTR lpszPrompt, LPCWSTR lpszTitle, BOOL fProcessEntry)
{
    InputBoxParams params;
    params.lpszPrompt = lpszPrompt != NULL ? lpszPrompt : L"";
    params.lpszTitle = lpszTitle != NULL ? lpszTitle : L"";
    params.lpszText = NULL;
    params.fRefusing = FALSE;
    params.fProcessEntry = fProcessEntry;

    DialogBoxParamW(hResModule, MAKEINTRESOURCEW(IDD_INPUT), hwndParent, InputDlgProc, (LPARAM)&params);
    return params.lpszText;
}

/* The text tidied as the record keeps every entry (so the row, the file and
   the watch hold the same text), or refused with a box when the file could
   not hold it on one line; the input box then stays open. */
static BOOL RefusesUnstorableText(InputBoxParams *pParams, LPWSTR lpszText)
{
    if (IsEntryStorable(lpszText)) {
        TidyEntry(lpszText);
        return FALSE;
    }
    WCHAR szText[512];
    LoadResStringTo(IDS_ENTRY_LINE_END, szText, ARRAYSIZE(szText));
    pParams->fRefusing = TRUE;
    ErrorBox(szText);
    pParams->fRefusing = FALSE;
    return TRUE;
}

/* A hash entry that the watch could not read would match nothing, unseen:
   it is refused with a box that says what a hash entry is. */
static BOOL RefuseMalformedHashEntry(InputBoxParams *pParams, LPCWSTR lpszText)
{
    if (!pParams->fProcessEntry || lpszText == NULL || !IsMalformedHashEntry(lpszText))
        return FALSE;
    WCHAR szText[512];
    LoadResStringTo(IDS_HASH_ENTRY_MALFORMED, szText, ARRAYSIZE(szText));
    pParams->fRefusing = TRUE;
    ErrorBox(szText);
    pParams->fRefusing = FALSE;
    return TRUE;
}

/* OK takes the text whole, or refuses one longer than an entry may be with a
   box that says so; the input box then stays open for a correction. */
static void TakeInputText(HWND hDlg, InputBoxParams *pParams)
{
    HWND hEdit = GetDlgItem(hDlg, IDC_INPUT_EDIT);
    int cch = hEdit != NULL ? GetWindowTextLengthW(hEdit) : 0;
    if (cch > ENTRY_MAX_CCH) {
        WCHAR szText[512];
        FormatResString(szText, ARRAYSIZE(szText), IDS_ENTRY_TOO_LONG, cch, ENTRY_MAX_CCH);
        pParams->fRefusing = TRUE;
        ErrorBox(szText);
        pParams->fRefusing = FALSE;
        return;
    }
    LPWSTR lpszText = (LPWSTR)malloc(((size_t)cch + 1) * sizeof(WCHAR));
    if (lpszText != NULL) {
        lpszText[0] = L'\0';
        if (hEdit != NULL)
            GetWindowTextW(hEdit, lpszText, cch + 1);
        if (RefusesUnstorableText(pParams, lpszText)) {
            free(lpszText);
            return;
        }
    }
    if (RefuseMalformedHashEntry(pParams, lpszText)) {
        free(lpszText);
        return;
    }
    free(pParams->lpszText);
    pParams->lpszText = lpszText;
    EndDialog(hDlg, IDOK);
}

/* The box finds its own request in the dialog's user data. The edit control
   takes text of any length, so that a paste is never cut short: what is too
   long is refused whole at OK. */
static INT_PTR CALLBACK InputDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_INITDIALOG: {
        InputBoxParams *pParams = (InputBoxParams *)lParam;
        SetWindowLongPtrW(hDlg, DWLP_USER, (LONG_PTR)pParams);
        SendDlgItemMessageW(hDlg, IDC_INPUT_EDIT, EM_SETLIMITTEXT, 0, 0);
        if (pParams != NULL) {
            SetDlgItemTextW(hDlg, IDC_INPUT_PROMPT, pParams->lpszPrompt);
            SetWindowTextW(hDlg, pParams->lpszTitle);
        }
        return TRUE;
    }

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            InputBoxParams *pParams = (InputBoxParams *)GetWindowLongPtrW(hDlg, DWLP_USER);
            if (pParams == NULL)
                EndDialog(hDlg, IDOK);
            else if (!pParams->fRefusing)
                TakeInputText(hDlg, pParams);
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
