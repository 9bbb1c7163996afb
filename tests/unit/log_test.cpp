// The event log's records, byte for byte as they reach the disk.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include <algorithm>
#include <regex>
#include <string>
#include <vector>
#include "base/globals.h"
#include "log/log.h"
#include "settings/settings.h"
#include "watch/alarm.h"
#include "ui/msgbox.h"
#include "facts_util.h"
#include "test_util.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    std::string dir;
    std::string logPath;

    void SetUp() override
    {
        dir = vt::MakeTempDir("log");
        logPath = dir + "VESK.LOG";
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);
        vt::UseBuiltInTextsAndRecordBoxes();
        vt::InstallSnapshots();
        ForgetLogFileForTests();
    }
    void TearDown() override
    {
        vt::RemoveSnapshots();
        pfnCloseLogFile = CloseHandle;
        vt::StopRecordingBoxes();
        vt::RemoveTree(dir);
    }
    static void Fill(ProcessSnapshot *s, const char *time,
                     std::initializer_list<std::pair<DWORD, const char *>> procs)
    {
        StringCchCopyW(s->szTime, ARRAYSIZE(s->szTime), vt::W(time).c_str());
        s->nProcesses = 0;
        for (const auto &p : procs) {
            s->dwProcessId[s->nProcesses] = p.first;
            s->lpszFileName[s->nProcesses] = _wcsdup(vt::W(p.second).c_str());
            s->nProcesses++;
        }
    }
};

TEST_F(LogTest, TimestampIsNineteenZeroPaddedCharacters)
{
    WCHAR ts[TIMESTAMP_CCH];
    FormatTimestamp(ts, ARRAYSIZE(ts));
    EXPECT_TRUE(std::regex_match(vt::U8(ts), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"))) << vt::U8(ts);
    WCHAR small[12];
    wmemset(small, L'x', ARRAYSIZE(small));
    FormatTimestamp(small, 10);
    EXPECT_EQ(9u, wcslen(small)) << "cut to the caller's room";
    EXPECT_EQ(L'x', small[10]) << "never past it";
}

/* A new log begins with the UTF-8 mark; then the records as earlier
   versions wrote them, each line feed a CR LF (also one after a CR, as their
   text mode wrote it). */
TEST_F(LogTest, RecordsReachTheFileWithCrLf)
{
    AppendLog(L"\n\n*** VESK started (2000/09/23 21:30:51)\n");
    WCHAR incomplete[200];
    StringCchPrintfW(incomplete, ARRAYSIZE(incomplete), LOG_INCOMPLETE_FORMAT, L"2000/09/23 21:30:53", 1000);
    AppendLog(incomplete);
    AppendLog(L"\n*** VESK terminated (2000/09/23 21:31:00)\n\tend\r\n");
    EXPECT_EQ("\xEF\xBB\xBF\r\n\r\n*** VESK started (2000/09/23 21:30:51)\r\n"
              "\r\n##### (2000/09/23 21:30:53) WARNING: process list is incomplete! "
              "(no. of processes > 1000) #####\r\n"
              "\r\n*** VESK terminated (2000/09/23 21:31:00)\r\n\tend\r\r\n",
              vt::ReadFileBytes(logPath));
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

TEST_F(LogTest, ExistingLogGrows)
{
    vt::WriteFileBytes(logPath, "earlier run\r\n");
    AppendLog(L"next\n");
    EXPECT_EQ("earlier run\r\nnext\r\n", vt::ReadFileBytes(logPath));
}

TEST_F(LogTest, AlarmReportWithEmptySnapshots)
{
    EXPECT_TRUE(LogAlarmReport(L"FILE WARNING (2000/09/23 21:30:51) Found file C:\\X"));
    EXPECT_EQ("\xEF\xBB\xBF\r\n\r\n-------------- FILE WARNING (2000/09/23 21:30:51) Found file C:\\X --------------\r\n"
              "----- PREVIOUS list of processes in the system:\r\n"
              "  \r\n"
              "----- List of processes NOW running in the system: \r\n"
              "  \r\n",
              vt::ReadFileBytes(logPath));
}

TEST_F(LogTest, AlarmReportWithFilledSnapshots)
{
    Fill(pSnapPrevious, "2000/09/23 21:30:49", {{0, ""}, {8, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}});
    Fill(pSnapCurrent, "2000/09/23 21:30:51",
         {{0, ""}, {8, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {0x80000000u, "NOTEPAD.EXE"}});
    // Slots past the count are never printed.
    pSnapCurrent->lpszFileName[3] = _wcsdup(L"STALE.EXE");
    EXPECT_TRUE(LogAlarmReport(L"PROCESS WARNING (2000/09/23 21:30:51) Found process NOTEPAD.EXE (-2147483648)"));
    EXPECT_EQ("\xEF\xBB\xBF\r\n\r\n-------------- PROCESS WARNING (2000/09/23 21:30:51) Found process NOTEPAD.EXE "
              "(-2147483648) --------------\r\n"
              "----- PREVIOUS list of processes in the system:\r\n"
              "  2000/09/23 21:30:49\r\n"
              "  [0]\t\r\n"
              "  [8]\tC:\\WINNT\\SYSTEM32\\SMSS.EXE\r\n"
              "----- List of processes NOW running in the system: \r\n"
              "  2000/09/23 21:30:51\r\n"
              "  [0]\t\r\n"
              "  [8]\tC:\\WINNT\\SYSTEM32\\SMSS.EXE\r\n"
              "  [-2147483648]\tNOTEPAD.EXE\r\n",
              vt::ReadFileBytes(logPath));
}

TEST_F(LogTest, UnopenableLogIsReportedAndCallerGoesOn)
{
    struct Case { const char *name; std::string programDir; } cases[] = {
        {"missing directory", dir + "no such dir\\"},
        {"missing directory beyond MAX_PATH", dir + std::string(240, 'd') + "\\"},
    };
    for (const auto &c : cases) {
        vt::BoxRecorder::Reset();
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), c.programDir);
        AppendLog(L"lost\n");
        EXPECT_FALSE(LogAlarmReport(L"lost too")) << c.name;
        ASSERT_EQ(2u, vt::BoxRecorder::boxes.size()) << c.name;
        EXPECT_EQ("Error opening output log file.", vt::BoxRecorder::boxes[0].text) << c.name;
        EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type) << c.name;
        EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[1].caption) << c.name;
    }
    EXPECT_FALSE(vt::FileExists(logPath));
}

