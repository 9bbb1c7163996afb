/* The tray icon: its state, the requests to the notification area and the
   mouse notifications that reach the main window. */
#ifndef VESK_TRAY_H
#define VESK_TRAY_H

#include <windows.h>
#include <shellapi.h>

void UpdateTrayIcon(HWND hwnd);
/* The shell's registered "TaskbarCreated" message, and its handling. */
UINT TaskbarCreatedMessage(void);
void OnTaskbarCreated(HWND hwnd);
void OnTrayNotify(HWND hwnd, LPARAM lParam);
void RemoveTrayIcon(HWND hwnd);

/* Seam on the notification-area call, so tests can see every request. */
typedef BOOL (WINAPI *ShellNotifyIconProc)(DWORD dwMessage, PNOTIFYICONDATAW lpData);
extern ShellNotifyIconProc pfnShellNotifyIcon;

/* For tests: the state of a run before its first tick (no icon loaded, none
   in the notification area, the normal picture). */
void ResetTrayForTests(void);

#endif
