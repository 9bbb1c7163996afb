/* The facts of each running process's program (its SHA-256, its signer),
   as the hash and publisher entries need them. A process is looked up by
   its id and path: its file's version (size, last write time) is read once,
   when the watch first sees it, and its facts are asked of the worker
   thread (procenum/imagework.h), never computed here. Until they are there
   the process matches no such entry; the tick after they come, it does. */
#ifndef VESK_IMAGEWATCH_H
#define VESK_IMAGEWATCH_H

#include <windows.h>
#include "procenum/imagework.h"
#include "settings/settings.h"

/* Whether a process's path names its file wherever VESK runs: a drive and a
   backslash, or a network path. A bare name (a 16-bit task's, an older
   system's) would be looked for in the current folder, so it has no facts. */
BOOL IsFullImagePath(LPCWSTR lpszPath);

/* A new walk: a process not seen in the walk before is taken as new, so an
   id that a later process took over is looked at afresh. */
void BeginImageWatchRound(void);
/* The facts of the program of this process, when the worker has them with
   at least fWanted; null meanwhile, or when its file cannot be read. */
const ImageFacts *ImageFactsOfProcess(DWORD dwProcessId, LPCWSTR lpszPath, DWORD fWanted);
/* Which path entries of the list (bit i for entry i) match the process's
   path: decided once per process and reading of the list (dwForms, from
   RefreshEntryForms), so that a steady tick pays a look-up, not a
   comparison with every path entry. Null when it cannot be kept: the
   caller then compares itself. */
const DWORD *PathMatchesOfProcess(DWORD dwProcessId, LPCWSTR lpszPath, size_t cchPath,
                                  const WatchListView *pList, DWORD dwForms);
#define PATH_MATCH_WORDS ((MAX_PROCESSI + 31) / 32)
/* The same for the hash and publisher entries, once the process's facts
   are there (fWanted, from FactsWantedByProcessList); null meanwhile, when
   its file cannot be read, or when it cannot be kept: then
   ImageFactsOfProcess and FactsEntryMatches tell. */
const DWORD *FactMatchesOfProcess(DWORD dwProcessId, LPCWSTR lpszPath, const WatchListView *pList, DWORD dwForms,
                                  DWORD fWanted);

/* Whether a process seen is still waiting for its facts. */
BOOL IsImageWatchWaiting(void);
/* Frees the table (tests). */
void ForgetImageWatch(void);

/* The notice the worker posts to the main window when facts are done. */
#define WM_IMAGEFACTS (WM_USER + 2)

/* Start-up: the worker thread, noticing hwnd. Shutdown: the worker stopped
   (a bounded wait), its libraries freed, and the table and the entries'
   forms with them. */
BOOL StartImageWatch(HWND hwnd);
void StopImageWatch(void);

#endif
