/* Facts about a running process.

   The parent comes from the one-call process list, where each process
   carries the id of the process that started it. Ids are reused, so that id
   is taken as the parent only while a process of that id exists that was
   created no later than the child; and when its path is asked for, the
   opened process must still have the create time the list gave.

   The command line: Windows 8.1 and later answer it to the limited query
   right (ProcessCommandLineInformation). Elsewhere, Wine 8 among them, it is
   read from the process's own parameters through its PEB, which needs the
   memory-read right as well. The x86_64 build reads every process through
   its 64-bit PEB, 32-bit ones included (WoW64 keeps a 64-bit PEB for them);
   the i686 build reads 32-bit processes, and a 64-bit one's PEB lies beyond
   its reach. */
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#undef WINVER
#define WINVER 0x0602

#include "procenum/procfacts.h"

#include <winternl.h>
#include <strsafe.h>
#include "base/entrypoint.h"
#include "procenum/ntapi.h"

#define PROCESS_BASIC_CLASS         0    /* ProcessBasicInformation */
#define PROCESS_COMMAND_LINE_CLASS  60   /* ProcessCommandLineInformation, Windows 8.1 */

#define NT_OK(status)               ((LONG)(status) >= 0)
#define ST_NOT_IMPLEMENTED          ((LONG)0xC0000002L)
#define ST_INVALID_INFO_CLASS       ((LONG)0xC0000003L)
#define ST_INFO_LENGTH_MISMATCH     ((LONG)0xC0000004L)
#define ST_BUFFER_TOO_SMALL         ((LONG)0xC0000023L)
#define ST_NOT_SUPPORTED            ((LONG)0xC00000BBL)
#define ST_BUFFER_OVERFLOW          ((LONG)0x80000005L)

#define FIRST_LIST_BYTES            (64 * 1024)
#define MAX_LIST_BYTES              (256 * 1024 * 1024)
/* A command line is at most 32,767 characters; its query record adds a
   header. Anything larger is a broken answer. */
#define MAX_COMMAND_LINE_QUERY      (128 * 1024)
#define MAX_PATH_CHARS              32768

#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif

/* Where the command line lies in the process parameters of each bitness,
   and the flag that says its pointer is an address rather than an offset
   from the parameters (a process not yet started through may still hold
   offsets). */
#define PEB64_PARAMETERS            0x20
#define PARAMETERS64_COMMAND_LINE   0x70
#define PEB32_PARAMETERS            0x10
#define PARAMETERS32_COMMAND_LINE   0x40
#define PARAMETERS_FLAGS            0x08
#define PARAMETERS_NORMALIZED       0x01

typedef decltype(&::QueryFullProcessImageNameW) QueryFullProcessImageNameWProc;
typedef decltype(&::IsWow64Process) IsWow64ProcessProc;
typedef ULONG (NTAPI *RtlNtStatusToDosErrorProc)(LONG Status);

static LONG NTAPI CallNtQuerySystemInformation(ULONG SystemInformationClass, PVOID SystemInformation,
                                               ULONG SystemInformationLength, PULONG ReturnLength)
{
    static const NtQuerySystemInformationProc pfn =
        LookUpSystemEntry<NtQuerySystemInformationProc>("NTDLL.DLL", "NtQuerySystemInformation");
    if (pfn == NULL)
        return ST_NOT_IMPLEMENTED;
    return pfn(SystemInformationClass, SystemInformation, SystemInformationLength, ReturnLength);
}

static LONG NTAPI CallNtQueryInformationProcess(HANDLE ProcessHandle, ULONG ProcessInformationClass,
                                                PVOID ProcessInformation, ULONG ProcessInformationLength,
                                                PULONG ReturnLength)
{
    static const NtQueryInformationProcessProc pfn =
        LookUpSystemEntry<NtQueryInformationProcessProc>("NTDLL.DLL", "NtQueryInformationProcess");
    if (pfn == NULL)
        return ST_NOT_IMPLEMENTED;
    return pfn(ProcessHandle, ProcessInformationClass, ProcessInformation, ProcessInformationLength,
               ReturnLength);
}

