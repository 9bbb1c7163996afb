/* The exit guard: a count of guarded operations and the one held request. */
#include "base/exitguard.h"
#include "res/resource_ids.h"

static int nExitGuard;
static HWND hwndExitHeld;
static BOOL fExitRequestsEnded;

void EnterExitGuard(void)
{
    nExitGuard++;
}

void LeaveExitGuard(void)
{
    if (nExitGuard > 0)
        nExitGuard--;
    if (nExitGuard == 0 && hwndExitHeld != NULL) {
        HWND hwnd = hwndExitHeld;
        hwndExitHeld = NULL;
        /* Posted, so the exit runs after the finished operation has unwound. */
        PostMessageW(hwnd, WM_COMMAND, IDM_EXIT, 0);
    }
}

void RequestExit(HWND hwnd)
{
    if (fExitRequestsEnded)
        return;
    if (nExitGuard > 0) {
        hwndExitHeld = hwnd;
        return;
    }
    DestroyWindow(hwnd);
}

void EndExitRequests(void)
{
    fExitRequestsEnded = TRUE;
}
