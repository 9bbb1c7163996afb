/* The exit guard. An exit requested while an operation that a nested message
   loop interrupted is still running is held back until the last such operation
   has finished: the shutdown frees what those operations still use. */
#ifndef VESK_EXITGUARD_H
#define VESK_EXITGUARD_H

#include <windows.h>

void EnterExitGuard(void);
void LeaveExitGuard(void);
/* Destroys the main window now, or once the last guarded operation ends. */
void RequestExit(HWND hwnd);
/* Called by the shutdown: later requests are ignored. */
void EndExitRequests(void);

/* The Windows session is ending (sign-out, shutdown, an installer closing the
   program): the end is carried out inside the system's notice, and whatever
   a nested loop interrupted unwinds afterwards without showing a box. */
void MarkSessionEnded(void);
BOOL IsSessionEnded(void);

#endif
