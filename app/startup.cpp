/* Start-up, the hidden main window and shutdown. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <strsafe.h>
#include "app/onecopy.h"
#include "app/startup.h"
#include "app/tray.h"
#include "base/entrypoint.h"
#include "base/exitguard.h"
#include "base/globals.h"
#include "base/longpath.h"
#include "log/eventlog.h"
#include "log/log.h"
#include "procenum/procenum.h"
#include "settings/configfile.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "ui/about.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "ui/tasklist.h"
#include "watch/imagewatch.h"
#include "watch/watch.h"

const StartUpServices RealStartSvc = {
    SetErrorMode,
    GetModuleHandleA,
    GetProcAddress,
};

StartUpServices StartSvc = RealStartSvc;

/* Older headers know the flag only for Windows 8 and later. */
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

/* Declared only for Windows Vista and later. */
#ifndef MSGFLT_ADD
#define MSGFLT_ADD 1
#endif

typedef BOOL (WINAPI *SetDefaultDllDirectoriesProc)(DWORD dwDirectoryFlags);
typedef BOOL (WINAPI *ChangeWindowMessageFilterProc)(UINT uMessage, DWORD dwFlag);

static ATOM RegisterMainClass(HINSTANCE hInst)
{
    WNDCLASSW wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = hInst;
    wc.lpszClassName = MAIN_CLASS_NAME;
    return RegisterClassW(&wc);
}

/* The folder is everything up to the last backslash (or slash), the INI the
   program file's name with ".ini" for its extension (the last dot of the
   name, none when the name has none). Nothing is cut: the path may have any
   length the platform allows. */
BOOL DeriveProgramPaths(void)
{
    LPWSTR lpszModule = DupModulePath(hInstance);
    if (lpszModule == NULL)
        return FALSE;
    LPWSTR lpszName = lpszModule;
    for (LPWSTR p = lpszModule; *p != L'\0'; p++)
        if (*p == L'\\' || *p == L'/' || (*p == L':' && p == lpszModule + 1))
            lpszName = p + 1;
    LPWSTR lpszDot = wcsrchr(lpszName, L'.');
    if (lpszDot != NULL)
        *lpszDot = L'\0';
    WCHAR chName = *lpszName;
    *lpszName = L'\0';
    BOOL fDir = SUCCEEDED(StringCchCopyW(szProgramDir, ARRAYSIZE(szProgramDir), lpszModule));
    *lpszName = chName;
    BOOL fIni = fDir && SUCCEEDED(StringCchPrintfW(szIniFile, ARRAYSIZE(szIniFile), L"%s%s.ini", szProgramDir,
                                                   lpszName));
    free(lpszModule);
    return fIni;
}

/* Process-wide modes, set before anything is loaded. A file entry on a drive
   without a medium must count as not found instead of raising the system's
   "no disk" box on every tick. No library that the platform loads on the
   program's behalf may come from the program's folder (a copy of VESK among
   the downloads); the language module and the process helpers are loaded by
   their full paths and are not affected. A system without the switch keeps
   its search order. And the shell's announcement of a new taskbar must reach
   the program also when it runs elevated, where the platform filters
   messages from less privileged processes: the tray icon depends on it. */
void SetProcessModes(void)
{
    UINT uMode = StartSvc.SetErrorMode(0);
    StartSvc.SetErrorMode(uMode | SEM_FAILCRITICALERRORS);

    SetDefaultDllDirectoriesProc pfnSetDefaultDllDirectories =
        LookUpLoadedEntry<SetDefaultDllDirectoriesProc>(StartSvc.GetModuleHandleA, StartSvc.GetProcAddress,
                                                         "kernel32.dll", "SetDefaultDllDirectories");
    if (pfnSetDefaultDllDirectories != NULL)
        pfnSetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    ChangeWindowMessageFilterProc pfnChangeWindowMessageFilter =
        LookUpLoadedEntry<ChangeWindowMessageFilterProc>(StartSvc.GetModuleHandleA, StartSvc.GetProcAddress,
                                                          "user32.dll", "ChangeWindowMessageFilter");
    UINT uTaskbarCreated = TaskbarCreatedMessage();
    if (pfnChangeWindowMessageFilter != NULL && uTaskbarCreated != 0)
        pfnChangeWindowMessageFilter(uTaskbarCreated, MSGFLT_ADD);
}

/* Whether a new file can be made in the folder: a file that is gone as soon
   as it is closed. Only a refusal counts (a standard user's rights under
   Program Files, a read-only medium); any other failure (a full disk, a
   name taken) leaves the folder as writable as before. */
