/* The tray icon: its state, the requests to the notification area and the
   mouse notifications that reach the main window. */
#ifndef VESK_TRAY_H
#define VESK_TRAY_H

#include <windows.h>
#include <shellapi.h>

extern HICON hIconNormal;
extern HICON hIconAlarm;
/* Set by the first tick: from then on the icon belongs in the notification area. */
extern BOOL fTrayStarted;
/* Set on the first tick that sees the alarm: the icon shows the alarm picture. */
extern BOOL fTrayAlarmPicture;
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
