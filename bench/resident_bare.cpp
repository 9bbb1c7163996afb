/* The bare resident program that the resident benchmark runs beside VESK: a
   hidden window whose 2-second timer walks every process and searches a list
   of files, and nothing else. No tray icon, no snapshots, no matching, no
   allocation in a tick: what is left is the platform's own cost of the walk
   and the searches.

   Command line: nt4|limited|onecall <file count> <directory> [hook]
     nt4      full-access open, first module, its file name
     limited  limited query open and the image name, falling back to the nt4
              way for a process that gives no name that way
     onecall  one NtQuerySystemInformation process list, each entry's id and
              base name read: the floor of a walk that names every process
   The searches are for <directory>\absent<i>.txt, i from 0 below the count.
     hook     also the window-creation hook that VESK installs, whose
              procedure only asks for the window's process: the floor of the
              hook under process churn. WM_APP answers the count of window
              events, WM_APP + 1 the count of those whose window was already
              gone (no process id). */
#include <windows.h>
#include <psapi.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include "procenum/ntapi.h"

#define BARE_CLASS            "VESKBARE"
#define NT4_ALL_ACCESS        0x1F0FFF
#define LIMITED_QUERY_ACCESS  0x1000
#define MAX_IDS               4096
#define MAX_SEARCHES          200

typedef BOOL (WINAPI *QueryFullProcessImageNameAProc)(HANDLE hProcess, DWORD dwFlags,
                                                      LPSTR lpExeName, PDWORD lpdwSize);

#define LIST_BYTES            (4 * 1024 * 1024)
#define WM_EVENT_COUNT        WM_APP
#define WM_GONE_COUNT         (WM_APP + 1)

static BOOL fLimited;
static BOOL fOneCall;
static NtQuerySystemInformationProc pfnNtQuerySystemInformation;
static BYTE bList[LIST_BYTES];
static QueryFullProcessImageNameAProc pfnQueryFullProcessImageNameA;
static DWORD dwIds[MAX_IDS];
static char szSearch[MAX_SEARCHES][MAX_PATH];
static int nSearches;
/* Keeps the names from being optimised away. */
static volatile DWORD dwNameChars;
static LONG nWindowEvents;
static LONG nGoneWindows;

static void Nt4Name(DWORD dwId, LPSTR lpszName)
{
    HANDLE hProcess = OpenProcess(NT4_ALL_ACCESS, FALSE, dwId);
    if (hProcess == NULL)
        return;
    HMODULE hModule;
    DWORD cbNeeded;
    if (EnumProcessModules(hProcess, &hModule, sizeof(hModule), &cbNeeded)) {
        if (GetModuleFileNameExA(hProcess, hModule, lpszName, MAX_PATH) == 0)
            lpszName[0] = '\0';
        lpszName[MAX_PATH - 1] = '\0';
    }
    CloseHandle(hProcess);
}

static void LimitedName(DWORD dwId, LPSTR lpszName)
{
    HANDLE hProcess = OpenProcess(LIMITED_QUERY_ACCESS, FALSE, dwId);
    if (hProcess == NULL)
        return;
    DWORD cch = MAX_PATH;
    if (!pfnQueryFullProcessImageNameA(hProcess, 0, lpszName, &cch))
        lpszName[0] = '\0';
    lpszName[MAX_PATH - 1] = '\0';
    CloseHandle(hProcess);
}

static void ListProcesses(void)
{
    ULONG cbNeeded = 0;
    if (pfnNtQuerySystemInformation(PROCESS_LIST_CLASS, bList, sizeof(bList), &cbNeeded) != 0)
        return;
    for (size_t at = 0;;) {
        const SYSTEM_PROCESS_INFORMATION *p = (const SYSTEM_PROCESS_INFORMATION *)(bList + at);
        dwNameChars = dwNameChars + (DWORD)(ULONG_PTR)p->UniqueProcessId + p->ImageName.Length;
        if (p->NextEntryOffset == 0)
            break;
        at += p->NextEntryOffset;
    }
}

static void Tick(void)
{
    DWORD cbWritten = 0;
    if (fOneCall)
        ListProcesses();
    else if (EnumProcesses(dwIds, sizeof(dwIds), &cbWritten)) {
        DWORD nIds = cbWritten / sizeof(DWORD);
        for (DWORD i = 0; i < nIds; i++) {
            char szName[MAX_PATH];
            szName[0] = '\0';
            if (fLimited)
                LimitedName(dwIds[i], szName);
            if (szName[0] == '\0')
                Nt4Name(dwIds[i], szName);
            dwNameChars = dwNameChars + (DWORD)strlen(szName);
        }
    }
    for (int i = 0; i < nSearches; i++) {
        WIN32_FIND_DATAA fd;
        HANDLE hFind = FindFirstFileA(szSearch[i], &fd);
        if (hFind != INVALID_HANDLE_VALUE)
            FindClose(hFind);
    }
}

