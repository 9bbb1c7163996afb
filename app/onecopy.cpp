/* The folder's mark and the decision of a start. Nothing here sends a
   message to another process or waits for one: a hung program, or a copy
   inside a box, cannot stall a start. */
#include "app/onecopy.h"

#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>

#include "base/entrypoint.h"
#include "base/globals.h"
#include "base/longpath.h"

#define HASHED_KEY_PREFIX L"#"

#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif
/* Declared only for Windows 7 and later. */
#ifndef MSGFLT_ALLOW
#define MSGFLT_ALLOW 1
#endif

/* A start's request for the Options window, posted to the running copy's
   mark, which passes it on to the main window once there is one. */
#define WM_COPY_REQUEST  (WM_APP + 1)
#define IDT_DELIVER      1
#define DELIVER_RETRY_MS 100

/* How often a waiting start looks again. */
#define CLAIM_POLL_MS 40

typedef BOOL (WINAPI *QueryFullProcessImageNameWProc)(HANDLE hProcess, DWORD dwFlags, LPWSTR lpszName,
                                                      PDWORD pcchName);
typedef BOOL (WINAPI *ChangeWindowMessageFilterExProc)(HWND hwnd, UINT uMessage, DWORD dwAction, PVOID pInfo);

/* This copy's own mark, once it runs. */
static HWND hwndCopyMark;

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

BOOL ProgramFolderKey(LPCWSTR lpszProgramPath, LPWSTR lpszKey, size_t cchKey)
{
    if (cchKey == 0)
        return FALSE;
    lpszKey[0] = L'\0';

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
        if (szLong[i] == L'/')
            szLong[i] = L'\\';

    BOOL fKeyed = cchFolder < cchKey && SUCCEEDED(StringCchCopyW(lpszKey, cchKey, szLong));
    if (!fKeyed) {
        unsigned long long h = HashFolder(szLong, cchFolder);
        fKeyed = SUCCEEDED(StringCchPrintfW(lpszKey, cchKey, HASHED_KEY_PREFIX L"%08lX%08lX",
                                            (unsigned long)(h >> 32), (unsigned long)(h & 0xFFFFFFFFu)));
    }
    free(szLong);
    return fKeyed;
}

static QueryFullProcessImageNameWProc ImageNameQuery(void)
{
    return LookUpSystemEntry<QueryFullProcessImageNameWProc>("kernel32.dll", "QueryFullProcessImageNameW");
}

/* A process's program file as the system names it to everyone: a copy
   keys its own folder the way the other copies see it, so a folder reached
   through a drive letter of its own (subst, a mapped share) gives the same
   key from inside and from outside. */
static BOOL ImagePathOf(HANDLE hProcess, LPWSTR lpszPath, DWORD cchPath)
{
    QueryFullProcessImageNameWProc pfnQuery = ImageNameQuery();
    DWORD cch = cchPath;
    return pfnQuery != NULL && pfnQuery(hProcess, 0, lpszPath, &cch) && cch < cchPath;
}

static BOOL OwnFolderKey(LPWSTR lpszKey, size_t cchKey)
{
    LPWSTR lpszProgram = (LPWSTR)malloc(PATH_CCH * sizeof(WCHAR));
    if (lpszProgram != NULL && !ImagePathOf(GetCurrentProcess(), lpszProgram, PATH_CCH)) {
        free(lpszProgram);
        lpszProgram = DupModulePath(NULL);
    }
    BOOL fKeyed = lpszProgram != NULL && ProgramFolderKey(lpszProgram, lpszKey, cchKey);
    free(lpszProgram);
    return fKeyed;
}

/* Whether the process runs a program file of the folder. A system that
   cannot name another process's program file (before Windows Vista) takes
   every mark for one of the folder's: no second copy, at the price that a
   forged mark would keep the program from starting there. */
static BOOL IsProcessOfFolder(DWORD dwPid, LPCWSTR lpszKey)
{
    if (ImageNameQuery() == NULL)
        return TRUE;
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwPid);
    if (hProcess == NULL)
        return FALSE;
    LPWSTR lpszImage = (LPWSTR)malloc(PATH_CCH * sizeof(WCHAR));
    BOOL fNamed = lpszImage != NULL && ImagePathOf(hProcess, lpszImage, PATH_CCH);
    CloseHandle(hProcess);
    WCHAR szKey[FOLDER_KEY_CCH];
    BOOL fCopy = fNamed && ProgramFolderKey(lpszImage, szKey, ARRAYSIZE(szKey)) && wcscmp(szKey, lpszKey) == 0;
    free(lpszImage);
    return fCopy;
}

