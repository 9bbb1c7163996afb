/* VESKSQUAT.EXE KIND NAME: a program that tries to keep VESK from starting,
   or to let two copies run in one folder, with what any program of the user
   can do. It holds a kernel object of the kind under the name (the mark that
   earlier versions of VESK used for a folder): "owned-mutex" (a mutex it
   owns), "mutex" (one it only holds open), "event", "semaphore", "section",
   or "none". And it makes windows of VESK's classes that pose as the marks of
   a copy that runs, one that is ending and one that is claiming, and as a
   main window, all from its own folder.

   Once everything is in place its windows are there; it answers messages
   and ends by itself after ten minutes, should the test die first. Exit code
   2 when the object could not be made. */
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

static LRESULT CALLBACK SquatWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

static HANDLE MakeObject(LPCWSTR lpszKind, LPCWSTR lpszName)
{
    if (wcscmp(lpszKind, L"owned-mutex") == 0)
        return CreateMutexW(NULL, TRUE, lpszName);
    if (wcscmp(lpszKind, L"mutex") == 0)
        return CreateMutexW(NULL, FALSE, lpszName);
    if (wcscmp(lpszKind, L"event") == 0)
        return CreateEventW(NULL, TRUE, FALSE, lpszName);
    if (wcscmp(lpszKind, L"semaphore") == 0)
        return CreateSemaphoreW(NULL, 0, 1, lpszName);
    if (wcscmp(lpszKind, L"section") == 0)
        return CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, lpszName);
    if (wcscmp(lpszKind, L"none") == 0)
        return GetCurrentProcess();
    return NULL;
}

static HWND MakeWindow(HINSTANCE hInst, LPCWSTR lpszClass, LPCWSTR lpszText)
{
    WNDCLASSW wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = SquatWndProc;
    wc.hInstance = hInst;
    wc.lpszClassName = lpszClass;
    RegisterClassW(&wc);
    return CreateWindowExW(0, lpszClass, lpszText, WS_POPUP, 0, 0, 0, 0, NULL, NULL, hInst, NULL);
}

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrev, LPSTR lpszCmdLine, int nShow)
{
    (void)hPrev; (void)lpszCmdLine; (void)nShow;
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == NULL || argc != 3)
        return 1;
    HANDLE hObject = MakeObject(argv[1], argv[2]);
    if (hObject == NULL || (wcscmp(argv[1], L"none") != 0 && GetLastError() == ERROR_ALREADY_EXISTS))
        return 2;

    const LPCWSTR states[] = { L"running", L"ending", L"claiming" };
    for (LPCWSTR state : states)
        if (MakeWindow(hInst, L"VESK copy", state) == NULL)
            return 3;
    HWND hMain = MakeWindow(hInst, L"VESK", L"Vesk");
    if (hMain == NULL)
        return 3;
    SetTimer(hMain, 1, 10 * 60 * 1000, NULL);

    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    LocalFree(argv);
    return 0;
}
