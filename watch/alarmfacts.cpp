/* The facts a process alarm reports.

   The parent and the command line are asked of the system at once (a few
   queries). The hash and the signer come from the worker thread: a program
   the watch has already looked at is answered from its cache; one it has
   not is waited for, a bounded time, with messages dispatched as an alarm
   box would, so that a large file holds up no tick and no window. */
#include <windows.h>
#include <stdarg.h>
#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/globals.h"
#include "log/log.h"
#include "procenum/imagefacts.h"
#include "procenum/imagework.h"
#include "procenum/procfacts.h"
#include "watch/alarmfacts.h"
#include "watch/imagewatch.h"

struct AlarmFacts {
    AlarmFactTexts        texts;
    const AlarmFactTexts *pBefore;
    LPWSTR                lpszHash;
    LPWSTR                lpszSigner;
    LPWSTR                lpszParent;
    LPWSTR                lpszCommandLine;
};

/* A formatted text in a block of its own, of the room the caller reckons
   (the variable texts' lengths and a margin for the words). */
static LPWSTR NewText(size_t cchRoom, LPCWSTR lpszFormat, ...)
{
    LPWSTR lpszText = (LPWSTR)malloc(cchRoom * sizeof(WCHAR));
    if (lpszText == NULL)
        return NULL;
    va_list args;
    va_start(args, lpszFormat);
    StringCchVPrintfW(lpszText, cchRoom, lpszFormat, args);
    va_end(args);
    for (LPWSTR p = lpszText; *p != L'\0'; p++) {
        if (*p < 0x20 || *p == 0x7F)
            *p = L' ';
    }
    return lpszText;
}

/* Room for the words around a variable text and for numbers. */
#define FACT_WORDS_CCH 160

/* Why the file's facts are not there, or NULL when they are. */
static LPWSTR ImageNotReadyText(const AlarmImage *pImage)
{
    switch (pImage->state) {
    case ALARM_IMAGE_READY:
        return NULL;
    case ALARM_IMAGE_NO_PATH:
        return NewText(FACT_WORDS_CCH, L"not known: the program file of the process is not known");
    case ALARM_IMAGE_CANNOT_READ:
        return NewText(FACT_WORDS_CCH, L"the program file cannot be read (error %lu)",
                       (unsigned long)pImage->dwError);
    case ALARM_IMAGE_NOT_READY:
        return NewText(FACT_WORDS_CCH, L"not computed within %u seconds", (unsigned)(ALARM_FACTS_WAIT_MS / 1000));
    default:
        return NewText(FACT_WORDS_CCH, L"not computed: the worker thread does not run");
    }
}

LPWSTR FormatHashFact(const AlarmImage *pImage)
{
    if (pImage->state != ALARM_IMAGE_READY)
        return ImageNotReadyText(pImage);
    const ImageHash *pHash = &pImage->facts.hash;
    if (!(pImage->facts.fHave & IMAGE_FACT_HASH))
        return NewText(FACT_WORDS_CCH, L"not computed");
    switch (pHash->outcome) {
    case IMAGE_HASH_DONE: {
        WCHAR szHex[IMAGE_SHA256_CHARS];
        FormatImageSha256(pHash->digest, szHex, ARRAYSIZE(szHex));
        return NewText(IMAGE_SHA256_CHARS, L"%s", szHex);
    }
    case IMAGE_HASH_CANNOT_READ:
        return NewText(FACT_WORDS_CCH, L"the program file cannot be read (error %lu)", (unsigned long)pHash->dwError);
    case IMAGE_HASH_NOT_AVAILABLE:
        return NewText(FACT_WORDS_CCH, L"not available on this system (error %lu)", (unsigned long)pHash->dwError);
    case IMAGE_HASH_FAILED:
        return NewText(FACT_WORDS_CCH, L"not computed: the hash provider failed (0x%08lX)",
                       (unsigned long)pHash->dwError);
    default:
        return NewText(FACT_WORDS_CCH, L"not computed: VESK was ending");
    }
}

