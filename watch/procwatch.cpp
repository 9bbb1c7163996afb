/* The process watch.

   Where the walk gives the system's own base name of a process, that name is
   what the entries are compared with, else the file part of its path; the
   path is what is recorded and shown. Names compare as the file system
   compares them (ordinal, without case), so a look-alike that differs in
   one letter (L and the Polish L with stroke) is another program.

   A window appearing in a process that no walk has named yet (the last one
   did not see it, or met it in its first moments, before it had a name)
   names that process at once; when it is listed, the watch runs right away
   instead of at the next tick, so a program that lives for less than a tick
   is caught. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/ascii.h"
#include "base/exitguard.h"
#include "base/globals.h"
#include "base/ordinal.h"
#include "log/eventlog.h"
#include "log/log.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "watch/alarm.h"
#include "watch/entryform.h"
#include "watch/imagewatch.h"
#include "watch/procname.h"
#include "watch/watch.h"

BOOL fProcessScanBusy;

static BOOL CALLBACK CheckNamedProcessProc(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName,
                                           LPCWSTR lpszBaseName, LPARAM lParam);

static void *DefaultAllocName(size_t cb)
{
    return malloc(cb);
}

static void DefaultFreeName(void *p)
{
    free(p);
}

NameAllocProc pfnAllocName = DefaultAllocName;
NameFreeProc pfnFreeName = DefaultFreeName;

/* What a slot holds when its copy could not be allocated: the slot must still
   hold a text, and this one is never freed. */
static WCHAR szNoName[1] = L"";

static void FreeSlotName(LPWSTR lpszName)
{
    if (lpszName != NULL && lpszName != szNoName)
        pfnFreeName(lpszName);
}

void FreeSnapshotNames(ProcessSnapshot *pSnap)
{
    if (pSnap == NULL)
        return;
    for (int i = 0; i < SNAP_SLOTS; i++) {
        FreeSlotName(pSnap->lpszFileName[i]);
        pSnap->lpszFileName[i] = NULL;
    }
    pSnap->nProcesses = 0;
}

/* Records a process in slot n. The slot still holds the process seen at this
   walk position two scans ago; on an unchanged system it is the same one, and
   keeping its copy means a tick allocates nothing. */
static void RecordProcess(ProcessSnapshot *pSnap, LONG n, DWORD dwProcessId, LPCWSTR lpszFileName)
{
    LPWSTR lpszCopy = pSnap->lpszFileName[n];
    if (lpszCopy != NULL && pSnap->dwProcessId[n] == dwProcessId && wcscmp(lpszCopy, lpszFileName) == 0)
        return;

    FreeSlotName(lpszCopy);
    size_t cb = (wcslen(lpszFileName) + 1) * sizeof(WCHAR);
    lpszCopy = (LPWSTR)pfnAllocName(cb);
    if (lpszCopy != NULL)
        memcpy(lpszCopy, lpszFileName, cb);
    else
        lpszCopy = szNoName;
    pSnap->lpszFileName[n] = lpszCopy;
    pSnap->dwProcessId[n] = dwProcessId;
}

/* Entry i of the process list is watched and equals the compared name
   (cchCompared characters). Most entries are told apart before the
   comparison, without a call: by the first character where both are ASCII
   (where either is not, the comparison decides: a letter beyond ASCII may
   have an ASCII upper case), then by the length, since names that compare
   equal have equal lengths. An entry too long to watch is longer than any
   name. */
static BOOL EntryMatches(const WatchListView *pList, UINT i, LPCWSTR lpszCompared, size_t cchCompared)
{
    LPCWSTR lpszEntry = pList->lpszEntries[i];
    if (lpszEntry == NULL || lpszEntry[0] == L'\0' || cchCompared == 0 || !IsListWatched(pList->list))
        return FALSE;
    if (lpszEntry[0] < 0x80 && lpszCompared[0] < 0x80 && FoldAscii(lpszEntry[0]) != FoldAscii(lpszCompared[0]))
        return FALSE;
    size_t cchEntry;
    if (FAILED(StringCchLengthW(lpszEntry, cchCompared + 1, &cchEntry)) || cchEntry != cchCompared)
        return FALSE;
    return !IsEntrySilenced(pList->list, i) &&
           EqualNoCaseOrdinal(lpszEntry, (int)cchEntry, lpszCompared, (int)cchCompared);
}

/* A process of the walk as the entries of other forms than the name see it:
   its path, measured at the first path entry, and the facts of its program,
   looked up at the first hash or publisher entry. */
