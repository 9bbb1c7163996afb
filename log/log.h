/* The log: VESK.LOG, an append-only text file beside the program (in the
   user's own folder for a managed installation), and the
   timestamps of its records. (The Windows event log is log/eventlog.h.)

   Records are written in UTF-8 with CR LF line ends, so that every name
   comes through exactly; for ASCII text every record is byte for byte what
   earlier versions wrote. How the file goes on is decided once per run for
   each file (by its identity, so a log moved away or deleted meanwhile is
   decided anew):
   - a missing or empty VESK.LOG begins with a UTF-8 byte-order mark;
   - one with that mark, or without it but valid UTF-8 (plain ASCII, as
     earlier versions wrote for ASCII names, is), goes on as it is: nothing
     is added in front and nothing rewritten;
   - one that is not valid UTF-8 (names in the code page, from an earlier
     version) is renamed to VESK-YYYYMMDD-hhmmss.LOG beside it (the local
     time of the renaming, with -2, -3, ... before the extension where that
     name is taken: no file is ever replaced), and a new VESK.LOG begins.
     Where the renaming fails, the records go on in the old file rather than
     be lost. */
#ifndef VESK_LOG_H
#define VESK_LOG_H

#include <stddef.h>
#include <windows.h>

/* The incomplete-list record, with the time and SNAP_SLOTS (1000), the
   snapshot's slots. Its text is a file format that older tools read, so it
   stays as it always was, although the walk stops at SNAP_MAX_FILLED (998):
   the record names the room of a snapshot, not the number filled. */
#define LOG_INCOMPLETE_FORMAT \
    L"\n##### (%s) WARNING: process list is incomplete! (no. of processes > %d) #####\n"

/* The local time as "2000/09/23 21:30:53": 19 characters and the terminator. */
#define TIMESTAMP_CCH 20
void   FormatTimestamp(LPWSTR lpszTime, size_t cchTime);
/* One record: each line feed of the text becomes CR LF in the file. */
void   AppendLog(LPCWSTR lpszText);
/* TRUE only when the whole report reached the file: opened, every line
   written and the file closed without error. */
BOOL   LogAlarmReport(LPCWSTR lpszWarning);
/* What a process alarm's report and event tell about the process found,
   after the lines and strings of the report itself: each text one line. */
typedef struct AlarmFactTexts {
    LPCWSTR lpszSha256;
    LPCWSTR lpszSigner;
    LPCWSTR lpszParent;
    LPCWSTR lpszCommandLine;
} AlarmFactTexts;
#define ALARM_FACT_STRINGS 4
/* The texts the next reports carry (null: none, as for a file alarm); the
   caller keeps them alive meanwhile. Returns the texts set before, for an
   alarm raised inside another's boxes to put back. */
const AlarmFactTexts *SetAlarmFactTexts(const AlarmFactTexts *pTexts);
const AlarmFactTexts *CurrentAlarmFactTexts(void);
/* Opens the log in Notepad, by the log's short path where the whole one is
   too long for it; where there is none, a box says so. */
void   ViewLog(void);

/* Whether bytes are valid UTF-8 (no overlong forms, no surrogates, nothing
   beyond U+10FFFF), taken in pieces of any size: a character may continue
   into the next piece. */
typedef struct Utf8Check {
    BYTE  cbLeft;      /* continuation bytes the current character still needs */
    BYTE  bLow, bHigh; /* the range of the next continuation byte */
    BOOL  fInvalid;
} Utf8Check;
void   StartUtf8Check(Utf8Check *pCheck);
void   CheckUtf8(Utf8Check *pCheck, const BYTE *pb, size_t cb);
/* Valid so far and no character left open. */
BOOL   IsValidUtf8(const Utf8Check *pCheck);

/* Seam on the close of the log, which can fail on its own (a full disk or a
   lost network share at the last flush), which Wine cannot arrange, so
   tests make it fail. */
typedef BOOL (WINAPI *CloseLogFileProc)(HANDLE hFile);
extern CloseLogFileProc pfnCloseLogFile;

/* A managed installation, whose folder the user cannot write: the log goes
   to %LOCALAPPDATA%\VESK\VESK.LOG instead, the folder made as needed. FALSE
   (the log stays beside the program) when that folder cannot be named. */
BOOL   UseUserLogFolder(void);

/* For tests: every file counts as not seen yet, as at a program start. */
void   ForgetLogFileForTests(void);

#endif
