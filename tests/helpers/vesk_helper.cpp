/* VESKHELP.EXE: a program of a known name for the end-to-end tests to start,
   find and end. Without arguments it has no window and only waits; the tests
   copy it under the names they watch for and end it by its handle, and should
   a test die first, it still goes away by itself after ten minutes.

   "window N": shows a window and ends by itself after N milliseconds, as a
   brief GUI program would.

   "spawn N COMMAND LINE": starts the command line (UTF-16, as given) as a
   child, stays N milliseconds (at most ten minutes) and ends with the
   child's process id as its exit code, 0 when it could not start it: a
   parent that is gone, or one of the other bitness, for the process facts. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static LRESULT CALLBACK HelperWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_TIMER) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (uMsg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

static int ShowWindowFor(HINSTANCE hInst, UINT msLife)
{
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = HelperWndProc;
    wc.hInstance = hInst;
    wc.lpszClassName = "VeskHelperWindow";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "helper", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                200, 100, NULL, NULL, hInst, NULL);
    if (hwnd == NULL)
        return 2;
    SetTimer(hwnd, 1, msLife, NULL);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

/* The rest of the program's own command line after "spawn N ". */
static LPWSTR SpawnedCommandLine(UINT *pmsLinger)
{
    LPWSTR p = GetCommandLineW();
    /* The program's name, quoted or not. */
    if (*p == L'"') {
        for (p++; *p != L'\0' && *p != L'"'; p++) {
        }
        if (*p == L'"')
            p++;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t')
            p++;
    }
    while (*p == L' ' || *p == L'\t')
        p++;
    if (wcsncmp(p, L"spawn ", 6) != 0)
        return NULL;
    p += 6;
    *pmsLinger = (UINT)wcstoul(p, &p, 10);
    while (*p == L' ')
        p++;
    return *p != L'\0' ? p : NULL;
}

static int Spawn(LPWSTR lpszChildLine, UINT msLinger)
{
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, lpszChildLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Sleep(msLinger < 10 * 60 * 1000 ? msLinger : 10 * 60 * 1000);
    return (int)pi.dwProcessId;
}

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hPrevInstance; (void)nCmdShow;
    if (lpszCmdLine != NULL && strncmp(lpszCmdLine, "window ", 7) == 0)
        return ShowWindowFor(hInst, (UINT)strtoul(lpszCmdLine + 7, NULL, 10));
    UINT msLinger = 0;
    LPWSTR lpszChildLine = SpawnedCommandLine(&msLinger);
    if (lpszChildLine != NULL)
        return Spawn(lpszChildLine, msLinger);
    Sleep(10 * 60 * 1000);
    return 0;
}
