/* The older ways of the walk: the id list of the process status library,
   the naming of one process through the limited query right or the NT 4.0
   module way, the 16-bit tasks of each virtual DOS machine, and the tool-help
   functions of Windows 9x. Those last three are 8-bit calls of their
   platforms: their names come in the code page and are converted here, so
   what the walk reports is always UTF-16. Where the kernel offers
   QueryFullProcessImageNameW
   (Windows Vista and later), a process is named through the limited query
   right first: it is granted for elevated, service and protected processes
   and across the 32/64-bit boundary, where the full-access open and the
   module walk fail. */
#include <windows.h>
#include <tlhelp32.h>
#include <strsafe.h>
#include "base/ascii.h"
#include "procenum/walkparts.h"

/* Access right of a full open as Windows NT 4.0 defines it; later headers
   define PROCESS_ALL_ACCESS wider, which NT 4.0 refuses. */
#define NT4_PROCESS_ALL_ACCESS 0x1F0FFF

/* The right that Windows Vista grants for a name query where a full open is
   refused. */
#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif

#define FIRST_ID_ARRAY_BYTES   1024

/* The id array kept between walks: null with a size of 0 before the first
   walk, after a failed allocation and after FreeProcessHelpers. While a walk
   holds it, the pointer is taken out of here and fIdArrayInUse is set. */
static DWORD *pKeptIds = NULL;
static DWORD cbKeptIds = 0;
static BOOL fIdArrayInUse = FALSE;

/* Tool-help entry points, in their 8-bit form: Windows 9x has no other. The
   record is named by its tag, which a UNICODE build does not turn into the
   wide record. */
typedef struct tagPROCESSENTRY32 ProcessEntryA;
typedef HANDLE (WINAPI *CreateToolhelp32SnapshotProc)(DWORD dwFlags, DWORD th32ProcessID);
typedef BOOL   (WINAPI *Process32FirstProc)(HANDLE hSnapshot, ProcessEntryA *lppe);
typedef BOOL   (WINAPI *Process32NextProc)(HANDLE hSnapshot, ProcessEntryA *lppe);

/* What the task walk of one virtual DOS machine needs to report its tasks. */
typedef struct TaskEnumContext {
    DWORD               dwVdmProcessId;
    ProcessEnumNameProc lpfnEnumProc;
    LPARAM          lParam;
    BOOL            fStop;
} TaskEnumContext;

/* A name of the code page (MAX_PATH characters at most) in lpszName
   (MAX_PATH); an empty text when it cannot be converted. */
static void FromCodePage(LPCSTR lpszNarrow, LPWSTR lpszName)
{
    if (MultiByteToWideChar(CP_ACP, 0, lpszNarrow, -1, lpszName, MAX_PATH) == 0)
        lpszName[0] = L'\0';
}

/* A virtual DOS machine is recognised by its program file: a name ending in
   NTVDM.EXE in any case of the ASCII letters. */
static BOOL IsVdmFileName(LPCWSTR lpszName)
{
    static const WCHAR szVdm[] = L"NTVDM.EXE";
    const size_t cchVdm = ARRAYSIZE(szVdm) - 1;
    size_t cch;
    if (FAILED(StringCchLengthW(lpszName, MAX_PATH, &cch)) || cch < cchVdm)
        return FALSE;
    LPCWSTR lpszRest = SkipPrefixNoCaseAscii(lpszName + cch - cchVdm, szVdm);
    return lpszRest != NULL && *lpszRest == L'\0';
}

/* Reports one 16-bit task under the id of the machine that hosts it; a zero
   from the caller's callback ends this task walk and, through fStop, the
   process walk around it. */
static BOOL WINAPI VdmTaskEnumProc(DWORD dwThreadId, WORD hMod16, WORD hTask16,
                                   PSZ pszModName, PSZ pszFileName, LPARAM lpUserDefined)
{
    (void)dwThreadId;
    (void)hMod16;
    (void)pszModName;
    TaskEnumContext *pContext = reinterpret_cast<TaskEnumContext *>(lpUserDefined);
    WCHAR szName[MAX_PATH];
    szName[0] = L'\0';
    if (pszFileName != NULL)
        FromCodePage(pszFileName, szName);
    if (!pContext->lpfnEnumProc(pContext->dwVdmProcessId, hTask16, szName, NULL, pContext->lParam)) {
        pContext->fStop = TRUE;
        return TRUE;
    }
    return FALSE;
}