// Every line written, and the close fails (a full disk or a lost share at
// that moment): the report is not claimed, and the alarm says so.
BOOL WINAPI CloseAndFail(HANDLE hFile)
{
    CloseHandle(hFile);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST_F(LogTest, ReportWhoseCloseFailsIsNotClaimed)
{
    Fill(pSnapCurrent, "2000/09/23 21:30:51", {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}});
    EXPECT_TRUE(LogAlarmReport(L"FILE WARNING (2000/09/23 21:30:51) Found file C:\\X")) << "the close that works";
    pfnCloseLogFile = CloseAndFail;
    EXPECT_FALSE(LogAlarmReport(L"FILE WARNING (2000/09/23 21:30:53) Found file C:\\X"));
    EXPECT_NE(std::string::npos, vt::ReadFileBytes(logPath).find("21:30:53"))
        << "the lines were written all the same";
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << "the open worked: no open error";

    ZeroMemory(&Settings, sizeof(Settings));
    Settings.fProcessiOn = 1;   /* its lists were taken, and not recorded */
    Settings.nFiles = 1;
    Settings.lpszNomiFiles[0] = vt::Entry("C:\\X");
    vt::RaiseAlarmOf(FILE_LIST, 0, 0);
    ASSERT_EQ(2u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("The list of active processes before and after this warning could not be recorded in the log "
              "file.", vt::BoxRecorder::boxes[1].text);
    FreeSettings();
    ZeroMemory(&Settings, sizeof(Settings));
}

TEST_F(LogTest, ReportThatCannotBeWrittenWholeIsNotClaimed)
{
    const std::string full = vt::FullDiskDir();
    if (full.empty())
        GTEST_SKIP() << "no full-disk device on this build host";
    vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), full);
    Fill(pSnapCurrent, "2000/09/23 21:30:51", {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}});
    EXPECT_FALSE(LogAlarmReport(L"FILE WARNING (2000/09/23 21:30:51) Found file C:\\X"));
    // The open worked: the open error is not shown; the alarm tells the user.
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

