/* The event log: an append-only text file beside the program. */
#ifndef VESK_LOG_H
#define VESK_LOG_H

#include <stdio.h>
#include <windows.h>

#define LOG_INCOMPLETE_FORMAT \
    "\n##### (%s) WARNING: process list is incomplete! (no. of processes > %d) #####\n"

LPCSTR FormatTimestamp(void);
FILE  *OpenLog(void);
void   CloseLog(FILE *stream);
void   AppendLog(LPCSTR lpszText);
void   LogAlarmReport(LPCSTR lpszWarning);
void   ViewLog(void);

/* Builds "<program dir>VESK.LOG"; FALSE when it does not fit. */
BOOL   FormatLogPath(LPSTR lpszPath, size_t cchPath);

#endif
