/* The Task list: every running process and 16-bit task, one line each,
   rebuilt every second while the dialog is open. */
#include <windows.h>
#include <strsafe.h>

#include "app/app.h"
#include "procenum/procenum.h"
#include "ui/dialogs.h"
#include "ui/msgbox.h"

#define TASKLIST_LINE_CHARS 500

/* Set while a refill runs: the error box of a refill lets further ticks of the
   dialog's timer through, and they must not start a refill of their own. */
BOOL fTaskListBusy;

/* The id is printed signed, as the platform's own tools print it, and only
   the low 16 bits of the task handle are a handle. */
void FormatTaskListLine(LPSTR lpszLine, size_t cchLine, DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName)
{
    StringCchPrintfA(lpszLine, cchLine, "%ld [%u]: %s", (long)(LONG)dwProcessId,
                     (unsigned int)LOWORD(dwTask), lpszFileName != NULL ? lpszFileName : "");
}

/* The walk's callback: one line at the end of the list box handed in as the
   caller's value. A line that cannot be added is skipped; the walk goes on. */
BOOL CALLBACK AddTaskListLine(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName, LPARAM lParam)
{
    char szLine[TASKLIST_LINE_CHARS];
    FormatTaskListLine(szLine, ARRAYSIZE(szLine), dwProcessId, dwTask, lpszFileName);
    SendMessageA((HWND)lParam, LB_ADDSTRING, 0, (LPARAM)szLine);
    return TRUE;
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
        SystemErrorBox("GetDlgItem(hDlg, IDC_LIST1)");

    LRESULT nTop = SendMessageA(hList, LB_GETTOPINDEX, 0, 0);
    LRESULT nSel = SendMessageA(hList, LB_GETCURSEL, 0, 0);

    SendMessageA(hList, WM_SETREDRAW, FALSE, 0);
    SendMessageA(hList, LB_RESETCONTENT, 0, 0);
    EnumerateProcesses(AddTaskListLine, (LPARAM)hList);
    SendMessageA(hList, WM_SETREDRAW, TRUE, 0);

    SendMessageA(hList, LB_SETTOPINDEX, (WPARAM)nTop, 0);
    SendMessageA(hList, LB_SETCURSEL, (WPARAM)nSel, 0);
    /* Redrawing was off while the lines changed: paint the new ones. */
    if (hList != NULL)
        InvalidateRect(hList, NULL, TRUE);

    fTaskListBusy = FALSE;
}

/* Filled before it is first shown, then once a second. Escape and the Close
   command arrive as IDCANCEL and end the dialog like OK; the timer stops
   first, so no refill follows the end. */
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
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        default:
            return FALSE;
        }

    case WM_TIMER:
        RefillTaskList(hDlg);
        return FALSE;

    default:
        return FALSE;
    }
}
