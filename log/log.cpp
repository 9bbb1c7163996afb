/* The log. Every write opens, appends one whole record and closes, so the
   file can be viewed, moved or deleted while the program runs. */
#include <windows.h>
#include <share.h>
#include <stdio.h>
#include <strsafe.h>
#include "base/globals.h"
#include "log/log.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

void FormatTimestamp(LPSTR lpszTime, size_t cchTime)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    StringCchPrintfA(lpszTime, cchTime, "%04d/%02d/%02d %02d:%02d:%02d",
                     st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

CloseStreamProc pfnCloseLogStream = fclose;

/* Builds "<program dir>VESK.LOG"; FALSE when it does not fit. */
static BOOL FormatLogPath(LPSTR lpszPath, size_t cchPath)
{
    return SUCCEEDED(StringCchPrintfA(lpszPath, cchPath, "%s%s.LOG", szProgramDir, PROGRAM_NAME));
}

static FILE *OpenLog(void)
{
    char szPath[MAX_PATH];
    FILE *stream = NULL;
    /* A cut path would name another file: treat it as a failed open. */
    if (FormatLogPath(szPath, ARRAYSIZE(szPath)))
        stream = _fsopen(szPath, "a+t", _SH_DENYNO);
    if (stream == NULL)
        ErrorTextBox(IDS_LOG_OPEN_FAILED);
    return stream;
}

/* FALSE when the close, which writes out what is still buffered, failed. */
static BOOL CloseLog(FILE *stream)
{
    return pfnCloseLogStream(stream) == 0;
}

void AppendLog(LPCSTR lpszText)
{
    FILE *stream = OpenLog();
    if (stream == NULL)
        return;
    fputs(lpszText, stream);
    CloseLog(stream);
}

static BOOL WriteSnapshot(FILE *stream, const ProcessSnapshot *pSnap)
{
    BOOL fOk = fprintf(stream, "  %s\n", pSnap->szTime) >= 0;
    for (LONG i = 0; i < pSnap->nProcesses && i < SNAP_SLOTS; i++) {
        LPCSTR lpszName = pSnap->lpszFileName[i] ? pSnap->lpszFileName[i] : "";
        if (fprintf(stream, "  [%ld]\t%s\n", (long)(LONG)pSnap->dwProcessId[i], lpszName) < 0)
            fOk = FALSE;
    }
    return fOk;
}

/* The alarm tells the user that the lists were recorded, so a report that did
   not reach the disk must be told apart: a full disk or a lost network share
   lets the open succeed and fails the writes, or the flush that the close
   makes. */
BOOL LogAlarmReport(LPCSTR lpszWarning)
{
    FILE *stream = OpenLog();
    if (stream == NULL)
        return FALSE;
    char szHeading[256];
    BOOL fOk = fprintf(stream, "\n\n-------------- %s --------------\n", lpszWarning) >= 0;
    LoadResStringTo(IDS_LOG_PREVIOUS, szHeading, ARRAYSIZE(szHeading));
    if (fputs(szHeading, stream) == EOF)
        fOk = FALSE;
    if (!WriteSnapshot(stream, pSnapPrevious))
        fOk = FALSE;
    LoadResStringTo(IDS_LOG_NOW, szHeading, ARRAYSIZE(szHeading));
    if (fputs(szHeading, stream) == EOF)
        fOk = FALSE;
    if (!WriteSnapshot(stream, pSnapCurrent))
        fOk = FALSE;
    if (ferror(stream))
        fOk = FALSE;
    if (!CloseLog(stream))
        fOk = FALSE;
    return fOk;
}

void ViewLog(void)
{
    char szWinDir[MAX_PATH];
    char szLogPath[MAX_PATH];
    char szCommand[3 * MAX_PATH];
    /* The editor comes from the Windows directory, never from the search path
       (which starts with this program's own directory); the log path is quoted
       so a directory with blanks works. */
    UINT cch = GetWindowsDirectoryA(szWinDir, ARRAYSIZE(szWinDir));
    if (cch == 0 || cch >= ARRAYSIZE(szWinDir) || !FormatLogPath(szLogPath, ARRAYSIZE(szLogPath)))
        return;
    if (FAILED(StringCchPrintfA(szCommand, ARRAYSIZE(szCommand), "\"%s\\NOTEPAD.EXE\" \"%s\"",
                                szWinDir, szLogPath)))
        return;
    WinExec(szCommand, SW_SHOW);
}