static BOOL CanWriteFolder(LPCWSTR lpszDir)
{
    for (int nTry = 0; nTry < 8; nTry++) {
        WCHAR szName[64];
        StringCchPrintfW(szName, ARRAYSIZE(szName), L"%s-%lu-%lu-%d.tmp", PROGRAM_NAME,
                         (unsigned long)GetCurrentProcessId(), (unsigned long)GetTickCount(), nTry);
        LPWSTR lpszProbe = DupFileCallPath(lpszDir, szName);
        if (lpszProbe == NULL)
            return TRUE;
        HANDLE h = CreateFileW(lpszProbe, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        DWORD dwError = GetLastError();
        free(lpszProbe);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return TRUE;
        }
        if (dwError == ERROR_ACCESS_DENIED || dwError == ERROR_WRITE_PROTECT)
            return FALSE;
        if (dwError != ERROR_FILE_EXISTS && dwError != ERROR_ALREADY_EXISTS)
            return TRUE;
    }
    return TRUE;
}

/* A folder the user cannot write is an administrator's installation: its
   settings are read and never written, and the log goes to the user's own
   folder, so that no start, alarm or end meets a box about either. */
static void UseManagedSetupIfFolderIsClosed(void)
{
    if (CanWriteFolder(szProgramDir))
        return;
    UseManagedSettings(TRUE);
    UseUserLogFolder();
}

static void LogStartOrEnd(UINT idsFormat)
{
    WCHAR szRecord[1024 + 64], szTime[TIMESTAMP_CCH];
    FormatTimestamp(szTime, ARRAYSIZE(szTime));
    FormatResString(szRecord, ARRAYSIZE(szRecord), idsFormat, PROGRAM_NAME, szTime);
    AppendLog(szRecord);
    (idsFormat == IDS_LOG_STARTED ? ReportStartEvent : ReportTerminateEvent)(szTime);
}

BOOL StartUp(HINSTANCE hInst)
{
    hInstance = hInst;
    hResModule = hInst;
    SetProcessModes();

    if (!DeriveProgramPaths()) {
        ErrorTextBox(IDS_NO_PROGRAM_PATH);
        return FALSE;
    }

    pSnapCurrent = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    pSnapPrevious = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    if (pSnapCurrent == NULL || pSnapPrevious == NULL) {
        ErrorTextBox(IDS_NO_MEMORY);
        return FALSE;
    }

    UseManagedSetupIfFolderIsClosed();
    ZeroMemory(&Settings, sizeof(Settings));
    LoadSettings();

    LoadLanguageModule(Settings.lpszIntlDll);
    LoadResStringTo(IDS_TITLE, szAppTitle, ARRAYSIZE(szAppTitle));
    ReportUnreadSettings();
    ReportSettingsLimits();

    if (!LoadProcessHelpers()) {
        ErrorTextBox(IDS_NO_PROCESS_HELPERS);
        return FALSE;
    }

    HWND hwnd = CreateWindowExW(0, MAIN_CLASS_NAME, szAppTitle, WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, NULL, NULL, hInstance, NULL);
    if (hwnd == NULL)
        return FALSE;
    /* Brief programs are seen as their first window appears. */
    StartWindowWatch(hwnd);
    /* Hashes and signatures on a thread of their own, never on a tick. */
    StartImageWatch(hwnd);

    SetTimer(hwnd, IDT_WATCH, 2000, NULL);
    LogStartOrEnd(IDS_LOG_STARTED);
    return TRUE;
}

/* Set once the shutdown has begun. Its terminate record may open a box over
   freed settings, and a command dispatched there (a second start's request,
   one already queued) would open a window on them. */
static BOOL fShutDownStarted;

static void ShutDown(HWND hwnd)
{
    fShutDownStarted = TRUE;
    MarkCopyEnding();
    EndExitRequests();
    StopWindowWatch();
    StopImageWatch();
    KillTimer(hwnd, IDT_WATCH);
    RemoveTrayIcon(hwnd);
    FreeSettings();
    FreeSnapshotNames(pSnapCurrent);
    FreeSnapshotNames(pSnapPrevious);
    LogStartOrEnd(IDS_LOG_TERMINATED);
    FreeProcessHelpers();
    FreeLanguageModule();
}

/* An Exit, also one that the exit guard holds, ends this copy for sure: a
   start from the folder waits for that end instead of handing it a request. */
static void BeginExit(HWND hwnd)
{
    MarkCopyEnding();
    RequestExit(hwnd);
}

