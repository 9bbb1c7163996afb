/* VESKHELP.EXE: a program of a known name for the end-to-end tests to start,
   find and end. Without arguments it has no window and only waits; the tests
   copy it under the names they watch for and end it by its handle, and should
   a test die first, it still goes away by itself after ten minutes.

   "window N": shows a window and ends by itself after N milliseconds, as a
   brief GUI program would. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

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

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hPrevInstance; (void)nCmdShow;
    if (lpszCmdLine != NULL && strncmp(lpszCmdLine, "window ", 7) == 0)
        return ShowWindowFor(hInst, (UINT)strtoul(lpszCmdLine + 7, NULL, 10));
    Sleep(10 * 60 * 1000);
    return 0;
}
