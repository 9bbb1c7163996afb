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

#endif
