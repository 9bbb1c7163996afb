/* The event log. Every write opens, appends one whole record and closes, so the
   file can be viewed, moved or deleted while the program runs. */
#include <windows.h>
#include <share.h>
#include <stdio.h>
#include <strsafe.h>
#include "app/app.h"
#include "log/log.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

static char szTimestamp[20];

LPCSTR FormatTimestamp(void)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    StringCchPrintfA(szTimestamp, ARRAYSIZE(szTimestamp), "%04d/%02d/%02d %02d:%02d:%02d",
                     st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return szTimestamp;
}

BOOL FormatLogPath(LPSTR lpszPath, size_t cchPath)
{
    return SUCCEEDED(StringCchPrintfA(lpszPath, cchPath, "%s%s.LOG", szProgramDir, PROGRAM_NAME));
}

FILE *OpenLog(void)
{
    char szPath[MAX_PATH];
    FILE *stream = NULL;
    /* A cut path would name another file: treat it as a failed open. */
    if (FormatLogPath(szPath, ARRAYSIZE(szPath)))
        stream = _fsopen(szPath, "a+t", _SH_DENYNO);
    if (stream == NULL)
        ErrorBox("Error opening output log file.");
    return stream;
}

void CloseLog(FILE *stream)
{
    fclose(stream);
}

void AppendLog(LPCSTR lpszText)
{
    FILE *stream = OpenLog();
    if (stream == NULL)
        return;
    fputs(lpszText, stream);
    CloseLog(stream);
}

static void WriteSnapshot(FILE *stream, const ProcessSnapshot *pSnap)
{
    fprintf(stream, "  %s\n", pSnap->szTime);
    for (LONG i = 0; i < pSnap->nProcesses && i < SNAP_SLOTS; i++) {
        LPCSTR lpszName = pSnap->lpszFileName[i] ? pSnap->lpszFileName[i] : "";
        fprintf(stream, "  [%ld]\t%s\n", (long)(LONG)pSnap->dwProcessId[i], lpszName);
    }
}

void LogAlarmReport(LPCSTR lpszWarning)
{
    FILE *stream = OpenLog();
    if (stream == NULL)
        return;
    fprintf(stream, "\n\n-------------- %s --------------\n", lpszWarning);
    fputs(LoadResString(IDS_LOG_PREVIOUS), stream);
    WriteSnapshot(stream, pSnapPrevious);
    fputs(LoadResString(IDS_LOG_NOW), stream);
    WriteSnapshot(stream, pSnapCurrent);
    CloseLog(stream);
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
