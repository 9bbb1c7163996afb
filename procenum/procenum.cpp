/* The process walk. Windows NT lists processes through the process status
   library and the 16-bit tasks of each virtual DOS machine through the VDM
   debugging library; Windows 9x offers the tool-help functions of its kernel;
   where ntdll offers NtQuerySystemInformation, one call lists them all. None
   of them is linked at build time: the libraries are loaded once, and every
   entry point is looked up again at each walk, which takes the first way the
   platform offers.

   A walk may be entered again from inside its own callback (a message box
   shown there runs a message loop whose timers start another walk). What a
   walk keeps from one to the next is taken out of its keeper while a walk
   holds it; any other walk state lives in the walk's frame. */
#include "procenum/procenum.h"

#include <strsafe.h>
#include "procenum/walkparts.h"

HMODULE hProcessLib = NULL;
HMODULE hVdmDbgLib = NULL;

const ProcessServices RealProcSvc = {
    GetVersionExA,
    LoadLibraryW,
    FreeLibrary,
    GetProcAddress,
    OpenProcess,
    CloseHandle,
    GetProcessHeap,
    HeapAlloc,
    HeapFree,
    GetSystemDirectoryW,
    GetModuleHandleA,
    QueryDosDeviceW,
    GetProcessTimes,
};

ProcessServices ProcSvc = RealProcSvc;

/* The platform id, or FALSE when the version cannot be queried. */
BOOL QueryPlatformId(DWORD *pdwPlatformId)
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
static HMODULE LoadSystemLibrary(LPCWSTR lpszName)
{
    WCHAR szPath[MAX_PATH];
    UINT cch = ProcSvc.GetSystemDirectoryW(szPath, ARRAYSIZE(szPath));
    if (cch == 0 || cch >= ARRAYSIZE(szPath))
        return NULL;
    if (FAILED(StringCchCatW(szPath, ARRAYSIZE(szPath), L"\\")) ||
        FAILED(StringCchCatW(szPath, ARRAYSIZE(szPath), lpszName)))
        return NULL;
    return ProcSvc.LoadLibraryW(szPath);
}

BOOL LoadProcessHelpers(void)
{
    DWORD dwPlatformId;
    if (!QueryPlatformId(&dwPlatformId))
        return FALSE;

    switch (dwPlatformId) {
    case VER_PLATFORM_WIN32_NT:
        hProcessLib = LoadSystemLibrary(L"PSAPI.DLL");
        if (hProcessLib == NULL)
            return FALSE;
        /* On failure the process status library stays recorded; shutdown
           releases it. */
        hVdmDbgLib = LoadSystemLibrary(L"VDMDBG.DLL");
        return hVdmDbgLib != NULL;
    case VER_PLATFORM_WIN32_WINDOWS:
        hProcessLib = LoadSystemLibrary(L"Kernel32.DLL");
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
    FreeIdList();
    FreeProcessList();
}

/* The entry points of a Windows NT walk; FALSE when one of the four that
   every such walk needs is missing. */
BOOL LookUpNtEntries(NtEntryPoints *pEntries)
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
    pEntries->pfnQueryFullProcessImageNameW = LookUpLoadedEntry<QueryFullProcessImageNameWProc>(
        ProcSvc.GetModuleHandleA, ProcSvc.GetProcAddress, "KERNEL32.DLL", "QueryFullProcessImageNameW");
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

    return WalkIdList(&entries, lpfnEnumProc, lParam);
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
        return WalkToolHelp(lpfnEnumProc, lParam);
    default:
        return FALSE;
    }
}

/* A caller of the plain walk, and its value. */
typedef struct PlainWalk {
    ProcessEnumProc lpfnEnumProc;
    LPARAM          lParam;
} PlainWalk;

static BOOL CALLBACK ReportPlain(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName,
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

