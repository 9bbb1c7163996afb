/* VESKHELP.EXE: a program with no window that only waits, so that the end-to-end
   tests have a process of a known name to start, find and end. The tests copy it
   under the names they watch for and end it by its handle; should a test die
   first, the helper still goes away by itself after ten minutes. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hInst; (void)hPrevInstance; (void)lpszCmdLine; (void)nCmdShow;
    Sleep(10 * 60 * 1000);
    return 0;
}