LPWSTR FormatSignerFact(const AlarmImage *pImage)
{
    if (pImage->state != ALARM_IMAGE_READY)
        return ImageNotReadyText(pImage);
    const ImageSigner *pSigner = &pImage->facts.signer;
    if (!(pImage->facts.fHave & IMAGE_FACT_SIGNER))
        return NewText(FACT_WORDS_CCH, L"not checked");
    size_t cchRoom = IMAGE_SIGNER_CHARS + FACT_WORDS_CCH;
    switch (pSigner->outcome) {
    case IMAGE_SIGNER_VERIFIED:
        return NewText(cchRoom, L"%s%s%s", pSigner->szSigner, pSigner->fSignerCut ? L" [name cut]" : L"",
                       pSigner->fCatalog ? L" (by a catalog of the system)" : L"");
    case IMAGE_SIGNER_NOT_SIGNED:
        return NewText(cchRoom, L"not signed");
    case IMAGE_SIGNER_BAD_SIGNATURE:
        if (pSigner->szSigner[0] != L'\0')
            return NewText(cchRoom, L"the signature does not verify (0x%08lX); it names %s",
                           (unsigned long)pSigner->dwError, pSigner->szSigner);
        return NewText(cchRoom, L"the signature does not verify (0x%08lX)", (unsigned long)pSigner->dwError);
    default:
        return NewText(cchRoom, L"not checked (error 0x%08lX)", (unsigned long)pSigner->dwError);
    }
}

static LPWSTR ProcessGoneText(const ProcessFacts *pFacts)
{
    if (pFacts->process == PROCESS_FACT_GONE)
        return NewText(FACT_WORDS_CCH, L"not known: the process has ended");
    return NewText(FACT_WORDS_CCH, L"not known on this system (error %lu)", (unsigned long)pFacts->dwError);
}

LPWSTR FormatParentFact(const ProcessFacts *pFacts)
{
    if (pFacts->process != PROCESS_FACT_KNOWN)
        return ProcessGoneText(pFacts);
    long lParentId = (long)(LONG)pFacts->dwParentId;
    switch (pFacts->parent) {
    case PROCESS_FACT_KNOWN:
        if (pFacts->parentPath.outcome == PROCESS_FACT_KNOWN)
            return NewText(pFacts->parentPath.cchText + FACT_WORDS_CCH, L"[%ld] %s", lParentId,
                           pFacts->parentPath.lpszText);
        return NewText(FACT_WORDS_CCH, L"[%ld] (its program file is not known: error %lu)", lParentId,
                       (unsigned long)pFacts->parentPath.dwError);
    case PROCESS_FACT_NONE:
        return NewText(FACT_WORDS_CCH, L"none: the system started it");
    case PROCESS_FACT_GONE:
        return NewText(FACT_WORDS_CCH, L"the process that started it has ended (its id was %ld)", lParentId);
    default:
        return NewText(FACT_WORDS_CCH, L"not known (error %lu)", (unsigned long)pFacts->dwError);
    }
}

LPWSTR FormatCommandLineFact(const ProcessFacts *pFacts)
{
    if (pFacts->process != PROCESS_FACT_KNOWN)
        return ProcessGoneText(pFacts);
    const ProcessText *pLine = &pFacts->commandLine;
    switch (pLine->outcome) {
    case PROCESS_FACT_KNOWN:
        if (pLine->cchWhole > pLine->cchText)
            return NewText(pLine->cchText + FACT_WORDS_CCH, L"%s [cut here: %lu of its %lu characters]",
                           pLine->lpszText, (unsigned long)pLine->cchText, (unsigned long)pLine->cchWhole);
        return NewText(pLine->cchText + 1, L"%s", pLine->lpszText);
    case PROCESS_FACT_NOT_AVAILABLE:
        return NewText(FACT_WORDS_CCH, L"not available on this system or in this build (error %lu)",
                       (unsigned long)pLine->dwError);
    default:
        return NewText(FACT_WORDS_CCH, L"cannot be read (error %lu)", (unsigned long)pLine->dwError);
    }
}

/* The path the current snapshot recorded for the process: it was recorded
   last, so the search runs from the end. */
static LPCWSTR SnapshotPathOf(DWORD dwProcessId)
{
    if (pSnapCurrent == NULL)
        return L"";
    for (LONG i = pSnapCurrent->nProcesses - 1; i >= 0; i--) {
        if (i < SNAP_SLOTS && pSnapCurrent->dwProcessId[i] == dwProcessId)
            return pSnapCurrent->lpszFileName[i] != NULL ? pSnapCurrent->lpszFileName[i] : L"";
    }
    return L"";
}

/* Dispatches what has arrived; FALSE once the program is ending (the quit
   message is put back for the loop that owns it). */
static BOOL DispatchWaitingMessages(void)
{
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage((int)msg.wParam);
            return FALSE;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return TRUE;
}