const ProcessFactServices RealProcFactSvc = {
    CallNtQuerySystemInformation,
    CallNtQueryInformationProcess,
    OpenProcess,
    ReadProcessMemory,
};

ProcessFactServices ProcFactSvc = RealProcFactSvc;

/* A Windows error for an NTSTATUS, for reports that speak one kind of error. */
static DWORD ErrorOfStatus(LONG status)
{
    static const RtlNtStatusToDosErrorProc pfn =
        LookUpSystemEntry<RtlNtStatusToDosErrorProc>("NTDLL.DLL", "RtlNtStatusToDosError");
    DWORD dwError = pfn != NULL ? pfn(status) : ERROR_MR_MID_NOT_FOUND;
    return dwError != ERROR_MR_MID_NOT_FOUND ? dwError : (DWORD)status;
}

static LPWSTR AllocText(DWORD cch)
{
    return static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), 0, ((SIZE_T)cch + 1) * sizeof(WCHAR)));
}

static void FreeText(ProcessText *pText)
{
    if (pText->lpszText != NULL)
        HeapFree(GetProcessHeap(), 0, pText->lpszText);
    ZeroMemory(pText, sizeof(*pText));
}

static void SetTextError(ProcessText *pText, ProcessFactOutcome outcome, DWORD dwError)
{
    FreeText(pText);
    pText->outcome = outcome;
    pText->dwError = dwError;
}

/* Keeps at most cchMax characters of a text of cchWhole, in a new block;
   a surrogate pair at the cut goes whole. */
