/* The log. Every write opens, appends one whole record and closes, so the
   file can be viewed, moved or deleted while the program runs. The file is
   opened for appending only, with full sharing; each record goes out as
   UTF-8 through a small buffer. */
#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/globals.h"
#include "base/longpath.h"
#include "log/log.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

#define LOG_FILE_NAME L"VESK.LOG"

static const BYTE abUtf8Mark[] = {0xEF, 0xBB, 0xBF};

void FormatTimestamp(LPWSTR lpszTime, size_t cchTime)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    StringCchPrintfW(lpszTime, cchTime, L"%04d/%02d/%02d %02d:%02d:%02d",
                     st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

CloseLogFileProc pfnCloseLogFile = CloseHandle;

/* ---- UTF-8 ---- */

void StartUtf8Check(Utf8Check *pCheck)
{
    ZeroMemory(pCheck, sizeof(*pCheck));
}

void CheckUtf8(Utf8Check *pCheck, const BYTE *pb, size_t cb)
{
    for (size_t i = 0; i < cb && !pCheck->fInvalid; i++) {
        BYTE b = pb[i];
        if (pCheck->cbLeft > 0) {
            if (b < pCheck->bLow || b > pCheck->bHigh) {
                pCheck->fInvalid = TRUE;
                break;
            }
            pCheck->cbLeft--;
            pCheck->bLow = 0x80;
            pCheck->bHigh = 0xBF;
            continue;
        }
        pCheck->bLow = 0x80;
        pCheck->bHigh = 0xBF;
        if (b < 0x80) {
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            pCheck->cbLeft = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            pCheck->cbLeft = 2;
            if (b == 0xE0)
                pCheck->bLow = 0xA0;   /* no overlong form */
            else if (b == 0xED)
                pCheck->bHigh = 0x9F;  /* no surrogate */
        } else if (b >= 0xF0 && b <= 0xF4) {
            pCheck->cbLeft = 3;
            if (b == 0xF0)
                pCheck->bLow = 0x90;
            else if (b == 0xF4)
                pCheck->bHigh = 0x8F;  /* nothing beyond U+10FFFF */
        } else {
            pCheck->fInvalid = TRUE;
        }
    }
}

BOOL IsValidUtf8(const Utf8Check *pCheck)
{
    return !pCheck->fInvalid && pCheck->cbLeft == 0;
}

/* ---- Writing a record ---- */

/* A record on its way to the file: its bytes gather here and go out when the
   buffer is full and at the end. */
typedef struct LogWriter {
    HANDLE hFile;
    BOOL   fFailed;
    DWORD  cb;
    BYTE   ab[4096];
} LogWriter;

static void FlushWriter(LogWriter *pWriter)
{
    if (pWriter->cb == 0)
        return;
    DWORD cbWritten = 0;
    if (!WriteFile(pWriter->hFile, pWriter->ab, pWriter->cb, &cbWritten, NULL) || cbWritten != pWriter->cb)
        pWriter->fFailed = TRUE;
    pWriter->cb = 0;
}

static void PutCodePoint(LogWriter *pWriter, DWORD cp)
{
    if (sizeof(pWriter->ab) - pWriter->cb < 4)
        FlushWriter(pWriter);
    BYTE *p = pWriter->ab + pWriter->cb;
    if (cp < 0x80) {
        p[0] = (BYTE)cp;
        pWriter->cb += 1;
    } else if (cp < 0x800) {
        p[0] = (BYTE)(0xC0 | (cp >> 6));
        p[1] = (BYTE)(0x80 | (cp & 0x3F));
        pWriter->cb += 2;
    } else if (cp < 0x10000) {
        p[0] = (BYTE)(0xE0 | (cp >> 12));
        p[1] = (BYTE)(0x80 | ((cp >> 6) & 0x3F));
        p[2] = (BYTE)(0x80 | (cp & 0x3F));
        pWriter->cb += 3;
    } else {
        p[0] = (BYTE)(0xF0 | (cp >> 18));
        p[1] = (BYTE)(0x80 | ((cp >> 12) & 0x3F));
        p[2] = (BYTE)(0x80 | ((cp >> 6) & 0x3F));
        p[3] = (BYTE)(0x80 | (cp & 0x3F));
        pWriter->cb += 4;
    }
}

/* The text in UTF-8, each line feed as CR LF, as the text mode of earlier
   versions wrote it; a surrogate without its other half becomes U+FFFD, so
   the file stays valid UTF-8. */
static void PutText(LogWriter *pWriter, LPCWSTR p)
{
    for (; *p != L'\0'; p++) {
        DWORD cp = *p;
        if (cp == L'\n') {
            PutCodePoint(pWriter, L'\r');
        } else if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (DWORD)(p[1] - 0xDC00);
            p++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        PutCodePoint(pWriter, cp);
    }
}

/* One formatted line of a record; a line longer than the buffer is cut,
   never overrun. */
static void PutFormatted(LogWriter *pWriter, LPCWSTR lpszFormat, ...)
{
    WCHAR szLine[2 * MAX_PATH];
    va_list args;
    va_start(args, lpszFormat);
    StringCchVPrintfW(szLine, ARRAYSIZE(szLine), lpszFormat, args);
    va_end(args);
    PutText(pWriter, szLine);
}

/* ---- Opening the log ---- */

/* The file the decision of this run was made for. */
static BOOL fLogKnown;
static DWORD dwLogVolume, dwLogIndexHigh, dwLogIndexLow;

void ForgetLogFileForTests(void)
{
    fLogKnown = FALSE;
}

/* How an existing log goes on: a mark or valid UTF-8 goes on as it is. */
static BOOL GoesOnAsUtf8(HANDLE hFile, ULONGLONG cbFile)
{
    BYTE *pb = (BYTE *)malloc(65536);
    if (pb == NULL)
        return TRUE;
    Utf8Check check;
    StartUtf8Check(&check);
    ULONGLONG cbRead = 0;
    BOOL fMark = FALSE;
    /* Only up to the size it had when opened: what is appended meanwhile is
       another program's. */
    while (cbRead < cbFile && !check.fInvalid) {
        DWORD cbWanted = cbFile - cbRead < 65536 ? (DWORD)(cbFile - cbRead) : 65536;
        DWORD cbGot = 0;
        if (!ReadFile(hFile, pb, cbWanted, &cbGot, NULL) || cbGot == 0)
            break;
        if (cbRead == 0 && cbGot >= sizeof(abUtf8Mark) && memcmp(pb, abUtf8Mark, sizeof(abUtf8Mark)) == 0) {
            fMark = TRUE;
            break;
        }
        CheckUtf8(&check, pb, cbGot);
        cbRead += cbGot;
    }
    free(pb);
    return fMark || IsValidUtf8(&check);
}

/* The log's folder when it is not the program's (a managed installation):
   the user's own, ending in a backslash; empty for the program's folder. */
static WCHAR szUserLogDir[PATH_CCH];

static LPCWSTR LogFolder(void)
{
    return szUserLogDir[0] != L'\0' ? szUserLogDir : szProgramDir;
}

BOOL UseUserLogFolder(void)
{
    WCHAR szLocal[MAX_PATH];
    if (FAILED(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT, szLocal)) ||
        FAILED(StringCchPrintfW(szUserLogDir, ARRAYSIZE(szUserLogDir), L"%s\\%s\\", szLocal, PROGRAM_NAME))) {
        szUserLogDir[0] = L'\0';
        return FALSE;
    }
    return TRUE;
}

