/* The one-call process list. Where ntdll offers NtQuerySystemInformation,
   one call lists every process with its id, create time and base name, also
   those that refuse every open. The full path comes from a cache keyed by
   (id, create time), so a process is asked for its path once in its life,
   not on every walk; a process that gives no path keeps its base name and is
   asked again on later walks. A process whose create time is not known yet
   (Wine's first moments of a process) has no key: it is named afresh until
   its time is known, so that a later process under the same id and the same
   unknown time can never be given its path.

   The list buffer is kept from one walk to the next, so that a steady tick
   allocates nothing; a walk that finds it in use (a walk entered again from
   inside its own callback) takes a temporary one of its own. The path cache
   is shared: a walk never holds a pointer into it across a callback. */
#include <strsafe.h>
#include "procenum/walkparts.h"

#define FIRST_LIST_BYTES          (64 * 1024)
/* Beyond this the list is as good as unobtainable. */
#define MAX_LIST_BYTES            (256 * 1024 * 1024)
#define FIRST_CACHE_ENTRIES       256

/* The right that Windows Vista grants for a name query where a full open is
   refused. */
#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif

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
    BOOL     fBaseNamed;    /* a walk gave its base name, which it was compared by */
    WCHAR    szPath[MAX_PATH];   /* a program file: the platform starts none from a longer path */
} PathCacheEntry;

static PathCacheEntry *pPathCache = NULL;
static DWORD nPathCache = 0;
static DWORD nPathCacheRoom = 0;
/* Where the next look-up starts: walks list processes in a stable order, so a
   steady walk finds each entry at the first place it looks. */
static DWORD iPathCacheHint = 0;
/* Serial of the latest walk started over the one-call list. */
static DWORD dwWalkSerial = 0;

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
    pEntry->fBaseNamed = FALSE;
    pEntry->szPath[0] = L'\0';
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
static BOOL QueryImageById(DWORD dwProcessId, NtQuerySystemInformationProc pfnQuery, LPWSTR lpszName)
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
    if (NtPathToDrivePath(szNtPath, lpszName, MAX_PATH))
        return TRUE;
    lpszName[0] = L'\0';
    return FALSE;
}

/* The path of a process not yet in the cache, the first way that gives one:
   by id without an open, the limited query, the NT 4.0 way. */
static BOOL NameByWays(DWORD dwProcessId, const NtEntryPoints *pEntries, LPWSTR lpszName)
{
    lpszName[0] = L'\0';
    if (QueryImageById(dwProcessId, pEntries->pfnNtQuerySystemInformation, lpszName))
        return TRUE;
    GetProcessFileName(dwProcessId, pEntries, lpszName);
    return lpszName[0] != L'\0';
}

/* lpszName (MAX_PATH) gets the base name. */
static void CopyText(LPCWSTR lpszText, LPWSTR lpszName)
{
    if (FAILED(StringCchCopyW(lpszName, MAX_PATH, lpszText)))
        lpszName[0] = L'\0';
}

/* Fills lpszName (MAX_PATH) with the process's path from the cache, naming it
   first when the cache has none; without a path it is the base name. */
static void NameListedProcess(DWORD dwProcessId, LONGLONG llCreateTime, LPCWSTR lpszBaseName,
                              const NtEntryPoints *pEntries, DWORD dwStamp, LPWSTR lpszName)
{
    if (llCreateTime == CREATE_TIME_NOT_YET) {
        if (!NameByWays(dwProcessId, pEntries, lpszName))
            CopyText(lpszBaseName, lpszName);
        return;
    }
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
    if (i >= 0 && lpszBaseName[0] != L'\0')
        pPathCache[i].fBaseNamed = TRUE;
    /* Naming calls no callback, so the entry stays where it is meanwhile. */
    BOOL fNamed = NameByWays(dwProcessId, pEntries, lpszName);
    if (!fNamed)
        CopyText(lpszBaseName, lpszName);
    if (i >= 0 && fNamed) {
        pPathCache[i].fNamed = TRUE;
        CopyMemory(pPathCache[i].szPath, lpszName, sizeof(pPathCache[i].szPath));
    }
}

