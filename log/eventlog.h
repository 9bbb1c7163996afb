/* The records of VESK.LOG, reported once more to the Windows event log under
   the source "VESK", so that Windows' own forwarding and any log collector
   can take them off the machine. VESK.LOG stays the record of truth: a report
   that fails is dropped without a word. */
#ifndef VESK_EVENTLOG_H
#define VESK_EVENTLOG_H

#include <stddef.h>
#include <windows.h>
#include "base/globals.h"

#define EVENT_SOURCE_NAME L"VESK"
/* Where the source is registered, under HKEY_LOCAL_MACHINE. */
#define EVENT_SOURCE_KEY L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" EVENT_SOURCE_NAME
/* The types the source reports: information and warning. */
#define EVENT_TYPES_SUPPORTED (EVENTLOG_INFORMATION_TYPE | EVENTLOG_WARNING_TYPE)

/* The event log's limit for one string, in characters. A longer list is cut
   at a line end and ends with EVENT_CUT_MARK. */
#define EVENT_STRING_LIMIT 31839
#define EVENT_CUT_MARK L"[... cut here: the whole list is in VESK.LOG]\r\n"

/* The platform calls behind the reports and the registration; tests replace
   the table to record every event or to refuse a call. */
typedef struct EventLogServices {
    HANDLE (WINAPI *RegisterEventSourceW)(LPCWSTR lpszServer, LPCWSTR lpszSource);
    BOOL   (WINAPI *DeregisterEventSource)(HANDLE hEventLog);
    BOOL   (WINAPI *ReportEventW)(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID,
                                  PSID lpUserSid, WORD wNumStrings, DWORD dwDataSize,
                                  LPCWSTR *lpStrings, LPVOID lpRawData);
    LONG   (WINAPI *RegCreateKeyExW)(HKEY hKey, LPCWSTR lpszSubKey, DWORD dwReserved, LPWSTR lpszClass,
                                     DWORD dwOptions, REGSAM samDesired,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                     LPDWORD lpdwDisposition);
    LONG   (WINAPI *RegSetValueExW)(HKEY hKey, LPCWSTR lpszValueName, DWORD dwReserved, DWORD dwType,
                                    const BYTE *lpData, DWORD cbData);
    LONG   (WINAPI *RegDeleteKeyW)(HKEY hKey, LPCWSTR lpszSubKey);
    LONG   (WINAPI *RegCloseKey)(HKEY hKey);
} EventLogServices;

extern EventLogServices EventSvc;            /* the calls in use */
extern const EventLogServices RealEventSvc;  /* the platform's own */

/* Each takes the time text of its VESK.LOG record. The first report made
   while the switch (Settings.fEventLogOn) is on registers the source for
   reporting, normally the start report; the terminate report deregisters it.
   A report while the switch is off reports nothing. */
void ReportStartEvent(LPCWSTR lpszTime);
void ReportTerminateEvent(LPCWSTR lpszTime);
/* The alarm of either watch: the entry that matched and, for a process, its
   id, for a file the full path of the file found, with both snapshots as
   they stand. The process's path is that of the current snapshot's latest
   slot with the id. */
void ReportAlarmEvent(LPCWSTR lpszTime, LPCWSTR lpszEntry, BOOL fProcess, DWORD dwProcessId, LPCWSTR lpszFound);
void ReportIncompleteListEvent(LPCWSTR lpszTime);

/* A snapshot as VESK.LOG prints it (its time line, then one line per
   process, CR LF line ends), cut to cchLimit - 1 characters at a line end
   with EVENT_CUT_MARK when it is longer. cchBuffer >= cchLimit. */
void FormatSnapshotText(const ProcessSnapshot *pSnap, LPWSTR lpszBuffer, size_t cchBuffer, size_t cchLimit);

/* The registration under the Application log, with the program's own file as
   the message file: ERROR_SUCCESS or the platform's error code. Removing a
   registration that is not there succeeds. */
LONG RegisterEventLogSource(LPCWSTR lpszMessageFile);
LONG UnregisterEventLogSource(void);

#endif
