/* The tray icon: kept present by re-adding it on every tick, switched once to
   the alarm picture, and the mouse notifications that reach the main window. */
#include <windows.h>
#include <shellapi.h>
#include <strsafe.h>

#include "app/app.h"
#include "ui/resmod.h"

#define TRAY_ICON_ID 1
/* The tip field of the first form of the record: 63 characters and the terminator. */
#define TRAY_TIP_CHARS 64

HICON hIconNormal;
HICON hIconAlarm;
HICON hIconCurrent;

ShellNotifyIconProc pfnShellNotifyIcon = Shell_NotifyIconA;

/* Every request uses the first, smallest form of the record, which every
   version of the shell understands. */
static void InitTrayRecord(NOTIFYICONDATAA *pnid, HWND hwnd)
{
    ZeroMemory(pnid, sizeof(*pnid));
    pnid->cbSize = NOTIFYICONDATAA_V1_SIZE;
    pnid->hWnd = hwnd;
    pnid->uID = TRAY_ICON_ID;
}

/* Runs on every watch tick. An add of an icon that is already there is refused
   and harmless, so adding each time brings the icon back after the taskbar was
   re-created. The one modify switches the picture on the first tick that sees
   the alarm; from then on the adds carry the alarm picture and tip. */
void UpdateTrayIcon(HWND hwnd)
{
    /* Icons always come from the program itself: a language module need not
       carry them. A failed load is retried on the next tick. */
    if (hIconNormal == NULL)
        hIconNormal = LoadIconA(hInstance, MAKEINTRESOURCEA(IDI_NORMAL));
    if (hIconAlarm == NULL)
        hIconAlarm = LoadIconA(hInstance, MAKEINTRESOURCEA(IDI_ALARM));
    if (hIconCurrent == NULL)
        hIconCurrent = hIconNormal;

    DWORD dwMessage = NIM_ADD;
    if (fAlarm && hIconCurrent == hIconNormal) {
        hIconCurrent = hIconAlarm;
        dwMessage = NIM_MODIFY;
    }

    NOTIFYICONDATAA nid;
    InitTrayRecord(&nid, hwnd);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAYNOTIFY;
    nid.hIcon = hIconCurrent;
    /* A language module may bring a title of 99 characters: the tip is cut to
       what the first form of the record holds. */
    StringCchCopyA(nid.szTip, TRAY_TIP_CHARS, szAppTitle);
    if (fAlarm)
        StringCchCatA(nid.szTip, TRAY_TIP_CHARS, LoadResString(IDS_TIP_WARNING));

    pfnShellNotifyIcon(dwMessage, &nid);
}

/* The first pop-up of the tray menu at the cursor, its first item in bold.
   The window must be foreground before the pop-up is tracked, or the menu
   does not close when the user clicks elsewhere. */
static void ShowTrayMenu(HWND hwnd)
{
    HMENU hPopup = GetSubMenu(hTrayMenu, 0);
    if (hPopup == NULL)
        return;

    POINT pt;
    GetCursorPos(&pt);
    SetMenuDefaultItem(hPopup, 0, TRUE);
    SetForegroundWindow(hwnd);
    TrackPopupMenu(hPopup, TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd, NULL);
}

/* The mouse message that happened over the icon (the long parameter of
   WM_TRAYNOTIFY). The double-click posts the Options command rather than
   opening the dialog here, so the notification returns at once. */
void OnTrayNotify(HWND hwnd, LPARAM lParam)
{
    switch ((UINT)lParam) {
    case WM_LBUTTONDBLCLK:
        PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDM_OPTIONS, 0), 0);
        SetForegroundWindow(hwnd);
        break;
    case WM_RBUTTONUP:
        ShowTrayMenu(hwnd);
        break;
    default:
        break;
    }
}

void RemoveTrayIcon(HWND hwnd)
{
    NOTIFYICONDATAA nid;
    InitTrayRecord(&nid, hwnd);
    pfnShellNotifyIcon(NIM_DELETE, &nid);
}
