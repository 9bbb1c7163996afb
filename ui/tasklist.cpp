/* The Task list: every running process and 16-bit task, one line each,
   rebuilt every second while the dialog is open. */
#include "ui/tasklist.h"

#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>

#include "base/globals.h"
#include "base/modeless.h"
#include "procenum/imagefacts.h"
#include "procenum/imagework.h"
#include "procenum/procenum.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

#define TASKLIST_LINE_CHARS 500

/* Set while a refill runs: the error box of a refill lets further ticks of the
   dialog's timer through, and they must not start a refill of their own. */
BOOL fTaskListBusy;

HWND hwndTaskList;

/* The id is printed signed, as the platform's own tools print it, and only
   the low 16 bits of the task handle are a handle. */
static void FormatTaskListLine(LPWSTR lpszLine, size_t cchLine, DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName)
{
    StringCchPrintfW(lpszLine, cchLine, L"%ld [%u]: %s", (long)(LONG)dwProcessId,
                     (unsigned int)LOWORD(dwTask), lpszFileName != NULL ? lpszFileName : L"");
}

/* The walk's callback: one line at the end of the list box handed in as the
   caller's value. A line that cannot be added is skipped; the walk goes on. */
BOOL CALLBACK AddTaskListLine(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName, LPARAM lParam)
{
    WCHAR szLine[TASKLIST_LINE_CHARS];
    FormatTaskListLine(szLine, ARRAYSIZE(szLine), dwProcessId, dwTask, lpszFileName);
    SendMessageW((HWND)lParam, LB_ADDSTRING, 0, (LPARAM)szLine);
    return TRUE;
}

/* Pixels beyond the longest text, so that its last character is not cut by
   the item's inner margin when scrolled fully right. */
#define TASKLIST_EXTENT_MARGIN 4

/* Lets the horizontal scroll bar reach the end of the longest line (a long
   path), measured with the list box's own font. The extent follows the lines
   of each refill, so it also shrinks when a long line goes. */
static void SetTaskListExtent(HWND hList)
{
    HDC hdc = GetDC(hList);
    if (hdc == NULL)
        return;
    HFONT hFont = (HFONT)SendMessageW(hList, WM_GETFONT, 0, 0);
    HGDIOBJ hOldFont = SelectObject(hdc, hFont != NULL ? (HGDIOBJ)hFont : GetStockObject(SYSTEM_FONT));

    LONG cxLongest = 0;
    LRESULT nLines = SendMessageW(hList, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < nLines; i++) {
        WCHAR szLine[TASKLIST_LINE_CHARS];
        LRESULT cch = SendMessageW(hList, LB_GETTEXTLEN, (WPARAM)i, 0);
        if (cch == LB_ERR || cch >= (LRESULT)ARRAYSIZE(szLine))
            continue;
        cch = SendMessageW(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szLine);
        SIZE size;
        if (cch != LB_ERR && GetTextExtentPoint32W(hdc, szLine, (int)cch, &size) && size.cx > cxLongest)
            cxLongest = size.cx;
    }

    SelectObject(hdc, hOldFont);
    ReleaseDC(hList, hdc);
    SendMessageW(hList, LB_SETHORIZONTALEXTENT, (WPARAM)(cxLongest + TASKLIST_EXTENT_MARGIN), 0);
}

/* Rebuilds the list from a fresh walk with redrawing off, so the user sees one
   update per refill. The top line and the selection are restored by position:
   the lines carry no identity worth tracking from one second to the next. */
