/* The facts of running processes' programs, by process id.

   A tick must not pay for facts: once a process's facts are here, looking
   them up is a probe of a small table by id and a comparison of its path.
   A process's program cannot change under it (the system keeps a running
   image from being written), so its facts stand for as long as it runs. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <strsafe.h>
#include "procenum/imagefacts.h"
#include "procenum/imagework.h"
#include "watch/entryform.h"
#include "watch/imagewatch.h"

typedef enum ImageState {
    IMAGE_NEW,         /* its file's version is still to be read */
    IMAGE_WAITING,     /* asked of the worker */
    IMAGE_READY,       /* facts holds what was asked */
    IMAGE_UNREADABLE   /* its file cannot be found or read, or no worker runs */
} ImageState;

typedef struct ProcessImage {
    DWORD      dwProcessId;
    DWORD      dwSeenRound;
    LPWSTR     lpszPath;
    ImageState state;
    ImageKey   key;
    ImageFacts facts;
    DWORD      dwPathForms;     /* the reading of the list the matches below are of; 0: none */
    DWORD      adwPathMatches[PATH_MATCH_WORDS];
    DWORD      dwFactForms;     /* the same for the matches of the facts, once READY */
    DWORD      adwFactMatches[PATH_MATCH_WORDS];
} ProcessImage;

/* Twice the processes a walk records, so probes stay short. */
#define IMAGE_TABLE_SLOTS 2048
#define IMAGE_TABLE_PROBES 32

static ProcessImage *table[IMAGE_TABLE_SLOTS];
static DWORD dwRound = 1;
static BOOL fWaitingInRound;

void BeginImageWatchRound(void)
{
    dwRound++;
    if (dwRound == 0)
        dwRound = 1;
    fWaitingInRound = FALSE;
}

BOOL IsImageWatchWaiting(void)
{
    return fWaitingInRound;
}

static BOOL TakeProcess(ProcessImage *pImage, DWORD dwProcessId, LPCWSTR lpszPath)
{
    size_t cch = wcslen(lpszPath) + 1;
    LPWSTR lpszCopy = (LPWSTR)malloc(cch * sizeof(WCHAR));
    if (lpszCopy == NULL)
        return FALSE;
    StringCchCopyW(lpszCopy, cch, lpszPath);
    free(pImage->lpszPath);
    ZeroMemory(pImage, sizeof(*pImage));
    pImage->dwProcessId = dwProcessId;
    pImage->lpszPath = lpszCopy;
    pImage->state = IMAGE_NEW;
    return TRUE;
}

/* The record of the process: its own when the walk before saw it with this
   path, else a fresh one in its slot, an empty slot or the slot seen least
   recently among its probes. */
static ProcessImage *RecordOf(DWORD dwProcessId, LPCWSTR lpszPath)
{
    size_t iHome = (size_t)(dwProcessId >> 2) % IMAGE_TABLE_SLOTS;
    ProcessImage *pStalest = NULL;
    size_t iFree = IMAGE_TABLE_SLOTS;
    for (size_t k = 0; k < IMAGE_TABLE_PROBES; k++) {
        size_t iSlot = (iHome + k) % IMAGE_TABLE_SLOTS;
        ProcessImage *pImage = table[iSlot];
        if (pImage == NULL) {
            if (iFree == IMAGE_TABLE_SLOTS)
                iFree = iSlot;
            continue;
        }
        if (pImage->dwProcessId == dwProcessId) {
            BOOL fSame = pImage->dwSeenRound + 1 >= dwRound && wcscmp(pImage->lpszPath, lpszPath) == 0;
            if (!fSame && !TakeProcess(pImage, dwProcessId, lpszPath))
                return NULL;
            pImage->dwSeenRound = dwRound;
            return pImage;
        }
        if (pImage->dwSeenRound + 1 < dwRound && (pStalest == NULL || pImage->dwSeenRound < pStalest->dwSeenRound))
            pStalest = pImage;
    }
    ProcessImage *pImage = pStalest;
    if (iFree != IMAGE_TABLE_SLOTS) {
        pImage = (ProcessImage *)calloc(1, sizeof(ProcessImage));
        if (pImage == NULL)
            return NULL;
        table[iFree] = pImage;
    }
    if (pImage == NULL || !TakeProcess(pImage, dwProcessId, lpszPath))
        return NULL;
    pImage->dwSeenRound = dwRound;
    return pImage;
}

