/* The tray icon: added until the shell accepts it and again after the taskbar
   was re-created, switched once to the alarm picture, and the mouse
   notifications that reach the main window. */
#include <windows.h>
#include <shellapi.h>
#include <strsafe.h>

#include "app/tray.h"
#include "base/globals.h"
#include "ui/resmod.h"
#include "watch/alarm.h"

#define TRAY_ICON_ID 1
/* The tip field of the first form of the record: 63 characters and the terminator. */
#define TRAY_TIP_CHARS 64

static HICON hIconNormal;
static HICON hIconAlarm;
/* Set by the first tick: from then on the icon belongs in the notification area. */
static BOOL fTrayStarted;
/* Set on the first tick that sees the alarm: the icon shows the alarm picture. */
static BOOL fTrayAlarmPicture;
/* Set while the shell holds the icon: its last add or modify was accepted. */
static BOOL fTrayIconShown;

ShellNotifyIconProc pfnShellNotifyIcon = Shell_NotifyIconW;

/* Every request uses the first, smallest form of the record, which every
   version of the shell understands. */
static void InitTrayRecord(NOTIFYICONDATAW *pnid, HWND hwnd)
{
    ZeroMemory(pnid, sizeof(*pnid));
    pnid->cbSize = NOTIFYICONDATAW_V1_SIZE;
    pnid->hWnd = hwnd;
    pnid->uID = TRAY_ICON_ID;
}

/* The icon at the size the notification area shows, not the large picture
   shrunk by the shell. */
static HICON LoadTrayIcon(UINT idIcon)
{
    return (HICON)LoadImageW(hInstance, MAKEINTRESOURCEW(idIcon), IMAGE_ICON,
                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                             LR_DEFAULTCOLOR);
}

/* Runs on every watch tick. Until the shell has accepted the add, every tick
   asks again (the notification area may not be there yet); after that the
   shell is left alone until it announces a new taskbar. The one modify switches
   the picture on the first tick that sees the alarm; a modify refused because
   the icon has gone makes the next tick add it, already in the alarm state. */
void UpdateTrayIcon(HWND hwnd)
{
    /* Icons always come from the program itself: a language module need not
       carry them. A failed load is retried on the next tick. */
    if (hIconNormal == NULL)
        hIconNormal = LoadTrayIcon(IDI_NORMAL);
    if (hIconAlarm == NULL)
        hIconAlarm = LoadTrayIcon(IDI_ALARM);
    fTrayStarted = TRUE;

    DWORD dwMessage = NIM_ADD;
    BOOL fAlarm = IsAlarmRaised();
    if (fAlarm && !fTrayAlarmPicture) {
        fTrayAlarmPicture = TRUE;
        if (fTrayIconShown)
            dwMessage = NIM_MODIFY;
    } else if (fTrayIconShown) {
        return;
    }

    NOTIFYICONDATAW nid;
    InitTrayRecord(&nid, hwnd);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_TRAYNOTIFY;
    nid.hIcon = fTrayAlarmPicture ? hIconAlarm : hIconNormal;
    /* A language module may bring a title of 99 characters: the tip is cut to
       what the first form of the record holds. */
    StringCchCopyW(nid.szTip, TRAY_TIP_CHARS, szAppTitle);
    if (fAlarm) {
        WCHAR szWarning[TRAY_TIP_CHARS];
        LoadResStringTo(IDS_TIP_WARNING, szWarning, ARRAYSIZE(szWarning));
        StringCchCatW(nid.szTip, TRAY_TIP_CHARS, szWarning);
    }
    /* A cut between the two halves of a character would leave half of it. */
    size_t cchTip = wcslen(nid.szTip);
    if (cchTip == TRAY_TIP_CHARS - 1 && nid.szTip[cchTip - 1] >= 0xD800 && nid.szTip[cchTip - 1] <= 0xDBFF)
        nid.szTip[cchTip - 1] = L'\0';

    fTrayIconShown = pfnShellNotifyIcon(dwMessage, &nid) != FALSE;
}

UINT TaskbarCreatedMessage(void)
{
    static UINT uMsg;
    if (uMsg == 0)
        uMsg = RegisterWindowMessageW(L"TaskbarCreated");
    return uMsg;
}

/* The shell has a new taskbar (explorer was restarted) and has forgotten the
   icon: add it again at once, in the state it had. Before the first tick there
   is nothing to bring back; that tick adds the icon. */
void OnTaskbarCreated(HWND hwnd)
{
    fTrayIconShown = FALSE;
    if (fTrayStarted)
        UpdateTrayIcon(hwnd);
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
    /* Without a message after the tracking, the next right click's menu may
       flash and close at once. */
    PostMessageW(hwnd, WM_NULL, 0, 0);
}

/* The mouse message that happened over the icon (the long parameter of
   WM_TRAYNOTIFY). The double-click posts the Options command rather than
   opening the dialog here, so the notification returns at once. */
void OnTrayNotify(HWND hwnd, LPARAM lParam)
{
    switch ((UINT)lParam) {
    case WM_LBUTTONDBLCLK:
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_OPTIONS, 0), 0);
        SetForegroundWindow(hwnd);
        break;
    case WM_RBUTTONUP:
        ShowTrayMenu(hwnd);
        break;
    default:
        break;
    }
}

void ResetTrayForTests(void)
{
    hIconNormal = hIconAlarm = NULL;
    fTrayStarted = fTrayAlarmPicture = fTrayIconShown = FALSE;
}

void RemoveTrayIcon(HWND hwnd)
{
    NOTIFYICONDATAW nid;
    InitTrayRecord(&nid, hwnd);
    pfnShellNotifyIcon(NIM_DELETE, &nid);
    fTrayIconShown = FALSE;
}
