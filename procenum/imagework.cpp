/* The worker thread of image facts.

   All shared state lives in one block (ImageWork) under one critical
   section, which is never held across a file read or a platform check: the
   requester only ever waits for a few comparisons. The block is counted:
   the starter holds one reference, the thread another, and whoever lets go
   last frees it. So a shutdown that gives up waiting can drop its reference
   and forget the block, and a thread still inside WinVerifyTrust finds its
   state intact when it comes back, sees the stop, posts nothing and frees
   everything itself. While it may run, the facts libraries are marked in
   use and stay loaded; if the process ends first, the system ends the
   thread with it.

   The cache is an array of entries in no order, grown by doubling up to
   IMAGE_WORK_ENTRIES. Entries being computed are never moved out or freed,
   so the thread finds its entry again after the computation by the address
   of its path, which does not change. */
#include "procenum/imagework.h"

#include <process.h>
#include <strsafe.h>

#define FIRST_ENTRIES 16

enum EntryState {
    ENTRY_WAITING,   /* queued for the thread */
    ENTRY_WORKING,   /* the thread is computing it */
    ENTRY_DONE,      /* facts holds what was computed */
    ENTRY_CHANGED    /* the file was another version when read */
};

typedef struct WorkEntry {
    LPWSTR     lpszPath;    /* a block of its own, stable while the entry lives */
    ImageKey   key;
    EntryState state;
    DWORD      fWanted;     /* every fact asked for so far */
    DWORD      dwQueued;    /* serial of the queueing: the thread takes the oldest */
    DWORD      dwUsed;      /* serial of the latest request: the oldest gives way */
    ImageFacts facts;
} WorkEntry;

typedef struct ImageWork {
    volatile LONG    lRefs;
    volatile LONG    lStop;
    CRITICAL_SECTION cs;
    HANDLE           hWake;     /* auto-reset: set for each new piece of work and for the stop */
    HANDLE           hThread;
    HWND             hwndNotify;
    UINT             uMsgNotify;
    WorkEntry       *pEntries;
    DWORD            nEntries;
    DWORD            nRoom;
    DWORD            dwSerial;
    ImageWorkCounts  counts;
} ImageWork;

/* The running worker as its starter sees it; null once stopped. */
static ImageWork *pWork = NULL;
static volatile LONG lThreadsAlive = 0;

static void FreeWork(ImageWork *pW)
{
    HANDLE hHeap = GetProcessHeap();
    for (DWORD i = 0; i < pW->nEntries; i++)
        HeapFree(hHeap, 0, pW->pEntries[i].lpszPath);
    if (pW->pEntries != NULL)
        HeapFree(hHeap, 0, pW->pEntries);
    if (pW->hWake != NULL)
        CloseHandle(pW->hWake);
    DeleteCriticalSection(&pW->cs);
    HeapFree(hHeap, 0, pW);
}

static void ReleaseWork(ImageWork *pW)
{
    if (InterlockedDecrement(&pW->lRefs) == 0)
        FreeWork(pW);
}

static DWORD NextSerial(ImageWork *pW)
{
    return ++pW->dwSerial;
}

/* Serials run on for ever; compared this way they survive the wrap. */
static BOOL IsEarlier(DWORD dwA, DWORD dwB)
{
    return (LONG)(dwA - dwB) < 0;
}

static WorkEntry *FindEntry(ImageWork *pW, LPCWSTR lpszPath, const ImageKey *pKey)
{
    for (DWORD i = 0; i < pW->nEntries; i++) {
        WorkEntry *pEntry = &pW->pEntries[i];
        if (SameImageKey(&pEntry->key, pKey) && SameImagePath(pEntry->lpszPath, lpszPath))
            return pEntry;
    }
    return NULL;
}

static WorkEntry *FindEntryByPathBlock(ImageWork *pW, LPCWSTR lpszPathBlock)
{
    for (DWORD i = 0; i < pW->nEntries; i++) {
        if (pW->pEntries[i].lpszPath == lpszPathBlock)
            return &pW->pEntries[i];
    }
    return NULL;
}

static WorkEntry *OldestWaiting(ImageWork *pW)
{
    WorkEntry *pOldest = NULL;
    for (DWORD i = 0; i < pW->nEntries; i++) {
        WorkEntry *pEntry = &pW->pEntries[i];
        if (pEntry->state == ENTRY_WAITING && (pOldest == NULL || IsEarlier(pEntry->dwQueued, pOldest->dwQueued)))
            pOldest = pEntry;
    }
    return pOldest;
}

