/* Walks every running process (and 16-bit task) through whichever process
   services the platform offers; the libraries are loaded at run time. */
#ifndef VESK_PROCENUM_H
#define VESK_PROCENUM_H

#include <windows.h>

/* Callback of the process walk: id, 16-bit task handle (widened), file name
   (valid during the call only), caller's value. Nonzero goes on. */
typedef BOOL (CALLBACK *ProcessEnumProc)(DWORD dwProcessId, DWORD dwTask,
                                         LPCSTR lpszFileName, LPARAM lParam);

extern HMODULE hProcessLib;
extern HMODULE hVdmDbgLib;

BOOL LoadProcessHelpers(void);
/* Also releases the id array that walks keep from one to the next. */
void FreeProcessHelpers(void);
BOOL EnumerateProcesses(ProcessEnumProc lpfnEnumProc, LPARAM lParam);

/* The platform entry points the walk uses. Tests replace the table to emulate
   Windows NT, Windows 9x, another platform, or a failure. */
typedef struct ProcessServices {
    BOOL    (WINAPI *GetVersionExA)(LPOSVERSIONINFOA lpVersionInfo);
    HMODULE (WINAPI *LoadLibraryA)(LPCSTR lpszPath);
    BOOL    (WINAPI *FreeLibrary)(HMODULE hModule);
    FARPROC (WINAPI *GetProcAddress)(HMODULE hModule, LPCSTR lpszName);
    HANDLE  (WINAPI *OpenProcess)(DWORD dwAccess, BOOL fInherit, DWORD dwProcessId);
    BOOL    (WINAPI *CloseHandle)(HANDLE hObject);
    HANDLE  (WINAPI *GetProcessHeap)(void);
    LPVOID  (WINAPI *HeapAlloc)(HANDLE hHeap, DWORD dwFlags, SIZE_T cbBytes);
    BOOL    (WINAPI *HeapFree)(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
    /* The helper libraries are loaded from here by full path, never through
       the search path, so a planted copy is not picked up. */
    UINT    (WINAPI *GetSystemDirectoryA)(LPSTR lpBuffer, UINT uSize);
    /* The kernel module is asked, at every walk, whether it names processes
       through the limited query right (Windows Vista and later). */
    HMODULE (WINAPI *GetModuleHandleA)(LPCSTR lpszModuleName);
} ProcessServices;

extern ProcessServices ProcSvc;             /* the services in use */
extern const ProcessServices RealProcSvc;   /* the platform's own */

#endif
