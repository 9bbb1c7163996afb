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

/* Set by every alarm, never cleared during a run. */
static BOOL fAlarm;

BOOL IsAlarmRaised(void)
{
    return fAlarm;
}

void ResetAlarmForTests(BOOL fRaised)
{
    fAlarm = fRaised;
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
    /* The warning holds the whole entry, however long (a path of thousands of
       characters), and the question the warning; the texts around it are cut
       to their room, never overrun. */
    WCHAR szText[512];
    size_t cchWarning = wcslen(lpszEntry) + 1024 + ARRAYSIZE(szText);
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
        FormatResString(lpszWarning, cchFormat, IDS_FILE_WARNING, szTime, lpszEntry);
    BOOL fRecorded = LogAlarmReport(lpszWarning);
    ReportAlarmEvent(szTime, lpszEntry, fProcessList, dwProcessId);

    LoadResStringTo(IDS_ASK_CONTINUE, szText, ARRAYSIZE(szText));
    StringCchCatW(lpszWarning, cchWarning, szText);

    SetForegroundWindow(hwnd);
    if (!AskYesNo(lpszWarning))
        SilenceEntry(pList->list, dwEntryId);
    if (lpszWarning != szFallback)
        free(lpszWarning);
    if (HasOwnBlock(lpszEntry))
        free(lpszEntry);
    /* Never claim a report that is not in the file. */
    LoadResStringTo(fRecorded ? IDS_RECORDED : IDS_NOT_RECORDED, szText, ARRAYSIZE(szText));
    InfoBox(szText);
}