void RefillTaskList(HWND hDlg)
{
    HWND hList = GetDlgItem(hDlg, IDC_LIST1);
    if (fTaskListBusy)
        return;
    fTaskListBusy = TRUE;

    if (hList == NULL)
        SystemErrorBox(L"GetDlgItem(hDlg, IDC_LIST1)");

    LRESULT nTop = SendMessageW(hList, LB_GETTOPINDEX, 0, 0);
    LRESULT nSel = SendMessageW(hList, LB_GETCURSEL, 0, 0);

    SendMessageW(hList, WM_SETREDRAW, FALSE, 0);
    SendMessageW(hList, LB_RESETCONTENT, 0, 0);
    EnumerateProcesses(AddTaskListLine, (LPARAM)hList);
    if (hList != NULL)
        SetTaskListExtent(hList);
    SendMessageW(hList, WM_SETREDRAW, TRUE, 0);

    SendMessageW(hList, LB_SETTOPINDEX, (WPARAM)nTop, 0);
    SendMessageW(hList, LB_SETCURSEL, (WPARAM)nSel, 0);
    /* Redrawing was off while the lines changed: paint the new ones. */
    if (hList != NULL)
        InvalidateRect(hList, NULL, TRUE);

    fTaskListBusy = FALSE;
}

/* ---- Adding a process to the process list ---------------------------------- */

/* The program whose hash was asked of the worker, waiting for it (one at a
   time: a later request replaces it). */
static LPWSTR lpszHashWaiting;
static ImageKey keyHashWaiting;

/* The path of the selected line, in a block to free(), or null: the text
   after the line's "]: ". */
static LPWSTR SelectedPath(HWND hDlg)
{
    HWND hList = GetDlgItem(hDlg, IDC_LIST1);
    LRESULT nSel = SendMessageW(hList, LB_GETCURSEL, 0, 0);
    if (hList == NULL || nSel == LB_ERR)
        return NULL;
    LRESULT cch = SendMessageW(hList, LB_GETTEXTLEN, (WPARAM)nSel, 0);
    if (cch == LB_ERR)
        return NULL;
    LPWSTR lpszLine = (LPWSTR)malloc(((size_t)cch + 1) * sizeof(WCHAR));
    if (lpszLine == NULL)
        return NULL;
    LPWSTR lpszPath = NULL;
    if (SendMessageW(hList, LB_GETTEXT, (WPARAM)nSel, (LPARAM)lpszLine) != LB_ERR) {
        LPCWSTR lpszAfter = wcsstr(lpszLine, L"]: ");
        if (lpszAfter != NULL && lpszAfter[3] != L'\0') {
            size_t cchPath = wcslen(lpszAfter + 3) + 1;
            lpszPath = (LPWSTR)malloc(cchPath * sizeof(WCHAR));
            if (lpszPath != NULL)
                StringCchCopyW(lpszPath, cchPath, lpszAfter + 3);
        }
    }
    free(lpszLine);
    return lpszPath;
}

/* Hands the entry to the main window, which shows it in the Options dialog
   for the user to confirm: nothing is saved without its OK. */
static void OfferEntry(HWND hDlg, LPCWSTR lpszEntry)
{
    HWND hwndOwner = GetWindow(hDlg, GW_OWNER);
    if (hwndOwner != NULL)
        SendMessageW(hwndOwner, WM_OFFERPROCESSENTRY, 0, (LPARAM)lpszEntry);
}

static void SayNoHash(LPCWSTR lpszPath, DWORD dwError)
{
    size_t cchText = wcslen(lpszPath) + 1024;
    LPWSTR lpszText = (LPWSTR)malloc(cchText * sizeof(WCHAR));
    if (lpszText == NULL)
        return;
    FormatResString(lpszText, cchText, IDS_TASK_NO_HASH, lpszPath, (int)dwError);
    ErrorBox(lpszText);
    free(lpszText);
}

/* The hash of the program asked for, when the worker has it: offered, or
   why it cannot be had told; FALSE while it is still being computed. */
