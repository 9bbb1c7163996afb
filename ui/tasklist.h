/* The Task list: every running process and 16-bit task, one line each,
   refreshed every second while the window is open. */
#ifndef VESK_TASKLIST_H
#define VESK_TASKLIST_H

#include <windows.h>

/* Set while a refill runs, so a refill inside a refill returns at once. */
extern BOOL fTaskListBusy;

/* The Task list while it is open, else null: it is modeless, one at most. */
extern HWND hwndTaskList;

/* Opens the window owned by hwndOwner, or brings the open one to the front. */
void ShowTaskList(HWND hwndOwner);

INT_PTR CALLBACK TaskListDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
void RefillTaskList(HWND hDlg);
/* The walk's callback: one line ("id [task]: file") at the end of the list
   box handed in as the caller's value; always goes on. */
BOOL CALLBACK AddTaskListLine(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName, LPARAM lParam);

#endif
