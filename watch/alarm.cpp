/* The alarm that both watches raise. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/exitguard.h"
#include "base/globals.h"
#include "log/eventlog.h"
#include "log/log.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "watch/alarm.h"
#include "watch/alarmfacts.h"
#include "watch/watch.h"

/* Set by every alarm, never cleared during a run. */
static BOOL fAlarm;

/* The file that the file watch found for the alarm it raises next; null
   when it is the entry itself. Taken at once by that alarm, so an alarm
   nested in its boxes never sees it. */
static LPCWSTR lpszFoundFile;

BOOL IsAlarmRaised(void)
{
    return fAlarm;
}

void ResetAlarmForTests(BOOL fRaised)
{
    fAlarm = fRaised;
}

void RaiseFileAlarm(HWND hwnd, const WatchListView *pList, int i, LPCWSTR lpszFound)
{
    lpszFoundFile = lpszFound;
    RaiseAlarm(hwnd, pList, i, 0);
}

/* What a file alarm's warning names: the entry, or the file found under
   another name (a wildcard's match, a long name for a short one) with the
   entry beside it: a heap text, or null when the entry alone is named.
   *plpszFound gets the found file's path (the entry when it is the entry
   itself); the file watch keeps it until the alarm returns. */
static LPWSTR TakeFoundFile(BOOL fProcessList, LPCWSTR lpszEntry, LPCWSTR *plpszFound)
{
    LPCWSTR lpszFound = lpszFoundFile;
    lpszFoundFile = NULL;
    *plpszFound = lpszEntry;
    if (fProcessList || lpszFound == NULL)
        return NULL;
    size_t cchNamed = wcslen(lpszFound) + wcslen(lpszEntry) + 256;
    LPWSTR lpszNamed = (LPWSTR)malloc(cchNamed * sizeof(WCHAR));
    if (lpszNamed == NULL)
        return NULL;
    FormatResString(lpszNamed, cchNamed, IDS_FOUND_FOR_ENTRY, lpszFound, lpszEntry);
    if (lpszNamed[0] == L'\0') {
        free(lpszNamed);
        return NULL;
    }
    *plpszFound = lpszFound;
    return lpszNamed;
}

/* The information box's text: what the report holds. A file alarm while
   the process watch is off has no lists of processes to show (the report's
   are empty or old), and the box must not claim them. */
static UINT RecordedTextId(BOOL fRecorded, BOOL fListsTaken)
{
    if (!fListsTaken)
        return fRecorded ? IDS_RECORDED_NO_LISTS : IDS_NOT_RECORDED_NO_LISTS;
    return fRecorded ? IDS_RECORDED : IDS_NOT_RECORDED;
}

/* The question of an alarm and the note after it. No silences the entry by
   its id, wherever its row now stands. */
static void AskAboutAlarm(HWND hwnd, WatchList list, DWORD dwEntryId, LPCWSTR lpszQuestion, UINT idsNote)
{
    SetForegroundWindow(hwnd);
    if (!AskYesNo(lpszQuestion))
        SilenceEntry(list, dwEntryId);
    WCHAR szText[512];
    LoadResStringTo(idsNote, szText, ARRAYSIZE(szText));
    InfoBox(szText);
}

/* ---- Questions held while a menu is open --------------------------------

   A menu (the tray menu, a window's system menu, an edit field's own) runs
   a loop of its own that keeps the mouse and the keyboard: a box opened from
   a tick inside it cannot be answered until the menu closes, and the menu
   cannot close while the box waits. So an alarm inside a menu closes the
   menu and holds its question, which is asked as soon as the menu's loop has
   ended; the report is written at once, with the lists of that moment. */

typedef struct HeldQuestion {
    WatchList list;
    DWORD     dwEntryId;
    UINT      idsNote;
    LPWSTR    lpszQuestion;
} HeldQuestion;

static HeldQuestion *pHeldQuestions;
static int nHeldQuestions, nHeldRoom;
/* Repeated asks while a menu will not close, before the questions come
   anyway. */
static int nMenuRetries;
#define MAX_MENU_RETRIES 100

static BOOL IsMenuOpen(void)
{
    GUITHREADINFO gti;
    ZeroMemory(&gti, sizeof(gti));
    gti.cbSize = sizeof(gti);
    return GetGUIThreadInfo(GetCurrentThreadId(), &gti) &&
           (gti.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE)) != 0;
}

static BOOL HoldQuestionWhileMenuOpen(HWND hwnd, WatchList list, DWORD dwEntryId, LPCWSTR lpszQuestion,
                                      UINT idsNote)
{
    if (!IsMenuOpen())
        return FALSE;
    EndMenu();
    if (nHeldQuestions == nHeldRoom) {
        int nRoom = nHeldRoom > 0 ? nHeldRoom * 2 : 8;
        HeldQuestion *pRoom = (HeldQuestion *)realloc(pHeldQuestions, (size_t)nRoom * sizeof(HeldQuestion));
        /* Without room the question comes now, in front of the closing menu. */
        if (pRoom == NULL)
            return FALSE;
        pHeldQuestions = pRoom;
        nHeldRoom = nRoom;
    }
    size_t cb = (wcslen(lpszQuestion) + 1) * sizeof(WCHAR);
    LPWSTR lpszCopy = (LPWSTR)malloc(cb);
    if (lpszCopy == NULL)
        return FALSE;
    memcpy(lpszCopy, lpszQuestion, cb);
    HeldQuestion *pHeld = &pHeldQuestions[nHeldQuestions++];
    pHeld->list = list;
    pHeld->dwEntryId = dwEntryId;
    pHeld->idsNote = idsNote;
    pHeld->lpszQuestion = lpszCopy;
    if (nHeldQuestions == 1)
        PostMessageW(hwnd, WM_HELDQUESTIONS, 0, 0);
    return TRUE;
}