static void KeepText(ProcessText *pText, LPCWSTR lpszFrom, DWORD cchWhole, DWORD cchMax)
{
    DWORD cchKept = cchWhole < cchMax ? cchWhole : cchMax;
    if (cchKept < cchWhole && cchKept > 0 && lpszFrom[cchKept - 1] >= 0xD800 && lpszFrom[cchKept - 1] <= 0xDBFF)
        cchKept--;
    LPWSTR lpszText = AllocText(cchKept);
    if (lpszText == NULL) {
        SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    CopyMemory(lpszText, lpszFrom, cchKept * sizeof(WCHAR));
    lpszText[cchKept] = L'\0';
    FreeText(pText);
    pText->outcome = PROCESS_FACT_KNOWN;
    pText->lpszText = lpszText;
    pText->cchText = cchKept;
    pText->cchWhole = cchWhole;
}

/* ---- The process list ---- */

/* The size the last list needed, so the next one is mostly taken in one
   call; any thread may read or write it. */
static volatile LONG cbListHint = FIRST_LIST_BYTES;

/* The process list in a block of the process heap, or null with *pdwError. */
static BYTE *FetchProcessList(DWORD *pcbList, DWORD *pdwError)
{
    HANDLE hHeap = GetProcessHeap();
    DWORD cbHint = (DWORD)InterlockedCompareExchange(&cbListHint, 0, 0);
    /* Room for processes that start before the next call. */
    DWORD cbList = cbHint > FIRST_LIST_BYTES && cbHint < MAX_LIST_BYTES ? cbHint + cbHint / 8 : FIRST_LIST_BYTES;
    for (;;) {
        BYTE *pList = static_cast<BYTE *>(HeapAlloc(hHeap, 0, cbList));
        if (pList == NULL) {
            *pdwError = ERROR_NOT_ENOUGH_MEMORY;
            return NULL;
        }
        ULONG cbNeeded = 0;
        LONG status = ProcFactSvc.NtQuerySystemInformation(PROCESS_LIST_CLASS, pList, cbList, &cbNeeded);
        if (NT_OK(status)) {
            *pcbList = cbNeeded != 0 && cbNeeded < cbList ? cbNeeded : cbList;
            InterlockedExchange(&cbListHint, (LONG)*pcbList);
            return pList;
        }
        HeapFree(hHeap, 0, pList);
        if (status != ST_INFO_LENGTH_MISMATCH || cbList > MAX_LIST_BYTES / 2 || cbNeeded > MAX_LIST_BYTES) {
            *pdwError = ErrorOfStatus(status);
            return NULL;
        }
        cbList = cbNeeded > cbList ? cbNeeded + cbNeeded / 8 : 2 * cbList;
    }
}

/* A create time as known: 0 while the platform does not know it yet. */
static LONGLONG KnownCreateTime(LONGLONG llCreateTime)
{
    return llCreateTime == CREATE_TIME_NOT_YET ? 0 : llCreateTime;
}

/* The listed record of the process (with this create time, unless either
   is unknown), or null. Offsets are checked against the block, never
   trusted. */
static const SYSTEM_PROCESS_INFORMATION *FindListed(const BYTE *pList, DWORD cbList, DWORD dwProcessId,
                                                    LONGLONG llCreateTime)
{
    DWORD at = 0;
    for (;;) {
        if (cbList < sizeof(SYSTEM_PROCESS_INFORMATION) || at > cbList - sizeof(SYSTEM_PROCESS_INFORMATION))
            return NULL;
        const SYSTEM_PROCESS_INFORMATION *p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION *>(pList + at);
        LONGLONG llListed = KnownCreateTime(p->CreateTime.QuadPart);
        if ((DWORD)reinterpret_cast<ULONG_PTR>(p->UniqueProcessId) == dwProcessId &&
            (llCreateTime == 0 || llListed == 0 || llListed == llCreateTime))
            return p;
        if (p->NextEntryOffset == 0 || p->NextEntryOffset > cbList - at)
            return NULL;
        at += p->NextEntryOffset;
    }
}

/* The parent as the list tells it: the id a child names counts only while a
   process of that id, created no later than the child, is listed. A process
   still starting up has started nobody yet: under that id there is a newer
   one. */
static void JudgeParent(const BYTE *pList, DWORD cbList, const SYSTEM_PROCESS_INFORMATION *pChild,
                        ProcessFacts *pFacts)
{
    DWORD dwParentId = (DWORD)reinterpret_cast<ULONG_PTR>(pChild->InheritedFromUniqueProcessId);
    pFacts->dwParentId = dwParentId;
    if (dwParentId == 0 || dwParentId == pFacts->dwProcessId) {
        pFacts->parent = PROCESS_FACT_NONE;
        return;
    }
    const SYSTEM_PROCESS_INFORMATION *pParent = FindListed(pList, cbList, dwParentId, 0);
    const LONGLONG llChild = KnownCreateTime(pChild->CreateTime.QuadPart);
    const LONGLONG llParent = pParent != NULL ? KnownCreateTime(pParent->CreateTime.QuadPart) : 0;
    if (pParent == NULL || llParent == 0 || (llChild != 0 && llParent > llChild)) {
        pFacts->parent = PROCESS_FACT_GONE;
        return;
    }
    pFacts->parent = PROCESS_FACT_KNOWN;
    pFacts->llParentCreateTime = llParent;
}

/* ---- Opened processes ---- */

/* Opens the process with the least rights that tell what is asked: the
   limited query right with memory reads, or without them (enough for the
   path, and for the command line on Windows 8.1), or, before Windows Vista,
   the full query right. *pfMemory says whether memory can be read. */
static HANDLE OpenForFacts(DWORD dwProcessId, BOOL fMemory, BOOL *pfMemory, DWORD *pdwError)
{
    static const DWORD adwWithMemory[] = {
        PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ,
        PROCESS_QUERY_LIMITED_INFORMATION,
        PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
    };
    static const DWORD adwQueryOnly[] = {
        PROCESS_QUERY_LIMITED_INFORMATION,
        PROCESS_QUERY_INFORMATION,
    };
    const DWORD *adwRights = fMemory ? adwWithMemory : adwQueryOnly;
    const size_t nRights = fMemory ? ARRAYSIZE(adwWithMemory) : ARRAYSIZE(adwQueryOnly);
    *pdwError = ERROR_SUCCESS;
    for (size_t i = 0; i < nRights; i++) {
        HANDLE hProcess = ProcFactSvc.OpenProcess(adwRights[i], FALSE, dwProcessId);
        if (hProcess != NULL) {
            *pfMemory = (adwRights[i] & PROCESS_VM_READ) != 0;
            return hProcess;
        }
        DWORD dwError = GetLastError();
        /* The first refusal says the most: a later one may only be a right
           that this platform does not know. */
        if (*pdwError == ERROR_SUCCESS)
            *pdwError = dwError;
        /* No process of this id any more. */
        if (dwError == ERROR_INVALID_PARAMETER)
            break;
    }
    *pfMemory = FALSE;
    return NULL;
}

/* Whether the opened process is the one the list showed: its create time
   is the same. A process whose time cannot be read, or is not known on
   either side yet, is given the benefit. */
static BOOL IsSameProcess(HANDLE hProcess, LONGLONG llCreateTime)
{
    FILETIME ftCreate, ftExit, ftKernel, ftUser;
    if (llCreateTime == 0 || !GetProcessTimes(hProcess, &ftCreate, &ftExit, &ftKernel, &ftUser))
        return TRUE;
    ULARGE_INTEGER created;
    created.LowPart = ftCreate.dwLowDateTime;
    created.HighPart = ftCreate.dwHighDateTime;
    LONGLONG llOpened = KnownCreateTime((LONGLONG)created.QuadPart);
    return llOpened == 0 || llOpened == llCreateTime;
}

/* The program's full path in the drive form, any length. */
static void QueryImagePath(HANDLE hProcess, ProcessText *pText)
{
    static const QueryFullProcessImageNameWProc pfnQuery =
        LookUpSystemEntry<QueryFullProcessImageNameWProc>("KERNEL32.DLL", "QueryFullProcessImageNameW");
    if (pfnQuery == NULL) {
        SetTextError(pText, PROCESS_FACT_NOT_AVAILABLE, ERROR_PROC_NOT_FOUND);
        return;
    }
    for (DWORD cchRoom = MAX_PATH;; cchRoom *= 2) {
        LPWSTR lpszPath = AllocText(cchRoom);
        if (lpszPath == NULL) {
            SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_NOT_ENOUGH_MEMORY);
            return;
        }
        DWORD cch = cchRoom;
        if (pfnQuery(hProcess, 0, lpszPath, &cch) && cch < cchRoom) {
            lpszPath[cch] = L'\0';
            FreeText(pText);
            pText->outcome = PROCESS_FACT_KNOWN;
            pText->lpszText = lpszPath;
            pText->cchText = pText->cchWhole = cch;
            return;
        }
        DWORD dwError = GetLastError();
        HeapFree(GetProcessHeap(), 0, lpszPath);
        if (dwError != ERROR_INSUFFICIENT_BUFFER || cchRoom >= MAX_PATH_CHARS) {
            SetTextError(pText, PROCESS_FACT_CANNOT_READ, dwError);
            return;
        }
    }
}

