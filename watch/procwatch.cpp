/* The process watch and the alarm that both watches raise. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include "app/app.h"
#include "app/ascii.h"
#include "app/exitguard.h"
#include "log/log.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "watch/watch.h"

BOOL fAlarm;
BOOL fProcessScanBusy;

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

/* The character after p: a lead byte takes its trail byte along. Lead bytes
   are never ASCII, which spares the call for most characters. */
static LPCSTR NextChar(LPCSTR p)
{
    if ((BYTE)*p >= 0x80 && IsDBCSLeadByte((BYTE)*p) && p[1] != '\0')
        return p + 2;
    return p + 1;
}

void ComparedProcessName(LPCSTR lpszFileName, LPSTR lpszName, size_t cchName)
{
    if (cchName == 0)
        return;
    lpszName[0] = '\0';
    if (lpszFileName == NULL)
        return;

    LPCSTR p = lpszFileName;
    if (p[0] != '\0' && p[1] == ':')
        p += 2;

    /* One pass by characters, so the trail byte of a double-byte character is
       never taken for a separator or a dot; a separator forgets the dots of
       the directory before it. */
    LPCSTR pNamePart = p;
    LPCSTR pDot = NULL;
    for (; *p != '\0'; p = NextChar(p)) {
        if (*p == '\\' || *p == '/') {
            pNamePart = p + 1;
            pDot = NULL;
        } else if (*p == '.') {
            pDot = p;
        }
    }

    char szBase[256];
    char szExt[256];
    szExt[0] = '\0';
    if (pDot != NULL) {
        StringCchCopyNA(szBase, ARRAYSIZE(szBase), pNamePart, (size_t)(pDot - pNamePart));
        StringCchCopyA(szExt, ARRAYSIZE(szExt), pDot);
    } else {
        StringCchCopyA(szBase, ARRAYSIZE(szBase), pNamePart);
    }
    StringCchCopyA(lpszName, cchName, szBase);
    StringCchCatA(lpszName, cchName, szExt);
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
    StringCchCopyA(pSnapCurrent->szTime, ARRAYSIZE(pSnapCurrent->szTime), FormatTimestamp());
    EnumerateProcesses(CheckProcessProc, (LPARAM)hwnd);
    fProcessScanBusy = FALSE;
    LeaveExitGuard();
}

/* One process of the walk: record it, then match it against the list. The
   list's count is read anew after every entry, since an alarm's boxes let the
   Options dialog change the list meanwhile. */
BOOL CALLBACK CheckProcessProc(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName, LPARAM lParam)
{
    (void)dwTask;
    HWND hwnd = (HWND)lParam;
    ProcessSnapshot *pSnap = pSnapCurrent;
    LONG n = pSnap->nProcesses;

    if (n >= SNAP_MAX_FILLED) {
        char szRecord[256];
        StringCchPrintfA(szRecord, ARRAYSIZE(szRecord), LOG_INCOMPLETE_FORMAT, FormatTimestamp(),
                         SNAP_SLOTS);
        AppendLog(szRecord);
        return FALSE;
    }

    if (lpszFileName == NULL)
        lpszFileName = "";
    RecordProcess(pSnap, n, dwProcessId, lpszFileName);
    pSnap->nProcesses = n + 1;

    char szCompared[COMPARED_NAME_CCH];
    ComparedProcessName(lpszFileName, szCompared, ARRAYSIZE(szCompared));

    /* The first byte already tells most entries apart: an equal name starts
       with the same byte, or with the same ASCII letter in the other case. An
       empty compared name matches nothing, since empty entries never match. */
    char chFirst = FoldAscii(szCompared[0]);
    for (UINT i = 0; i < Settings.nProcessi; i++) {
        LPCSTR lpszEntry = Settings.lpszNomiProcessi[i];
        if (lpszEntry != NULL && lpszEntry[0] != '\0' && FoldAscii(lpszEntry[0]) == chFirst &&
            EqualNoCaseAscii(lpszEntry, szCompared))
            RaiseAlarm(hwnd, Settings.lpszNomiProcessi, (int)i, dwProcessId);
    }
    return TRUE;
}

/* The alarm of either watch: report, ask, and on any answer but Yes empty the
   entry in memory only. The boxes are modal, so anything may have changed by
   the time the answer comes: the entry is looked up again then. */
void RaiseAlarm(HWND hwnd, LPSTR *lpszList, int i, DWORD dwProcessId)
{
    BOOL fProcessList = (lpszList == Settings.lpszNomiProcessi);
    char szWarning[512];

    fAlarm = TRUE;

    LPCSTR lpszEntry = (lpszList[i] != NULL) ? lpszList[i] : "";
    if (fProcessList)
        FormatResString(szWarning, ARRAYSIZE(szWarning), IDS_PROCESS_WARNING, FormatTimestamp(),
                        lpszEntry, (long)(LONG)dwProcessId);
    else
        FormatResString(szWarning, ARRAYSIZE(szWarning), IDS_FILE_WARNING, FormatTimestamp(),
                        lpszEntry);
    BOOL fRecorded = LogAlarmReport(szWarning);

    /* A language module's longer texts are cut, never overrun. */
    StringCchCatA(szWarning, ARRAYSIZE(szWarning), LoadResString(IDS_ASK_CONTINUE));

    SetForegroundWindow(hwnd);
    if (!AskYesNo(szWarning)) {
        UINT nCount = 0;
        if (lpszList == Settings.lpszNomiProcessi)
            nCount = Settings.nProcessi;
        else if (lpszList == Settings.lpszNomiFiles)
            nCount = Settings.nFiles;
        if (i >= 0 && (UINT)i < nCount && lpszList[i] != NULL)
            lpszList[i][0] = '\0';
    }
    /* Never claim a report that is not in the file. */
    InfoBox(LoadResString(fRecorded ? IDS_RECORDED : IDS_NOT_RECORDED));
}
