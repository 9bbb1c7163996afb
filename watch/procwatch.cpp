/* The process watch.

   Where the walk gives the system's own base name of a process (UTF-16), that
   name is what the entries are compared with: the 8-bit path of the platform's
   A functions turns every character beyond the code page into a question mark,
   so different names could look alike and an entry of question marks would
   match them all. The path stays what is recorded and shown.

   A window appearing in a process that the last walk did not see names that
   process at once; when it is listed, the watch runs right away instead of at
   the next tick, so a program that lives for less than a tick is caught. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include "base/ascii.h"
#include "base/exitguard.h"
#include "base/globals.h"
#include "log/eventlog.h"
#include "log/log.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "watch/alarm.h"
#include "watch/procname.h"
#include "watch/watch.h"

BOOL fProcessScanBusy;

static BOOL CALLBACK CheckNamedProcessProc(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName,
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
static char szNoName[1] = "";

static void FreeSlotName(LPSTR lpszName)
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
static void RecordProcess(ProcessSnapshot *pSnap, LONG n, DWORD dwProcessId, LPCSTR lpszFileName)
{
    LPSTR lpszCopy = pSnap->lpszFileName[n];
    if (lpszCopy != NULL && pSnap->dwProcessId[n] == dwProcessId && strcmp(lpszCopy, lpszFileName) == 0)
        return;

    FreeSlotName(lpszCopy);
    size_t cb = strlen(lpszFileName) + 1;
    lpszCopy = (LPSTR)pfnAllocName(cb);
    if (lpszCopy != NULL)
        memcpy(lpszCopy, lpszFileName, cb);
    else
        lpszCopy = szNoName;
    pSnap->lpszFileName[n] = lpszCopy;
    pSnap->dwProcessId[n] = dwProcessId;
}

/* Entry i of the process list is watched and equals the compared name. */
static BOOL EntryMatches(const WatchListView *pList, UINT i, LPCSTR lpszCompared)
{
    LPCSTR lpszEntry = pList->lpszEntries[i];
    return lpszEntry != NULL && lpszEntry[0] != '\0' &&
           FoldAscii(lpszEntry[0]) == FoldAscii(lpszCompared[0]) &&
           !IsEntrySilenced(pList->list, i) && EqualNoCaseAscii(lpszEntry, lpszCompared);
}

/* ---- Processes named from a window event, waiting for the watch ----------- */

/* A listed process that a window event named. fWalked: a walk started after
   it was held, so a walk that did not see it means it has ended. */
typedef struct HeldProcess {
    DWORD dwProcessId;
    BOOL  fWalked;
    BOOL  fSeen;
    char  szCompared[COMPARED_NAME_CCH];
} HeldProcess;

/* More at once than this can only come from a burst of new programs; a held
   one dropped for want of room is still seen by the next tick if it lives. */
#define MAX_HELD_PROCESSES 16

static HeldProcess heldProcesses[MAX_HELD_PROCESSES];
static int nHeldProcesses;
/* Set while the held alarms are raised, whose own walks must not start the
   same again from their end. */
static BOOL fRaisingHeld;

static void MarkHeldSeen(DWORD dwProcessId)
{
    for (int i = 0; i < nHeldProcesses; i++) {
        if (heldProcesses[i].dwProcessId == dwProcessId && heldProcesses[i].fWalked)
            heldProcesses[i].fSeen = TRUE;
    }
}

static void HoldProcess(DWORD dwProcessId, LPCSTR lpszCompared)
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
    StringCchCopyA(pHeld->szCompared, ARRAYSIZE(pHeld->szCompared), lpszCompared);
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
            if (heldProcesses[i].fWalked && !heldProcesses[i].fSeen)
                ended[nEnded++] = heldProcesses[i];
            else if (!heldProcesses[i].fWalked)
                heldProcesses[nKept++] = heldProcesses[i];
        }
        nHeldProcesses = nKept;
        WatchListView processes = ViewOfList(PROCESS_LIST);
        for (int k = 0; k < nEnded; k++) {
            for (UINT i = 0; i < *processes.pnEntries; i++) {
                if (EntryMatches(&processes, i, ended[k].szCompared))
                    RaiseAlarm(hwnd, &processes, (int)i, ended[k].dwProcessId);
            }
        }
        fProcessScanBusy = FALSE;
    }
    if (!Settings.fProcessiOn)
        nHeldProcesses = 0;
    fRaisingHeld = FALSE;
    LeaveExitGuard();
}

