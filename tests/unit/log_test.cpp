// The event log's records, byte for byte as they reach the disk.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include <regex>
#include <string>
#include "base/globals.h"
#include "log/log.h"
#include "ui/msgbox.h"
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
        lstrcpynA(szProgramDir, dir.c_str(), MAX_PATH);
        vt::UseBuiltInTextsAndRecordBoxes();
        vt::InstallSnapshots();
    }
    void TearDown() override
    {
        vt::RemoveSnapshots();
        pfnCloseLogStream = fclose;
        vt::StopRecordingBoxes();
        vt::RemoveTree(dir);
    }
    static void Fill(ProcessSnapshot *s, const char *time,
                     std::initializer_list<std::pair<DWORD, const char *>> procs)
    {
        lstrcpynA(s->szTime, time, sizeof(s->szTime));
        s->nProcesses = 0;
        for (const auto &p : procs) {
            s->dwProcessId[s->nProcesses] = p.first;
            s->lpszFileName[s->nProcesses] = _strdup(p.second);
            s->nProcesses++;
        }
    }
};

TEST_F(LogTest, TimestampIsNineteenZeroPaddedCharacters)
{
    char ts[TIMESTAMP_CCH];
    FormatTimestamp(ts, ARRAYSIZE(ts));
    EXPECT_TRUE(std::regex_match(std::string(ts), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"))) << ts;
    char small[12];
    memset(small, 'x', sizeof(small));
    FormatTimestamp(small, 10);
    EXPECT_EQ(9u, strlen(small)) << "cut to the caller's room";
    EXPECT_EQ('x', small[10]) << "never past it";
}

TEST_F(LogTest, RecordsReachTheFileWithCrLf)
{
    AppendLog("\n\n*** VESK started (2000/09/23 21:30:51)\n");
    char incomplete[200];
    StringCchPrintfA(incomplete, ARRAYSIZE(incomplete), LOG_INCOMPLETE_FORMAT, "2000/09/23 21:30:53", 1000);
    AppendLog(incomplete);
    AppendLog("\n*** VESK terminated (2000/09/23 21:31:00)\n\tend");
    EXPECT_EQ("\r\n\r\n*** VESK started (2000/09/23 21:30:51)\r\n"
              "\r\n##### (2000/09/23 21:30:53) WARNING: process list is incomplete! "
              "(no. of processes > 1000) #####\r\n"
              "\r\n*** VESK terminated (2000/09/23 21:31:00)\r\n\tend",
              vt::ReadFileBytes(logPath));
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

TEST_F(LogTest, ExistingLogGrows)
{
    vt::WriteFileBytes(logPath, "earlier run\r\n");
    AppendLog("next\n");
    EXPECT_EQ("earlier run\r\nnext\r\n", vt::ReadFileBytes(logPath));
}

TEST_F(LogTest, AlarmReportWithEmptySnapshots)
{
    EXPECT_TRUE(LogAlarmReport("FILE WARNING (2000/09/23 21:30:51) Found file C:\\X"));
    EXPECT_EQ("\r\n\r\n-------------- FILE WARNING (2000/09/23 21:30:51) Found file C:\\X --------------\r\n"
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
    pSnapCurrent->lpszFileName[3] = _strdup("STALE.EXE");
    EXPECT_TRUE(LogAlarmReport("PROCESS WARNING (2000/09/23 21:30:51) Found process NOTEPAD.EXE (-2147483648)"));
    EXPECT_EQ("\r\n\r\n-------------- PROCESS WARNING (2000/09/23 21:30:51) Found process NOTEPAD.EXE "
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
        {"path too long for the buffer", dir + std::string(240, 'd') + "\\"},
    };
    for (const auto &c : cases) {
        vt::BoxRecorder::Reset();
        lstrcpynA(szProgramDir, c.programDir.c_str(), MAX_PATH);
        AppendLog("lost\n");
        EXPECT_FALSE(LogAlarmReport("lost too")) << c.name;
        ASSERT_EQ(2u, vt::BoxRecorder::boxes.size()) << c.name;
        EXPECT_EQ("Error opening output log file.", vt::BoxRecorder::boxes[0].text) << c.name;
        EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type) << c.name;
        EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[1].caption) << c.name;
    }
    EXPECT_FALSE(vt::FileExists(logPath));
}

// Every line written, and the close fails as it writes out the buffer (a full
// disk or a lost share at that moment): the report is not claimed, and the
// alarm says so.
int __cdecl CloseAndFail(FILE *stream)
{
    fclose(stream);
    return EOF;
}

TEST_F(LogTest, ReportWhoseCloseFailsIsNotClaimed)
{
    Fill(pSnapCurrent, "2000/09/23 21:30:51", {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}});
    EXPECT_TRUE(LogAlarmReport("FILE WARNING (2000/09/23 21:30:51) Found file C:\\X")) << "the close that works";
    pfnCloseLogStream = CloseAndFail;
    EXPECT_FALSE(LogAlarmReport("FILE WARNING (2000/09/23 21:30:53) Found file C:\\X"));
    EXPECT_NE(std::string::npos, vt::ReadFileBytes(logPath).find("21:30:53"))
        << "the lines were written all the same";
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << "the open worked: no open error";

    ZeroMemory(&Settings, sizeof(Settings));
    Settings.nFiles = 1;
    Settings.lpszNomiFiles[0] = AllocEntry(256);
    lstrcpynA(Settings.lpszNomiFiles[0], "C:\\X", 256);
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
    lstrcpynA(szProgramDir, full.c_str(), MAX_PATH);
    Fill(pSnapCurrent, "2000/09/23 21:30:51", {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}});
    EXPECT_FALSE(LogAlarmReport("FILE WARNING (2000/09/23 21:30:51) Found file C:\\X"));
    // The open worked: the open error is not shown; the alarm tells the user.
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

}  // namespace
