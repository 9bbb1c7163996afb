/* A worker thread of its own that computes the SHA-256 and the signer of
   program files on request, so that reading a large file never holds up a
   tick, a window event or a question. Results are kept per version of a
   file (full path, size, last write time): each version is computed at most
   once while it stays in the cache. Without requests the thread waits on an
   event and costs nothing.

   Start, Stop and the requests belong to one thread, the one that started
   the worker (the program's window thread). */
#ifndef VESK_IMAGEWORK_H
#define VESK_IMAGEWORK_H

#include <windows.h>
#include "procenum/imagefacts.h"

/* Versions of files kept, those waiting or being computed included. When
   all are taken, the least recently asked finished one makes room; when
   every one is still waiting, a request is refused as IMAGE_WORK_FULL. An
   entry takes about 620 bytes and a copy of its path: at most about 160 kB
   and the paths, grown by doubling from 16 entries. */
#define IMAGE_WORK_ENTRIES       256
/* How long a shutdown waits for the thread before leaving it to the end of
   the process: a stop is seen between two chunks of a hash, but a signature
   check cannot be interrupted. */
#define IMAGE_WORK_STOP_WAIT_MS  1000

#define IMAGE_FACT_HASH          0x0001
#define IMAGE_FACT_SIGNER        0x0002

typedef struct ImageFacts {
    DWORD       fHave;     /* IMAGE_FACT_* that were computed */
    ImageHash   hash;      /* when fHave has IMAGE_FACT_HASH */
    ImageSigner signer;    /* when fHave has IMAGE_FACT_SIGNER */
} ImageFacts;

typedef enum ImageWorkState {
    IMAGE_WORK_READY,    /* *pFacts holds (at least) what was asked */
    IMAGE_WORK_PENDING,  /* waiting or being computed: a notice follows, or ask again */
    IMAGE_WORK_CHANGED,  /* the file was no longer this version when it was read: read
                            its key again and ask with the new one */
    IMAGE_WORK_FULL,     /* every entry is still waiting: ask again after a notice */
    IMAGE_WORK_REFUSED   /* the worker does not run, or the request is empty or cannot be kept */
} ImageWorkState;

/* Starts the thread. Every finished computation posts uMsgNotify (wParam
   and lParam 0) to hwndNotify, unless that is null: the requester then
   polls. FALSE when the thread could not be made; TRUE too when it runs. */
BOOL StartImageWorker(HWND hwndNotify, UINT uMsgNotify);
/* Asks the thread to stop and waits at most msWait for it. TRUE: it has
   ended and all it held is freed. FALSE: it is still inside a platform call
   and is left to the end of the process; it posts nothing more, frees its
   own state when it ends, and the libraries it uses stay loaded
   (FreeImageFactsLibraries refuses meanwhile). Waiting work is dropped
   either way. */
BOOL StopImageWorker(DWORD msWait);

/* The facts of this version of the file: from the cache when it has them
   (READY, *pFacts filled), else queued for the thread (PENDING). A request
   for facts an entry does not have yet queues it again for those. Asking
   again is the way to poll; it never waits on the file. */
ImageWorkState RequestImageFacts(LPCWSTR lpszPath, const ImageKey *pKey, DWORD fWanted, ImageFacts *pFacts);

/* What the worker has done since it started, for tests and benchmarks. */
typedef struct ImageWorkCounts {
    DWORD nRequests;      /* calls of RequestImageFacts that reached the worker */
    DWORD nReady;         /* answered from the cache */
    DWORD nComputations;  /* files opened and computed by the thread */
    DWORD nHashes;        /* SHA-256 computed */
    DWORD nSignerChecks;  /* signatures checked */
    DWORD nNotices;       /* messages posted */
    DWORD nEvicted;       /* finished entries dropped to make room */
    DWORD nEntries;       /* entries now in the cache */
} ImageWorkCounts;
/* FALSE (and zeros) when no worker runs. */
BOOL GetImageWorkCounts(ImageWorkCounts *pCounts);
/* Worker threads that have not ended yet, a stopped one left to run
   included. */
LONG ImageWorkThreadsAlive(void);

#endif