typedef struct SeenProcess {
    DWORD             dwProcessId;
    LPCWSTR           lpszPath;
    size_t            cchPath;      /* SEEN_NOT_MEASURED until measured */
    const DWORD      *pPathMatches; /* which path entries match, where kept */
    BOOL              fFactsAsked;
    const DWORD      *pFactMatches; /* which hash and publisher entries match, once its facts are there */
} SeenProcess;

/* The reading of the list this walk matches with (RefreshEntryForms), and
   the list changes it was taken at. */
static DWORD dwFormsOfWalk;
static DWORD dwListChangesOfWalk;
static const BYTE *pFormsOfWalk;
/* Every entry is a name (or matches nothing): the walk compares as it
   always did, without looking at the forms. */
static BOOL fOnlyNamesInWalk;

static void RefreshFormsOfWalk(const WatchListView *pList)
{
    dwListChangesOfWalk = ListChangeCount();
    dwFormsOfWalk = RefreshEntryForms(pList, &pFormsOfWalk);
    fOnlyNamesInWalk = TRUE;
    for (UINT i = 0; i < MAX_PROCESSI && fOnlyNamesInWalk; i++)
        fOnlyNamesInWalk = pFormsOfWalk[i] == ENTRY_FORM_NAME || pFormsOfWalk[i] == ENTRY_FORM_NOTHING;
}

#define SEEN_NOT_MEASURED ((size_t)-1)

/* Entry i matches the process, whatever its form. A name entry costs what
   it always did; the others pay only where the list holds them. */
static BOOL ProcessEntryMatches(const WatchListView *pList, UINT i, LPCWSTR lpszCompared, size_t cchCompared,
                                SeenProcess *pSeen)
{
    switch (i < MAX_PROCESSI ? (int)pFormsOfWalk[i] : (int)ENTRY_FORM_NOTHING) {
    case ENTRY_FORM_NAME:
        return EntryMatches(pList, i, lpszCompared, cchCompared);
    case ENTRY_FORM_PATH:
        if (pSeen->cchPath == SEEN_NOT_MEASURED) {
            pSeen->cchPath = wcslen(pSeen->lpszPath);
            pSeen->pPathMatches =
                PathMatchesOfProcess(pSeen->dwProcessId, pSeen->lpszPath, pSeen->cchPath, pList, dwFormsOfWalk);
        }
        if (pSeen->pPathMatches != NULL ? !(pSeen->pPathMatches[i / 32] & (1u << (i % 32)))
                                        : !PathEntryMatches(i, pSeen->lpszPath, pSeen->cchPath))
            return FALSE;
        return IsListWatched(pList->list) && !IsEntrySilenced(pList->list, i);
    case ENTRY_FORM_HASH:
    case ENTRY_FORM_PUBLISHER:
        if (!pSeen->fFactsAsked) {
            pSeen->fFactsAsked = TRUE;
            pSeen->pFactMatches = FactMatchesOfProcess(pSeen->dwProcessId, pSeen->lpszPath, pList, dwFormsOfWalk,
                                                       FactsWantedByProcessList(pList));
        }
        return pSeen->pFactMatches != NULL && (pSeen->pFactMatches[i / 32] & (1u << (i % 32))) &&
               IsListWatched(pList->list) && !IsEntrySilenced(pList->list, i);
    default:
        return FALSE;
    }
}

/* A question mark, which no file name holds, stands for a character that an
   8-bit way of naming (Windows NT 4.0's, Windows 9x's) could not give: such
   a name matches nothing, so an entry of question marks never matches the
   names of other scripts. */
static BOOL HasLostCharacters(LPCWSTR lpszCompared)
{
    return wcschr(lpszCompared, L'?') != NULL;
}

/* ---- Processes named from a window event, waiting for the watch ----------- */

/* A listed process that a window event named. fWalked: a walk started after
   it was held, so a walk that did not see it means it has ended. szPath: its
   path as named then. pBefore: when its alarm could not follow at once (a
   scan was open), a copy of the last whole walk before the event, which its
   report shows as the previous list should it end before its own walk. */
typedef struct HeldProcess {
    DWORD dwProcessId;
    BOOL  fWalked;
    BOOL  fSeen;
    WCHAR szCompared[COMPARED_NAME_CCH];
    WCHAR szPath[MAX_PATH];
    ProcessSnapshot *pBefore;
} HeldProcess;

/* More at once than this can only come from a burst of new programs; a held
   one dropped for want of room is still seen by the next tick if it lives. */
#define MAX_HELD_PROCESSES 16