/* A new window in a process. A process the cache knows returns at once: the
   last walk saw it, or an earlier window of it was already looked at. Any
   other is named through the cache and, when its name is listed, held for the
   watch, which runs at once unless a process alarm is open: then after it. */
void OnWindowCreated(HWND hwnd, DWORD dwProcessId)
{
    if (!Settings.fProcessiOn || dwProcessId == 0 || IsProcessKnown(dwProcessId))
        return;
    char szFileName[MAX_PATH];
    WCHAR szBaseName[MAX_PATH];
    if (!NameProcess(dwProcessId, szFileName, szBaseName))
        return;

    char szCompared[COMPARED_NAME_CCH];
    if (szBaseName[0] != L'\0') {
        ComparedBaseName(szBaseName, szCompared, ARRAYSIZE(szCompared));
    } else {
        /* Only the 8-bit path of a process that has already ended: a question
           mark, which no file name holds, stands for a character beyond the
           code page, and such a name matches nothing. */
        ComparedProcessName(szFileName, szCompared, ARRAYSIZE(szCompared));
        if (strchr(szCompared, '?') != NULL)
            szCompared[0] = '\0';
    }
    if (szCompared[0] == '\0')
        return;
    WatchListView processes = ViewOfList(PROCESS_LIST);
    BOOL fListed = FALSE;
    for (UINT i = 0; i < *processes.pnEntries && !fListed; i++)
        fListed = EntryMatches(&processes, i, szCompared);
    if (!fListed)
        return;

    HoldProcess(dwProcessId, szCompared);
    if (!fProcessScanBusy)
        RaiseHeldAlarms(hwnd);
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
    EnumerateProcessesWithNames(CheckNamedProcessProc, (LPARAM)hwnd);
    fProcessScanBusy = FALSE;
    LeaveExitGuard();
    /* Processes that window events held while this walk's alarm was open. */
    if (nHeldProcesses > 0 && !fRaisingHeld)
        RaiseHeldAlarms(hwnd);
}

/* One process of the walk: record it, then match it against the list. The
   list's count is read anew after every entry, since an alarm's boxes let the
   Options dialog change the list meanwhile. */
static BOOL CheckProcess(DWORD dwProcessId, LPCSTR lpszFileName, LPCWSTR lpszBaseName, HWND hwnd)
{
    ProcessSnapshot *pSnap = pSnapCurrent;
    LONG n = pSnap->nProcesses;

    if (n >= SNAP_MAX_FILLED) {
        char szRecord[256];
        char szTime[TIMESTAMP_CCH];
        FormatTimestamp(szTime, ARRAYSIZE(szTime));
        StringCchPrintfA(szRecord, ARRAYSIZE(szRecord), LOG_INCOMPLETE_FORMAT, szTime, SNAP_SLOTS);
        AppendLog(szRecord);
        ReportIncompleteListEvent(szTime);
        return FALSE;
    }

    if (lpszFileName == NULL)
        lpszFileName = "";
    RecordProcess(pSnap, n, dwProcessId, lpszFileName);
    pSnap->nProcesses = n + 1;
    if (nHeldProcesses > 0)
        MarkHeldSeen(dwProcessId);

    char szCompared[COMPARED_NAME_CCH];
    if (lpszBaseName != NULL && lpszBaseName[0] != L'\0')
        ComparedBaseName(lpszBaseName, szCompared, ARRAYSIZE(szCompared));
    else
        ComparedProcessName(lpszFileName, szCompared, ARRAYSIZE(szCompared));

    /* The first byte already tells most entries apart: an equal name starts
       with the same byte, or with the same ASCII letter in the other case. An
       empty compared name matches nothing, since empty entries never match. */
    WatchListView processes = ViewOfList(PROCESS_LIST);
    for (UINT i = 0; i < *processes.pnEntries; i++) {
        if (EntryMatches(&processes, i, szCompared))
            RaiseAlarm(hwnd, &processes, (int)i, dwProcessId);
    }
    return TRUE;
}

BOOL CALLBACK CheckProcessProc(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName, LPARAM lParam)
{
    (void)dwTask;
    return CheckProcess(dwProcessId, lpszFileName, NULL, (HWND)lParam);
}

/* The 16-bit task handle is not used: a task is recorded and matched like a
   process, under the id of the machine that hosts it. */
static BOOL CALLBACK CheckNamedProcessProc(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName,
                                    LPCWSTR lpszBaseName, LPARAM lParam)
{
    (void)dwTask;
    return CheckProcess(dwProcessId, lpszFileName, lpszBaseName, (HWND)lParam);
}
