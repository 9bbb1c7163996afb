/* Walks every running process (and 16-bit task) through whichever process
   services the platform offers; the libraries are loaded at run time. */
#ifndef VESK_PROCENUM_H
#define VESK_PROCENUM_H

#include <windows.h>

/* Callback of the process walk: id, 16-bit task handle (widened), file name
   (valid during the call only), caller's value. Nonzero goes on. Names are
   UTF-16: the platform's own where it gives them so, and converted from the
   code page where an older platform's calls are 8-bit (the NT 4.0 module
   way, the 16-bit tasks, Windows 9x's tool-help). Program files are at most
   MAX_PATH - 1 characters: the platform starts none from a longer path. */
typedef BOOL (CALLBACK *ProcessEnumProc)(DWORD dwProcessId, DWORD dwTask,
                                         LPCWSTR lpszFileName, LPARAM lParam);

extern HMODULE hProcessLib;
extern HMODULE hVdmDbgLib;

/* The walk as the process watch takes it: besides the file name, the system's
   own base name of the process (UTF-16, valid during the call only), or null
   where the platform gives none (a 16-bit task, Windows 9x, a system without
   the one-call process list). */
typedef BOOL (CALLBACK *ProcessEnumNameProc)(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName,
                                             LPCWSTR lpszBaseName, LPARAM lParam);

BOOL LoadProcessHelpers(void);
/* Also releases what walks keep from one to the next: the id array, the
   process list buffer and the cache of program paths. */
void FreeProcessHelpers(void);
BOOL EnumerateProcesses(ProcessEnumProc lpfnEnumProc, LPARAM lParam);
BOOL EnumerateProcessesWithNames(ProcessEnumNameProc lpfnEnumProc, LPARAM lParam);

/* Whether the system lists every process in one call (ntdll's
   NtQuerySystemInformation); only then are program paths cached. */
BOOL HasOneCallProcessList(void);
/* Whether the cache of program paths holds the process id, under any create
   time, with a name: the last walk saw it with its path or its base name, or
   it was named since. A process the walk met in its first moments, before
   either could be had, is not known yet. Makes no platform call. */
BOOL IsProcessKnown(DWORD dwProcessId);
/* Names a process outside a walk, through the cache: where the kernel has
   the limited query (Windows Vista and later) by one open of the process,
   without a process list; otherwise from a fresh process list, or by the
   ways that need none once it has left the list. lpszFileName (MAX_PATH)
   gets what a walk would report; lpszBaseName (MAX_PATH) the system's base
   name, the file part of the path where no list was read, or an empty text
   when only the path of a process gone from the list could be found. FALSE
   when no name at all was found. */
BOOL NameProcess(DWORD dwProcessId, LPWSTR lpszFileName, LPWSTR lpszBaseName);
/* Entries of the cache of program paths. */
DWORD CachedProcessPaths(void);

/* The platform entry points the walk uses. Tests replace the table to emulate
   Windows NT, Windows 9x, another platform, or a failure. The one-call
   process list (NtQuerySystemInformation) is looked up in the loaded ntdll
   through GetModuleHandleA and GetProcAddress at every walk. */
typedef struct ProcessServices {
    BOOL    (WINAPI *GetVersionExA)(LPOSVERSIONINFOA lpVersionInfo);
    HMODULE (WINAPI *LoadLibraryW)(LPCWSTR lpszPath);
    BOOL    (WINAPI *FreeLibrary)(HMODULE hModule);
    FARPROC (WINAPI *GetProcAddress)(HMODULE hModule, LPCSTR lpszName);
    HANDLE  (WINAPI *OpenProcess)(DWORD dwAccess, BOOL fInherit, DWORD dwProcessId);
    BOOL    (WINAPI *CloseHandle)(HANDLE hObject);
    HANDLE  (WINAPI *GetProcessHeap)(void);
    LPVOID  (WINAPI *HeapAlloc)(HANDLE hHeap, DWORD dwFlags, SIZE_T cbBytes);
    BOOL    (WINAPI *HeapFree)(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
    /* The helper libraries are loaded from here by full path, never through
       the search path, so a planted copy is not picked up. */
    UINT    (WINAPI *GetSystemDirectoryW)(LPWSTR lpBuffer, UINT uSize);
    /* The kernel module is asked, at every walk, whether it names processes
       through the limited query right (Windows Vista and later). */
    HMODULE (WINAPI *GetModuleHandleA)(LPCSTR lpszModuleName);
    /* Turns the device part of an NT path into its drive. */
    DWORD   (WINAPI *QueryDosDeviceW)(LPCWSTR lpDeviceName, LPWSTR lpTargetPath, DWORD ucchMax);
    /* The create time of one process, which keys its cached path, when it is
       named outside a walk. */
    BOOL    (WINAPI *GetProcessTimes)(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                                      LPFILETIME lpKernelTime, LPFILETIME lpUserTime);
} ProcessServices;

extern ProcessServices ProcSvc;             /* the services in use */
extern const ProcessServices RealProcSvc;   /* the platform's own */

#endif