/* ---- The command line ---- */

/* Asks the process query of Windows 8.1 and later. FALSE when the platform
   does not have it: the caller then reads the PEB. */
static BOOL QueryCommandLineClass(HANDLE hProcess, DWORD cchMax, ProcessText *pText)
{
    HANDLE hHeap = GetProcessHeap();
    ULONG cbRoom = (ULONG)(sizeof(UNICODE_STRING) + ((SIZE_T)cchMax + 1) * sizeof(WCHAR));
    for (int attempt = 0; attempt < 4; attempt++) {
        BYTE *pRecord = static_cast<BYTE *>(HeapAlloc(hHeap, 0, cbRoom));
        if (pRecord == NULL) {
            SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_NOT_ENOUGH_MEMORY);
            return TRUE;
        }
        ULONG cbNeeded = 0;
        LONG status = ProcFactSvc.NtQueryInformationProcess(hProcess, PROCESS_COMMAND_LINE_CLASS, pRecord, cbRoom,
                                                            &cbNeeded);
        if (NT_OK(status) && status != ST_BUFFER_OVERFLOW) {
            const UNICODE_STRING *pLine = reinterpret_cast<const UNICODE_STRING *>(pRecord);
            const BYTE *pText0 = reinterpret_cast<const BYTE *>(pLine->Buffer);
            /* The text lies inside the record, after its header. */
            if (pLine->Length % sizeof(WCHAR) != 0 ||
                (pLine->Length != 0 && (pText0 < pRecord + sizeof(UNICODE_STRING) ||
                                        pText0 > pRecord + cbRoom ||
                                        (SIZE_T)(pRecord + cbRoom - pText0) < pLine->Length)))
                SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_INVALID_DATA);
            else
                KeepText(pText, pLine->Length != 0 ? pLine->Buffer : L"", pLine->Length / sizeof(WCHAR), cchMax);
            HeapFree(hHeap, 0, pRecord);
            return TRUE;
        }
        HeapFree(hHeap, 0, pRecord);
        if (status == ST_INVALID_INFO_CLASS || status == ST_NOT_IMPLEMENTED || status == ST_NOT_SUPPORTED)
            return FALSE;
        BOOL fTooSmall = status == ST_INFO_LENGTH_MISMATCH || status == ST_BUFFER_TOO_SMALL ||
                         status == ST_BUFFER_OVERFLOW;
        if (!fTooSmall || cbNeeded <= cbRoom || cbNeeded > MAX_COMMAND_LINE_QUERY) {
            SetTextError(pText, PROCESS_FACT_CANNOT_READ, ErrorOfStatus(status));
            return TRUE;
        }
        cbRoom = cbNeeded;
    }
    SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_INSUFFICIENT_BUFFER);
    return TRUE;
}

