// The message boxes as the platform gets them: the alarm's question and the
// note after it come up in front of every window, every other box as before.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string>
#include "base/globals.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "watch/alarm.h"
#include "watch/watch.h"
#include "test_util.h"

namespace {

// Both bits count: a box with just one of them does not pass as in front.
const UINT kInFront = MB_SYSTEMMODAL | MB_SETFOREGROUND;

// Settings, paths, snapshots and the box hook are globals that outlive a test, so SetUp builds
// them fresh and TearDown puts them back. The temporary folder takes the log that an alarm writes.
class MsgBoxTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        dir = vt::MakeTempDir("msgbox");
        // A fatal failure in SetUp keeps googletest from running the test body, so no alarm is
        // raised without a folder for its log.
        ASSERT_FALSE(dir.empty());
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);
        vt::UseBuiltInTextsAndRecordBoxes();
        ZeroMemory(&Settings, sizeof(Settings));
        vt::InstallSnapshots();
        ResetAlarmForTests(FALSE);
    }
    void TearDown() override
    {
        vt::RemoveSnapshots();
        // Must come before the zeroing, which wipes the pointers to the entries.
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        ResetAlarmForTests(FALSE);
        pfnMessageBox = MessageBoxW;
        vt::BoxRecorder::Reset();
        vt::RemoveTree(dir);
        szProgramDir[0] = L'\0';
        szAppTitle[0] = L'\0';
    }

    // The wide string is a temporary that dies with the return statement, so Settings must hold
    // DupEntry's result and not the c_str() itself.
    static LPWSTR Entry(const char *text)
    {
        return DupEntry(vt::W(text).c_str());
    }
};

TEST_F(MsgBoxTest, OnlyTheAlarmBoxesComeUpInFront)
{
    // Lambdas without captures convert to plain function pointers, so one table can hold calls
    // with different arguments.
    const struct {
        const char *name;
        void (*show)();
        UINT type;
    } cases[] = {
        {"ErrorBox", [] { ErrorBox(L"e"); }, MB_OK | MB_ICONERROR},
        {"SystemErrorBox", [] { SystemErrorBox(L"GetDlgItem(hDlg, IDC_LIST1)"); }, MB_OK | MB_ICONERROR},
        {"AskYesNo", [] { AskYesNo(L"q"); }, MB_YESNO | MB_ICONQUESTION | kInFront},
        {"InfoBox", [] { InfoBox(L"i"); }, MB_OK | MB_ICONINFORMATION | kInFront},
    };
    for (const auto &c : cases) {
        vt::BoxRecorder::Reset();
        c.show();
        ASSERT_EQ(1u, vt::BoxRecorder::boxes.size()) << c.name;
        // The whole type is compared, so an extra in-front flag on an error box fails just as a
        // missing one on a question does.
        EXPECT_EQ(c.type, vt::BoxRecorder::boxes[0].type) << c.name;
        EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption) << c.name;
    }
}

// Both watches raise the same alarm: its question and its note, whatever the
// answer, carry the flags; the log's own error box does not.
TEST_F(MsgBoxTest, AlarmOfEitherWatchAsksAndNotesInFront)
{
    Settings.nProcessi = 1;
    Settings.lpszNomiProcessi[0] = Entry("INTRUDER.EXE");
    Settings.nFiles = 1;
    Settings.lpszNomiFiles[0] = Entry("C:\\Temp\\dropped.vbs");

    const struct {
        const char *name;
        WatchList list;
        int answer;
    } cases[] = {
        {"process, Yes", PROCESS_LIST, IDYES},
        {"file, Yes", FILE_LIST, IDYES},
        {"process, No", PROCESS_LIST, IDNO},
        {"file, No", FILE_LIST, IDNO},
    };
    for (const auto &c : cases) {
        vt::BoxRecorder::Reset();
        // The mask keeps just the button bits: a question of type 0x11024 gives 4, MB_YESNO, and
        // gets the case's answer. The note gets IDOK.
        vt::BoxRecorder::answer = [&](const vt::Box &b) {
            return (b.type & MB_TYPEMASK) == MB_YESNO ? c.answer : IDOK;
        };
        vt::RaiseAlarmOf(c.list, 0, 1234);
        // Two boxes mean the log opened without an error box; the assert also guards the indexing
        // below.
        ASSERT_EQ(2u, vt::BoxRecorder::boxes.size()) << c.name;
        EXPECT_EQ((UINT)(MB_YESNO | MB_ICONQUESTION | kInFront), vt::BoxRecorder::boxes[0].type) << c.name;
        EXPECT_EQ((UINT)(MB_OK | MB_ICONINFORMATION | kInFront), vt::BoxRecorder::boxes[1].type) << c.name;
    }

    // A log that cannot be opened is reported by a plain error box.
    vt::BoxRecorder::Reset();
    // The folder is never created, so opening the log fails and a third box appears. It comes
    // first, since the report is tried before the question is asked.
    vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir + "no such folder\\");
    vt::RaiseAlarmOf(PROCESS_LIST, 0, 1234);
    ASSERT_EQ(3u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type) << vt::BoxRecorder::boxes[0].text;
    // Compared with kInFront rather than with zero, so that both flags are required.
    EXPECT_EQ(kInFront, vt::BoxRecorder::boxes[1].type & kInFront);
    EXPECT_EQ(kInFront, vt::BoxRecorder::boxes[2].type & kInFront);
}

}  // namespace
