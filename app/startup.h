/* Start-up, the hidden main window and shutdown. */
#ifndef VESK_STARTUP_H
#define VESK_STARTUP_H

#include <windows.h>

/* The calls with which start-up sets the process-wide modes; tests replace
   them so that their own process keeps its modes. */
typedef struct StartUpServices {
    UINT    (WINAPI *SetErrorMode)(UINT uMode);
    HMODULE (WINAPI *GetModuleHandleA)(LPCSTR lpszModuleName);
    FARPROC (WINAPI *GetProcAddress)(HMODULE hModule, LPCSTR lpszName);
} StartUpServices;

extern StartUpServices StartSvc;              /* the calls in use */
extern const StartUpServices RealStartSvc;    /* the platform's own */

/* Critical-error boxes off, the platform's library search restricted to the
   system directory, and the shell's "TaskbarCreated" let through to an
   elevated program, each where the platform can do it. */
void SetProcessModes(void);

/* Splits the program's own path, of any length, into szProgramDir and
   szIniFile; FALSE when the path cannot be had whole. */
BOOL DeriveProgramPaths(void);

BOOL StartUp(HINSTANCE hInst);
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
int  RunVesk(HINSTANCE hInst);

#endif