/* The hidden main window: watch ticks, tray notifications and commands. The
   commands open modeless windows, owned by it, so they return at once and
   nothing here runs a message loop of its own; the windows go with it. */
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    /* A registered message has no constant to switch on; 0 means the
       registration failed and must not catch WM_NULL. */
    UINT uTaskbarCreated = TaskbarCreatedMessage();
    if (uTaskbarCreated != 0 && uMsg == uTaskbarCreated) {
        OnTaskbarCreated(hwnd);
        return 0;
    }
    switch (uMsg) {
    case WM_CREATE:
        if (OpensOptionsAtStart())
            PostMessageW(hwnd, WM_COMMAND, IDM_OPTIONS, 0);
        return 0;
    case WM_DESTROY:
        ShutDown(hwnd);
        PostQuitMessage(0);
        return 0;
    case WM_TIMER:
        /* The whole tick, not only its scans: the tray tip's text may open a
           box too, and after a shutdown inside it the tick would add the icon
           again and scan with the lists already freed. */
        EnterExitGuard();
        UpdateTrayIcon(hwnd);
        ScanProcesses(hwnd);
        ScanFiles(hwnd);
        LeaveExitGuard();
        return 0;
    case WM_TRAYNOTIFY:
        OnTrayNotify(hwnd, lParam);
        return 0;
    case WM_OFFERPROCESSENTRY:
        if (!fShutDownStarted)
            OfferProcessEntry(hwnd, (LPCWSTR)lParam);
        return 0;
    case WM_IMAGEFACTS:
        if (!fShutDownStarted)
            OnImageFactsDone(hwnd);
        return 0;
    case WM_CLOSE:
        /* Same road as the Exit command, so a close request honours the exit guard. */
        BeginExit(hwnd);
        return 0;
    case WM_PAINT:
        return 0;
    case WM_COMMAND:
        if (fShutDownStarted)
            return 0;
        switch (LOWORD(wParam)) {
        case IDM_OPTIONS:  ShowOptions(hwnd); return 0;
        case IDM_TASKLIST: ShowTaskList(hwnd); return 0;
        case IDM_VIEWLOG:  ViewLog(); return 0;
        case IDM_ABOUT:    ShowAbout(hwnd); return 0;
        case IDM_EXIT:     BeginExit(hwnd); return 0;
        }
        break;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

/* The keyboard of the modeless windows (Tab, Enter, Esc, mnemonics), as the
   dialog manager gives it to a modal dialog. */
static BOOL IsModelessMessage(MSG *pMsg)
{
    HWND ahwnd[] = { hwndOptions, hwndTaskList, hwndAbout };
    for (size_t i = 0; i < ARRAYSIZE(ahwnd); i++)
        if (ahwnd[i] != NULL && IsDialogMessageW(ahwnd[i], pMsg))
            return TRUE;
    return FALSE;
}

/* A start that may not run says why, in the language of the settings, which
   it only reads. */
static void ReportRefusedStart(HINSTANCE hInst, UINT idsReason)
{
    hInstance = hInst;
    hResModule = hInst;
    SetProcessModes();
    ZeroMemory(&Settings, sizeof(Settings));
    if (DeriveProgramPaths()) {
        LoadSettings();
        LoadLanguageModule(Settings.lpszIntlDll);
    }
    LoadResStringTo(IDS_TITLE, szAppTitle, ARRAYSIZE(szAppTitle));
    WCHAR szText[1024];
    FormatResString(szText, ARRAYSIZE(szText), idsReason, CLAIM_WAIT_MS / 1000);
    ErrorBox(szText);
    FreeLanguageModule();
    FreeSettings();
}

/* A second start from the folder of a running copy hands its request over
   before anything is loaded, shown or written, and ends with 0; one during
   that copy's end waits for it. */
int RunVesk(HINSTANCE hInst)
{
    switch (ClaimProgramFolder()) {
    case CLAIM_RUN:
        break;
    case CLAIM_HANDED_OVER:
        return 0;
    case CLAIM_COPY_ENDING:
        ReportRefusedStart(hInst, IDS_COPY_ENDING);
        return -1;
    case CLAIM_COPY_STARTING:
        ReportRefusedStart(hInst, IDS_COPY_STARTING);
        return -1;
    case CLAIM_NO_MARK:
    default:
        return -1;
    }
    RegisterMainClass(hInst);
    if (!StartUp(hInst))
        return -1;
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (IsModelessMessage(&msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return (int)msg.wParam;
}