/* Reads exactly cb bytes of the other process; FALSE with *pdwError. */
static BOOL ReadExactly(HANDLE hProcess, ULONG_PTR address, LPVOID pTo, SIZE_T cb, DWORD *pdwError)
{
    SIZE_T cbRead = 0;
    if (!ProcFactSvc.ReadProcessMemory(hProcess, reinterpret_cast<LPCVOID>(address), pTo, cb, &cbRead)) {
        *pdwError = GetLastError();
        return FALSE;
    }
    if (cbRead != cb) {
        *pdwError = ERROR_PARTIAL_COPY;
        return FALSE;
    }
    return TRUE;
}

/* The command line's counted string in the process's own parameters. */
typedef struct RemoteText {
    USHORT    cbLength;
    ULONG_PTR address;
} RemoteText;

#ifdef _WIN64
static BOOL LocateCommandLine(HANDLE hProcess, ULONG_PTR peb, RemoteText *pLine, DWORD *pdwError)
{
    ULONG_PTR parameters = 0;
    if (!ReadExactly(hProcess, peb + PEB64_PARAMETERS, &parameters, sizeof(parameters), pdwError))
        return FALSE;
    ULONG flags = 0;
    struct { USHORT Length; USHORT MaximumLength; ULONG pad; ULONGLONG Buffer; } line;
    if (parameters == 0) {
        *pdwError = ERROR_INVALID_DATA;  /* not yet set up */
        return FALSE;
    }
    if (!ReadExactly(hProcess, parameters + PARAMETERS_FLAGS, &flags, sizeof(flags), pdwError) ||
        !ReadExactly(hProcess, parameters + PARAMETERS64_COMMAND_LINE, &line, sizeof(line), pdwError))
        return FALSE;
    pLine->cbLength = line.Length;
    pLine->address = (ULONG_PTR)line.Buffer + ((flags & PARAMETERS_NORMALIZED) ? 0 : parameters);
    return TRUE;
}
#else
static BOOL LocateCommandLine(HANDLE hProcess, ULONG_PTR peb, RemoteText *pLine, DWORD *pdwError)
{
    ULONG parameters = 0;
    if (!ReadExactly(hProcess, peb + PEB32_PARAMETERS, &parameters, sizeof(parameters), pdwError))
        return FALSE;
    ULONG flags = 0;
    struct { USHORT Length; USHORT MaximumLength; ULONG Buffer; } line;
    if (parameters == 0) {
        *pdwError = ERROR_INVALID_DATA;
        return FALSE;
    }
    if (!ReadExactly(hProcess, parameters + PARAMETERS_FLAGS, &flags, sizeof(flags), pdwError) ||
        !ReadExactly(hProcess, parameters + PARAMETERS32_COMMAND_LINE, &line, sizeof(line), pdwError))
        return FALSE;
    pLine->cbLength = line.Length;
    pLine->address = (ULONG_PTR)line.Buffer + ((flags & PARAMETERS_NORMALIZED) ? 0 : parameters);
    return TRUE;
}

