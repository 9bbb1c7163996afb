/* Task list and About dialogs. */
#ifndef VESK_DIALOGS_H
#define VESK_DIALOGS_H

#include <windows.h>
#include "procenum/procenum.h"

/* Set while a refill runs, so a refill inside a refill returns at once. */
extern BOOL fTaskListBusy;

/* The Task list and the About box while they are open, else null: both are
   modeless, one of each at most. */
extern HWND hwndTaskList;
extern HWND hwndAbout;

/* Open the window owned by hwndOwner, or bring the open one to the front. */
void ShowTaskList(HWND hwndOwner);
void ShowAbout(HWND hwndOwner);

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK TaskListDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
void RefillTaskList(HWND hDlg);
BOOL CALLBACK AddTaskListLine(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName, LPARAM lParam);
/* Composes one Task list line into a buffer of at least 500 characters. */
void FormatTaskListLine(LPSTR lpszLine, size_t cchLine, DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName);

#endif