static HeldProcess heldProcesses[MAX_HELD_PROCESSES];
static int nHeldProcesses;
/* Set while the held alarms are raised, whose own walks must not start the
   same again from their end. */
static BOOL fRaisingHeld;
/* Set while a walk fills the current snapshot; otherwise it holds a whole walk. */
static BOOL fWalking;

static void MarkHeldSeen(DWORD dwProcessId)
{
    for (int i = 0; i < nHeldProcesses; i++) {
        if (heldProcesses[i].dwProcessId == dwProcessId && heldProcesses[i].fWalked)
            heldProcesses[i].fSeen = TRUE;
    }
}

/* A copy of a snapshot's filled slots, or null when it cannot be made. */
static ProcessSnapshot *CopySnapshot(const ProcessSnapshot *pSnap)
{
    ProcessSnapshot *pCopy = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    if (pCopy == NULL)
        return NULL;
    StringCchCopyW(pCopy->szTime, ARRAYSIZE(pCopy->szTime), pSnap->szTime);
    for (LONG i = 0; i < pSnap->nProcesses && i < SNAP_MAX_FILLED; i++) {
        RecordProcess(pCopy, i, pSnap->dwProcessId[i], pSnap->lpszFileName[i] != NULL ? pSnap->lpszFileName[i] : L"");
        pCopy->nProcesses = i + 1;
    }
    return pCopy;
}

static void FreeSnapshotCopy(ProcessSnapshot *pCopy)
{
    if (pCopy == NULL)
        return;
    FreeSnapshotNames(pCopy);
    free(pCopy);
}

static void HoldProcess(DWORD dwProcessId, LPCWSTR lpszCompared, LPCWSTR lpszPath)
{
    for (int i = 0; i < nHeldProcesses; i++) {
        if (heldProcesses[i].dwProcessId == dwProcessId)
            return;
    }
    if (nHeldProcesses == MAX_HELD_PROCESSES)
        return;
    HeldProcess *pHeld = &heldProcesses[nHeldProcesses++];
    pHeld->dwProcessId = dwProcessId;
    pHeld->fWalked = FALSE;
    pHeld->fSeen = FALSE;
    StringCchCopyW(pHeld->szCompared, ARRAYSIZE(pHeld->szCompared), lpszCompared);
    StringCchCopyW(pHeld->szPath, ARRAYSIZE(pHeld->szPath), lpszPath);
    /* Walks come after the open scan before this alarm does: the last whole
       one is kept as it stands now. Without an open scan the alarm's own walk
       follows at once, and the walk before it is that one. */
    pHeld->pBefore = NULL;
    if (fProcessScanBusy && pSnapCurrent != NULL && pSnapPrevious != NULL)
        pHeld->pBefore = CopySnapshot(fWalking ? pSnapPrevious : pSnapCurrent);
}

/* The alarms of a held process that ended before its walk: raised with the
   report as of the window event, whose previous list is the last whole walk
   before it and whose current list, the walk just made, ends with the
   process and its path as named then (so that its path is reported too). */
static void RaiseEndedHeldAlarms(HWND hwnd, HeldProcess *pEnded)
{
    WatchListView processes = ViewOfList(PROCESS_LIST);
    size_t cchCompared = wcslen(pEnded->szCompared);
    ProcessSnapshot *pSnapWalked = pSnapPrevious;
    BOOL fRecorded = FALSE;
    for (UINT i = 0; i < *processes.pnEntries; i++) {
        if (!EntryMatches(&processes, i, pEnded->szCompared, cchCompared))
            continue;
        if (!fRecorded && pSnapCurrent->nProcesses < SNAP_MAX_FILLED) {
            RecordProcess(pSnapCurrent, pSnapCurrent->nProcesses, pEnded->dwProcessId, pEnded->szPath);
            pSnapCurrent->nProcesses++;
        }
        fRecorded = TRUE;
        if (pEnded->pBefore != NULL)
            pSnapPrevious = pEnded->pBefore;
        RaiseAlarm(hwnd, &processes, (int)i, pEnded->dwProcessId);
        pSnapPrevious = pSnapWalked;
    }
    FreeSnapshotCopy(pEnded->pBefore);
    pEnded->pBefore = NULL;
}

static void DropHeldProcesses(void)
{
    for (int i = 0; i < nHeldProcesses; i++)
        FreeSnapshotCopy(heldProcesses[i].pBefore);
    nHeldProcesses = 0;
}

