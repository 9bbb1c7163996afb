/*
 * Chooses between a single command and the normal run, and returns the chosen one's result as exit
 * code.
 */
#include "app/command.h"
#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPWSTR lpszCmdLine, int nCmdShow)
{
    (void)hPrevInstance; (void)nCmdShow;
    CommandLine line;
    ParseCommandLine(lpszCmdLine, &line);
    // With a command given, RunVesk is never reached.
    if (line.cmd != CMD_NONE)
        return RunCommand(hInst, &line);
    return RunVesk(hInst);
}