/* Whether this 32-bit program runs on 64-bit Windows and the process is a
   64-bit one, whose PEB it cannot reach. */
static BOOL IsBeyondReach(HANDLE hProcess)
{
    static const IsWow64ProcessProc pfnIsWow64 = LookUpSystemEntry<IsWow64ProcessProc>("KERNEL32.DLL", "IsWow64Process");
    BOOL fSelfWow64 = FALSE, fTargetWow64 = FALSE;
    if (pfnIsWow64 == NULL || !pfnIsWow64(GetCurrentProcess(), &fSelfWow64) || !fSelfWow64)
        return FALSE;
    return pfnIsWow64(hProcess, &fTargetWow64) && !fTargetWow64;
}
#endif

static void ReadCommandLineFromPeb(HANDLE hProcess, DWORD cchMax, ProcessText *pText)
{
#ifndef _WIN64
    if (IsBeyondReach(hProcess)) {
        SetTextError(pText, PROCESS_FACT_NOT_AVAILABLE, ERROR_NOT_SUPPORTED);
        return;
    }
#endif
    PROCESS_BASIC_INFORMATION basic;
    ZeroMemory(&basic, sizeof(basic));
    ULONG cbGot = 0;
    LONG status = ProcFactSvc.NtQueryInformationProcess(hProcess, PROCESS_BASIC_CLASS, &basic, sizeof(basic), &cbGot);
    if (!NT_OK(status)) {
        SetTextError(pText, PROCESS_FACT_CANNOT_READ, ErrorOfStatus(status));
        return;
    }
    /* The system's own processes (System, Registry, ...) have no PEB and
       no command line. */
    if (basic.PebBaseAddress == NULL) {
        SetTextError(pText, PROCESS_FACT_NOT_AVAILABLE, ERROR_NOT_SUPPORTED);
        return;
    }
    RemoteText line;
    DWORD dwError = ERROR_SUCCESS;
    if (!LocateCommandLine(hProcess, reinterpret_cast<ULONG_PTR>(basic.PebBaseAddress), &line, &dwError)) {
        SetTextError(pText, PROCESS_FACT_CANNOT_READ, dwError);
        return;
    }
    /* Every started process has a command line (CreateProcess makes one of
       the program's name at least): an empty one is parameters not yet
       written. */
    if (line.cbLength == 0 || line.cbLength % sizeof(WCHAR) != 0 || line.address == 0) {
        SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_INVALID_DATA);
        return;
    }
    /* Only what is kept is read. */
    DWORD cchWhole = line.cbLength / sizeof(WCHAR);
    DWORD cchRead = cchWhole <= cchMax ? cchWhole : cchMax;
    LPWSTR lpszRead = AllocText(cchRead);
    if (lpszRead == NULL) {
        SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    if (cchRead != 0 && !ReadExactly(hProcess, line.address, lpszRead, cchRead * sizeof(WCHAR), &dwError)) {
        HeapFree(GetProcessHeap(), 0, lpszRead);
        SetTextError(pText, PROCESS_FACT_CANNOT_READ, dwError);
        return;
    }
    /* A command line holds no NUL. Wine lets a new process write its own
       parameters after their block is in place, so one caught in its first
       moments shows them unwritten (zeros); a process may also have blanked
       its own. Either way there is no command line to tell. */
    for (DWORD i = 0; i < cchRead; i++) {
        if (lpszRead[i] == L'\0') {
            HeapFree(GetProcessHeap(), 0, lpszRead);
            SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_INVALID_DATA);
            return;
        }
    }
    KeepText(pText, lpszRead, cchWhole, cchRead);
    HeapFree(GetProcessHeap(), 0, lpszRead);
}

static void ReadCommandLine(HANDLE hProcess, BOOL fMemory, DWORD cchMax, ProcessText *pText)
{
    if (QueryCommandLineClass(hProcess, cchMax, pText))
        return;
    if (!fMemory) {
        SetTextError(pText, PROCESS_FACT_CANNOT_READ, ERROR_ACCESS_DENIED);
        return;
    }
    ReadCommandLineFromPeb(hProcess, cchMax, pText);
}