/* The user's log folder is made when a record needs it: a user whose
   profile was cleaned meanwhile gets it back. */
static void MakeUserLogFolder(void)
{
    if (szUserLogDir[0] == L'\0')
        return;
    LPWSTR lpszForm = DupFileCallPath(szUserLogDir, L"");
    if (lpszForm != NULL)
        CreateDirectoryW(lpszForm, NULL);
    free(lpszForm);
}

/* Renames the log to VESK-YYYYMMDD-hhmmss.LOG beside it, or with -2, -3, ...
   where that is taken: never over another file. */
static BOOL SetLogAside(LPCWSTR lpszLogForm)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    for (int n = 1; n <= 100; n++) {
        WCHAR szName[64];
        if (n == 1)
            StringCchPrintfW(szName, ARRAYSIZE(szName), L"%s-%04u%02u%02u-%02u%02u%02u.LOG", PROGRAM_NAME,
                             st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
        else
            StringCchPrintfW(szName, ARRAYSIZE(szName), L"%s-%04u%02u%02u-%02u%02u%02u-%d.LOG", PROGRAM_NAME,
                             st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, n);
        LPWSTR lpszAside = DupFileCallPath(LogFolder(), szName);
        if (lpszAside == NULL)
            return FALSE;
        BOOL fMoved = MoveFileExW(lpszLogForm, lpszAside, 0);
        DWORD dwError = GetLastError();
        free(lpszAside);
        if (fMoved)
            return TRUE;
        if (dwError != ERROR_ALREADY_EXISTS && dwError != ERROR_FILE_EXISTS)
            return FALSE;
    }
    return FALSE;
}