static BOOL IsMarkEnding(HWND hwnd)
{
    WCHAR szState[16];
    return InternalGetWindowText(hwnd, szState, ARRAYSIZE(szState)) > 0 && wcscmp(szState, MARK_ENDING) == 0;
}

/* The running copy's main window: the one of the program's class on this
   thread. */
static BOOL CALLBACK FindOwnMainProc(HWND hwnd, LPARAM lParam)
{
    WCHAR szClass[16];
    if (GetClassNameW(hwnd, szClass, ARRAYSIZE(szClass)) == 0 || wcscmp(szClass, MAIN_CLASS_NAME) != 0)
        return TRUE;
    *(HWND *)lParam = hwnd;
    return FALSE;
}

/* Passes a request on as a double-click on the icon would; a copy still in
   its start-up gets it as soon as its main window is there, a copy that is
   ending drops it. */
static void DeliverRequest(HWND hwndMark)
{
    if (IsMarkEnding(hwndMark)) {
        KillTimer(hwndMark, IDT_DELIVER);
        return;
    }
    HWND hwndMain = NULL;
    EnumThreadWindows(GetCurrentThreadId(), FindOwnMainProc, (LPARAM)&hwndMain);
    if (hwndMain == NULL) {
        SetTimer(hwndMark, IDT_DELIVER, DELIVER_RETRY_MS, NULL);
        return;
    }
    KillTimer(hwndMark, IDT_DELIVER);
    PostMessageW(hwndMain, WM_COMMAND, MAKEWPARAM(IDM_OPTIONS, 0), 0);
}

static LRESULT CALLBACK CopyMarkProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_COPY_REQUEST:
        DeliverRequest(hwnd);
        return 0;
    case WM_TIMER:
        if (wParam == IDT_DELIVER)
            DeliverRequest(hwnd);
        return 0;
    case WM_SETTEXT:
        /* The state is the copy's own to say (SetCopyMarkState). */
        return FALSE;
    case WM_CLOSE:
        /* Not even a close sent to every window may remove the mark. */
        return 0;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

HWND CreateCopyMark(LPCWSTR lpszState)
{
    HINSTANCE hInst = GetModuleHandleW(NULL);
    WNDCLASSW wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = CopyMarkProc;
    wc.hInstance = hInst;
    wc.lpszClassName = COPY_MARK_CLASS;
    RegisterClassW(&wc);   /* fails harmlessly once registered */
    /* Top-level, so that one list of the desktop's windows shows every mark;
       never shown. */
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, COPY_MARK_CLASS, lpszState, WS_POPUP, 0, 0, 0, 0, NULL, NULL,
                                hInst, NULL);
    if (hwnd == NULL)
        return NULL;
    /* A start's request must reach a copy that runs elevated. */
    ChangeWindowMessageFilterExProc pfnFilter =
        LookUpSystemEntry<ChangeWindowMessageFilterExProc>("user32.dll", "ChangeWindowMessageFilterEx");
    if (pfnFilter != NULL)
        pfnFilter(hwnd, WM_COPY_REQUEST, MSGFLT_ALLOW, NULL);
    return hwnd;
}

void SetCopyMarkState(HWND hwndMark, LPCWSTR lpszState)
{
    /* Past the window procedure, which refuses everyone else's. */
    DefWindowProcW(hwndMark, WM_SETTEXT, 0, (LPARAM)lpszState);
}

void NoteCopyMark(HWND hwnd, LPCWSTR lpszKey, DWORD dwSelf, CopyScan *pScan)
{
    WCHAR szClass[16];
    if (GetClassNameW(hwnd, szClass, ARRAYSIZE(szClass)) == 0 || wcscmp(szClass, COPY_MARK_CLASS) != 0)
        return;
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hwnd, &dwPid);
    if (dwPid == 0 || dwPid == dwSelf)
        return;
    /* One look per process: a program that makes many windows of the class
       costs one check. */
    if (pScan->dwCheckedPid != dwPid) {
        pScan->dwCheckedPid = dwPid;
        pScan->fCheckedOfFolder = IsProcessOfFolder(dwPid, lpszKey);
    }
    if (!pScan->fCheckedOfFolder)
        return;

    /* The text the system keeps for the window: no message to its owner,
       and read alike whether the window has a caption or not. */
    WCHAR szState[16];
    if (InternalGetWindowText(hwnd, szState, ARRAYSIZE(szState)) <= 0)
        szState[0] = L'\0';
    pScan->nMarks++;
    if (wcscmp(szState, MARK_RUNNING) == 0) {
        if (pScan->hwndRunning == NULL) {
            pScan->hwndRunning = hwnd;
            pScan->dwRunningPid = dwPid;
        }
    } else if (wcscmp(szState, MARK_ENDING) == 0) {
        pScan->fEnding = TRUE;
    } else if (dwPid < dwSelf) {
        pScan->fLowerClaim = TRUE;
    }
}