/* The name through the limited query right, in the Win32 path form. */
static void QueryLimitedFileName(DWORD dwProcessId, QueryFullProcessImageNameWProc pfnQuery,
                                 LPWSTR lpszName)
{
    HANDLE hProcess = ProcSvc.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (hProcess == NULL)
        return;
    DWORD cch = MAX_PATH;
    if (!pfnQuery(hProcess, 0, lpszName, &cch) || cch == 0 || cch >= MAX_PATH)
        lpszName[0] = L'\0';
    lpszName[MAX_PATH - 1] = L'\0';
    ProcSvc.CloseHandle(hProcess);
}

/* The name as Windows NT 4.0 gives it: the file of the first module, which
   needs the process opened with all access rights. */
static void QueryModuleFileName(DWORD dwProcessId, const NtEntryPoints *pEntries, LPWSTR lpszName)
{
    HANDLE hProcess = ProcSvc.OpenProcess(NT4_PROCESS_ALL_ACCESS, FALSE, dwProcessId);
    if (hProcess == NULL)
        return;
    /* Room for one module handle: the first one is the program file's. */
    HMODULE hModule;
    DWORD cbNeeded;
    if (pEntries->pfnEnumProcessModules(hProcess, &hModule, sizeof(hModule), &cbNeeded)) {
        char szNarrow[MAX_PATH];
        if (pEntries->pfnGetModuleFileNameExA(hProcess, hModule, szNarrow, MAX_PATH) == 0)
            szNarrow[0] = '\0';
        szNarrow[MAX_PATH - 1] = '\0';
        FromCodePage(szNarrow, lpszName);
    }
    ProcSvc.CloseHandle(hProcess);
}

/* Fills lpszName (MAX_PATH characters) with the program file of a process, or
   leaves it empty; the older way is tried only when the limited one gives no
   name. Each process handle is closed before the caller reports the process,
   so a callback that waits for the user holds no process open. */
void GetProcessFileName(DWORD dwProcessId, const NtEntryPoints *pEntries, LPWSTR lpszName)
{
    lpszName[0] = L'\0';
    if (pEntries->pfnQueryFullProcessImageNameW != NULL) {
        QueryLimitedFileName(dwProcessId, pEntries->pfnQueryFullProcessImageNameW, lpszName);
        if (lpszName[0] != L'\0')
            return;
    }
    QueryModuleFileName(dwProcessId, pEntries, lpszName);
}

/* Fetches the process ids into *ppIds, a block of the process heap of *pcbIds
   bytes (none yet when null), growing it while the list fills it completely.
   On success *pnIds is the number of ids. The block, possibly a new one, goes
   back to the caller in every case; a failed allocation leaves none. */
static BOOL FetchProcessIds(HANDLE hHeap, EnumProcessesProc pfnEnumProcesses, DWORD **ppIds,
                            DWORD *pcbIds, DWORD *pnIds)
{
    DWORD *pIds = *ppIds;
    DWORD cbArray = pIds != NULL ? *pcbIds : FIRST_ID_ARRAY_BYTES;
    BOOL fFetched = FALSE;
    for (;;) {
        if (pIds == NULL) {
            pIds = static_cast<DWORD *>(ProcSvc.HeapAlloc(hHeap, 0, cbArray));
            if (pIds == NULL)
                break;
        }
        DWORD cbWritten = 0;
        if (!pfnEnumProcesses(pIds, cbArray, &cbWritten))
            break;
        if (cbWritten != cbArray) {
            *pnIds = cbWritten / sizeof(DWORD);
            fFetched = TRUE;
            break;
        }
        ProcSvc.HeapFree(hHeap, 0, pIds);
        pIds = NULL;
        /* A size the list call cannot take is as good as a failed allocation. */
        if (cbArray > MAXDWORD / 2)
            break;
        cbArray *= 2;
    }
    *ppIds = pIds;
    *pcbIds = pIds != NULL ? cbArray : 0;
    return fFetched;
}

/* Walks the 16-bit tasks of a process that is a virtual DOS machine, after
   the machine itself was reported; FALSE when the caller's callback ended the
   walk. */