static BOOL OfferHashWhenReady(HWND hDlg, LPCWSTR lpszPath, ImageKey *pKey)
{
    ImageFacts facts;
    switch (RequestImageFacts(lpszPath, pKey, IMAGE_FACT_HASH, &facts)) {
    case IMAGE_WORK_READY:
        if (facts.hash.outcome == IMAGE_HASH_DONE) {
            WCHAR szEntry[8 + IMAGE_SHA256_CHARS];
            StringCchCopyW(szEntry, ARRAYSIZE(szEntry), L"sha256:");
            FormatImageSha256(facts.hash.digest, szEntry + 7, ARRAYSIZE(szEntry) - 7);
            OfferEntry(hDlg, szEntry);
        } else {
            SayNoHash(lpszPath, facts.hash.dwError);
        }
        return TRUE;
    case IMAGE_WORK_CHANGED: {
        DWORD dwError;
        if (ReadImageKey(lpszPath, pKey, &dwError))
            return FALSE;
        SayNoHash(lpszPath, dwError);
        return TRUE;
    }
    case IMAGE_WORK_REFUSED:
        SayNoHash(lpszPath, ERROR_SERVICE_NOT_ACTIVE);
        return TRUE;
    default:
        return FALSE;
    }
}

static void ForgetHashWaiting(void)
{
    free(lpszHashWaiting);
    lpszHashWaiting = NULL;
}

/* The selected process, by the form asked: its file name, its full path, or
   its hash, which the worker thread computes (the window goes on
   meanwhile, and the entry is offered once it is known). */
static void AddSelectedProcess(HWND hDlg, int idForm)
{
    LPWSTR lpszPath = SelectedPath(hDlg);
    if (lpszPath == NULL) {
        MessageBeep(MB_OK);
        return;
    }
    LPCWSTR lpszName = lpszPath;
    for (LPCWSTR p = lpszPath; *p != L'\0'; p++) {
        if (*p == L'\\' || *p == L'/')
            lpszName = p + 1;
    }
    if (idForm == IDC_TASK_ADD_NAME || (idForm == IDC_TASK_ADD_PATH && lpszName == lpszPath)) {
        /* A name without a folder (an older system's) is its name. */
        if (lpszName[0] != L'\0')
            OfferEntry(hDlg, lpszName);
        free(lpszPath);
        return;
    }
    if (idForm == IDC_TASK_ADD_PATH) {
        OfferEntry(hDlg, lpszPath);
        free(lpszPath);
        return;
    }
    ImageKey key;
    DWORD dwError;
    if (!ReadImageKey(lpszPath, &key, &dwError)) {
        SayNoHash(lpszPath, dwError);
        free(lpszPath);
        return;
    }
    ForgetHashWaiting();
    if (OfferHashWhenReady(hDlg, lpszPath, &key)) {
        free(lpszPath);
        return;
    }
    lpszHashWaiting = lpszPath;
    keyHashWaiting = key;
}

/* Polled with the refill: the hash asked for may have come. */
static void OfferWaitingHash(HWND hDlg)
{
    if (lpszHashWaiting != NULL && OfferHashWhenReady(hDlg, lpszHashWaiting, &keyHashWaiting))
        ForgetHashWaiting();
}

void ShowTaskList(HWND hwndOwner)
{
    ShowModeless(&hwndTaskList, IDD_TASKLIST, hwndOwner, TaskListDlgProc);
}

/* Filled before it is first shown, then once a second. Escape and the Close
   command arrive as IDCANCEL and end the window like OK; the timer stops
   first, so no refill follows the end. The window is modeless: it never
   holds back the watch or an alarm's answer. */
INT_PTR CALLBACK TaskListDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (uMsg) {
    case WM_INITDIALOG:
        RefillTaskList(hDlg);
        SetTimer(hDlg, IDT_TASKLIST, 1000, NULL);
        return TRUE;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
            KillTimer(hDlg, IDT_TASKLIST);
            DestroyWindow(hDlg);
            return TRUE;
        case IDC_TASK_ADD_NAME:
        case IDC_TASK_ADD_PATH:
        case IDC_TASK_ADD_HASH:
            AddSelectedProcess(hDlg, LOWORD(wParam));
            return TRUE;
        default:
            return FALSE;
        }

    case WM_TIMER:
        RefillTaskList(hDlg);
        OfferWaitingHash(hDlg);
        return FALSE;

    case WM_DESTROY:
        /* Also when the program ends with the window open. */
        KillTimer(hDlg, IDT_TASKLIST);
        ForgetHashWaiting();
        ForgetModeless(&hwndTaskList, hDlg);
        return FALSE;

    default:
        return FALSE;
    }
}
