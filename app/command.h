/* The program's two commands: "/register" and "/unregister" set up or remove
   the event source under the Application log. */
#ifndef VESK_COMMAND_H
#define VESK_COMMAND_H

#include <windows.h>

/* Which command a command line holds: the word alone, with '/' or '-', in
   any case, blanks around it allowed. Anything else starts the program as
   usual, as it always has. */
typedef enum VeskCommand { CMD_NONE, CMD_REGISTER, CMD_UNREGISTER } VeskCommand;
VeskCommand ParseCommandLine(LPCSTR lpszCmdLine);

/* Runs the command: one box with the outcome, in the configured language,
   and no window, tray icon, watch or log record. The exit code is 0 when it
   was done, 1 when it failed, -1 when the program's own path is unknown. */
int RunCommand(HINSTANCE hInst, VeskCommand cmd);

#endif
