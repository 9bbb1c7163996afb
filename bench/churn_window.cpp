/* A brief GUI program for the churn benchmark: it shows a window and ends
   after the milliseconds of its command line (0: the window is destroyed as
   soon as it has been made), as short-lived programs with a window do. */
#include <windows.h>
#include <stdlib.h>

static LRESULT CALLBACK ChurnWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_TIMER:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hPrevInstance;
    (void)nCmdShow;
    UINT msLife = (UINT)strtoul(lpszCmdLine, NULL, 10);
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = ChurnWndProc;
    wc.hInstance = hInst;
    wc.lpszClassName = "VeskChurnWindow";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "churn", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                                160, 80, NULL, NULL, hInst, NULL);
    if (hwnd == NULL)
        return 2;
    if (msLife == 0)
        DestroyWindow(hwnd);
    else
        SetTimer(hwnd, 1, msLife, NULL);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