/* The same events as VESK's hook, filtered the same way. */
static void CALLBACK WindowCreatedProc(HWINEVENTHOOK hHook, DWORD dwEvent, HWND hwnd, LONG idObject,
                                       LONG idChild, DWORD dwEventThread, DWORD dwmsEventTime)
{
    (void)hHook;
    (void)dwEventThread;
    (void)dwmsEventTime;
    if (dwEvent != EVENT_OBJECT_CREATE || idObject != OBJID_WINDOW || idChild != CHILDID_SELF ||
        hwnd == NULL)
        return;
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hwnd, &dwProcessId);
    nWindowEvents++;
    if (dwProcessId == 0)
        nGoneWindows++;
}

static LRESULT CALLBACK BareWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_TIMER:
        Tick();
        return 0;
    case WM_EVENT_COUNT:
        return nWindowEvents;
    case WM_GONE_COUNT:
        return nGoneWindows;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

/* The arguments, split at blanks: the directory must have none. */
static BOOL ParseArguments(LPSTR lpszCmdLine, LPSTR lpszMode, size_t cchMode, int *pnFiles,
                           LPSTR lpszDir, size_t cchDir, BOOL *pfHook)
{
    char szCopy[3 * MAX_PATH];
    if (FAILED(StringCchCopyA(szCopy, ARRAYSIZE(szCopy), lpszCmdLine)))
        return FALSE;
    char *pContext = NULL;
    char *pMode = strtok_s(szCopy, " ", &pContext);
    char *pCount = strtok_s(NULL, " ", &pContext);
    char *pDir = strtok_s(NULL, " ", &pContext);
    char *pHook = strtok_s(NULL, " ", &pContext);
    if (pMode == NULL || pCount == NULL || pDir == NULL)
        return FALSE;
    *pfHook = pHook != NULL && lstrcmpiA(pHook, "hook") == 0;
    *pnFiles = atoi(pCount);
    return SUCCEEDED(StringCchCopyA(lpszMode, cchMode, pMode)) &&
           SUCCEEDED(StringCchCopyA(lpszDir, cchDir, pDir));
}

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow)
{
    (void)hPrevInstance;
    (void)nCmdShow;
    char szMode[16];
    char szDir[MAX_PATH];
    int nFiles = 0;
    BOOL fHook = FALSE;
    if (!ParseArguments(lpszCmdLine, szMode, ARRAYSIZE(szMode), &nFiles, szDir, ARRAYSIZE(szDir),
                        &fHook))
        return 2;
    fLimited = lstrcmpiA(szMode, "limited") == 0;
    fOneCall = lstrcmpiA(szMode, "onecall") == 0;
    if (fOneCall) {
        typedef void (*AnyProc)(void);
        pfnNtQuerySystemInformation = reinterpret_cast<NtQuerySystemInformationProc>(
            reinterpret_cast<AnyProc>(GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                     "NtQuerySystemInformation")));
        if (pfnNtQuerySystemInformation == NULL)
            return 3;
    }
    if (fLimited) {
        typedef void (*AnyProc)(void);
        pfnQueryFullProcessImageNameA = reinterpret_cast<QueryFullProcessImageNameAProc>(
            reinterpret_cast<AnyProc>(GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                     "QueryFullProcessImageNameA")));
        if (pfnQueryFullProcessImageNameA == NULL)
            return 3;
    }
    if (nFiles > MAX_SEARCHES)
        nFiles = MAX_SEARCHES;
    for (int i = 0; i < nFiles; i++)
        StringCchPrintfA(szSearch[i], MAX_PATH, "%s\\absent%03d.txt", szDir, i);
    nSearches = nFiles;

    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = BareWndProc;
    wc.hInstance = hInst;
    wc.lpszClassName = BARE_CLASS;
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, BARE_CLASS, "bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, NULL, NULL, hInst, NULL);
    if (hwnd == NULL)
        return 4;
    SetTimer(hwnd, 1, 2000, NULL);
    if (fHook &&
        SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, NULL, WindowCreatedProc, 0, 0,
                        WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS) == NULL)
        return 5;

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return (int)msg.wParam;
}
