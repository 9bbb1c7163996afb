/* The process walk. Windows NT lists processes through the process status
   library and the 16-bit tasks of each virtual DOS machine through the VDM
   debugging library; Windows 9x offers the tool-help functions of its kernel.
   None of them is linked at build time: the libraries are loaded once, and
   every entry point is looked up again at each walk.

   Where the kernel offers QueryFullProcessImageNameA (Windows Vista and
   later), a process is named through the limited query right first: it is
   granted for elevated, service and protected processes and across the
   32/64-bit boundary, where the full-access open and the module walk fail.

   Where ntdll offers NtQuerySystemInformation, one call lists every process
   with its id, create time and base name, also those that refuse every open.
   The full path comes from a cache keyed by (id, create time), so a process
   is asked for its path once in its life, not on every walk; a process that
   gives no path keeps its base name and is asked again on later walks.

   A walk may be entered again from inside its own callback (a message box
   shown there runs a message loop whose timers start another walk). The id
   array and the list buffer are kept from one walk to the next so that a
   steady tick allocates nothing; a walk that finds one in use takes a
   temporary one of its own. The path cache is shared: a walk never holds a
   pointer into it across a callback. Any other walk state lives in the walk's
   frame. */
#include "procenum/procenum.h"

#include <winternl.h>
#include <tlhelp32.h>
#include <strsafe.h>
#include "base/ascii.h"
#include "base/entrypoint.h"

HMODULE hProcessLib = NULL;
HMODULE hVdmDbgLib = NULL;

const ProcessServices RealProcSvc = {
    GetVersionExA,
    LoadLibraryA,
    FreeLibrary,
    GetProcAddress,
    OpenProcess,
    CloseHandle,
    GetProcessHeap,
    HeapAlloc,
    HeapFree,
    GetSystemDirectoryA,
    GetModuleHandleA,
    QueryDosDeviceW,
};

ProcessServices ProcSvc = RealProcSvc;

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

/* The one-call process list of ntdll, and the image path by process id
   without an open (Windows Vista and later; mingw-w64 declares neither the
   class nor its record). */
typedef NTSTATUS (NTAPI *NtQuerySystemInformationProc)(ULONG SystemInformationClass,
                                                       PVOID SystemInformation,
                                                       ULONG SystemInformationLength,
                                                       PULONG ReturnLength);
#define PROCESS_LIST_CLASS        5    /* SystemProcessInformation */
#define PROCESS_ID_IMAGE_CLASS    88   /* SystemProcessIdInformation */
typedef struct ProcessIdImageName {
    HANDLE         ProcessId;
    UNICODE_STRING ImageName;
} ProcessIdImageName;
#define NT_SUCCEEDED(status)      ((NTSTATUS)(status) >= 0)
#define NT_INFO_LENGTH_MISMATCH   ((NTSTATUS)0xC0000004L)

#define FIRST_LIST_BYTES          (64 * 1024)
/* Beyond this the list is as good as unobtainable. */
#define MAX_LIST_BYTES            (256 * 1024 * 1024)
#define FIRST_CACHE_ENTRIES       256

/* The list buffer kept between walks, taken out while a walk holds it. */
static BYTE *pKeptList = NULL;
static DWORD cbKeptList = 0;
static BOOL fListInUse = FALSE;

/* One process's program path, known for as long as the process lives. */
typedef struct PathCacheEntry {
    DWORD    dwProcessId;
    DWORD    dwStamp;       /* serial of the latest walk that saw the process */
    LONGLONG llCreateTime;  /* 0 for a process named after it left the list */
    BOOL     fNamed;        /* szPath holds a path; otherwise ask again */
    char     szPath[MAX_PATH];
} PathCacheEntry;

static PathCacheEntry *pPathCache = NULL;
static DWORD nPathCache = 0;
static DWORD nPathCacheRoom = 0;
/* Where the next look-up starts: walks list processes in a stable order, so a
   steady walk finds each entry at the first place it looks. */
static DWORD iPathCacheHint = 0;
/* Serial of the latest walk started over the one-call list. */
static DWORD dwWalkSerial = 0;