/* The alarms of the held processes, each after a walk of its own: a walk that
   sees the process raises its alarm as a tick would; one that does not see it
   means it has ended, and its alarm is raised here with its id, the report
   showing that walk. The busy flag stays set throughout, so that a window
   event meanwhile only holds its process for the next round. */
static void RaiseHeldAlarms(HWND hwnd)
{
    if (fRaisingHeld)
        return;
    fRaisingHeld = TRUE;
    EnterExitGuard();
    while (nHeldProcesses > 0 && Settings.fProcessiOn && !fProcessScanBusy) {
        for (int i = 0; i < nHeldProcesses; i++) {
            heldProcesses[i].fWalked = TRUE;
            heldProcesses[i].fSeen = FALSE;
        }
        ScanProcesses(hwnd);

        fProcessScanBusy = TRUE;
        /* Taken out first: the boxes below may hold further processes. */
        HeldProcess ended[MAX_HELD_PROCESSES];
        int nEnded = 0, nKept = 0;
        for (int i = 0; i < nHeldProcesses; i++) {
            if (heldProcesses[i].fWalked && !heldProcesses[i].fSeen) {
                ended[nEnded++] = heldProcesses[i];
            } else if (!heldProcesses[i].fWalked) {
                heldProcesses[nKept++] = heldProcesses[i];
            } else {
                /* Seen: its walk raised its alarm. */
                FreeSnapshotCopy(heldProcesses[i].pBefore);
            }
        }
        nHeldProcesses = nKept;
        for (int k = 0; k < nEnded; k++)
            RaiseEndedHeldAlarms(hwnd, &ended[k]);
        fProcessScanBusy = FALSE;
    }
    if (!Settings.fProcessiOn)
        DropHeldProcesses();
    fRaisingHeld = FALSE;
    LeaveExitGuard();
}

/* A new window in a process. A process the cache knows by a name returns at
   once: the last walk named it, or an earlier window of it was already looked
   at. Any other is named through the cache and, when its name is listed, held
   for the watch, which runs at once unless a process alarm is open: then
   after it. A process that a walk met before it had a name is not known: it
   was compared with nothing, and its window is what names it. */
void OnWindowCreated(HWND hwnd, DWORD dwProcessId)
{
    if (!Settings.fProcessiOn || dwProcessId == 0 || IsProcessKnown(dwProcessId))
        return;
    WCHAR szFileName[MAX_PATH];
    WCHAR szBaseName[MAX_PATH];
    if (!NameProcess(dwProcessId, szFileName, szBaseName))
        return;

    /* The base name, or only the path of a process that has already ended. */
    WCHAR szCompared[COMPARED_NAME_CCH];
    size_t cchCompared = ComparedProcessName(szBaseName[0] != L'\0' ? szBaseName : szFileName, szCompared,
                                             ARRAYSIZE(szCompared));
    if (cchCompared == 0 || HasLostCharacters(szCompared))
        return;
    WatchListView processes = ViewOfList(PROCESS_LIST);
    BOOL fListed = FALSE;
    for (UINT i = 0; i < *processes.pnEntries && !fListed; i++)
        fListed = EntryMatches(&processes, i, szCompared, cchCompared);
    if (!fListed)
        return;

    HoldProcess(dwProcessId, szCompared, szFileName[0] != L'\0' ? szFileName : szBaseName);
    if (!fProcessScanBusy)
        RaiseHeldAlarms(hwnd);
}

/* A walk reads the list anew where its texts changed, and takes a process
   it did not see in the walk before as new. */
static void BeginWatchRounds(void)
{
    BeginEntryFormRound();
    BeginImageWatchRound();
    WatchListView processes = ViewOfList(PROCESS_LIST);
    RefreshFormsOfWalk(&processes);
}

/* The worker has computed facts: a process that waited for them is matched
   now rather than at the next tick. */
void OnImageFactsDone(HWND hwnd)
{
    if (!IsImageWatchWaiting() || fProcessScanBusy)
        return;
    EnterExitGuard();
    ScanProcesses(hwnd);
    LeaveExitGuard();
}

/* The process watch of one tick. The busy flag keeps a tick that arrives while
   an alarm's boxes are open from swapping the snapshots under the walk. */
