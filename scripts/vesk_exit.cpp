/* VESKEXIT "C:\path\VESK.EXE": ends the copy of VESK started from that file as
   the tray menu's Exit does, so its terminate record is written, and waits
   until it has ended. ./run calls it on Ctrl-C.

   Exit codes: 0 when every such copy has ended, 1 when none runs, 2 when one
   still runs after the wait (an alarm's boxes hold the Exit back until they
   are answered). */
#include <windows.h>
#include <stdio.h>
#include <strsafe.h>
#include "base/entrypoint.h"
#include "res/resource_ids.h"

/* Declared for Windows Vista and later; the lookup below copes without it. */
#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif

#define MAX_COPIES 16
#define WAIT_MS    30000

typedef struct FindCopies {
    LPCSTR lpszExePath;
    HANDLE hProcess[MAX_COPIES];
    int    nFound;
} FindCopies;

typedef BOOL(WINAPI *QueryImageNameProc)(HANDLE hProcess, DWORD dwFlags, LPSTR lpszName, PDWORD pcch);
static QueryImageNameProc pfnQueryImageName;

/* True when the process was started from the given program file. */
static BOOL IsStartedFrom(HANDLE hProcess, LPCSTR lpszExePath)
{
    char szImage[MAX_PATH];
    DWORD cch = ARRAYSIZE(szImage);
    if (pfnQueryImageName == NULL || !pfnQueryImageName(hProcess, 0, szImage, &cch))
        return FALSE;
    return lstrcmpiA(szImage, lpszExePath) == 0;
}

/* Every main window of a VESK of that file gets the Exit command; its process
   is kept to be waited for. Posted, never sent: a copy inside a modal box
   takes it in that box's loop. */
static BOOL CALLBACK AskToExit(HWND hwnd, LPARAM lParam)
{
    FindCopies *pFind = (FindCopies *)lParam;
    char szClass[16];
    if (GetClassNameA(hwnd, szClass, ARRAYSIZE(szClass)) == 0 || lstrcmpA(szClass, "VESK") != 0)
        return TRUE;
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hwnd, &dwPid);
    HANDLE hProcess = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid);
    if (hProcess == NULL)
        return TRUE;
    if (!IsStartedFrom(hProcess, pFind->lpszExePath) || pFind->nFound >= MAX_COPIES) {
        CloseHandle(hProcess);
        return TRUE;
    }
    pFind->hProcess[pFind->nFound++] = hProcess;
    PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDM_EXIT, 0), 0);
    return TRUE;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: VESKEXIT \"C:\\path\\VESK.EXE\"\n");
        return 2;
    }
    pfnQueryImageName = LookUpLoadedEntry<QueryImageNameProc>(GetModuleHandleA, GetProcAddress, "kernel32.dll",
                                                              "QueryFullProcessImageNameA");

    FindCopies find;
    ZeroMemory(&find, sizeof(find));
    find.lpszExePath = argv[1];
    EnumWindows(AskToExit, (LPARAM)&find);
    if (find.nFound == 0)
        return 1;

    DWORD dwResult = WaitForMultipleObjects((DWORD)find.nFound, find.hProcess, TRUE, WAIT_MS);
    for (int i = 0; i < find.nFound; i++)
        CloseHandle(find.hProcess[i]);
    return dwResult == WAIT_TIMEOUT ? 2 : 0;
}