BOOL ReportVdmTasks(DWORD dwProcessId, LPCWSTR lpszName, const NtEntryPoints *pEntries,
                           ProcessEnumNameProc lpfnEnumProc, LPARAM lParam)
{
    if (!IsVdmFileName(lpszName))
        return TRUE;
    TaskEnumContext context;
    context.dwVdmProcessId = dwProcessId;
    context.lpfnEnumProc = lpfnEnumProc;
    context.lParam = lParam;
    context.fStop = FALSE;
    pEntries->pfnVDMEnumTaskWOWEx(dwProcessId, VdmTaskEnumProc, reinterpret_cast<LPARAM>(&context));
    return !context.fStop;
}

/* Reports every process of the id list, and the 16-bit tasks of each virtual
   DOS machine after the machine itself. */
static void ReportNtProcesses(const DWORD *pIds, DWORD nIds, const NtEntryPoints *pEntries,
                              ProcessEnumNameProc lpfnEnumProc, LPARAM lParam)
{
    WCHAR szName[MAX_PATH];
    for (DWORD i = 0; i < nIds; i++) {
        DWORD dwProcessId = pIds[i];
        GetProcessFileName(dwProcessId, pEntries, szName);
        if (!lpfnEnumProc(dwProcessId, 0, szName, NULL, lParam))
            break;
        if (!ReportVdmTasks(dwProcessId, szName, pEntries, lpfnEnumProc, lParam))
            break;
    }
}

/* The kept array, unless an outer walk suspended in its callback holds it:
   then a temporary one, freed at the end. */
BOOL WalkIdList(const NtEntryPoints *pEntries, ProcessEnumNameProc lpfnEnumProc, LPARAM lParam)
{
    const BOOL fKept = !fIdArrayInUse;
    DWORD *pIds = NULL;
    DWORD cbIds = 0;
    if (fKept) {
        pIds = pKeptIds;
        cbIds = cbKeptIds;
        pKeptIds = NULL;
        cbKeptIds = 0;
        fIdArrayInUse = TRUE;
    }

    HANDLE hHeap = ProcSvc.GetProcessHeap();
    DWORD nIds = 0;
    BOOL fFetched = FetchProcessIds(hHeap, pEntries->pfnEnumProcesses, &pIds, &cbIds, &nIds);
    if (fFetched)
        ReportNtProcesses(pIds, nIds, pEntries, lpfnEnumProc, lParam);

    if (fKept) {
        pKeptIds = pIds;
        cbKeptIds = cbIds;
        fIdArrayInUse = FALSE;
    } else if (pIds != NULL) {
        ProcSvc.HeapFree(hHeap, 0, pIds);
    }
    return fFetched;
}


BOOL WalkToolHelp(ProcessEnumNameProc lpfnEnumProc, LPARAM lParam)
{
    if (hProcessLib == NULL)
        return FALSE;

    CreateToolhelp32SnapshotProc pfnCreateToolhelp32Snapshot =
        LookUpEntry<CreateToolhelp32SnapshotProc>(hProcessLib, "CreateToolhelp32Snapshot");
    Process32FirstProc pfnProcess32First =
        LookUpEntry<Process32FirstProc>(hProcessLib, "Process32First");
    Process32NextProc pfnProcess32Next =
        LookUpEntry<Process32NextProc>(hProcessLib, "Process32Next");
    if (pfnCreateToolhelp32Snapshot == NULL || pfnProcess32First == NULL ||
        pfnProcess32Next == NULL)
        return FALSE;

    HANDLE hSnapshot = pfnCreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return FALSE;

    ProcessEntryA entry;
    entry.dwSize = sizeof(entry);
    if (pfnProcess32First(hSnapshot, &entry)) {
        for (;;) {
            entry.szExeFile[ARRAYSIZE(entry.szExeFile) - 1] = '\0';
            WCHAR szName[MAX_PATH];
            FromCodePage(entry.szExeFile, szName);
            if (!lpfnEnumProc(entry.th32ProcessID, 0, szName, NULL, lParam))
                break;
            entry.dwSize = sizeof(entry);
            if (!pfnProcess32Next(hSnapshot, &entry))
                break;
        }
    }
    ProcSvc.CloseHandle(hSnapshot);
    return TRUE;
}

void FreeIdList(void)
{
    if (pKeptIds != NULL)
        ProcSvc.HeapFree(ProcSvc.GetProcessHeap(), 0, pKeptIds);
    pKeptIds = NULL;
    cbKeptIds = 0;
}
