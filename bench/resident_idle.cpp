/* An idle process for the resident benchmark, which starts a couple of hundred
   of them to give the system a desktop's process count. It has no window and
   does nothing but wait for the benchmark (whose process id is its command
   line) to end; should that never happen, it goes after an hour. */
#include <windows.h>
#include <stdlib.h>

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hInst;
    (void)hPrevInstance;
    (void)nCmdShow;
    const DWORD kMaxWaitMs = 60 * 60 * 1000;
    DWORD dwParent = (DWORD)strtoul(lpszCmdLine, NULL, 10);
    HANDLE hParent = dwParent != 0 ? OpenProcess(SYNCHRONIZE, FALSE, dwParent) : NULL;
    if (hParent != NULL) {
        WaitForSingleObject(hParent, kMaxWaitMs);
        CloseHandle(hParent);
    } else {
        Sleep(kMaxWaitMs);
    }
    return 0;
}
