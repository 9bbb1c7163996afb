/* The alarm that both watches raise, and the alarm state: set by the first
   alarm and kept for the rest of the run (the tray icon shows it). */
#ifndef VESK_ALARM_H
#define VESK_ALARM_H

#include <windows.h>
#include "settings/settings.h"

/* Whether an alarm has been raised in this run. */
BOOL IsAlarmRaised(void);

/* The alarm of entry i of the list that matched; dwProcessId is the
   process's id for the process list, 0 for the file list. */
void RaiseAlarm(HWND hwnd, const WatchListView *pList, int i, DWORD dwProcessId);

/* The questions of alarms raised while a menu was open, which closed it:
   asked when the main window gets WM_HELDQUESTIONS, posted as they were
   held, once the menu's loop has ended. */
void AskHeldQuestions(HWND hwnd);

/* The alarm of a file entry, naming the file the search found (its full
   path; null when it is the entry itself). */
void RaiseFileAlarm(HWND hwnd, const WatchListView *pList, int i, LPCWSTR lpszFound);

/* For tests: the state a run starts with (FALSE), or the one after an alarm. */
void ResetAlarmForTests(BOOL fRaised);

#endif
