/* The alarm that both watches raise. */
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/globals.h"
#include "log/eventlog.h"
#include "log/log.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "watch/alarm.h"
#include "watch/alarmfacts.h"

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

    SetForegroundWindow(hwnd);
    if (!AskYesNo(lpszWarning))
        SilenceEntry(pList->list, dwEntryId);
    if (lpszWarning != szFallback)
        free(lpszWarning);
    free(lpszNamed);
    if (HasOwnBlock(lpszEntry))
        free(lpszEntry);
    /* Never claim a report that is not in the file. */
    LoadResStringTo(RecordedTextId(fRecorded, fListsTaken), szText, ARRAYSIZE(szText));
    InfoBox(szText);
}
