/* The alarm that both watches raise. */
#include <windows.h>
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
    char szWarning[512];

    fAlarm = TRUE;

    DWORD dwEntryId = EntryIdOf(pList->list, i);
    /* A copy: the log's error box lets Options replace the list's strings. */
    char szEntry[256];
    StringCchCopyA(szEntry, ARRAYSIZE(szEntry), (pList->lpszEntries[i] != NULL) ? pList->lpszEntries[i] : "");
    LPCSTR lpszEntry = szEntry;
    char szTime[TIMESTAMP_CCH];
    FormatTimestamp(szTime, ARRAYSIZE(szTime));
    if (fProcessList)
        FormatResString(szWarning, ARRAYSIZE(szWarning), IDS_PROCESS_WARNING, szTime,
                        lpszEntry, (long)(LONG)dwProcessId);
    else
        FormatResString(szWarning, ARRAYSIZE(szWarning), IDS_FILE_WARNING, szTime,
                        lpszEntry);
    BOOL fRecorded = LogAlarmReport(szWarning);
    ReportAlarmEvent(szTime, lpszEntry, fProcessList, dwProcessId);

    /* A language module's longer texts are cut, never overrun. */
    char szText[512];
    LoadResStringTo(IDS_ASK_CONTINUE, szText, ARRAYSIZE(szText));
    StringCchCatA(szWarning, ARRAYSIZE(szWarning), szText);

    SetForegroundWindow(hwnd);
    if (!AskYesNo(szWarning))
        SilenceEntry(pList->list, dwEntryId);
    /* Never claim a report that is not in the file. */
    LoadResStringTo(fRecorded ? IDS_RECORDED : IDS_NOT_RECORDED, szText, ARRAYSIZE(szText));
    InfoBox(szText);
}
