/* Reports to the Windows event log. Every report is made at once, with the
   strings in static buffers: the reporting calls open no box and run no
   message loop, so no nested tick can meet a half-built report, and an alarm
   waits for nothing but the call itself. */
#include <windows.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/globals.h"
#include "log/eventlog.h"
#include "log/log.h"
#include "settings/settings.h"
#include "vesk_events.h"

const EventLogServices RealEventSvc = {
    RegisterEventSourceW, DeregisterEventSource, ReportEventW,
    RegCreateKeyExW, RegSetValueExW, RegDeleteKeyW, RegCloseKey,
};

EventLogServices EventSvc = RealEventSvc;

static HANDLE hEventSource;

/* The two lists of an alarm, each at most one string of the event log. */
static WCHAR szPreviousList[EVENT_STRING_LIMIT + 1];
static WCHAR szCurrentList[EVENT_STRING_LIMIT + 1];

/* Where the platform takes no event of both lists at full length (the whole
   event has a limit too on some versions), the lists go again at this length. */
#define EVENT_SHORT_LIST_LIMIT 7000

static void OpenEventSource(void)
{
    if (hEventSource == NULL)
        hEventSource = EventSvc.RegisterEventSourceW(NULL, EVENT_SOURCE_NAME);
}

static void CloseEventSource(void)
{
    if (hEventSource != NULL)
        EventSvc.DeregisterEventSource(hEventSource);
    hEventSource = NULL;
}

/* The switch is read at every report, so a change in Options applies to the
   next record; the source is registered for reporting when first needed. */
static BOOL ReportToEventLog(WORD wType, DWORD dwEventId, WORD wStrings, LPCWSTR *lpStrings)
{
    if (!Settings.fEventLogOn || IsLoggingStopped())
        return TRUE;
    OpenEventSource();
    if (hEventSource == NULL)
        return FALSE;
    return EventSvc.ReportEventW(hEventSource, wType, 0, dwEventId, NULL, wStrings, 0, lpStrings, NULL);
}

void ReportStartEvent(LPCWSTR lpszTime)
{
    LPCWSTR strings[1] = { lpszTime };
    ReportToEventLog(EVENTLOG_INFORMATION_TYPE, MSG_VESK_STARTED, 1, strings);
}

void ReportTerminateEvent(LPCWSTR lpszTime)
{
    LPCWSTR strings[1] = { lpszTime };
    ReportToEventLog(EVENTLOG_INFORMATION_TYPE, MSG_VESK_TERMINATED, 1, strings);
    CloseEventSource();
}

void ReportIncompleteListEvent(LPCWSTR lpszTime)
{
    WCHAR szCount[16];
    StringCchPrintfW(szCount, ARRAYSIZE(szCount), L"%d", SNAP_SLOTS);
    LPCWSTR strings[2] = { lpszTime, szCount };
    ReportToEventLog(EVENTLOG_WARNING_TYPE, MSG_LIST_INCOMPLETE, 2, strings);
}

/* Line i of a snapshot as VESK.LOG prints it: -1 is the time line. A name
   too long for the line keeps the line end all the same. */
static size_t FormatSnapshotLine(const ProcessSnapshot *pSnap, LONG i, LPWSTR lpszLine, size_t cchLine)
{
    HRESULT hr;
    if (i < 0) {
        hr = StringCchPrintfW(lpszLine, cchLine, L"  %s\r\n", pSnap->szTime);
    } else {
        LPCWSTR lpszName = pSnap->lpszFileName[i] != NULL ? pSnap->lpszFileName[i] : L"";
        hr = StringCchPrintfW(lpszLine, cchLine, L"  [%ld]\t%s\r\n", (long)(LONG)pSnap->dwProcessId[i], lpszName);
    }
    size_t cch = wcslen(lpszLine);
    if (FAILED(hr) && cch >= 2) {
        lpszLine[cch - 2] = L'\r';
        lpszLine[cch - 1] = L'\n';
    }
    return cch;
}

void FormatSnapshotText(const ProcessSnapshot *pSnap, LPWSTR lpszBuffer, size_t cchBuffer, size_t cchLimit)
{
    if (cchBuffer == 0)
        return;
    lpszBuffer[0] = L'\0';
    if (cchLimit > cchBuffer)
        cchLimit = cchBuffer;
    LONG nLines = pSnap->nProcesses < 0 ? 0 : (pSnap->nProcesses > SNAP_SLOTS ? SNAP_SLOTS : pSnap->nProcesses);
    WCHAR szLine[2 * MAX_PATH];

    size_t cchWhole = 1;
    for (LONG i = -1; i < nLines; i++)
        cchWhole += FormatSnapshotLine(pSnap, i, szLine, ARRAYSIZE(szLine));
    /* Only whole lines go in: a cut list still reads line by line, and a
       surrogate pair is never split. */
    const size_t cchReserve = cchWhole > cchLimit ? wcslen(EVENT_CUT_MARK) : 0;

    LPWSTR p = lpszBuffer;
    size_t cchLeft = cchLimit;
    for (LONG i = -1; i < nLines; i++) {
        size_t cch = FormatSnapshotLine(pSnap, i, szLine, ARRAYSIZE(szLine));
        if (cch + cchReserve >= cchLeft)
            break;
        StringCchCopyExW(p, cchLeft, szLine, &p, &cchLeft, 0);
    }
    if (cchReserve != 0)
        StringCchCopyW(p, cchLeft, EVENT_CUT_MARK);
}