static void Ask(ProcessImage *pImage, DWORD fWanted)
{
    if (pImage->state == IMAGE_NEW) {
        DWORD dwError;
        if (!ReadImageKey(pImage->lpszPath, &pImage->key, &dwError)) {
            pImage->state = IMAGE_UNREADABLE;
            return;
        }
    }
    ImageFacts facts;
    switch (RequestImageFacts(pImage->lpszPath, &pImage->key, fWanted, &facts)) {
    case IMAGE_WORK_READY:
        pImage->facts = facts;
        pImage->state = IMAGE_READY;
        break;
    case IMAGE_WORK_CHANGED:
        /* Written since its version was read: read it again next time. */
        pImage->state = IMAGE_NEW;
        fWaitingInRound = TRUE;
        break;
    case IMAGE_WORK_PENDING:
    case IMAGE_WORK_FULL:
        pImage->state = IMAGE_WAITING;
        fWaitingInRound = TRUE;
        break;
    default:
        pImage->state = IMAGE_UNREADABLE;
        break;
    }
}

BOOL IsFullImagePath(LPCWSTR lpszPath)
{
    if (lpszPath == NULL || lpszPath[0] == L'\0')
        return FALSE;
    return (lpszPath[1] == L':' && lpszPath[2] == L'\\') || (lpszPath[0] == L'\\' && lpszPath[1] == L'\\');
}

static const ImageFacts *FactsOfRecord(ProcessImage *pImage, DWORD fWanted)
{
    if (pImage->state == IMAGE_READY && (pImage->facts.fHave & fWanted) != fWanted)
        pImage->state = IMAGE_WAITING;
    if (pImage->state == IMAGE_NEW || pImage->state == IMAGE_WAITING) {
        pImage->dwFactForms = 0;
        Ask(pImage, fWanted);
    }
    return pImage->state == IMAGE_READY ? &pImage->facts : NULL;
}

const ImageFacts *ImageFactsOfProcess(DWORD dwProcessId, LPCWSTR lpszPath, DWORD fWanted)
{
    if (!IsFullImagePath(lpszPath) || fWanted == 0)
        return NULL;
    ProcessImage *pImage = RecordOf(dwProcessId, lpszPath);
    return pImage != NULL ? FactsOfRecord(pImage, fWanted) : NULL;
}

const DWORD *FactMatchesOfProcess(DWORD dwProcessId, LPCWSTR lpszPath, const WatchListView *pList, DWORD dwForms,
                                  DWORD fWanted)
{
    if (!IsFullImagePath(lpszPath) || fWanted == 0)
        return NULL;
    ProcessImage *pImage = RecordOf(dwProcessId, lpszPath);
    if (pImage == NULL)
        return NULL;
    const ImageFacts *pFacts = FactsOfRecord(pImage, fWanted);
    if (pFacts == NULL)
        return NULL;
    if (pImage->dwFactForms != dwForms || dwForms == 0) {
        ZeroMemory(pImage->adwFactMatches, sizeof(pImage->adwFactMatches));
        for (UINT i = 0; i < *pList->pnEntries && i < MAX_PROCESSI; i++) {
            if (FactsEntryMatches(i, pFacts))
                pImage->adwFactMatches[i / 32] |= 1u << (i % 32);
        }
        pImage->dwFactForms = dwForms;
    }
    return pImage->adwFactMatches;
}

const DWORD *PathMatchesOfProcess(DWORD dwProcessId, LPCWSTR lpszPath, size_t cchPath,
                                  const WatchListView *pList, DWORD dwForms)
{
    if (lpszPath == NULL || lpszPath[0] == L'\0')
        return NULL;
    ProcessImage *pImage = RecordOf(dwProcessId, lpszPath);
    if (pImage == NULL)
        return NULL;
    if (pImage->dwPathForms != dwForms || dwForms == 0) {
        ZeroMemory(pImage->adwPathMatches, sizeof(pImage->adwPathMatches));
        for (UINT i = 0; i < *pList->pnEntries && i < MAX_PROCESSI; i++) {
            if (PathEntryMatches(i, lpszPath, cchPath))
                pImage->adwPathMatches[i / 32] |= 1u << (i % 32);
        }
        pImage->dwPathForms = dwForms;
    }
    return pImage->adwPathMatches;
}

void ForgetImageWatch(void)
{
    for (size_t i = 0; i < IMAGE_TABLE_SLOTS; i++) {
        if (table[i] != NULL) {
            free(table[i]->lpszPath);
            free(table[i]);
            table[i] = NULL;
        }
    }
    BeginImageWatchRound();
}

BOOL StartImageWatch(HWND hwnd)
{
    return StartImageWorker(hwnd, WM_IMAGEFACTS);
}

void StopImageWatch(void)
{
    if (StopImageWorker(IMAGE_WORK_STOP_WAIT_MS))
        FreeImageFactsLibraries();
    ForgetImageWatch();
    ForgetEntryForms();
}