void ScanProcesses(HWND hwnd)
{
    if (!Settings.fProcessiOn || fProcessScanBusy)
        return;

    ProcessSnapshot *pSwap = pSnapCurrent;
    pSnapCurrent = pSnapPrevious;
    pSnapPrevious = pSwap;

    fProcessScanBusy = TRUE;
    EnterExitGuard();
    pSnapCurrent->nProcesses = 0;
    FormatTimestamp(pSnapCurrent->szTime, ARRAYSIZE(pSnapCurrent->szTime));
    BeginWatchRounds();
    fWalking = TRUE;
    EnumerateProcessesWithNames(CheckNamedProcessProc, (LPARAM)hwnd);
    fWalking = FALSE;
    fProcessScanBusy = FALSE;
    LeaveExitGuard();
    /* Processes that window events held while this walk's alarm was open. */
    if (nHeldProcesses > 0 && !fRaisingHeld)
        RaiseHeldAlarms(hwnd);
}

/* One process of the walk: record it, then match it against the list. The
   list's count is read anew after every entry, since an alarm's boxes let the
   Options dialog change the list meanwhile. */
static BOOL CheckProcess(DWORD dwProcessId, LPCWSTR lpszFileName, LPCWSTR lpszBaseName, HWND hwnd)
{
    ProcessSnapshot *pSnap = pSnapCurrent;
    LONG n = pSnap->nProcesses;

    if (n >= SNAP_MAX_FILLED) {
        WCHAR szRecord[256];
        WCHAR szTime[TIMESTAMP_CCH];
        FormatTimestamp(szTime, ARRAYSIZE(szTime));
        StringCchPrintfW(szRecord, ARRAYSIZE(szRecord), LOG_INCOMPLETE_FORMAT, szTime, SNAP_SLOTS);
        AppendLog(szRecord);
        ReportIncompleteListEvent(szTime);
        return FALSE;
    }

    if (lpszFileName == NULL)
        lpszFileName = L"";
    RecordProcess(pSnap, n, dwProcessId, lpszFileName);
    pSnap->nProcesses = n + 1;
    if (nHeldProcesses > 0)
        MarkHeldSeen(dwProcessId);

    /* The system's own base name as it is; a walk without one (the older
       ways, or one met while it starts) gives the file part of its path. An
       empty name matches nothing, since empty entries never match. */
    WCHAR szCompared[COMPARED_NAME_CCH];
    LPCWSTR lpszCompared = szCompared;
    size_t cchCompared;
    if (lpszBaseName != NULL && lpszBaseName[0] != L'\0' && SUCCEEDED(StringCchLengthW(lpszBaseName, COMPARED_NAME_CCH, &cchCompared)))
        lpszCompared = lpszBaseName;
    else if ((cchCompared = ComparedProcessName(lpszFileName, szCompared, ARRAYSIZE(szCompared))) != 0 &&
             HasLostCharacters(szCompared))
        cchCompared = 0;

    WatchListView processes = ViewOfList(PROCESS_LIST);
    /* A list replaced outside a walk's own boxes (a caller of its own). */
    if (pFormsOfWalk == NULL || ListChangeCount() != dwListChangesOfWalk)
        RefreshFormsOfWalk(&processes);
    SeenProcess seen = { dwProcessId, lpszFileName, SEEN_NOT_MEASURED, NULL, FALSE, NULL };
    BOOL fOnlyNames = fOnlyNamesInWalk;
    for (UINT i = 0; i < *processes.pnEntries; i++) {
        if (fOnlyNames ? EntryMatches(&processes, i, lpszCompared, cchCompared)
                       : ProcessEntryMatches(&processes, i, lpszCompared, cchCompared, &seen)) {
            RaiseAlarm(hwnd, &processes, (int)i, dwProcessId);
            /* Options may have changed the list meanwhile. */
            BeginEntryFormRound();
            RefreshFormsOfWalk(&processes);
            fOnlyNames = fOnlyNamesInWalk;
            if (seen.pPathMatches != NULL)
                seen.pPathMatches = PathMatchesOfProcess(dwProcessId, lpszFileName, seen.cchPath, &processes,
                                                         dwFormsOfWalk);
            seen.fFactsAsked = FALSE;
        }
    }
    /* Switched off while a question was open: the walk ends here. */
    return IsListWatched(PROCESS_LIST);
}

BOOL CALLBACK CheckProcessProc(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName, LPARAM lParam)
{
    (void)dwTask;
    return CheckProcess(dwProcessId, lpszFileName, NULL, (HWND)lParam);
}

/* The 16-bit task handle is not used: a task is recorded and matched like a
   process, under the id of the machine that hosts it. */
static BOOL CALLBACK CheckNamedProcessProc(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName,
                                           LPCWSTR lpszBaseName, LPARAM lParam)
{
    (void)dwTask;
    return CheckProcess(dwProcessId, lpszFileName, lpszBaseName, (HWND)lParam);
}
