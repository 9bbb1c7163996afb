/* The log: VESK.LOG, an append-only text file beside the program, and the
   timestamps of its records. (The Windows event log is log/eventlog.h.) */
#ifndef VESK_LOG_H
#define VESK_LOG_H

#include <stdio.h>
#include <windows.h>

/* The incomplete-list record, with the time and SNAP_SLOTS (1000), the
   snapshot's slots. Its text is a file format that older tools read, so it
   stays as it always was, although the walk stops at SNAP_MAX_FILLED (998):
   the record names the room of a snapshot, not the number filled. */
#define LOG_INCOMPLETE_FORMAT \
    "\n##### (%s) WARNING: process list is incomplete! (no. of processes > %d) #####\n"

/* The local time as "2000/09/23 21:30:53": 19 characters and the terminator. */
#define TIMESTAMP_CCH 20
void   FormatTimestamp(LPSTR lpszTime, size_t cchTime);
void   AppendLog(LPCSTR lpszText);
/* TRUE only when the whole report reached the file: opened, every line
   written and the file closed without error. */
BOOL   LogAlarmReport(LPCSTR lpszWarning);
void   ViewLog(void);

/* Seam on the close of the log's stream, which writes out what is still
   buffered (fclose): a full disk or a lost network share can fail there
   alone, which Wine cannot arrange, so tests make it fail. */
typedef int (__cdecl *CloseStreamProc)(FILE *stream);
extern CloseStreamProc pfnCloseLogStream;

#endif
