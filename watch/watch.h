/* The process watch and the file watch; their alarm is watch/alarm.h. */
#ifndef VESK_WATCH_H
#define VESK_WATCH_H

#include <stddef.h>
#include <windows.h>
#include "base/globals.h"
#include "procenum/procenum.h"

/* The slots a walk fills at most (of SNAP_SLOTS): a process beyond them
   writes the incomplete-list record, which names SNAP_SLOTS. */
#define SNAP_MAX_FILLED 998

/* Set while a scan runs, so that a tick dispatched by an alarm's boxes skips it. */
extern BOOL fProcessScanBusy;
extern BOOL fFileScanBusy;

void ScanProcesses(HWND hwnd);
BOOL CALLBACK CheckProcessProc(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName, LPARAM lParam);
/* A window was created in the process (0 when unknown): a process that no
   walk has named is named, and a listed one alarms at once. */
void OnWindowCreated(HWND hwnd, DWORD dwProcessId);
/* The window-creation hook that calls OnWindowCreated; installed only where
   the system lists processes in one call. */
BOOL StartWindowWatch(HWND hwnd);
void StopWindowWatch(void);
void ScanFiles(HWND hwnd);
/* The worker thread of program facts has finished a computation
   (WM_IMAGEFACTS): a process waiting for its facts is matched at once. */
void OnImageFactsDone(HWND hwnd);

/* Frees the file-name copies of all slots of a snapshot and empties it. A slot
   whose copy could not be allocated holds a shared empty name that must not go
   to free(), so every release of slot names goes through here. */
void FreeSnapshotNames(ProcessSnapshot *pSnap);

/* Allocator of the slots' file-name copies (malloc and free). Tests replace
   the pair to count allocations and releases or to make allocations fail. */
typedef void *(*NameAllocProc)(size_t cb);
typedef void  (*NameFreeProc)(void *p);
extern NameAllocProc pfnAllocName;
extern NameFreeProc  pfnFreeName;

/* The file search the file watch uses; tests replace it to see every search.
   An entry reaches it as is, or in its \\?\ form from MAX_PATH characters on
   (base/longpath.h).
   The kernel module is asked at every scan for the switch of the file-system
   redirection (Wow64DisableWow64FsRedirection, Wow64RevertWow64FsRedirection),
   which only 64-bit Windows has. */
typedef struct FileSearchServices {
    HANDLE  (WINAPI *FindFirstFileW)(LPCWSTR lpszFileName, LPWIN32_FIND_DATAW lpFindData);
    BOOL    (WINAPI *FindClose)(HANDLE hFindFile);
    HMODULE (WINAPI *GetModuleHandleA)(LPCSTR lpszModuleName);
    FARPROC (WINAPI *GetProcAddress)(HMODULE hModule, LPCSTR lpszName);
} FileSearchServices;

extern FileSearchServices FileSvc;            /* the search in use */
extern const FileSearchServices RealFileSvc;  /* the platform's own */

#endif
