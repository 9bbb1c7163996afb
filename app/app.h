/* Program-wide types and globals. Everything runs on one thread; the flags below
   guard the work that a nested message loop could re-enter. */
#ifndef VESK_APP_H
#define VESK_APP_H

#include <windows.h>
#include <shellapi.h>
#include "res/resource_ids.h"

#define PROGRAM_NAME     "VESK"
#define MAIN_CLASS_NAME  "VESK"

#define SNAP_SLOTS       1000
#define SNAP_MAX_FILLED  998

/* One tick's list of running processes; slots past nProcesses keep an earlier
   fill so an unchanged process list costs no allocations. */
typedef struct ProcessSnapshot {
    char  szTime[20];
    LONG  nProcesses;
    DWORD dwProcessId[SNAP_SLOTS];
    LPSTR lpszFileName[SNAP_SLOTS];
} ProcessSnapshot;

/* Callback of the process walk: id, 16-bit task handle (widened), file name
   (valid during the call only), caller's value. Nonzero goes on. */
typedef BOOL (CALLBACK *ProcessEnumProc)(DWORD dwProcessId, DWORD dwTask,
                                         LPCSTR lpszFileName, LPARAM lParam);

/* app/ */
extern HINSTANCE hInstance;
extern char szProgramDir[MAX_PATH];
extern char szIniFile[MAX_PATH];
extern ProcessSnapshot *pSnapCurrent;
extern ProcessSnapshot *pSnapPrevious;

/* ui/ */
extern HINSTANCE hResModule;
extern HMENU hTrayMenu;
extern char szAppTitle[100];

/* watch/ */
extern BOOL fAlarm;
extern BOOL fProcessScanBusy;
extern BOOL fFileScanBusy;

/* ui/ (Task list) */
extern BOOL fTaskListBusy;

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

/* An entry point looked up by name, under its real prototype. The detour
   through a plain function pointer type is the portable way to change a
   function pointer's type without a warning. */
template <typename T>
inline T EntryPointAs(FARPROC pfn)
{
    typedef void (*AnyProc)(void);
    return reinterpret_cast<T>(reinterpret_cast<AnyProc>(pfn));
}

ATOM RegisterMainClass(HINSTANCE hInst);
BOOL StartUp(HINSTANCE hInst);
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
void ShutDown(HWND hwnd);
int  RunVesk(HINSTANCE hInst);

/* An exit requested while an operation that a nested message loop interrupted
   is still running is held back until the last such operation has finished:
   ShutDown frees what those operations still use. */
void EnterExitGuard(void);
void LeaveExitGuard(void);
void RequestExit(HWND hwnd);

/* Tray icon (app/tray.cpp). */
extern HICON hIconNormal;
extern HICON hIconAlarm;
extern HICON hIconCurrent;
/* Set while the shell holds the icon: its last add or modify was accepted. */
extern BOOL fTrayIconShown;
void UpdateTrayIcon(HWND hwnd);
/* The shell's registered "TaskbarCreated" message, and its handling. */
UINT TaskbarCreatedMessage(void);
void OnTaskbarCreated(HWND hwnd);
void OnTrayNotify(HWND hwnd, LPARAM lParam);
void RemoveTrayIcon(HWND hwnd);

/* Seam on the notification-area call, so tests can see every request. */
typedef BOOL (WINAPI *ShellNotifyIconProc)(DWORD dwMessage, PNOTIFYICONDATAA lpData);
extern ShellNotifyIconProc pfnShellNotifyIcon;

#endif