/* ---- The whole ---- */

/* The facts that need the process itself: its path and its command line.
   FALSE when the opened process is a later one under the same id. */
static BOOL GatherFromProcess(ProcessFacts *pFacts, DWORD cchCommandLine)
{
    BOOL fMemory = FALSE;
    DWORD dwError = ERROR_SUCCESS;
    HANDLE hProcess = OpenForFacts(pFacts->dwProcessId, TRUE, &fMemory, &dwError);
    if (hProcess == NULL) {
        SetTextError(&pFacts->imagePath, PROCESS_FACT_CANNOT_READ, dwError);
        SetTextError(&pFacts->commandLine, PROCESS_FACT_CANNOT_READ, dwError);
        return dwError != ERROR_INVALID_PARAMETER;
    }
    BOOL fSame = IsSameProcess(hProcess, pFacts->llCreateTime);
    if (fSame) {
        QueryImagePath(hProcess, &pFacts->imagePath);
        ReadCommandLine(hProcess, fMemory, cchCommandLine, &pFacts->commandLine);
    }
    CloseHandle(hProcess);
    return fSame;
}

static void GatherParentPath(ProcessFacts *pFacts)
{
    BOOL fMemory = FALSE;
    DWORD dwError = ERROR_SUCCESS;
    HANDLE hParent = OpenForFacts(pFacts->dwParentId, FALSE, &fMemory, &dwError);
    if (hParent == NULL) {
        if (dwError == ERROR_INVALID_PARAMETER)
            pFacts->parent = PROCESS_FACT_GONE;
        else
            SetTextError(&pFacts->parentPath, PROCESS_FACT_CANNOT_READ, dwError);
        return;
    }
    /* Ended since the list was taken, and its id given to a newer process. */
    if (!IsSameProcess(hParent, pFacts->llParentCreateTime))
        pFacts->parent = PROCESS_FACT_GONE;
    else
        QueryImagePath(hParent, &pFacts->parentPath);
    CloseHandle(hParent);
}

BOOL GatherProcessFacts(DWORD dwProcessId, LONGLONG llCreateTime, DWORD cchCommandLine, ProcessFacts *pFacts)
{
    ZeroMemory(pFacts, sizeof(*pFacts));
    pFacts->dwProcessId = dwProcessId;
    if (cchCommandLine == 0)
        cchCommandLine = 1;
    DWORD cbList = 0;
    DWORD dwError = ERROR_SUCCESS;
    BYTE *pList = FetchProcessList(&cbList, &dwError);
    if (pList == NULL) {
        pFacts->process = PROCESS_FACT_NOT_AVAILABLE;
        pFacts->dwError = dwError;
        return FALSE;
    }
    const SYSTEM_PROCESS_INFORMATION *pListed = FindListed(pList, cbList, dwProcessId, llCreateTime);
    if (pListed != NULL) {
        pFacts->process = PROCESS_FACT_KNOWN;
        pFacts->llCreateTime = KnownCreateTime(pListed->CreateTime.QuadPart);
        JudgeParent(pList, cbList, pListed, pFacts);
    } else {
        pFacts->process = PROCESS_FACT_GONE;
    }
    HeapFree(GetProcessHeap(), 0, pList);
    if (pFacts->process != PROCESS_FACT_KNOWN)
        return FALSE;

    if (!GatherFromProcess(pFacts, cchCommandLine)) {
        FreeProcessFacts(pFacts);
        pFacts->dwProcessId = dwProcessId;
        pFacts->process = PROCESS_FACT_GONE;
        return FALSE;
    }
    if (pFacts->parent == PROCESS_FACT_KNOWN)
        GatherParentPath(pFacts);
    return TRUE;
}

void FreeProcessFacts(ProcessFacts *pFacts)
{
    FreeText(&pFacts->imagePath);
    FreeText(&pFacts->parentPath);
    FreeText(&pFacts->commandLine);
    ZeroMemory(pFacts, sizeof(*pFacts));
}
