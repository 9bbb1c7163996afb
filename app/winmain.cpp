#include "app/startup.h"

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hPrevInstance; (void)lpszCmdLine; (void)nCmdShow;
    return RunVesk(hInst);
}