/* Drops the least recently asked finished entry; FALSE when every entry is
   still waiting or being computed. */
static BOOL EvictOne(ImageWork *pW)
{
    DWORD iVictim = pW->nEntries;
    for (DWORD i = 0; i < pW->nEntries; i++) {
        const WorkEntry *pEntry = &pW->pEntries[i];
        if (pEntry->state != ENTRY_DONE && pEntry->state != ENTRY_CHANGED)
            continue;
        if (iVictim == pW->nEntries || IsEarlier(pEntry->dwUsed, pW->pEntries[iVictim].dwUsed))
            iVictim = i;
    }
    if (iVictim == pW->nEntries)
        return FALSE;
    HeapFree(GetProcessHeap(), 0, pW->pEntries[iVictim].lpszPath);
    pW->pEntries[iVictim] = pW->pEntries[pW->nEntries - 1];
    pW->nEntries--;
    pW->counts.nEvicted++;
    return TRUE;
}

/* Room for one more entry: the array grows, or a finished entry goes. */
static ImageWorkState MakeRoom(ImageWork *pW)
{
    if (pW->nEntries < pW->nRoom)
        return IMAGE_WORK_READY;
    if (pW->nRoom < IMAGE_WORK_ENTRIES) {
        DWORD nRoom = pW->nRoom != 0 ? 2 * pW->nRoom : FIRST_ENTRIES;
        if (nRoom > IMAGE_WORK_ENTRIES)
            nRoom = IMAGE_WORK_ENTRIES;
        HANDLE hHeap = GetProcessHeap();
        WorkEntry *pRoom = static_cast<WorkEntry *>(
            pW->pEntries != NULL ? HeapReAlloc(hHeap, 0, pW->pEntries, nRoom * sizeof(WorkEntry))
                                 : HeapAlloc(hHeap, 0, nRoom * sizeof(WorkEntry)));
        if (pRoom != NULL) {
            pW->pEntries = pRoom;
            pW->nRoom = nRoom;
            return IMAGE_WORK_READY;
        }
    }
    return EvictOne(pW) ? IMAGE_WORK_READY : IMAGE_WORK_FULL;
}

static LPWSTR CopyPath(LPCWSTR lpszPath)
{
    size_t cch;
    if (FAILED(StringCchLengthW(lpszPath, STRSAFE_MAX_CCH, &cch)))
        return NULL;
    LPWSTR lpszCopy = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), 0, (cch + 1) * sizeof(WCHAR)));
    if (lpszCopy != NULL)
        CopyMemory(lpszCopy, lpszPath, (cch + 1) * sizeof(WCHAR));
    return lpszCopy;
}

static ImageWorkState AddEntry(ImageWork *pW, LPCWSTR lpszPath, const ImageKey *pKey, DWORD fWanted)
{
    ImageWorkState room = MakeRoom(pW);
    if (room != IMAGE_WORK_READY)
        return room;
    LPWSTR lpszCopy = CopyPath(lpszPath);
    if (lpszCopy == NULL)
        return IMAGE_WORK_REFUSED;
    WorkEntry *pEntry = &pW->pEntries[pW->nEntries++];
    ZeroMemory(pEntry, sizeof(*pEntry));
    pEntry->lpszPath = lpszCopy;
    pEntry->key = *pKey;
    pEntry->state = ENTRY_WAITING;
    pEntry->fWanted = fWanted;
    pEntry->dwQueued = pEntry->dwUsed = NextSerial(pW);
    SetEvent(pW->hWake);
    return IMAGE_WORK_PENDING;
}

/* An entry asked again: its facts when it has them all, else it waits for
   the missing ones. */
static ImageWorkState AnswerEntry(ImageWork *pW, WorkEntry *pEntry, DWORD fWanted, ImageFacts *pFacts)
{
    pEntry->dwUsed = NextSerial(pW);
    switch (pEntry->state) {
    case ENTRY_CHANGED:
        return IMAGE_WORK_CHANGED;
    case ENTRY_DONE:
        if ((pEntry->facts.fHave & fWanted) == fWanted) {
            *pFacts = pEntry->facts;
            pW->counts.nReady++;
            return IMAGE_WORK_READY;
        }
        pEntry->fWanted |= fWanted;
        pEntry->state = ENTRY_WAITING;
        pEntry->dwQueued = pEntry->dwUsed;
        SetEvent(pW->hWake);
        return IMAGE_WORK_PENDING;
    default:
        /* The thread looks at what is wanted again when it finishes. */
        pEntry->fWanted |= fWanted;
        return IMAGE_WORK_PENDING;
    }
}