CopyStep NextCopyStep(const CopyScan *pScan, BOOL fClaiming)
{
    if (pScan->nMarks == 0)
        return fClaiming ? COPY_TAKE : COPY_CLAIM;
    if (pScan->hwndRunning != NULL)
        return COPY_HAND_OVER;
    /* The copy that ends still writes its terminate record to the log. */
    if (pScan->fEnding)
        return COPY_WAIT;
    if (pScan->fLowerClaim)
        return fClaiming ? COPY_YIELD : COPY_WAIT;
    /* Only higher ids claim: they step back for this one. */
    return fClaiming ? COPY_WAIT : COPY_CLAIM;
}

typedef struct ScanContext {
    LPCWSTR   lpszKey;
    DWORD     dwSelf;
    CopyScan *pScan;
} ScanContext;

static BOOL CALLBACK ScanWindowProc(HWND hwnd, LPARAM lParam)
{
    ScanContext *pContext = (ScanContext *)lParam;
    NoteCopyMark(hwnd, pContext->lpszKey, pContext->dwSelf, pContext->pScan);
    return TRUE;
}

/* One list of the desktop's top-level windows, taken at once: a mark made
   before it is in it. */
static void ScanCopies(LPCWSTR lpszKey, DWORD dwSelf, CopyScan *pScan)
{
    ZeroMemory(pScan, sizeof(*pScan));
    ScanContext context = { lpszKey, dwSelf, pScan };
    EnumWindows(ScanWindowProc, (LPARAM)&context);
}

/* It may take the foreground: this start came from the user. A request the
   copy cannot take (its mark went meanwhile) is FALSE. */
static BOOL HandOver(HWND hwndMark, DWORD dwPid)
{
    AllowSetForegroundWindow(dwPid);
    if (PostMessageW(hwndMark, WM_COPY_REQUEST, 0, 0))
        return TRUE;
    /* Refused by a copy that is there all the same: it runs, and this start
       ends as after a hand-over. */
    return IsWindow(hwndMark);
}

/* The waits keep this thread's windows answering: a program that sends a
   message to every window must not hang on a start's mark. */
static void PumpMessagesFor(DWORD dwMs)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        DWORD dwElapsed = GetTickCount() - dwStart;
        if (dwElapsed >= dwMs)
            return;
        MsgWaitForMultipleObjects(0, NULL, FALSE, dwMs - dwElapsed, QS_ALLINPUT);
    }
}

CopyClaim ClaimProgramFolder(void)
{
    WCHAR szKey[FOLDER_KEY_CCH];
    if (!OwnFolderKey(szKey, ARRAYSIZE(szKey)))
        return CLAIM_RUN;

    /* The claim comes before the first look, so that of two starts the one
       that looks later sees the other. */
    HWND hwndClaim = CreateCopyMark(MARK_CLAIMING);
    if (hwndClaim == NULL)
        return CLAIM_NO_MARK;
    const DWORD dwSelf = GetCurrentProcessId();
    const DWORD dwStart = GetTickCount();
    for (;;) {
        CopyScan scan;
        ScanCopies(szKey, dwSelf, &scan);
        switch (NextCopyStep(&scan, hwndClaim != NULL)) {
        case COPY_TAKE:
            SetCopyMarkState(hwndClaim, MARK_RUNNING);
            hwndCopyMark = hwndClaim;
            return CLAIM_RUN;
        case COPY_CLAIM:
            hwndClaim = CreateCopyMark(MARK_CLAIMING);
            if (hwndClaim == NULL)
                return CLAIM_NO_MARK;
            continue;
        case COPY_HAND_OVER:
            if (hwndClaim != NULL)
                DestroyWindow(hwndClaim);
            hwndClaim = NULL;
            if (HandOver(scan.hwndRunning, scan.dwRunningPid))
                return CLAIM_HANDED_OVER;
            break;
        case COPY_YIELD:
            DestroyWindow(hwndClaim);
            hwndClaim = NULL;
            break;
        case COPY_WAIT:
            break;
        }
        if (GetTickCount() - dwStart >= CLAIM_WAIT_MS) {
            if (hwndClaim != NULL)
                DestroyWindow(hwndClaim);
            return scan.fEnding ? CLAIM_COPY_ENDING : CLAIM_COPY_STARTING;
        }
        PumpMessagesFor(CLAIM_POLL_MS);
    }
}

void MarkCopyEnding(void)
{
    if (hwndCopyMark != NULL)
        SetCopyMarkState(hwndCopyMark, MARK_ENDING);
}