static HANDLE OpenLogFile(LPCWSTR lpszLogForm)
{
    return CreateFileW(lpszLogForm, FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

/* The first record of a run into a file (by its identity) decides how the
   file goes on; later ones only append. Anything but a file on a disk (a
   device) is written as it is. INVALID_HANDLE_VALUE when no log opens. */
static HANDLE OpenDecidedLog(LPCWSTR lpszLogForm)
{
    HANDLE hFile = OpenLogFile(lpszLogForm);
    for (int nTry = 0; hFile != INVALID_HANDLE_VALUE && nTry < 2; nTry++) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileType(hFile) != FILE_TYPE_DISK || !GetFileInformationByHandle(hFile, &info))
            return hFile;
        /* An empty log is a new one, whatever its identity (a file system
           may give a deleted file's number to the next new file). */
        ULONGLONG cbFile = ((ULONGLONG)info.nFileSizeHigh << 32) | info.nFileSizeLow;
        if (cbFile != 0 && fLogKnown && info.dwVolumeSerialNumber == dwLogVolume &&
            info.nFileIndexHigh == dwLogIndexHigh && info.nFileIndexLow == dwLogIndexLow)
            return hFile;
        BOOL fDecided = TRUE;
        if (cbFile == 0) {
            DWORD cbWritten = 0;
            if (!WriteFile(hFile, abUtf8Mark, sizeof(abUtf8Mark), &cbWritten, NULL) ||
                cbWritten != sizeof(abUtf8Mark))
                fDecided = FALSE;   /* the record's own write will fail too */
        } else if (nTry == 0 && !GoesOnAsUtf8(hFile, cbFile)) {
            CloseHandle(hFile);
            if (SetLogAside(lpszLogForm)) {
                hFile = OpenLogFile(lpszLogForm);
                continue;
            }
            /* Kept where it is: the records go on in it rather than be lost. */
            hFile = OpenLogFile(lpszLogForm);
            if (hFile == INVALID_HANDLE_VALUE)
                break;
        }
        if (fDecided) {
            fLogKnown = TRUE;
            dwLogVolume = info.dwVolumeSerialNumber;
            dwLogIndexHigh = info.nFileIndexHigh;
            dwLogIndexLow = info.nFileIndexLow;
        }
        return hFile;
    }
    return hFile;
}

/* Appending needs no position, but the check has read from the start: the
   end, in case a platform writes where the handle stands. */
static HANDLE OpenLogAtEnd(LPCWSTR lpszLogForm)
{
    HANDLE hFile = OpenDecidedLog(lpszLogForm);
    if (hFile != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER liZero;
        liZero.QuadPart = 0;
        SetFilePointerEx(hFile, liZero, NULL, FILE_END);
    }
    return hFile;
}

/* A path that cannot be formed whole would name another file: treated as a
   failed open. */
static BOOL OpenLog(LogWriter *pWriter)
{
    pWriter->cb = 0;
    pWriter->fFailed = FALSE;
    pWriter->hFile = INVALID_HANDLE_VALUE;
    MakeUserLogFolder();
    LPWSTR lpszLogForm = DupFileCallPath(LogFolder(), LOG_FILE_NAME);
    if (lpszLogForm != NULL)
        pWriter->hFile = OpenLogAtEnd(lpszLogForm);
    free(lpszLogForm);
    if (pWriter->hFile == INVALID_HANDLE_VALUE) {
        ErrorTextBox(IDS_LOG_OPEN_FAILED);
        return FALSE;
    }
    return TRUE;
}

/* FALSE when anything of the record failed, the close included. */
static BOOL CloseLog(LogWriter *pWriter)
{
    FlushWriter(pWriter);
    BOOL fClosed = pfnCloseLogFile(pWriter->hFile);
    pWriter->hFile = INVALID_HANDLE_VALUE;
    return fClosed && !pWriter->fFailed;
}

void AppendLog(LPCWSTR lpszText)
{
    LogWriter writer;
    if (!OpenLog(&writer))
        return;
    PutText(&writer, lpszText);
    CloseLog(&writer);
}

static void WriteSnapshot(LogWriter *pWriter, const ProcessSnapshot *pSnap)
{
    PutFormatted(pWriter, L"  %s\n", pSnap->szTime);
    for (LONG i = 0; i < pSnap->nProcesses && i < SNAP_SLOTS; i++) {
        LPCWSTR lpszName = pSnap->lpszFileName[i] ? pSnap->lpszFileName[i] : L"";
        PutFormatted(pWriter, L"  [%ld]\t%s\n", (long)(LONG)pSnap->dwProcessId[i], lpszName);
    }
}

static const AlarmFactTexts *pAlarmFacts;