ImageWorkState RequestImageFacts(LPCWSTR lpszPath, const ImageKey *pKey, DWORD fWanted, ImageFacts *pFacts)
{
    ImageWork *pW = pWork;
    fWanted &= IMAGE_FACT_HASH | IMAGE_FACT_SIGNER;
    if (pW == NULL || lpszPath == NULL || lpszPath[0] == L'\0' || pKey == NULL || fWanted == 0)
        return IMAGE_WORK_REFUSED;
    EnterCriticalSection(&pW->cs);
    pW->counts.nRequests++;
    WorkEntry *pEntry = FindEntry(pW, lpszPath, pKey);
    ImageWorkState state =
        pEntry != NULL ? AnswerEntry(pW, pEntry, fWanted, pFacts) : AddEntry(pW, lpszPath, pKey, fWanted);
    LeaveCriticalSection(&pW->cs);
    return state;
}

/* ---- The thread ---- */

/* Computes the facts of one version of a file, outside the lock. The file
   is opened once; its key is checked before the reads and after them, so
   facts are never kept for a version other than the one asked about. */
static void ComputeFacts(ImageWork *pW, LPCWSTR lpszPath, const ImageKey *pKey, DWORD fWanted,
                         ImageFacts *pFacts, BOOL *pfChanged)
{
    *pfChanged = FALSE;
    DWORD dwError;
    HANDLE hFile = OpenImageFile(lpszPath, &dwError);
    if (hFile == INVALID_HANDLE_VALUE) {
        if (fWanted & IMAGE_FACT_HASH) {
            pFacts->hash.outcome = IMAGE_HASH_CANNOT_READ;
            pFacts->hash.dwError = dwError;
        }
        if (fWanted & IMAGE_FACT_SIGNER) {
            pFacts->signer.outcome = IMAGE_SIGNER_NOT_CHECKED;
            pFacts->signer.dwError = dwError;
        }
        pFacts->fHave |= fWanted;
        return;
    }
    ImageKey key;
    if (!ReadImageKeyOfHandle(hFile, &key, &dwError) || !SameImageKey(&key, pKey)) {
        *pfChanged = TRUE;
        CloseHandle(hFile);
        return;
    }
    if (fWanted & IMAGE_FACT_HASH) {
        HashImageHandle(hFile, &pW->lStop, &pFacts->hash);
        pFacts->fHave |= IMAGE_FACT_HASH;
    }
    if ((fWanted & IMAGE_FACT_SIGNER) && pW->lStop == 0) {
        CheckImageSignerHandle(hFile, lpszPath, &pFacts->signer);
        pFacts->fHave |= IMAGE_FACT_SIGNER;
    }
    if (!ReadImageKeyOfHandle(hFile, &key, &dwError) || !SameImageKey(&key, pKey))
        *pfChanged = TRUE;
    CloseHandle(hFile);
}

/* Takes the oldest waiting entry, or waits for one; FALSE on the stop. */
static BOOL TakeWork(ImageWork *pW, LPCWSTR *plpszPath, ImageKey *pKey, DWORD *pfWanted, ImageFacts *pFacts)
{
    for (;;) {
        EnterCriticalSection(&pW->cs);
        if (pW->lStop != 0) {
            LeaveCriticalSection(&pW->cs);
            return FALSE;
        }
        WorkEntry *pEntry = OldestWaiting(pW);
        if (pEntry != NULL) {
            pEntry->state = ENTRY_WORKING;
            *plpszPath = pEntry->lpszPath;
            *pKey = pEntry->key;
            *pFacts = pEntry->facts;
            *pfWanted = pEntry->fWanted & ~pEntry->facts.fHave;
            LeaveCriticalSection(&pW->cs);
            return TRUE;
        }
        LeaveCriticalSection(&pW->cs);
        WaitForSingleObject(pW->hWake, INFINITE);
    }
}

/* Files the result and tells the requester, unless the stop came first:
   then nothing is kept and nothing is posted. */