static void AwaitImageFacts(LPCWSTR lpszPath, AlarmImage *pImage)
{
    ZeroMemory(pImage, sizeof(*pImage));
    if (!IsFullImagePath(lpszPath)) {
        pImage->state = ALARM_IMAGE_NO_PATH;
        return;
    }
    ImageKey key;
    if (!ReadImageKey(lpszPath, &key, &pImage->dwError)) {
        pImage->state = ALARM_IMAGE_CANNOT_READ;
        return;
    }
    DWORD dwStart = GetTickCount();
    for (;;) {
        switch (RequestImageFacts(lpszPath, &key, IMAGE_FACT_HASH | IMAGE_FACT_SIGNER, &pImage->facts)) {
        case IMAGE_WORK_READY:
            pImage->state = ALARM_IMAGE_READY;
            return;
        case IMAGE_WORK_REFUSED:
            pImage->state = ALARM_IMAGE_NO_WORKER;
            return;
        case IMAGE_WORK_CHANGED:
            if (!ReadImageKey(lpszPath, &key, &pImage->dwError)) {
                pImage->state = ALARM_IMAGE_CANNOT_READ;
                return;
            }
            break;
        default:
            break;
        }
        DWORD dwWaited = GetTickCount() - dwStart;
        if (dwWaited >= ALARM_FACTS_WAIT_MS) {
            pImage->state = ALARM_IMAGE_NOT_READY;
            return;
        }
        /* The worker's notice wakes the wait where it is posted to this
           thread; the steps keep a notice posted elsewhere (or none) from
           costing the whole wait. */
        DWORD dwStep = ALARM_FACTS_WAIT_MS - dwWaited;
        MsgWaitForMultipleObjects(0, NULL, FALSE, dwStep < 20 ? dwStep : 20, QS_ALLINPUT);
        if (!DispatchWaitingMessages()) {
            pImage->state = ALARM_IMAGE_NOT_READY;
            return;
        }
    }
}

AlarmFacts *BeginAlarmFacts(BOOL fProcess, DWORD dwProcessId)
{
    AlarmFacts *pFacts = (AlarmFacts *)calloc(1, sizeof(AlarmFacts));
    if (pFacts == NULL) {
        /* An alarm raised in another's boxes must not carry the other's facts. */
        SetAlarmFactTexts(NULL);
        return NULL;
    }
    if (!fProcess) {
        pFacts->pBefore = SetAlarmFactTexts(NULL);
        return pFacts;
    }

    ProcessFacts process;
    ZeroMemory(&process, sizeof(process));
    GatherProcessFacts(dwProcessId, 0, PROCESS_COMMAND_LINE_CHARS, &process);
    BOOL fPathKnown = process.process == PROCESS_FACT_KNOWN && process.imagePath.outcome == PROCESS_FACT_KNOWN &&
                      process.imagePath.lpszText != NULL;
    LPCWSTR lpszPath = fPathKnown ? process.imagePath.lpszText : SnapshotPathOf(dwProcessId);
    AlarmImage image;
    AwaitImageFacts(lpszPath, &image);

    pFacts->lpszHash = FormatHashFact(&image);
    pFacts->lpszSigner = FormatSignerFact(&image);
    pFacts->lpszParent = FormatParentFact(&process);
    pFacts->lpszCommandLine = FormatCommandLineFact(&process);
    FreeProcessFacts(&process);

    pFacts->texts.lpszSha256 = pFacts->lpszHash != NULL ? pFacts->lpszHash : L"";
    pFacts->texts.lpszSigner = pFacts->lpszSigner != NULL ? pFacts->lpszSigner : L"";
    pFacts->texts.lpszParent = pFacts->lpszParent != NULL ? pFacts->lpszParent : L"";
    pFacts->texts.lpszCommandLine = pFacts->lpszCommandLine != NULL ? pFacts->lpszCommandLine : L"";
    pFacts->pBefore = SetAlarmFactTexts(&pFacts->texts);
    return pFacts;
}

void EndAlarmFacts(AlarmFacts *pFacts)
{
    if (pFacts == NULL) {
        SetAlarmFactTexts(NULL);
        return;
    }
    SetAlarmFactTexts(pFacts->pBefore);
    free(pFacts->lpszHash);
    free(pFacts->lpszSigner);
    free(pFacts->lpszParent);
    free(pFacts->lpszCommandLine);
    free(pFacts);
}