/* Names beyond the code page reach the file exactly, as UTF-8; a lone half
   of a surrogate pair becomes U+FFFD, so the file stays valid UTF-8. */
TEST_F(LogTest, NamesBeyondTheCodePageAreWrittenAsUtf8)
{
    Fill(pSnapCurrent, "2000/09/23 21:30:51", {{12, "C:\\\u5de5\u5177\\\u0141\u00f3d\u017a.exe"}});
    EXPECT_TRUE(LogAlarmReport(L"PROCESS WARNING (2000/09/23 21:30:51) Found process \u0141\u00f3d\u017a.exe (12)"));
    AppendLog(L"\U0001F512 \xD800 end\n");
    EXPECT_EQ("\xEF\xBB\xBF\r\n\r\n-------------- PROCESS WARNING (2000/09/23 21:30:51) Found process "
              "\u0141\u00f3d\u017a.exe (12) --------------\r\n"
              "----- PREVIOUS list of processes in the system:\r\n"
              "  \r\n"
              "----- List of processes NOW running in the system: \r\n"
              "  2000/09/23 21:30:51\r\n"
              "  [12]\tC:\\\u5de5\u5177\\\u0141\u00f3d\u017a.exe\r\n"
              "\U0001F512 \xEF\xBF\xBD end\r\n",
              vt::ReadFileBytes(logPath));
}

/* How a log goes on, by what is in it when the run's first record comes: a
   new log begins with the mark; one with it, one of plain ASCII and one of
   valid UTF-8 go on as they are; one in code-page bytes is kept whole under
   a dated name that takes no other file's place, and a new log begins. */
TEST_F(LogTest, ExistingLogGoesOnAsUtf8OrIsKeptAsideUnderADatedName)
{
    const std::string kMark = "\xEF\xBB\xBF";
    const std::string kRecord = "\r\nrecord \xC5\x81\r\n";
    const struct {
        const char *name;
        bool fExists;
        std::string before;
        bool fAside;
    } cases[] = {
        {"no log", false, "", false},
        {"an empty log", true, "", false},
        {"with the mark", true, kMark + "earlier \xC3\xA9\r\n", false},
        {"plain ASCII", true, "earlier\r\n", false},
        {"UTF-8 without the mark", true, "earlier caf\xC3\xA9\r\n", false},
        {"code page 1252", true, "earlier caf\xE9\r\n", true},
        {"a UTF-8 character cut at the end", true, "earlier caf\xC3", true},
        {"an overlong form", true, "earlier \xC0\xAF\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vt::RemoveTree(dir);
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
        if (c.fExists)
            vt::WriteFileBytes(logPath, c.before);
        ForgetLogFileForTests();
        AppendLog(L"\nrecord \u0141\n");
        std::vector<std::string> aside;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir + "VESK-*.LOG").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do
                aside.push_back(fd.cFileName);
            while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        const bool fNew = !c.fExists || c.before.empty() || c.fAside;
        EXPECT_EQ(fNew ? kMark + kRecord : c.before + kRecord, vt::ReadFileBytes(logPath));
        ASSERT_EQ(c.fAside ? 1u : 0u, aside.size());
        if (c.fAside) {
            EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(VESK-\d{8}-\d{6}\.LOG)"))) << aside[0];
            EXPECT_EQ(c.before, vt::ReadFileBytes(dir + aside[0])) << "kept byte for byte";
        }
        EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
    }
}

/* Two earlier logs set aside within one second: the second takes the next
   free name, never the first one's place. */
