/* The program's modeless windows (Options, Task list, About): one of each
   kind at most, each kept in a handle of its own module, which its window
   procedure clears when the window goes. */
#ifndef VESK_MODELESS_H
#define VESK_MODELESS_H

#include <windows.h>

/* Opens the dialog of the template in the current resource module, owned by
   hwndOwner, into *phwnd; when *phwnd is already open, brings it to the
   front instead. */
void ShowModeless(HWND *phwnd, UINT idTemplate, HWND hwndOwner, DLGPROC lpfnProc);
/* Brings the window to the front, or the box that it has open over it. */
void BringToFront(HWND hwnd);
/* For a window procedure's WM_DESTROY: forgets the window if it is the one
   *phwnd names. */
void ForgetModeless(HWND *phwnd, HWND hwnd);

#endif
