/* The ends of VESK that do not come from its menu: the end of the Windows
   session (sign-out, shutdown, an installer's Restart Manager), a close
   request to the main window; and what another program can do to the
   hidden window (show it) without making VESK busy. */
#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

class Ending : public LaunchedVeskTest {};

/* What is open when the session's notices come. */
enum class Open { Nothing, Options, InputBoxOverOptions, QuestionOverTaskList };

struct SessionCase {
    const char *name;
    DWORD dwReason;   /* the notices' lParam */
    Open open;
};

const SessionCase kSessions[] = {
    {"shutdown, nothing open", 0, Open::Nothing},
    {"sign-out, Options open", ENDSESSION_LOGOFF, Open::Options},
    {"sign-out, a question over the Task list", ENDSESSION_LOGOFF, Open::QuestionOverTaskList},
    {"shutdown, the input box over Options", 0, Open::InputBoxOverOptions},
    {"the Restart Manager, nothing open", ENDSESSION_CLOSEAPP, Open::Nothing},
    {"the Restart Manager, a question over the Task list", ENDSESSION_CLOSEAPP, Open::QuestionOverTaskList},
};

/* As the system sends its notices: and waits for the answer. */
bool SendNotice(HWND hMain, UINT msg, WPARAM wParam, LPARAM lParam, DWORD_PTR *pAnswer)
{
    return SendMessageTimeoutW(hMain, msg, wParam, lParam, SMTO_NORMAL, kWaitMs, pAnswer) != 0;
}

} // namespace

/* The query is answered yes; the end notice carries out Exit before it
   returns: the log ends with the terminate record when the notice comes
   back, whatever was open (its boxes are closed, nothing more is shown or
   written after the record), and the program then ends with exit code 0.
   A query whose session then goes on changes nothing. */
TEST_F(Ending, SessionEndCarriesOutExitBeforeItsNoticeReturns)
{
    const std::string watched = box.Path("dropped.vbs");
    const std::string ini = Ini({{"fInizializzato", "1"}, {"fFilesOn", "1"}, {"nFiles", "1"},
                                 {"lpszNomiFiles_0", watched}});
    for (const SessionCase &c : kSessions) {
        SCOPED_TRACE(c.name);
        DeleteFileA(watched.c_str());
        ASSERT_NO_FATAL_FAILURE(Launch(ini));
        std::string log;
        ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);

        DWORD_PTR answer = 0;
        ASSERT_TRUE(SendNotice(hMain, WM_QUERYENDSESSION, 0, (LPARAM)c.dwReason, &answer));
        EXPECT_EQ(answer, (DWORD_PTR)TRUE) << "the session may end";
        ASSERT_TRUE(SendNotice(hMain, WM_ENDSESSION, FALSE, (LPARAM)c.dwReason, &answer));
        ASSERT_TRUE(Command(hMain, IDM_ABOUT));
        HWND hAbout = WaitDialog(pid, kAboutCaption);
        ASSERT_NE(hAbout, nullptr) << "a session that goes on leaves VESK as it was; " << DescribeWindows(pid);
        ASSERT_TRUE(Press(hAbout, IDOK));
        ASSERT_TRUE(WaitGone(hAbout));

        std::vector<HWND> opened;
        if (c.open == Open::Options || c.open == Open::InputBoxOverOptions) {
            ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
            opened.push_back(WaitDialog(pid, kOptionsCaption));
            ASSERT_NE(opened.back(), nullptr) << DescribeWindows(pid);
            if (c.open == Open::InputBoxOverOptions) {
                ASSERT_TRUE(Press(opened.back(), IDC_FILE_ADD));
                opened.push_back(WaitDialog(pid, kFileInputCaption));
            }
        } else if (c.open == Open::QuestionOverTaskList) {
            ASSERT_TRUE(Command(hMain, IDM_TASKLIST));
            opened.push_back(WaitDialog(pid, kTaskListCaption));
            ASSERT_TRUE(WriteWholeFile(watched, "x"));
            opened.push_back(WaitBox(pid, FileWarningShape(watched) + kAlarmQuestionTail));
        }
        for (HWND h : opened)
            ASSERT_NE(h, nullptr) << DescribeWindows(pid);
        const std::string before = box.Log();

        ASSERT_TRUE(SendNotice(hMain, WM_QUERYENDSESSION, 0, (LPARAM)c.dwReason, &answer));
        EXPECT_EQ(answer, (DWORD_PTR)TRUE) << "the session may end, also with a question open";
        ASSERT_TRUE(SendNotice(hMain, WM_ENDSESSION, TRUE, (LPARAM)c.dwReason, &answer)) << DescribeWindows(pid);
        const std::string atReturn = box.Log();
        EXPECT_TRUE(StartsWith(atReturn, before)) << Visible(atReturn);
        EXPECT_TRUE(MatchShape(atReturn.substr(std::min(before.size(), atReturn.size())), kTerminateRecord))
            << "when the notice returns, the terminate record and nothing else has been added:\n"
            << Visible(atReturn.substr(std::min(before.size(), atReturn.size())));
        for (HWND h : opened)
            EXPECT_FALSE(IsWindow(h) && IsWindowVisible(h)) << "a window stays open; " << DescribeWindows(pid);

        ASSERT_NO_FATAL_FAILURE(ExpectCleanEnd(box, p));
        EXPECT_EQ(box.Log(), atReturn) << "written after the terminate record";
    }
}

/* A close request to the main window (another program's, or a task
   manager's) ends VESK as Exit does. */
TEST_F(Ending, CloseRequestEndsAsExitDoes)
{
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    ASSERT_TRUE(PostMessageW(hMain, WM_CLOSE, 0, 0));
    ExpectCleanEnd(box, p);
}

/* Another program shows the hidden window: it is painted by the default
   procedure, so its update region empties and no repaint follows, and VESK
   goes on answering. */
TEST_F(Ending, ShownMainWindowIsPaintedOnceAndLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    ShowWindow(hMain, SW_SHOWNOACTIVATE);
    SetWindowPos(hMain, HWND_TOP, 10, 10, 300, 200, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(hMain) != FALSE; }));
    InvalidateRect(hMain, nullptr, TRUE);
    EXPECT_TRUE(WaitUntil([&] { return !GetUpdateRect(hMain, nullptr, FALSE); }))
        << "the window keeps an update region: every WM_PAINT comes again";
    ASSERT_TRUE(Command(hMain, IDM_ABOUT));
    HWND hAbout = WaitDialog(pid, kAboutCaption);
    ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAbout, IDOK));
    ASSERT_TRUE(WaitGone(hAbout));
    ExpectCleanExit(box, p, hMain);
}