/* Entry points of the process status library. */
typedef BOOL  (WINAPI *EnumProcessesProc)(DWORD *lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
typedef BOOL  (WINAPI *EnumProcessModulesProc)(HANDLE hProcess, HMODULE *lphModule, DWORD cb,
                                               LPDWORD lpcbNeeded);
typedef DWORD (WINAPI *GetModuleFileNameExAProc)(HANDLE hProcess, HMODULE hModule,
                                                 LPSTR lpFilename, DWORD nSize);

/* Entry point of the kernel of Windows Vista and later. */
typedef BOOL (WINAPI *QueryFullProcessImageNameAProc)(HANDLE hProcess, DWORD dwFlags,
                                                      LPSTR lpExeName, PDWORD lpdwSize);

/* Entry point of the VDM debugging library and the task callback it calls. */
typedef BOOL (WINAPI *TaskEnumProcEx)(DWORD dwThreadId, WORD hMod16, WORD hTask16,
                                      PSZ pszModName, PSZ pszFileName, LPARAM lpUserDefined);
typedef INT  (WINAPI *VDMEnumTaskWOWExProc)(DWORD dwProcessId, TaskEnumProcEx fp, LPARAM lParam);

/* Tool-help entry points. */
typedef HANDLE (WINAPI *CreateToolhelp32SnapshotProc)(DWORD dwFlags, DWORD th32ProcessID);
typedef BOOL   (WINAPI *Process32FirstProc)(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
typedef BOOL   (WINAPI *Process32NextProc)(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);

/* What the task walk of one virtual DOS machine needs to report its tasks. */
typedef struct TaskEnumContext {
    DWORD               dwVdmProcessId;
    ProcessEnumNameProc lpfnEnumProc;
    LPARAM          lParam;
    BOOL            fStop;
} TaskEnumContext;

template <typename T>
static T LookUpEntry(HMODULE hModule, LPCSTR lpszName)
{
    return EntryPointAs<T>(ProcSvc.GetProcAddress(hModule, lpszName));
}

/* The platform id, or FALSE when the version cannot be queried. */
static BOOL QueryPlatformId(DWORD *pdwPlatformId)
{
    OSVERSIONINFOA osvi;
    ZeroMemory(&osvi, sizeof(osvi));
    osvi.dwOSVersionInfoSize = sizeof(osvi);
    if (!ProcSvc.GetVersionExA(&osvi))
        return FALSE;
    *pdwPlatformId = osvi.dwPlatformId;
    return TRUE;
}

/* Loads a library from the system directory by full path. A path that cannot
   be formed whole is treated as a failed load. */
static HMODULE LoadSystemLibrary(LPCSTR lpszName)
{
    char szPath[MAX_PATH];
    UINT cch = ProcSvc.GetSystemDirectoryA(szPath, ARRAYSIZE(szPath));
    if (cch == 0 || cch >= ARRAYSIZE(szPath))
        return NULL;
    if (FAILED(StringCchCatA(szPath, ARRAYSIZE(szPath), "\\")) ||
        FAILED(StringCchCatA(szPath, ARRAYSIZE(szPath), lpszName)))
        return NULL;
    return ProcSvc.LoadLibraryA(szPath);
}

BOOL LoadProcessHelpers(void)
{
    DWORD dwPlatformId;
    if (!QueryPlatformId(&dwPlatformId))
        return FALSE;

    switch (dwPlatformId) {
    case VER_PLATFORM_WIN32_NT:
        hProcessLib = LoadSystemLibrary("PSAPI.DLL");
        if (hProcessLib == NULL)
            return FALSE;
        /* On failure the process status library stays recorded; shutdown
           releases it. */
        hVdmDbgLib = LoadSystemLibrary("VDMDBG.DLL");
        return hVdmDbgLib != NULL;
    case VER_PLATFORM_WIN32_WINDOWS:
        hProcessLib = LoadSystemLibrary("Kernel32.DLL");
        return hProcessLib != NULL;
    default:
        return TRUE;
    }
}

void FreeProcessHelpers(void)
{
    if (hProcessLib != NULL)
        ProcSvc.FreeLibrary(hProcessLib);
    if (hVdmDbgLib != NULL)
        ProcSvc.FreeLibrary(hVdmDbgLib);
    hProcessLib = NULL;
    hVdmDbgLib = NULL;
    HANDLE hHeap = ProcSvc.GetProcessHeap();
    if (pKeptIds != NULL)
        ProcSvc.HeapFree(hHeap, 0, pKeptIds);
    pKeptIds = NULL;
    cbKeptIds = 0;
    if (pKeptList != NULL)
        ProcSvc.HeapFree(hHeap, 0, pKeptList);
    pKeptList = NULL;
    cbKeptList = 0;
    if (pPathCache != NULL)
        ProcSvc.HeapFree(hHeap, 0, pPathCache);
    pPathCache = NULL;
    nPathCache = nPathCacheRoom = iPathCacheHint = 0;
}

/* A virtual DOS machine is recognised by its program file: a name ending in
   NTVDM.EXE in any case of the ASCII letters. */
static BOOL IsVdmFileName(LPCSTR lpszName)
{
    static const char szVdm[] = "NTVDM.EXE";
    const size_t cchVdm = ARRAYSIZE(szVdm) - 1;
    size_t cch;
    if (FAILED(StringCchLengthA(lpszName, MAX_PATH, &cch)) || cch < cchVdm)
        return FALSE;
    LPCSTR lpszRest = SkipPrefixNoCaseAscii(lpszName + cch - cchVdm, szVdm);
    return lpszRest != NULL && *lpszRest == '\0';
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
    if (!pContext->lpfnEnumProc(pContext->dwVdmProcessId, hTask16,
                                pszFileName != NULL ? pszFileName : "", NULL, pContext->lParam)) {
        pContext->fStop = TRUE;
        return TRUE;
    }
    return FALSE;
}

/* The entry points of one Windows NT walk. pfnQueryFullProcessImageNameA is
   null before Windows Vista, pfnNtQuerySystemInformation where ntdll lacks it. */
typedef struct NtEntryPoints {
    EnumProcessesProc              pfnEnumProcesses;
    EnumProcessModulesProc         pfnEnumProcessModules;
    GetModuleFileNameExAProc       pfnGetModuleFileNameExA;
    VDMEnumTaskWOWExProc           pfnVDMEnumTaskWOWEx;
    QueryFullProcessImageNameAProc pfnQueryFullProcessImageNameA;
    NtQuerySystemInformationProc   pfnNtQuerySystemInformation;
} NtEntryPoints;

/* The name through the limited query right, in the Win32 path form. */
static void QueryLimitedFileName(DWORD dwProcessId, QueryFullProcessImageNameAProc pfnQuery,
                                 LPSTR lpszName)
{
    HANDLE hProcess = ProcSvc.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (hProcess == NULL)
        return;
    DWORD cch = MAX_PATH;
    if (!pfnQuery(hProcess, 0, lpszName, &cch) || cch == 0 || cch >= MAX_PATH)
        lpszName[0] = '\0';
    lpszName[MAX_PATH - 1] = '\0';
    ProcSvc.CloseHandle(hProcess);
}

/* The name as Windows NT 4.0 gives it: the file of the first module, which
   needs the process opened with all access rights. */
static void QueryModuleFileName(DWORD dwProcessId, const NtEntryPoints *pEntries, LPSTR lpszName)
{
    HANDLE hProcess = ProcSvc.OpenProcess(NT4_PROCESS_ALL_ACCESS, FALSE, dwProcessId);
    if (hProcess == NULL)
        return;
    /* Room for one module handle: the first one is the program file's. */
    HMODULE hModule;
    DWORD cbNeeded;
    if (pEntries->pfnEnumProcessModules(hProcess, &hModule, sizeof(hModule), &cbNeeded)) {
        if (pEntries->pfnGetModuleFileNameExA(hProcess, hModule, lpszName, MAX_PATH) == 0)
            lpszName[0] = '\0';
        lpszName[MAX_PATH - 1] = '\0';
    }
    ProcSvc.CloseHandle(hProcess);
}

/* Fills lpszName (MAX_PATH characters) with the program file of a process, or
   leaves it empty; the older way is tried only when the limited one gives no
   name. Each process handle is closed before the caller reports the process,
   so a callback that waits for the user holds no process open. */
static void GetProcessFileName(DWORD dwProcessId, const NtEntryPoints *pEntries, LPSTR lpszName)
{
    lpszName[0] = '\0';
    if (pEntries->pfnQueryFullProcessImageNameA != NULL) {
        QueryLimitedFileName(dwProcessId, pEntries->pfnQueryFullProcessImageNameA, lpszName);
        if (lpszName[0] != '\0')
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
static BOOL ReportVdmTasks(DWORD dwProcessId, LPCSTR lpszName, const NtEntryPoints *pEntries,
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
    char szName[MAX_PATH];
    for (DWORD i = 0; i < nIds; i++) {
        DWORD dwProcessId = pIds[i];
        GetProcessFileName(dwProcessId, pEntries, szName);
        if (!lpfnEnumProc(dwProcessId, 0, szName, NULL, lParam))
            break;
        if (!ReportVdmTasks(dwProcessId, szName, pEntries, lpfnEnumProc, lParam))
            break;
    }
}

/* ---- The one-call process list and the cache of program paths ---- */

/* Serials run on for ever; compared this way they survive the wrap. */
static BOOL IsStampCurrent(DWORD dwStamp, DWORD dwSerial)
{
    return (LONG)(dwStamp - dwSerial) >= 0;
}

/* The cache entry of the process, or -1. */
static int FindCachedPath(DWORD dwProcessId, LONGLONG llCreateTime)
{
    for (DWORD k = 0; k < nPathCache; k++) {
        DWORD i = iPathCacheHint + k;
        if (i >= nPathCache)
            i -= nPathCache;
        if (pPathCache[i].dwProcessId == dwProcessId && pPathCache[i].llCreateTime == llCreateTime) {
            iPathCacheHint = i + 1 < nPathCache ? i + 1 : 0;
            return (int)i;
        }
    }
    return -1;
}

/* A new, unnamed entry, or -1 when the cache cannot grow: the process is then
   named on every walk, as without a cache. */
static int AddCachedPath(DWORD dwProcessId, LONGLONG llCreateTime, DWORD dwStamp)
{
    if (nPathCache == nPathCacheRoom) {
        DWORD nRoom = nPathCacheRoom != 0 ? 2 * nPathCacheRoom : FIRST_CACHE_ENTRIES;
        if (nRoom > MAXDWORD / sizeof(PathCacheEntry))
            return -1;
        HANDLE hHeap = ProcSvc.GetProcessHeap();
        PathCacheEntry *pRoom =
            static_cast<PathCacheEntry *>(ProcSvc.HeapAlloc(hHeap, 0, nRoom * sizeof(PathCacheEntry)));
        if (pRoom == NULL)
            return -1;
        if (pPathCache != NULL) {
            CopyMemory(pRoom, pPathCache, nPathCache * sizeof(PathCacheEntry));
            ProcSvc.HeapFree(hHeap, 0, pPathCache);
        }
        pPathCache = pRoom;
        nPathCacheRoom = nRoom;
    }
    PathCacheEntry *pEntry = &pPathCache[nPathCache];
    pEntry->dwProcessId = dwProcessId;
    pEntry->dwStamp = dwStamp;
    pEntry->llCreateTime = llCreateTime;
    pEntry->fNamed = FALSE;
    pEntry->szPath[0] = '\0';
    return (int)nPathCache++;
}

/* Drops the entries of processes that the walk of this serial, and every
   walk after it, did not see: they have ended. */
static void EvictEndedProcesses(DWORD dwSerial)
{
    DWORD nKept = 0;
    for (DWORD i = 0; i < nPathCache; i++) {
        if (!IsStampCurrent(pPathCache[i].dwStamp, dwSerial))
            continue;
        if (i != nKept)
            pPathCache[nKept] = pPathCache[i];
        nKept++;
    }
    nPathCache = nKept;
    iPathCacheHint = 0;
}

static BOOL ToCodePage(LPCWSTR lpszWide, LPSTR lpszName, int cchName)
{
    if (WideCharToMultiByte(CP_ACP, 0, lpszWide, -1, lpszName, cchName, NULL, NULL) > 0)
        return TRUE;
    lpszName[0] = '\0';
    return FALSE;
}

/* An NT path ("\Device\HarddiskVolume2\x.exe", "\??\C:\x.exe") in its drive
   form, or FALSE when no drive leads to it. */
static BOOL NtPathToDrivePath(LPCWSTR lpszNtPath, LPWSTR lpszPath, size_t cchPath)
{
    static const WCHAR szDosPrefix[] = L"\\??\\";
    if (wcsncmp(lpszNtPath, szDosPrefix, ARRAYSIZE(szDosPrefix) - 1) == 0)
        return SUCCEEDED(StringCchCopyW(lpszPath, cchPath, lpszNtPath + ARRAYSIZE(szDosPrefix) - 1));
    for (WCHAR chDrive = L'A'; chDrive <= L'Z'; chDrive++) {
        WCHAR szDrive[3] = {chDrive, L':', L'\0'};
        WCHAR szDevice[MAX_PATH];
        if (ProcSvc.QueryDosDeviceW(szDrive, szDevice, ARRAYSIZE(szDevice)) == 0)
            continue;
        szDevice[MAX_PATH - 1] = L'\0';
        size_t cchDevice = wcslen(szDevice);
        if (cchDevice == 0 || wcsncmp(lpszNtPath, szDevice, cchDevice) != 0 ||
            lpszNtPath[cchDevice] != L'\\')
            continue;
        return SUCCEEDED(StringCchCopyW(lpszPath, cchPath, szDrive)) &&
               SUCCEEDED(StringCchCatW(lpszPath, cchPath, lpszNtPath + cchDevice));
    }
    return FALSE;
}

/* The image path by process id, without opening the process (Windows Vista
   and later; not implemented under Wine 8). */
static BOOL QueryImageById(DWORD dwProcessId, NtQuerySystemInformationProc pfnQuery, LPSTR lpszName)
{
    WCHAR szNtPath[2 * MAX_PATH];
    ProcessIdImageName query;
    query.ProcessId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(dwProcessId));
    query.ImageName.Length = 0;
    query.ImageName.MaximumLength = (USHORT)(sizeof(szNtPath) - sizeof(WCHAR));
    query.ImageName.Buffer = szNtPath;
    if (!NT_SUCCEEDED(pfnQuery(PROCESS_ID_IMAGE_CLASS, &query, sizeof(query), NULL)))
        return FALSE;
    size_t cch = query.ImageName.Length / sizeof(WCHAR);
    if (cch == 0 || cch >= ARRAYSIZE(szNtPath))
        return FALSE;
    szNtPath[cch] = L'\0';
    WCHAR szPath[MAX_PATH];
    return NtPathToDrivePath(szNtPath, szPath, ARRAYSIZE(szPath)) &&
           ToCodePage(szPath, lpszName, MAX_PATH);
}

/* The path of a process not yet in the cache, the first way that gives one:
   by id without an open, the limited query, the NT 4.0 way. */
static BOOL NameByWays(DWORD dwProcessId, const NtEntryPoints *pEntries, LPSTR lpszName)
{
    lpszName[0] = '\0';
    if (QueryImageById(dwProcessId, pEntries->pfnNtQuerySystemInformation, lpszName))
        return TRUE;
    GetProcessFileName(dwProcessId, pEntries, lpszName);
    return lpszName[0] != '\0';
}

/* Fills lpszName (MAX_PATH) with the process's path from the cache, naming it
   first when the cache has none; without a path it is the base name. */
static void NameListedProcess(DWORD dwProcessId, LONGLONG llCreateTime, LPCWSTR lpszBaseName,
                              const NtEntryPoints *pEntries, DWORD dwStamp, LPSTR lpszName)
{
    int i = FindCachedPath(dwProcessId, llCreateTime);
    if (i >= 0) {
        PathCacheEntry *pEntry = &pPathCache[i];
        if (!IsStampCurrent(pEntry->dwStamp, dwStamp))
            pEntry->dwStamp = dwStamp;
        if (pEntry->fNamed) {
            CopyMemory(lpszName, pEntry->szPath, sizeof(pEntry->szPath));
            return;
        }
    } else {
        i = AddCachedPath(dwProcessId, llCreateTime, dwStamp);
    }
    /* Naming calls no callback, so the entry stays where it is meanwhile. */
    BOOL fNamed = NameByWays(dwProcessId, pEntries, lpszName);
    if (!fNamed)
        ToCodePage(lpszBaseName, lpszName, MAX_PATH);
    if (i >= 0 && fNamed) {
        pPathCache[i].fNamed = TRUE;
        CopyMemory(pPathCache[i].szPath, lpszName, MAX_PATH);
    }
}

static void StampCachedPath(DWORD dwProcessId, LONGLONG llCreateTime, DWORD dwStamp)
{
    int i = FindCachedPath(dwProcessId, llCreateTime);
    if (i >= 0 && !IsStampCurrent(pPathCache[i].dwStamp, dwStamp))
        pPathCache[i].dwStamp = dwStamp;
}

/* The kept list buffer, unless an outer walk suspended in its callback holds
   it: then *ppList starts null and a temporary one is taken. */
static BOOL TakeKeptList(BYTE **ppList, DWORD *pcbList)
{
    *ppList = NULL;
    *pcbList = 0;
    if (fListInUse)
        return FALSE;
    *ppList = pKeptList;
    *pcbList = cbKeptList;
    pKeptList = NULL;
    cbKeptList = 0;
    fListInUse = TRUE;
    return TRUE;
}

static void GiveBackList(BOOL fKept, BYTE *pList, DWORD cbList)
{
    if (fKept) {
        pKeptList = pList;
        cbKeptList = cbList;
        fListInUse = FALSE;
    } else if (pList != NULL) {
        ProcSvc.HeapFree(ProcSvc.GetProcessHeap(), 0, pList);
    }
}

enum ListResult { LIST_OK, LIST_NO_MEMORY, LIST_CALL_FAILED };

/* Fills *ppList (*pcbList bytes; none yet when null) with the process list,
   growing it while the call says it is too small; *pcbFilled is what the call
   wrote. The block, possibly a new one, goes back to the caller in every
   case; a failed allocation leaves none. */
static ListResult FetchProcessList(NtQuerySystemInformationProc pfnQuery, BYTE **ppList,
                                   DWORD *pcbList, DWORD *pcbFilled)
{
    HANDLE hHeap = ProcSvc.GetProcessHeap();
    BYTE *pList = *ppList;
    DWORD cbList = pList != NULL ? *pcbList : FIRST_LIST_BYTES;
    ListResult result = LIST_NO_MEMORY;
    for (;;) {
        if (pList == NULL) {
            pList = static_cast<BYTE *>(ProcSvc.HeapAlloc(hHeap, 0, cbList));
            if (pList == NULL)
                break;
        }
        ULONG cbNeeded = 0;
        NTSTATUS status = pfnQuery(PROCESS_LIST_CLASS, pList, cbList, &cbNeeded);
        if (NT_SUCCEEDED(status)) {
            *pcbFilled = cbNeeded < cbList ? cbNeeded : cbList;
            result = LIST_OK;
            break;
        }
        if (status != NT_INFO_LENGTH_MISMATCH) {
            result = LIST_CALL_FAILED;
            break;
        }
        ProcSvc.HeapFree(hHeap, 0, pList);
        pList = NULL;
        /* Room for processes that start before the next call. */
        if (cbNeeded > MAX_LIST_BYTES || cbList > MAX_LIST_BYTES / 2)
            break;
        cbList = cbNeeded > cbList ? cbNeeded + cbNeeded / 8 : 2 * cbList;
    }
    *ppList = pList;
    *pcbList = pList != NULL ? cbList : 0;
    return result;
}

/* The list's record at this offset, or null past its end. */
static const SYSTEM_PROCESS_INFORMATION *ListedAt(const BYTE *pList, DWORD cbList, DWORD at)
{
    if (at > cbList || cbList - at < sizeof(SYSTEM_PROCESS_INFORMATION))
        return NULL;
    return reinterpret_cast<const SYSTEM_PROCESS_INFORMATION *>(pList + at);
}

static const SYSTEM_PROCESS_INFORMATION *NextListed(const BYTE *pList, DWORD cbList,
                                                    const SYSTEM_PROCESS_INFORMATION *p)
{
    if (p->NextEntryOffset == 0)
        return NULL;
    DWORD at = (DWORD)(reinterpret_cast<const BYTE *>(p) - pList);
    if (p->NextEntryOffset > cbList - at)
        return NULL;
    return ListedAt(pList, cbList, at + p->NextEntryOffset);
}

static DWORD ListedId(const SYSTEM_PROCESS_INFORMATION *p)
{
    return (DWORD)reinterpret_cast<ULONG_PTR>(p->UniqueProcessId);
}

/* The base name (MAX_PATH characters), cut where it would not fit. */
static void CopyBaseName(const SYSTEM_PROCESS_INFORMATION *p, LPWSTR lpszBaseName)
{
    size_t cch = p->ImageName.Buffer != NULL ? p->ImageName.Length / sizeof(WCHAR) : 0;
    if (cch > MAX_PATH - 1)
        cch = MAX_PATH - 1;
    if (cch != 0)
        CopyMemory(lpszBaseName, p->ImageName.Buffer, cch * sizeof(WCHAR));
    lpszBaseName[cch] = L'\0';
}

/* Reports every listed process with its path (or base name) and its base
   name, and the 16-bit tasks of each virtual DOS machine. A walk stopped by
   the callback still marks the rest of the list as seen, so that only the
   entries of ended processes leave the cache. */
static void ReportListedProcesses(const BYTE *pList, DWORD cbList, const NtEntryPoints *pEntries,
                                  DWORD dwSerial, ProcessEnumNameProc lpfnEnumProc, LPARAM lParam)
{
    char szName[MAX_PATH];
    WCHAR szBaseName[MAX_PATH];
    BOOL fGoOn = TRUE;
    for (const SYSTEM_PROCESS_INFORMATION *p = ListedAt(pList, cbList, 0); p != NULL;
         p = NextListed(pList, cbList, p)) {
        DWORD dwProcessId = ListedId(p);
        if (!fGoOn) {
            StampCachedPath(dwProcessId, p->CreateTime.QuadPart, dwSerial);
            continue;
        }
        CopyBaseName(p, szBaseName);
        NameListedProcess(dwProcessId, p->CreateTime.QuadPart, szBaseName, pEntries, dwSerial, szName);
        fGoOn = lpfnEnumProc(dwProcessId, 0, szName, szBaseName, lParam) &&
                ReportVdmTasks(dwProcessId, szName, pEntries, lpfnEnumProc, lParam);
    }
    EvictEndedProcesses(dwSerial);
}

/* One walk over the one-call list. LIST_CALL_FAILED leaves the walk to the
   id list. */
static ListResult WalkProcessList(const NtEntryPoints *pEntries, ProcessEnumNameProc lpfnEnumProc,
                                  LPARAM lParam)
{
    BYTE *pList;
    DWORD cbList;
    const BOOL fKept = TakeKeptList(&pList, &cbList);
    DWORD cbFilled = 0;
    ListResult result = FetchProcessList(pEntries->pfnNtQuerySystemInformation, &pList, &cbList,
                                         &cbFilled);
    if (result == LIST_OK)
        ReportListedProcesses(pList, cbFilled, pEntries, ++dwWalkSerial, lpfnEnumProc, lParam);
    GiveBackList(fKept, pList, cbList);
    return result;
}

/* The entry points of a Windows NT walk; FALSE when one of the four that
   every such walk needs is missing. */
static BOOL LookUpNtEntries(NtEntryPoints *pEntries)
{
    if (hProcessLib == NULL || hVdmDbgLib == NULL)
        return FALSE;
    pEntries->pfnEnumProcesses = LookUpEntry<EnumProcessesProc>(hProcessLib, "EnumProcesses");
    pEntries->pfnEnumProcessModules =
        LookUpEntry<EnumProcessModulesProc>(hProcessLib, "EnumProcessModules");
    pEntries->pfnGetModuleFileNameExA =
        LookUpEntry<GetModuleFileNameExAProc>(hProcessLib, "GetModuleFileNameExA");
    pEntries->pfnVDMEnumTaskWOWEx = LookUpEntry<VDMEnumTaskWOWExProc>(hVdmDbgLib, "VDMEnumTaskWOWEx");
    if (pEntries->pfnEnumProcesses == NULL || pEntries->pfnEnumProcessModules == NULL ||
        pEntries->pfnGetModuleFileNameExA == NULL || pEntries->pfnVDMEnumTaskWOWEx == NULL)
        return FALSE;
    /* Missing before Windows Vista: then only the older way names processes. */
    pEntries->pfnQueryFullProcessImageNameA = LookUpLoadedEntry<QueryFullProcessImageNameAProc>(
        ProcSvc.GetModuleHandleA, ProcSvc.GetProcAddress, "KERNEL32.DLL", "QueryFullProcessImageNameA");
    pEntries->pfnNtQuerySystemInformation = LookUpLoadedEntry<NtQuerySystemInformationProc>(
        ProcSvc.GetModuleHandleA, ProcSvc.GetProcAddress, "NTDLL.DLL", "NtQuerySystemInformation");
    return TRUE;
}

static BOOL EnumerateNtProcesses(ProcessEnumNameProc lpfnEnumProc, LPARAM lParam)
{
    NtEntryPoints entries;
    if (!LookUpNtEntries(&entries))
        return FALSE;
    if (entries.pfnNtQuerySystemInformation != NULL) {
        ListResult result = WalkProcessList(&entries, lpfnEnumProc, lParam);
        /* A list call that fails outright leaves the id list to name them. */
        if (result != LIST_CALL_FAILED)
            return result == LIST_OK;
    }

    /* The kept array, unless an outer walk suspended in its callback holds it:
       then a temporary one, freed at the end. */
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
    BOOL fFetched = FetchProcessIds(hHeap, entries.pfnEnumProcesses, &pIds, &cbIds, &nIds);
    if (fFetched)
        ReportNtProcesses(pIds, nIds, &entries, lpfnEnumProc, lParam);

    if (fKept) {
        pKeptIds = pIds;
        cbKeptIds = cbIds;
        fIdArrayInUse = FALSE;
    } else if (pIds != NULL) {
        ProcSvc.HeapFree(hHeap, 0, pIds);
    }
    return fFetched;
}

static BOOL Enumerate9xProcesses(ProcessEnumNameProc lpfnEnumProc, LPARAM lParam)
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

    PROCESSENTRY32 entry;
    entry.dwSize = sizeof(entry);
    if (pfnProcess32First(hSnapshot, &entry)) {
        for (;;) {
            entry.szExeFile[ARRAYSIZE(entry.szExeFile) - 1] = '\0';
            if (!lpfnEnumProc(entry.th32ProcessID, 0, entry.szExeFile, NULL, lParam))
                break;
            entry.dwSize = sizeof(entry);
            if (!pfnProcess32Next(hSnapshot, &entry))
                break;
        }
    }
    ProcSvc.CloseHandle(hSnapshot);
    return TRUE;
}

BOOL EnumerateProcessesWithNames(ProcessEnumNameProc lpfnEnumProc, LPARAM lParam)
{
    /* Asked again at every walk, so a test may switch the platform between walks. */
    DWORD dwPlatformId;
    if (!QueryPlatformId(&dwPlatformId))
        return FALSE;
    switch (dwPlatformId) {
    case VER_PLATFORM_WIN32_NT:
        return EnumerateNtProcesses(lpfnEnumProc, lParam);
    case VER_PLATFORM_WIN32_WINDOWS:
        return Enumerate9xProcesses(lpfnEnumProc, lParam);
    default:
        return FALSE;
    }
}

/* A caller of the plain walk, and its value. */
typedef struct PlainWalk {
    ProcessEnumProc lpfnEnumProc;
    LPARAM          lParam;
} PlainWalk;

static BOOL CALLBACK ReportPlain(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName,
                                 LPCWSTR lpszBaseName, LPARAM lParam)
{
    (void)lpszBaseName;
    const PlainWalk *pWalk = reinterpret_cast<const PlainWalk *>(lParam);
    return pWalk->lpfnEnumProc(dwProcessId, dwTask, lpszFileName, pWalk->lParam);
}

BOOL EnumerateProcesses(ProcessEnumProc lpfnEnumProc, LPARAM lParam)
{
    PlainWalk walk = {lpfnEnumProc, lParam};
    return EnumerateProcessesWithNames(ReportPlain, reinterpret_cast<LPARAM>(&walk));
}

BOOL HasOneCallProcessList(void)
{
    return LookUpLoadedEntry<NtQuerySystemInformationProc>(ProcSvc.GetModuleHandleA,
                                                           ProcSvc.GetProcAddress, "NTDLL.DLL",
                                                           "NtQuerySystemInformation") != NULL;
}

BOOL IsProcessKnown(DWORD dwProcessId)
{
    for (DWORD k = 0; k < nPathCache; k++) {
        DWORD i = iPathCacheHint + k;
        if (i >= nPathCache)
            i -= nPathCache;
        if (pPathCache[i].dwProcessId == dwProcessId)
            return TRUE;
    }
    return FALSE;
}

DWORD CachedProcessPaths(void)
{
    return nPathCache;
}

/* The entry goes into the cache with the serial of the next walk, so that the
   process counts as known until a walk after that one has missed it: a window
   event that outlived its process is not named twice. */
BOOL NameProcess(DWORD dwProcessId, LPSTR lpszFileName, LPWSTR lpszBaseName)
{
    lpszFileName[0] = '\0';
    lpszBaseName[0] = L'\0';
    DWORD dwPlatformId;
    NtEntryPoints entries;
    if (!QueryPlatformId(&dwPlatformId) || dwPlatformId != VER_PLATFORM_WIN32_NT ||
        !LookUpNtEntries(&entries) || entries.pfnNtQuerySystemInformation == NULL)
        return FALSE;

    const DWORD dwStamp = dwWalkSerial + 1;
    BOOL fListed = FALSE;
    BYTE *pList;
    DWORD cbList;
    const BOOL fKept = TakeKeptList(&pList, &cbList);
    DWORD cbFilled = 0;
    if (FetchProcessList(entries.pfnNtQuerySystemInformation, &pList, &cbList, &cbFilled) == LIST_OK) {
        for (const SYSTEM_PROCESS_INFORMATION *p = ListedAt(pList, cbFilled, 0); p != NULL;
             p = NextListed(pList, cbFilled, p)) {
            if (ListedId(p) != dwProcessId)
                continue;
            CopyBaseName(p, lpszBaseName);
            NameListedProcess(dwProcessId, p->CreateTime.QuadPart, lpszBaseName, &entries, dwStamp,
                              lpszFileName);
            fListed = TRUE;
            break;
        }
    }
    GiveBackList(fKept, pList, cbList);
    if (fListed)
        return lpszFileName[0] != '\0' || lpszBaseName[0] != L'\0';

    /* Gone from the list already: the ways that need no list may still name
       it while its last handles live. Its create time is unknown (0). */
    int i = FindCachedPath(dwProcessId, 0);
    if (i < 0)
        i = AddCachedPath(dwProcessId, 0, dwStamp);
    else if (pPathCache[i].fNamed) {
        CopyMemory(lpszFileName, pPathCache[i].szPath, MAX_PATH);
        return TRUE;
    }
    if (!NameByWays(dwProcessId, &entries, lpszFileName))
        return FALSE;
    if (i >= 0) {
        pPathCache[i].fNamed = TRUE;
        CopyMemory(pPathCache[i].szPath, lpszFileName, MAX_PATH);
    }
    return TRUE;
}