static void FileResult(ImageWork *pW, LPCWSTR lpszPath, DWORD fComputed, const ImageFacts *pFacts, BOOL fChanged)
{
    EnterCriticalSection(&pW->cs);
    WorkEntry *pEntry = FindEntryByPathBlock(pW, lpszPath);
    if (pW->lStop == 0 && pEntry != NULL) {
        pW->counts.nComputations++;
        if (fComputed & IMAGE_FACT_HASH)
            pW->counts.nHashes++;
        if (fComputed & IMAGE_FACT_SIGNER)
            pW->counts.nSignerChecks++;
        pEntry->facts = *pFacts;
        if (fChanged) {
            pEntry->state = ENTRY_CHANGED;
        } else if (pEntry->fWanted & ~pEntry->facts.fHave) {
            /* More was asked for meanwhile. */
            pEntry->state = ENTRY_WAITING;
            pEntry->dwQueued = NextSerial(pW);
        } else {
            pEntry->state = ENTRY_DONE;
        }
        if (pW->hwndNotify != NULL && PostMessageW(pW->hwndNotify, pW->uMsgNotify, 0, 0))
            pW->counts.nNotices++;
    }
    LeaveCriticalSection(&pW->cs);
}

static unsigned __stdcall ImageWorkerMain(void *pvWork)
{
    ImageWork *pW = static_cast<ImageWork *>(pvWork);
    /* Below the window thread, so that hashing never competes with a
       question for the processor. */
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    LPCWSTR lpszPath;
    ImageKey key;
    DWORD fWanted;
    ImageFacts facts;
    while (TakeWork(pW, &lpszPath, &key, &fWanted, &facts)) {
        BOOL fChanged = FALSE;
        DWORD fBefore = facts.fHave;
        ComputeFacts(pW, lpszPath, &key, fWanted, &facts, &fChanged);
        FileResult(pW, lpszPath, facts.fHave & ~fBefore, &facts, fChanged);
    }
    ReleaseWork(pW);
    LeaveImageFactsUse();
    InterlockedDecrement(&lThreadsAlive);
    return 0;
}

BOOL StartImageWorker(HWND hwndNotify, UINT uMsgNotify)
{
    if (pWork != NULL)
        return TRUE;
    HANDLE hHeap = GetProcessHeap();
    ImageWork *pW = static_cast<ImageWork *>(HeapAlloc(hHeap, HEAP_ZERO_MEMORY, sizeof(ImageWork)));
    if (pW == NULL)
        return FALSE;
    InitializeCriticalSection(&pW->cs);
    pW->hWake = CreateEventW(NULL, FALSE, FALSE, NULL);
    pW->hwndNotify = hwndNotify;
    pW->uMsgNotify = uMsgNotify;
    pW->lRefs = 2;
    if (pW->hWake == NULL) {
        FreeWork(pW);
        return FALSE;
    }
    /* Marked before the thread exists, so the libraries cannot be freed
       under it at any moment of its life. */
    EnterImageFactsUse();
    InterlockedIncrement(&lThreadsAlive);
    /* Through the C runtime, whose per-thread state the hashing may use. */
    uintptr_t hThread = _beginthreadex(NULL, 0, ImageWorkerMain, pW, 0, NULL);
    if (hThread == 0) {
        InterlockedDecrement(&lThreadsAlive);
        LeaveImageFactsUse();
        FreeWork(pW);
        return FALSE;
    }
    pW->hThread = reinterpret_cast<HANDLE>(hThread);
    pWork = pW;
    return TRUE;
}

BOOL StopImageWorker(DWORD msWait)
{
    ImageWork *pW = pWork;
    if (pW == NULL)
        return TRUE;
    pWork = NULL;
    EnterCriticalSection(&pW->cs);
    InterlockedExchange(&pW->lStop, 1);
    LeaveCriticalSection(&pW->cs);
    SetEvent(pW->hWake);
    BOOL fEnded = WaitForSingleObject(pW->hThread, msWait) == WAIT_OBJECT_0;
    CloseHandle(pW->hThread);
    ReleaseWork(pW);
    return fEnded;
}

BOOL GetImageWorkCounts(ImageWorkCounts *pCounts)
{
    ZeroMemory(pCounts, sizeof(*pCounts));
    ImageWork *pW = pWork;
    if (pW == NULL)
        return FALSE;
    EnterCriticalSection(&pW->cs);
    *pCounts = pW->counts;
    pCounts->nEntries = pW->nEntries;
    LeaveCriticalSection(&pW->cs);
    return TRUE;
}

LONG ImageWorkThreadsAlive(void)
{
    return InterlockedCompareExchange(&lThreadsAlive, 0, 0);
}