const AlarmFactTexts *SetAlarmFactTexts(const AlarmFactTexts *pTexts)
{
    const AlarmFactTexts *pBefore = pAlarmFacts;
    pAlarmFacts = pTexts;
    return pBefore;
}

const AlarmFactTexts *CurrentAlarmFactTexts(void)
{
    return pAlarmFacts;
}

/* The facts of the process found, after the lists, whose lines stay as
   older tools read them. */
static void WriteAlarmFacts(LogWriter *pWriter)
{
    const AlarmFactTexts *pTexts = pAlarmFacts;
    if (pTexts == NULL)
        return;
    PutText(pWriter, L"Process found:\n");
    const struct { LPCWSTR lpszLabel; LPCWSTR lpszText; } lines[ALARM_FACT_STRINGS] = {
        { L"  SHA-256: ", pTexts->lpszSha256 },
        { L"  Signer: ", pTexts->lpszSigner },
        { L"  Parent: ", pTexts->lpszParent },
        { L"  Command line: ", pTexts->lpszCommandLine },
    };
    for (size_t i = 0; i < ARRAYSIZE(lines); i++) {
        PutText(pWriter, lines[i].lpszLabel);
        PutText(pWriter, lines[i].lpszText != NULL ? lines[i].lpszText : L"");
        PutText(pWriter, L"\n");
    }
}

/* The alarm tells the user that the lists were recorded, so a report that did
   not reach the disk must be told apart: a full disk or a lost network share
   lets the open succeed and fails the writes, or the close. The warning
   holds the entry, of any length, so it goes out whole, not through a line
   buffer. */
BOOL LogAlarmReport(LPCWSTR lpszWarning)
{
    LogWriter writer;
    if (!OpenLog(&writer))
        return FALSE;
    WCHAR szHeading[256];
    PutText(&writer, L"\n\n-------------- ");
    PutText(&writer, lpszWarning);
    PutText(&writer, L" --------------\n");
    LoadResStringTo(IDS_LOG_PREVIOUS, szHeading, ARRAYSIZE(szHeading));
    PutText(&writer, szHeading);
    WriteSnapshot(&writer, pSnapPrevious);
    LoadResStringTo(IDS_LOG_NOW, szHeading, ARRAYSIZE(szHeading));
    PutText(&writer, szHeading);
    WriteSnapshot(&writer, pSnapCurrent);
    WriteAlarmFacts(&writer);
    return CloseLog(&writer);
}

/* The editor comes from the Windows directory, never from the search path
   (which starts with this program's own directory); the log path is quoted
   so a directory with blanks works. Notepad takes no path of MAX_PATH or
   more: a longer one goes by its short form, and without one a box says
   why the log cannot be shown. */
void ViewLog(void)
{
    WCHAR szWinDir[MAX_PATH];
    UINT cch = GetWindowsDirectoryW(szWinDir, ARRAYSIZE(szWinDir));
    if (cch == 0 || cch >= ARRAYSIZE(szWinDir))
        return;
    size_t cchLog = wcslen(LogFolder()) + wcslen(LOG_FILE_NAME) + 1;
    LPWSTR lpszLog = (LPWSTR)malloc(cchLog * sizeof(WCHAR));
    if (lpszLog == NULL || FAILED(StringCchPrintfW(lpszLog, cchLog, L"%s%s", LogFolder(), LOG_FILE_NAME))) {
        free(lpszLog);
        return;
    }
    WCHAR szShort[MAX_PATH];
    LPCWSTR lpszShown = lpszLog;
    if (cchLog - 1 >= MAX_PATH) {
        if (!ShortPathOf(lpszLog, szShort)) {
            size_t cchText = cchLog + 1024;
            LPWSTR lpszText = (LPWSTR)malloc(cchText * sizeof(WCHAR));
            if (lpszText != NULL) {
                FormatResString(lpszText, cchText, IDS_LOG_PATH_TOO_LONG, lpszLog);
                ErrorBox(lpszText);
                free(lpszText);
            }
            free(lpszLog);
            return;
        }
        lpszShown = szShort;
    }

    WCHAR szEditor[MAX_PATH + 16];
    WCHAR szCommand[3 * MAX_PATH];
    if (SUCCEEDED(StringCchPrintfW(szEditor, ARRAYSIZE(szEditor), L"%s\\NOTEPAD.EXE", szWinDir)) &&
        SUCCEEDED(StringCchPrintfW(szCommand, ARRAYSIZE(szCommand), L"\"%s\" \"%s\"", szEditor, lpszShown))) {
        STARTUPINFOW si;
        ZeroMemory(&si, sizeof(si));
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOW;
        PROCESS_INFORMATION pi;
        if (CreateProcessW(szEditor, szCommand, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    free(lpszLog);
}