static void StampCachedPath(DWORD dwProcessId, LONGLONG llCreateTime, DWORD dwStamp)
{
    if (llCreateTime == CREATE_TIME_NOT_YET)
        return;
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
    WCHAR szName[MAX_PATH];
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
ListResult WalkProcessList(const NtEntryPoints *pEntries, ProcessEnumNameProc lpfnEnumProc,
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

void FreeProcessList(void)
{
    HANDLE hHeap = ProcSvc.GetProcessHeap();
    if (pKeptList != NULL)
        ProcSvc.HeapFree(hHeap, 0, pKeptList);
    pKeptList = NULL;
    cbKeptList = 0;
    if (pPathCache != NULL)
        ProcSvc.HeapFree(hHeap, 0, pPathCache);
    pPathCache = NULL;
    nPathCache = nPathCacheRoom = iPathCacheHint = 0;
}

BOOL IsProcessKnown(DWORD dwProcessId)
{
    for (DWORD k = 0; k < nPathCache; k++) {
        DWORD i = iPathCacheHint + k;
        if (i >= nPathCache)
            i -= nPathCache;
        if (pPathCache[i].dwProcessId == dwProcessId && (pPathCache[i].fNamed || pPathCache[i].fBaseNamed))
            return TRUE;
    }
    return FALSE;
}

DWORD CachedProcessPaths(void)
{
    return nPathCache;
}

/* The file part of a path (MAX_PATH) in lpszBaseName (MAX_PATH). */
static void FilePartOf(LPCWSTR lpszPath, LPWSTR lpszBaseName)
{
    LPCWSTR lpszPart = lpszPath;
    for (LPCWSTR p = lpszPath; *p != L'\0'; p++) {
        if (*p == L'\\' || *p == L'/' || *p == L':')
            lpszPart = p + 1;
    }
    CopyText(lpszPart, lpszBaseName);
}

/* Names a process through one open with the limited query right: its create
   time keys the cache, and only a process the cache cannot name is asked for
   its path. No process list is read, which costs as much as the walk of a
   tick. FALSE where the kernel has no limited query or the process refuses
   the open or gives no path: the caller tries the list. */
static BOOL NameByOneOpen(DWORD dwProcessId, const NtEntryPoints *pEntries, DWORD dwStamp,
                          LPWSTR lpszFileName, LPWSTR lpszBaseName)
{
    if (pEntries->pfnQueryFullProcessImageNameW == NULL || ProcSvc.GetProcessTimes == NULL)
        return FALSE;
    HANDLE hProcess = ProcSvc.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (hProcess == NULL)
        return FALSE;
    FILETIME ftCreate, ftExit, ftKernel, ftUser;
    LONGLONG llCreateTime = CREATE_TIME_NOT_YET;
    if (ProcSvc.GetProcessTimes(hProcess, &ftCreate, &ftExit, &ftKernel, &ftUser))
        llCreateTime = (LONGLONG)(((ULONGLONG)ftCreate.dwHighDateTime << 32) | ftCreate.dwLowDateTime);
    /* Without its create time a process has no key: named afresh, as by a walk. */
    int i = llCreateTime != CREATE_TIME_NOT_YET ? FindCachedPath(dwProcessId, llCreateTime) : -1;
    BOOL fNamed = i >= 0 && pPathCache[i].fNamed;
    if (fNamed) {
        CopyMemory(lpszFileName, pPathCache[i].szPath, sizeof(pPathCache[i].szPath));
    } else {
        DWORD cch = MAX_PATH;
        fNamed = pEntries->pfnQueryFullProcessImageNameW(hProcess, 0, lpszFileName, &cch) && cch != 0 &&
                 cch < MAX_PATH;
        if (fNamed && llCreateTime != CREATE_TIME_NOT_YET) {
            if (i < 0)
                i = AddCachedPath(dwProcessId, llCreateTime, dwStamp);
            if (i >= 0) {
                pPathCache[i].fNamed = TRUE;
                CopyMemory(pPathCache[i].szPath, lpszFileName, sizeof(pPathCache[i].szPath));
            }
        }
    }
    ProcSvc.CloseHandle(hProcess);
    if (!fNamed) {
        lpszFileName[0] = L'\0';
        return FALSE;
    }
    lpszFileName[MAX_PATH - 1] = L'\0';
    FilePartOf(lpszFileName, lpszBaseName);
    return TRUE;
}

/* The entry goes into the cache with the serial of the next walk, so that the
   process counts as known until a walk after that one has missed it: a window
   event that outlived its process is not named twice. */
BOOL NameProcess(DWORD dwProcessId, LPWSTR lpszFileName, LPWSTR lpszBaseName)
{
    lpszFileName[0] = L'\0';
    lpszBaseName[0] = L'\0';
    DWORD dwPlatformId;
    NtEntryPoints entries;
    if (!QueryPlatformId(&dwPlatformId) || dwPlatformId != VER_PLATFORM_WIN32_NT ||
        !LookUpNtEntries(&entries) || entries.pfnNtQuerySystemInformation == NULL)
        return FALSE;

    const DWORD dwStamp = dwWalkSerial + 1;
    if (NameByOneOpen(dwProcessId, &entries, dwStamp, lpszFileName, lpszBaseName))
        return TRUE;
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
        return lpszFileName[0] != L'\0' || lpszBaseName[0] != L'\0';

    /* Gone from the list already: the ways that need no list may still name
       it while its last handles live. Its create time is unknown (0). */
    int i = FindCachedPath(dwProcessId, 0);
    if (i < 0)
        i = AddCachedPath(dwProcessId, 0, dwStamp);
    else if (pPathCache[i].fNamed) {
        CopyMemory(lpszFileName, pPathCache[i].szPath, sizeof(pPathCache[i].szPath));
        return TRUE;
    }
    if (!NameByWays(dwProcessId, &entries, lpszFileName))
        return FALSE;
    if (i >= 0) {
        pPathCache[i].fNamed = TRUE;
        CopyMemory(pPathCache[i].szPath, lpszFileName, sizeof(pPathCache[i].szPath));
    }
    return TRUE;
}

