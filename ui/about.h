/* The About box: the version, and the description from the resource module. */
#ifndef VESK_ABOUT_H
#define VESK_ABOUT_H

#include <windows.h>

/* The About box while it is open, else null: it is modeless, one at most. */
extern HWND hwndAbout;

/* Opens the window owned by hwndOwner, or brings the open one to the front. */
void ShowAbout(HWND hwndOwner);

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

#endif
