/* The program's command line: none for the resident program, or one of the
   two commands "/register" and "/unregister" that set up or remove the event
   source under the Application log, optionally with "/quiet". */
#ifndef VESK_COMMAND_H
#define VESK_COMMAND_H

#include <windows.h>

typedef enum VeskCommand { CMD_NONE, CMD_REGISTER, CMD_UNREGISTER, CMD_BAD } VeskCommand;

/* Why a command line was refused. A line without a command holds nothing
   but "/quiet" (ARG_NO_COMMAND), so its refusal is always a quiet one. */
typedef enum ArgFault { ARG_OK, ARG_UNKNOWN, ARG_NO_COMMAND, ARG_TWICE } ArgFault;

/* Room for the argument a refusal names; a longer one is shown cut. */
#define ARG_WORD_CCH 64

typedef struct CommandLine {
    VeskCommand cmd;      /* CMD_BAD whenever fault is not ARG_OK */
    BOOL        fQuiet;   /* "/quiet" was among the arguments, even a refused line's */
    ArgFault    fault;
    WCHAR       szWord[ARG_WORD_CCH];   /* the first argument at fault */
} CommandLine;

/* Reads a command line (wWinMain's, without the program's name). Words are
   separated by blanks or tabs; double quotes hold blanks inside a word and
   are dropped. Each word is an option: '/' or '-' and its name in any case.
   Nothing at all (or only blanks) is CMD_NONE: the resident program. Else
   the line must hold exactly one command, "/quiet" at most once, in any
   order; anything else is CMD_BAD with the first fault found. */
void ParseCommandLine(LPCWSTR lpszCmdLine, CommandLine *pLine);

/* Runs a command or refuses a bad line. Without /quiet one box tells the
   outcome (or the fault and how the program is called) in the configured
   language; with /quiet nothing is shown and neither the settings nor a
   language module are read. Never a window, tray icon, watch or log record.
   The exit code is 0 when the command was done and 1 when it failed or the
   line was refused; -1 without /quiet when the program's own path is unknown. */
int RunCommand(HINSTANCE hInst, const CommandLine *pLine);

#endif