/* Each held question in turn, as its watch would have asked it: with that
   watch's busy flag set, so that the ticks meanwhile do not ask again about
   what is already asked, and under the exit guard. */
void AskHeldQuestions(HWND hwnd)
{
    if (nHeldQuestions == 0)
        return;
    if (IsMenuOpen() && nMenuRetries < MAX_MENU_RETRIES) {
        nMenuRetries++;
        EndMenu();
        PostMessageW(hwnd, WM_HELDQUESTIONS, 0, 0);
        return;
    }
    nMenuRetries = 0;
    EnterExitGuard();
    while (nHeldQuestions > 0) {
        HeldQuestion held = pHeldQuestions[0];
        nHeldQuestions--;
        memmove(&pHeldQuestions[0], &pHeldQuestions[1], (size_t)nHeldQuestions * sizeof(HeldQuestion));
        BOOL *pfBusy = held.list == PROCESS_LIST ? &fProcessScanBusy : &fFileScanBusy;
        BOOL fWasBusy = *pfBusy;
        *pfBusy = TRUE;
        AskAboutAlarm(hwnd, held.list, held.dwEntryId, held.lpszQuestion, held.idsNote);
        *pfBusy = fWasBusy;
        free(held.lpszQuestion);
    }
    LeaveExitGuard();
}

/* The alarm of either watch: report, ask, and on any answer but Yes silence
   the entry until the next start; its text stays, in the record and in the
   file. The boxes are modal and Options can be saved meanwhile, so the entry
   is named by its id, not by its row, and looked up again after the answer. */
void RaiseAlarm(HWND hwnd, const WatchListView *pList, int i, DWORD dwProcessId)
{
    BOOL fProcessList = pList->list == PROCESS_LIST;

    fAlarm = TRUE;

    DWORD dwEntryId = EntryIdOf(pList->list, i);
    /* A copy: the log's error box lets Options replace the list's strings. */
    LPWSTR lpszEntry = DupEntry(pList->lpszEntries[i] != NULL ? pList->lpszEntries[i] : L"");
    LPCWSTR lpszFound;
    LPWSTR lpszNamed = TakeFoundFile(fProcessList, lpszEntry, &lpszFound);
    /* The warning holds the whole entry, however long (a path of thousands of
       characters), and the question the warning; the texts around it are cut
       to their room, never overrun. */
    WCHAR szText[512];
    size_t cchWarning = wcslen(lpszNamed != NULL ? lpszNamed : lpszEntry) + 1024 + ARRAYSIZE(szText);
    size_t cchFormat = cchWarning - ARRAYSIZE(szText);
    WCHAR szFallback[512];
    LPWSTR lpszWarning = (LPWSTR)malloc(cchWarning * sizeof(WCHAR));
    if (lpszWarning == NULL) {
        lpszWarning = szFallback;
        cchWarning = cchFormat = ARRAYSIZE(szFallback);
    }
    WCHAR szTime[TIMESTAMP_CCH];
    FormatTimestamp(szTime, ARRAYSIZE(szTime));
    if (fProcessList)
        FormatResString(lpszWarning, cchFormat, IDS_PROCESS_WARNING, szTime, lpszEntry,
                        (long)(LONG)dwProcessId);
    else
        FormatResString(lpszWarning, cchFormat, IDS_FILE_WARNING, szTime, lpszNamed != NULL ? lpszNamed : lpszEntry);
    BOOL fListsTaken = fProcessList || IsListWatched(PROCESS_LIST);
    AlarmFacts *pFacts = BeginAlarmFacts(fProcessList, dwProcessId);
    BOOL fRecorded = LogAlarmReport(lpszWarning);
    ReportAlarmEvent(szTime, lpszEntry, fProcessList, dwProcessId, lpszFound);
    EndAlarmFacts(pFacts);

    LoadResStringTo(IDS_ASK_CONTINUE, szText, ARRAYSIZE(szText));
    StringCchCatW(lpszWarning, cchWarning, szText);

    /* Never claim a report that is not in the file. */
    UINT idsNote = RecordedTextId(fRecorded, fListsTaken);
    if (!HoldQuestionWhileMenuOpen(hwnd, pList->list, dwEntryId, lpszWarning, idsNote))
        AskAboutAlarm(hwnd, pList->list, dwEntryId, lpszWarning, idsNote);
    if (lpszWarning != szFallback)
        free(lpszWarning);
    free(lpszNamed);
    if (HasOwnBlock(lpszEntry))
        free(lpszEntry);
}
