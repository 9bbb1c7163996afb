/* An alarm never waits for a menu: whatever menu of the program is open when
   an alarm comes (the tray menu, a window's system menu, an edit field's own
   menu), the menu closes, the question comes and can be answered, and the
   watch goes on. */
#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

class Menus : public LaunchedVeskTest {};

/* One way of opening a menu of the program, and the watch whose alarm comes
   while it is open. */
struct MenuCase {
    const char *name;
    bool fileAlarm;
    /* Opens the menu; the About window is open for the kinds that need one. */
    bool (*open)(HWND hMain, HWND hAbout);
};

bool OpenTrayMenu(HWND hMain, HWND)
{
    return TrayNotify(hMain, WM_RBUTTONUP);
}

/* Alt+Space, as the keyboard asks for it. */
bool OpenSystemMenu(HWND, HWND hAbout)
{
    return PostMessageW(hAbout, WM_SYSCOMMAND, SC_KEYMENU, ' ') != 0;
}

/* The right button over the description. */
bool OpenEditMenu(HWND, HWND hAbout)
{
    HWND hEdit = GetDlgItem(hAbout, IDC_ABOUT_TEXT);
    RECT rc;
    if (hEdit == nullptr || !GetWindowRect(hEdit, &rc))
        return false;
    return PostMessageW(hEdit, WM_CONTEXTMENU, (WPARAM)hEdit, MAKELPARAM(rc.left + 10, rc.top + 10)) != 0;
}

const MenuCase kMenus[] = {
    {"the tray menu, a process alarm", false, OpenTrayMenu},
    {"the tray menu, a file alarm", true, OpenTrayMenu},
    {"the About window's system menu, a file alarm", true, OpenSystemMenu},
    {"the description's own menu, a process alarm", false, OpenEditMenu},
};

} // namespace

TEST_F(Menus, AlarmClosesTheOpenMenuAndItsQuestionIsAnswered)
{
    const std::string listed = UniqueExeName("MN");
    const std::string watched = box.Path("dropped.vbs");
    ASSERT_TRUE(box.CopyHelper(listed));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"nProcessi", "1"},
                                        {"lpszNomiProcessi_0", listed},
                                        {"fFilesOn", "1"},
                                        {"nFiles", "1"},
                                        {"lpszNomiFiles_0", watched}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);

    for (const MenuCase &m : kMenus) {
        SCOPED_TRACE(m.name);
        HWND hAbout = nullptr;
        if (m.open != OpenTrayMenu) {
            ASSERT_TRUE(Command(hMain, IDM_ABOUT));
            hAbout = WaitDialog(pid, kAboutCaption);
            ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
        }
        ASSERT_TRUE(m.open(hMain, hAbout));
        HWND hMenu = WaitPopupMenu(pid);
        ASSERT_NE(hMenu, nullptr) << "no menu; " << DescribeWindows(pid);

        Process *helper = nullptr;
        std::string warning;
        if (m.fileAlarm) {
            ASSERT_TRUE(WriteWholeFile(watched, "x"));
            warning = FileWarningShape(watched);
        } else {
            helper = box.Start(listed);
            ASSERT_NE(helper, nullptr);
            warning = ProcessWarningShape(listed, helper->Pid());
        }
        HWND hAsk = WaitBox(pid, warning + kAlarmQuestionTail);
        ASSERT_NE(hAsk, nullptr) << "no question; " << DescribeWindows(pid);
        EXPECT_TRUE(WaitGone(hMenu)) << "the menu stays open over the question; " << DescribeWindows(pid);

        /* Yes: the watch goes on and asks again on a later tick; the thing
           found is taken away before that second answer, so that it stays
           watched for the next case. */
        ASSERT_TRUE(Press(hAsk, IDYES));
        HWND hInfo = WaitBox(pid, kRecordedText);
        ASSERT_NE(hInfo, nullptr) << "the answer did not return; " << DescribeWindows(pid);
        ASSERT_TRUE(Press(hInfo, IDOK));
        ASSERT_TRUE(WaitGone(hInfo)) << DescribeWindows(pid);
        HWND hAgain = WaitBox(pid, warning + kAlarmQuestionTail);
        ASSERT_NE(hAgain, nullptr) << "the watch did not go on; " << DescribeWindows(pid);
        if (m.fileAlarm)
            ASSERT_TRUE(DeleteFileA(watched.c_str()));
        else
            helper->Kill();
        ASSERT_TRUE(Press(hAgain, IDYES));
        hInfo = WaitBox(pid, kRecordedText);
        ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(Press(hInfo, IDOK));
        ASSERT_TRUE(WaitGone(hInfo)) << DescribeWindows(pid);
        if (hAbout != nullptr) {
            ASSERT_TRUE(Press(hAbout, IDOK));
            ASSERT_TRUE(WaitGone(hAbout)) << DescribeWindows(pid);
        }
    }
    ExpectCleanExit(box, p, hMain);
}
