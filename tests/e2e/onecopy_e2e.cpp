/* One copy per program folder: a second start from the folder of a running
   copy brings that copy's Options window to the front and ends with 0,
   writing nothing; copies in other folders run side by side. */
#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

class OneCopy : public LaunchedVeskTest {};

} // namespace

TEST_F(OneCopy, SecondStartFromTheFolderHandsOverAndWritesNothing)
{
    ASSERT_TRUE(box.CopyProgram("OTHER.EXE"));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    std::string ini;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));

    /* The folder is what counts, however its path is spelt and whatever the
       program file's name: they share the log. */
    const struct {
        const char *name;
        std::string path;
    } cases[] = {
        {"the same program", box.Path("VESK.EXE")},
        {"its path in lower case", Lower(box.Path("VESK.EXE"))},
        {"a renamed copy", box.Path("OTHER.EXE")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool optionsOpen : {false, true}) {
            Process second;
            ASSERT_TRUE(second.Start(c.path, box.Dir()));
            DWORD code = 12345;
            ASSERT_TRUE(second.WaitExit(&code)) << DescribeWindows(second.Pid());
            EXPECT_EQ(code, 0u);
            HWND hDlg = WaitDialog(pid, kOptionsCaption);
            ASSERT_NE(hDlg, nullptr) << (optionsOpen ? "Options closed" : "no Options")
                                     << "; " << DescribeWindows(pid);
            EXPECT_EQ(Dialogs(pid, kOptionsCaption).size(), 1u) << DescribeWindows(pid);
            EXPECT_EQ(box.Log(), log) << "the second start wrote to the log";
            std::string now;
            EXPECT_TRUE(box.ReadFile("VESK.ini", &now));
            EXPECT_EQ(now, ini);
            EXPECT_FALSE(FileExists(box.Path("OTHER.ini")));
            if (optionsOpen) {
                ASSERT_TRUE(Press(hDlg, IDCANCEL));
                ASSERT_TRUE(WaitGone(hDlg));
            }
        }
    }
    EXPECT_TRUE(p->Running());
    ExpectCleanExit(box, p, hMain);
}

TEST_F(OneCopy, CopiesInOtherFoldersRunSideBySide)
{
    const std::string ini = Ini({{"fInizializzato", "1"}});
    ASSERT_NO_FATAL_FAILURE(Launch(ini));
    Sandbox other;
    ASSERT_TRUE(other.Create(true));
    Process *q = LaunchVesk(other, ini);
    ASSERT_NE(q, nullptr);
    HWND hOtherMain = FindMainWindow(q->Pid());
    std::string log;
    ASSERT_TRUE(WaitStartRecord(other, &log)) << Visible(log);
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    EXPECT_EQ(FindDialog(pid, kOptionsCaption), nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(p->Running());
    ExpectCleanExit(other, q, hOtherMain);
    ExpectCleanExit(box, p, hMain);
}
