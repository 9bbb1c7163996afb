/* The window-creation hook of the process watch. A program that lives for
   less than a tick is never seen by the walks; a window it opens is, through
   an out-of-context event that the thread's message loops deliver (nested
   ones too: alarm boxes, dialogs, the tray menu). */
#include <windows.h>
#include "base/entrypoint.h"
#include "procenum/procenum.h"
#include "watch/watch.h"

/* Declared only for Windows Vista and later. */
#ifndef THREAD_QUERY_LIMITED_INFORMATION
#define THREAD_QUERY_LIMITED_INFORMATION 0x0800
#endif

typedef HWINEVENTHOOK (WINAPI *SetWinEventHookProc)(DWORD eventMin, DWORD eventMax,
                                                    HMODULE hmodWinEventProc,
                                                    WINEVENTPROC pfnWinEventProc, DWORD idProcess,
                                                    DWORD idThread, DWORD dwFlags);
typedef BOOL (WINAPI *UnhookWinEventProc)(HWINEVENTHOOK hWinEventHook);
typedef HANDLE (WINAPI *OpenThreadProc)(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwThreadId);
typedef DWORD (WINAPI *GetProcessIdOfThreadProc)(HANDLE hThread);

static HWINEVENTHOOK hWindowHook;
static HWND hwndWatch;
/* Looked up once, when the hook is installed, not at every event. */
static OpenThreadProc pfnOpenThread;
static GetProcessIdOfThreadProc pfnGetProcessIdOfThread;

/* The process of a thread, for a window that is already gone when its event
   arrives; 0 where the platform cannot tell. A thread that has ended with
   its program costs one refused open. No memory of earlier threads stands
   in for the open: an id that an ended thread left is soon another
   program's, and a brief program taken for the one before would slip by. */
static DWORD ProcessOfThread(DWORD dwThreadId)
{
    if (dwThreadId == 0 || pfnOpenThread == NULL || pfnGetProcessIdOfThread == NULL)
        return 0;
    HANDLE hThread = pfnOpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, dwThreadId);
    if (hThread == NULL)
        return 0;
    DWORD dwProcessId = pfnGetProcessIdOfThread(hThread);
    CloseHandle(hThread);
    return dwProcessId;
}

/* Only windows count: the same event reports carets, cursors and the parts
   of controls. */
static void CALLBACK WindowCreatedProc(HWINEVENTHOOK hHook, DWORD dwEvent, HWND hwnd, LONG idObject,
                                       LONG idChild, DWORD dwEventThread, DWORD dwmsEventTime)
{
    (void)hHook;
    (void)dwmsEventTime;
    if (dwEvent != EVENT_OBJECT_CREATE || idObject != OBJID_WINDOW || idChild != CHILDID_SELF ||
        hwnd == NULL || hwndWatch == NULL)
        return;
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hwnd, &dwProcessId);
    if (dwProcessId == 0)
        dwProcessId = ProcessOfThread(dwEventThread);
    OnWindowCreated(hwndWatch, dwProcessId);
}

BOOL StartWindowWatch(HWND hwnd)
{
    if (hWindowHook != NULL || !HasOneCallProcessList())
        return FALSE;
    SetWinEventHookProc pfnSetWinEventHook =
        LookUpSystemEntry<SetWinEventHookProc>("USER32.DLL", "SetWinEventHook");
    if (pfnSetWinEventHook == NULL)
        return FALSE;
    pfnOpenThread = LookUpSystemEntry<OpenThreadProc>("KERNEL32.DLL", "OpenThread");
    pfnGetProcessIdOfThread = LookUpSystemEntry<GetProcessIdOfThreadProc>("KERNEL32.DLL", "GetProcessIdOfThread");
    hwndWatch = hwnd;
    hWindowHook = pfnSetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, NULL, WindowCreatedProc,
                                     0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    if (hWindowHook == NULL)
        hwndWatch = NULL;
    return hWindowHook != NULL;
}

void StopWindowWatch(void)
{
    UnhookWinEventProc pfnUnhookWinEvent =
        LookUpSystemEntry<UnhookWinEventProc>("USER32.DLL", "UnhookWinEvent");
    if (hWindowHook != NULL && pfnUnhookWinEvent != NULL)
        pfnUnhookWinEvent(hWindowHook);
    hWindowHook = NULL;
    hwndWatch = NULL;
}
