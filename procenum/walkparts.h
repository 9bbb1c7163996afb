/* What the rooms of the process walk share. Private to its folder: the rest
   of the program walks through procenum/procenum.h.

   procenum.cpp   the public walk: loading the helpers, choosing the way
   proclist.cpp   the one-call process list and the cache of program paths
   olderways.cpp  the id list, the naming of one process (limited query,
                  NT 4.0 module way), the 16-bit tasks, Windows 9x tool-help */
#ifndef VESK_WALKPARTS_H
#define VESK_WALKPARTS_H

#include <windows.h>
#include "base/entrypoint.h"
#include "procenum/ntapi.h"
#include "procenum/procenum.h"

/* Entry points of the process status library. */
typedef BOOL  (WINAPI *EnumProcessesProc)(DWORD *lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
typedef BOOL  (WINAPI *EnumProcessModulesProc)(HANDLE hProcess, HMODULE *lphModule, DWORD cb,
                                               LPDWORD lpcbNeeded);
typedef DWORD (WINAPI *GetModuleFileNameExAProc)(HANDLE hProcess, HMODULE hModule,
                                                 LPSTR lpFilename, DWORD nSize);

/* Entry point of the kernel of Windows Vista and later. */
typedef BOOL (WINAPI *QueryFullProcessImageNameWProc)(HANDLE hProcess, DWORD dwFlags,
                                                      LPWSTR lpExeName, PDWORD lpdwSize);

/* Entry point of the VDM debugging library and the task callback it calls. */
typedef BOOL (WINAPI *TaskEnumProcEx)(DWORD dwThreadId, WORD hMod16, WORD hTask16,
                                      PSZ pszModName, PSZ pszFileName, LPARAM lpUserDefined);
typedef INT  (WINAPI *VDMEnumTaskWOWExProc)(DWORD dwProcessId, TaskEnumProcEx fp, LPARAM lParam);

/* The entry points of one Windows NT walk. pfnQueryFullProcessImageNameW is
   null before Windows Vista, pfnNtQuerySystemInformation where ntdll lacks it. */
typedef struct NtEntryPoints {
    EnumProcessesProc              pfnEnumProcesses;
    EnumProcessModulesProc         pfnEnumProcessModules;
    GetModuleFileNameExAProc       pfnGetModuleFileNameExA;
    VDMEnumTaskWOWExProc           pfnVDMEnumTaskWOWEx;
    QueryFullProcessImageNameWProc pfnQueryFullProcessImageNameW;
    NtQuerySystemInformationProc   pfnNtQuerySystemInformation;
} NtEntryPoints;

/* An entry point of a loaded helper library under its real prototype. */
template <typename T>
inline T LookUpEntry(HMODULE hModule, LPCSTR lpszName)
{
    return EntryPointAs<T>(ProcSvc.GetProcAddress(hModule, lpszName));
}

/* procenum.cpp */
/* The platform id, or FALSE when the version cannot be queried. */
BOOL QueryPlatformId(DWORD *pdwPlatformId);
/* The entry points of a Windows NT walk; FALSE when one of the four that
   every such walk needs is missing. */
BOOL LookUpNtEntries(NtEntryPoints *pEntries);

/* proclist.cpp */
enum ListResult { LIST_OK, LIST_NO_MEMORY, LIST_CALL_FAILED };
/* One walk over the one-call list. LIST_CALL_FAILED leaves the walk to the
   id list. */
ListResult WalkProcessList(const NtEntryPoints *pEntries, ProcessEnumNameProc lpfnEnumProc, LPARAM lParam);
/* Releases the kept list buffer and the cache of program paths. */
void FreeProcessList(void);

/* olderways.cpp */
/* Fills lpszName (MAX_PATH characters) with the program file of a process,
   or leaves it empty. */
void GetProcessFileName(DWORD dwProcessId, const NtEntryPoints *pEntries, LPWSTR lpszName);
/* Walks the 16-bit tasks of a process that is a virtual DOS machine; FALSE
   when the caller's callback ended the walk. */
BOOL ReportVdmTasks(DWORD dwProcessId, LPCWSTR lpszName, const NtEntryPoints *pEntries,
                    ProcessEnumNameProc lpfnEnumProc, LPARAM lParam);
/* The walk over the id list of the process status library. */
BOOL WalkIdList(const NtEntryPoints *pEntries, ProcessEnumNameProc lpfnEnumProc, LPARAM lParam);
/* The walk of Windows 9x, through the tool-help functions. */
BOOL WalkToolHelp(ProcessEnumNameProc lpfnEnumProc, LPARAM lParam);
/* Releases the kept id array. */
void FreeIdList(void);

#endif