/* The path of the process that raised the alarm: it was recorded last, so
   the search runs from the end of the current snapshot. */
static LPCWSTR AlarmProcessPath(DWORD dwProcessId)
{
    for (LONG i = pSnapCurrent->nProcesses - 1; i >= 0; i--) {
        if (i < SNAP_SLOTS && pSnapCurrent->dwProcessId[i] == dwProcessId)
            return pSnapCurrent->lpszFileName[i] != NULL ? pSnapCurrent->lpszFileName[i] : L"";
    }
    return L"";
}

/* The facts of the process found, as strings after the report's own, whose
   places stay as they were. */
static WORD AddAlarmFactStrings(LPCWSTR *pStrings, WORD nStrings)
{
    const AlarmFactTexts *pTexts = CurrentAlarmFactTexts();
    if (pTexts == NULL)
        return nStrings;
    LPCWSTR facts[ALARM_FACT_STRINGS] = { pTexts->lpszSha256, pTexts->lpszSigner, pTexts->lpszParent,
                                          pTexts->lpszCommandLine };
    for (size_t i = 0; i < ARRAYSIZE(facts); i++)
        pStrings[nStrings++] = facts[i] != NULL ? facts[i] : L"";
    return nStrings;
}

void ReportAlarmEvent(LPCWSTR lpszTime, LPCWSTR lpszEntry, BOOL fProcess, DWORD dwProcessId, LPCWSTR lpszFound)
{
    if (!Settings.fEventLogOn || pSnapCurrent == NULL || pSnapPrevious == NULL)
        return;
    WCHAR szProcessId[16];
    StringCchPrintfW(szProcessId, ARRAYSIZE(szProcessId), L"%ld", (long)(LONG)dwProcessId);
    LPCWSTR lpszPath = fProcess ? AlarmProcessPath(dwProcessId) : L"";

    size_t cchLimit = EVENT_STRING_LIMIT + 1;
    for (int nTry = 0; nTry < 2; nTry++) {
        FormatSnapshotText(pSnapPrevious, szPreviousList, ARRAYSIZE(szPreviousList), cchLimit);
        FormatSnapshotText(pSnapCurrent, szCurrentList, ARRAYSIZE(szCurrentList), cchLimit);
        BOOL fReported;
        if (fProcess) {
            LPCWSTR strings[6 + ALARM_FACT_STRINGS] = { lpszTime, lpszEntry, szProcessId, lpszPath,
                                                        szPreviousList, szCurrentList };
            WORD nStrings = AddAlarmFactStrings(strings, 6);
            fReported = ReportToEventLog(EVENTLOG_WARNING_TYPE, MSG_PROCESS_ALARM, nStrings, strings);
        } else {
            /* The found file after the strings of earlier versions, which
               a reader of the log may already pick by their place. */
            LPCWSTR strings[5] = { lpszTime, lpszEntry, szPreviousList, szCurrentList,
                                   lpszFound != NULL ? lpszFound : lpszEntry };
            fReported = ReportToEventLog(EVENTLOG_WARNING_TYPE, MSG_FILE_ALARM, 5, strings);
        }
        if (fReported || hEventSource == NULL)
            return;
        if (wcslen(szPreviousList) + wcslen(szCurrentList) <= 2 * EVENT_SHORT_LIST_LIMIT)
            return;
        cchLimit = EVENT_SHORT_LIST_LIMIT + 1;
    }
}

LONG RegisterEventLogSource(LPCWSTR lpszMessageFile)
{
    HKEY hKey = NULL;
    LONG lResult = EventSvc.RegCreateKeyExW(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY, 0, NULL, REG_OPTION_NON_VOLATILE,
                                            KEY_SET_VALUE, NULL, &hKey, NULL);
    if (lResult != ERROR_SUCCESS)
        return lResult;
    /* A folder with a blank in its name is fine: the value is a path, not a
       command line. */
    lResult = EventSvc.RegSetValueExW(hKey, L"EventMessageFile", 0, REG_EXPAND_SZ, (const BYTE *)lpszMessageFile,
                                      (DWORD)((wcslen(lpszMessageFile) + 1) * sizeof(WCHAR)));
    if (lResult == ERROR_SUCCESS) {
        DWORD dwTypes = EVENT_TYPES_SUPPORTED;
        lResult = EventSvc.RegSetValueExW(hKey, L"TypesSupported", 0, REG_DWORD, (const BYTE *)&dwTypes,
                                          sizeof(dwTypes));
    }
    EventSvc.RegCloseKey(hKey);
    return lResult;
}

LONG UnregisterEventLogSource(void)
{
    LONG lResult = EventSvc.RegDeleteKeyW(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY);
    return lResult == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : lResult;
}
