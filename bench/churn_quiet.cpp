/* A brief program without a window for the churn benchmark: it ends at once,
   as a script's many small tools do. It does not use the window library at
   all, so it costs the system only a start and an end. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hInst;
    (void)hPrevInstance;
    (void)lpszCmdLine;
    (void)nCmdShow;
    return 0;
}