TEST_F(LogTest, DatedNameNeverReplacesAnotherFile)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    char szStamp[32];
    StringCchPrintfA(szStamp, ARRAYSIZE(szStamp), "%04u%02u%02u-%02u%02u%02u", st.wYear, st.wMonth, st.wDay,
                     st.wHour, st.wMinute, st.wSecond);
    /* The names of this second and the next, in case the second turns meanwhile. */
    for (int k = 0; k < 2; k++) {
        FILETIME ft;
        SystemTimeToFileTime(&st, &ft);
        ULARGE_INTEGER t = {{ft.dwLowDateTime, ft.dwHighDateTime}};
        t.QuadPart += (ULONGLONG)k * 10000000;
        ft.dwLowDateTime = t.LowPart;
        ft.dwHighDateTime = t.HighPart;
        SYSTEMTIME s2;
        FileTimeToSystemTime(&ft, &s2);
        StringCchPrintfA(szStamp, ARRAYSIZE(szStamp), "%04u%02u%02u-%02u%02u%02u", s2.wYear, s2.wMonth, s2.wDay,
                         s2.wHour, s2.wMinute, s2.wSecond);
        vt::WriteFileBytes(dir + "VESK-" + szStamp + ".LOG", "taken");
    }
    vt::WriteFileBytes(logPath, "old \xE9\r\n");
    AppendLog(L"new\n");
    size_t nTaken = 0, nOld = 0;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "VESK-*.LOG").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    do {
        std::string bytes = vt::ReadFileBytes(dir + fd.cFileName);
        nTaken += bytes == "taken";
        if (bytes == "old \xE9\r\n") {
            nOld++;
            EXPECT_TRUE(std::regex_match(std::string(fd.cFileName), std::regex(R"(VESK-\d{8}-\d{6}-2\.LOG)")))
                << fd.cFileName;
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    EXPECT_EQ(2u, nTaken);
    EXPECT_EQ(1u, nOld);
    EXPECT_EQ("\xEF\xBB\xBFnew\r\n", vt::ReadFileBytes(logPath));
}

/* The content is looked at once per run and file: what another program
   appends later changes nothing, and a log deleted meanwhile is a new file,
   decided anew. */
TEST_F(LogTest, TheDecisionIsMadeOncePerFile)
{
    vt::WriteFileBytes(logPath, "ascii\r\n");
    AppendLog(L"one\n");
    HANDLE h = CreateFileA(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD cb;
    WriteFile(h, "\xE9\r\n", 3, &cb, NULL);
    CloseHandle(h);
    AppendLog(L"two\n");
    EXPECT_EQ("ascii\r\none\r\n\xE9\r\ntwo\r\n", vt::ReadFileBytes(logPath));
    ASSERT_TRUE(DeleteFileA(logPath.c_str()));
    AppendLog(L"three\n");
    EXPECT_EQ("\xEF\xBB\xBFthree\r\n", vt::ReadFileBytes(logPath));
}

/* A folder of any length: the log is reached through the long form. */
TEST_F(LogTest, LogInAFolderBeyondMaxPath)
{
    std::wstring folder = vt::W(dir);
    for (int i = 0; i < 5; i++) {
        folder += std::wstring(60, (wchar_t)(L'a' + i)) + L"\\";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), NULL));
    }
    StringCchCopyW(szProgramDir, ARRAYSIZE(szProgramDir), folder.c_str());
    AppendLog(L"far\n");
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
    HANDLE h = CreateFileW((L"\\\\?\\" + folder + L"VESK.LOG").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                           OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char buf[32] = "";
    DWORD cb = 0;
    ReadFile(h, buf, sizeof(buf), &cb, NULL);
    CloseHandle(h);
    EXPECT_EQ("\xEF\xBB\xBF" "far\r\n", std::string(buf, cb));
    vt::RemoveTreeW(vt::W(dir));
    CreateDirectoryA(dir.c_str(), NULL);
}

/* UTF-8 as the log's decision takes it: what is valid, in pieces of any
   size, and what is not. */
TEST(Utf8CheckTest, Table)
{
    const struct { const char *name; std::string bytes; bool valid; } cases[] = {
        {"empty", "", true},
        {"ASCII", "plain text\r\n", true},
        {"two, three and four bytes", "\xC3\xA9 \xE8\xAE\xB0 \xF0\x9F\x94\x92", true},
        {"the last of each length", "\xDF\xBF \xEF\xBF\xBF \xF4\x8F\xBF\xBF", true},
        {"code page 1252", "caf\xE9", false},
        {"a lone continuation byte", "\x80", false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a lead byte that no UTF-8 holds", "\xF8\x88\x80\x80\x80", false},
        {"cut at the end", "\xE8\xAE", false},
        {"a new character where a continuation was due", "\xC3\x41", false},
    };
    for (const auto &c : cases) {
        for (size_t piece : {(size_t)1, (size_t)2, (size_t)1000}) {
            Utf8Check check;
            StartUtf8Check(&check);
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                CheckUtf8(&check, (const BYTE *)c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            EXPECT_EQ(c.valid, IsValidUtf8(&check) != FALSE) << c.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
