#include "app/command.h"
#include "app/startup.h"

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hPrevInstance; (void)nCmdShow;
    VeskCommand cmd = ParseCommandLine(lpszCmdLine);
    if (cmd != CMD_NONE)
        return RunCommand(hInst, cmd);
    return RunVesk(hInst);
}
