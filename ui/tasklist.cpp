/* The Task list: every running process and 16-bit task, one line each,
   rebuilt every second while the dialog is open. */
#include "ui/tasklist.h"

#include <strsafe.h>

#include "base/globals.h"
#include "base/modeless.h"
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
        default:
            return FALSE;
        }

    case WM_TIMER:
        RefillTaskList(hDlg);
        return FALSE;

    case WM_DESTROY:
        /* Also when the program ends with the window open. */
        KillTimer(hDlg, IDT_TASKLIST);
        ForgetModeless(&hwndTaskList, hDlg);
        return FALSE;

    default:
        return FALSE;
    }
}
