/* The folder's mark is a named mutex that the running copy holds open (not
   owned) for its whole run; the process's end removes it, so a crashed copy
   leaves nothing behind. */
#include "app/onecopy.h"

#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>

#include "base/entrypoint.h"
#include "base/globals.h"
#include "base/longpath.h"

#define OBJECT_NAME_PREFIX L"Local\\VESK "
#define HASHED_NAME_PREFIX L"Local\\VESK#"

#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif

/* How long a second start waits for the running copy's window: a copy that
   is starting creates it within moments, one that is ending loses its mark
   within moments. */
#define HAND_OVER_WAIT_MS 5000
#define HAND_OVER_POLL_MS 100

typedef BOOL (WINAPI *QueryFullProcessImageNameWProc)(HANDLE hProcess, DWORD dwFlags, LPWSTR lpszName,
                                                      PDWORD pcchName);

/* 64-bit FNV-1a over the folded folder's characters. */
static unsigned long long HashFolder(LPCWSTR p, size_t cch)
{
    unsigned long long h = 14695981039346656037ull;
    for (size_t i = 0; i < cch; i++) {
        h ^= (unsigned long long)p[i];
        h *= 1099511628211ull;
    }
    return h;
}

BOOL FolderObjectName(LPCWSTR lpszProgramPath, LPWSTR lpszName, size_t cchName)
{
    if (cchName == 0)
        return FALSE;
    lpszName[0] = L'\0';

    /* A program started through a short (8.3) path must find the copy that
       was started through the long one. */
    LPWSTR szLong = (LPWSTR)malloc(PATH_CCH * sizeof(WCHAR));
    if (szLong == NULL)
        return FALSE;
    DWORD cchLong = GetLongPathNameW(lpszProgramPath, szLong, PATH_CCH);
    if (cchLong == 0 || cchLong >= PATH_CCH) {
        if (FAILED(StringCchCopyW(szLong, PATH_CCH, lpszProgramPath))) {
            free(szLong);
            return FALSE;
        }
    }

    /* The folder: everything up to the last separator. */
    size_t cchFolder = 0;
    for (size_t i = 0; szLong[i] != L'\0'; i++)
        if (szLong[i] == L'\\' || szLong[i] == L'/')
            cchFolder = i + 1;
    if (cchFolder == 0) {
        free(szLong);
        return FALSE;
    }
    szLong[cchFolder] = L'\0';
    CharUpperBuffW(szLong, (DWORD)cchFolder);
    for (size_t i = 0; i < cchFolder; i++)
        if (szLong[i] == L'\\')
            szLong[i] = L'/';

    BOOL fNamed = SUCCEEDED(StringCchPrintfW(lpszName, cchName, OBJECT_NAME_PREFIX L"%s", szLong)) &&
                  wcslen(lpszName) < FOLDER_OBJECT_NAME_CCH;
    if (!fNamed) {
        unsigned long long h = HashFolder(szLong, cchFolder);
        fNamed = SUCCEEDED(StringCchPrintfW(lpszName, cchName, HASHED_NAME_PREFIX L"%08lX%08lX",
                                            (unsigned long)(h >> 32), (unsigned long)(h & 0xFFFFFFFFu)));
    }
    free(szLong);
    return fNamed;
}

/* The running copy: a window of the program's class whose process runs a
   program file of this folder. Only a window that passes both tests gets
   the request, so no other program's window can be made to take it. */
typedef struct CopySearch {
    LPCWSTR lpszName;     /* this folder's object name */
    DWORD   dwSelf;
    QueryFullProcessImageNameWProc pfnQuery;
    HWND    hwndFound;
    DWORD   dwFoundPid;
} CopySearch;

static BOOL IsCopyOfFolder(DWORD dwPid, const CopySearch *pSearch)
{
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid);
    if (hProcess == NULL)
        return FALSE;
    LPWSTR lpszImage = (LPWSTR)malloc(PATH_CCH * sizeof(WCHAR));
    DWORD cchImage = PATH_CCH;
    BOOL fNamed = lpszImage != NULL && pSearch->pfnQuery(hProcess, 0, lpszImage, &cchImage);
    CloseHandle(hProcess);
    WCHAR szName[FOLDER_OBJECT_NAME_CCH];
    BOOL fCopy = fNamed && FolderObjectName(lpszImage, szName, ARRAYSIZE(szName)) &&
                 wcscmp(szName, pSearch->lpszName) == 0;
    free(lpszImage);
    return fCopy;
}

static BOOL CALLBACK FindCopyWindowProc(HWND hwnd, LPARAM lParam)
{
    CopySearch *pSearch = (CopySearch *)lParam;
    WCHAR szClass[16];
    if (GetClassNameW(hwnd, szClass, ARRAYSIZE(szClass)) == 0 || wcscmp(szClass, MAIN_CLASS_NAME) != 0)
        return TRUE;
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hwnd, &dwPid);
    if (dwPid == 0 || dwPid == pSearch->dwSelf || !IsCopyOfFolder(dwPid, pSearch))
        return TRUE;
    pSearch->hwndFound = hwnd;
    pSearch->dwFoundPid = dwPid;
    return FALSE;
}

/* Asks the running copy to bring its Options window to the front, as a
   double-click on its icon does. It may take the foreground: this start
   came from the user. */
static BOOL HandOver(const CopySearch *pSearchIn)
{
    CopySearch search = *pSearchIn;
    if (search.pfnQuery == NULL)
        return FALSE;
    EnumWindows(FindCopyWindowProc, (LPARAM)&search);
    if (search.hwndFound == NULL)
        return FALSE;
    AllowSetForegroundWindow(search.dwFoundPid);
    PostMessageW(search.hwndFound, WM_COMMAND, MAKEWPARAM(IDM_OPTIONS, 0), 0);
    return TRUE;
}

BOOL ClaimProgramFolder(void)
{
    LPWSTR lpszProgram = DupModulePath(NULL);
    WCHAR szName[FOLDER_OBJECT_NAME_CCH];
    BOOL fNamed = lpszProgram != NULL && FolderObjectName(lpszProgram, szName, ARRAYSIZE(szName));
    free(lpszProgram);
    if (!fNamed)
        return TRUE;

    CopySearch search;
    ZeroMemory(&search, sizeof(search));
    search.lpszName = szName;
    search.dwSelf = GetCurrentProcessId();
    search.pfnQuery =
        LookUpSystemEntry<QueryFullProcessImageNameWProc>("kernel32.dll", "QueryFullProcessImageNameW");

    DWORD dwStart = GetTickCount();
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        HANDLE hMark = CreateMutexW(NULL, FALSE, szName);
        if (hMark == NULL)
            return TRUE;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return TRUE;   /* held open until the process ends */
        /* The running copy's: this handle must not keep its mark alive. */
        CloseHandle(hMark);
        if (HandOver(&search) || GetTickCount() - dwStart >= HAND_OVER_WAIT_MS)
            return FALSE;
        Sleep(HAND_OVER_POLL_MS);
    }
}
