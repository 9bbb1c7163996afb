// The Task list: its line format, and refills of the real dialog from a
// scripted Windows NT process table.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "base/globals.h"
#include "ui/about.h"
#include "ui/msgbox.h"
#include "ui/tasklist.h"
#include "procenum/imagefacts.h"
#include "procenum/imagework.h"
#include "facts_util.h"
#include "test_util.h"
#include "tests/support/fake_nt.h"

namespace {

// The id is printed as a signed number and the task as an unsigned 16-bit one. So 2147483648 comes
// out as -2147483648, and task 0x12345 is cut to 0x2345, which is 9029.
TEST(TaskListLine, Format)
{
    // 259 characters is MAX_PATH without its terminator. With the longest prefix, "-2147483648
    // [65535]: " of 21 characters, the line has 280 and fits the 600 read below.
    const std::string longName(259, 'n');
    const struct {
        const char *name;
        DWORD id;
        DWORD task;
        const char *file;
        std::string expected;
    } cases[] = {
        {"idle process, no name", 0, 0, "", "0 [0]: "},
        {"ordinary process", 212, 0, "C:\\APPS\\EDIT.EXE", "212 [0]: C:\\APPS\\EDIT.EXE"},
        {"id above LONG_MAX", 2147483648u, 0, "X", "-2147483648 [0]: X"},
        {"largest id", 0xFFFFFFFFu, 0, "X", "-1 [0]: X"},
        {"task keeps its low 16 bits", 40, 0x12345, "W.EXE", "40 [9029]: W.EXE"},
        {"largest task", 40, 0xFFFF, "W.EXE", "40 [65535]: W.EXE"},
        {"longest line", 2147483648u, 0xFFFF, longName.c_str(), "-2147483648 [65535]: " + longName},
        {"a name beyond the code page", 77, 0, "C:\\\u5de5\u5177\\\u0141\u00f3d\u017a.exe",
         "77 [0]: C:\\\u5de5\u5177\\\u0141\u00f3d\u017a.exe"},
    };
    // Each line as the walk's callback adds it to a list box.
    HWND hList = CreateWindowExA(0, "LISTBOX", "", WS_POPUP, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
    ASSERT_NE(nullptr, hList);
    for (const auto &c : cases) {
        SendMessageA(hList, LB_RESETCONTENT, 0, 0);
        EXPECT_NE(FALSE, AddTaskListLine(c.id, c.task, vt::W(c.file).c_str(), (LPARAM)hList)) << c.name;
        ASSERT_EQ(1, SendMessageA(hList, LB_GETCOUNT, 0, 0)) << c.name;
        WCHAR line[600];
        // Filled with junk so that a line which was not written, or not terminated, shows up in
        // the comparison.
        wmemset(line, 0x7F, ARRAYSIZE(line));
        // Read with the W message: the A one would turn characters outside the code page into
        // substitutes and the last case could not be checked.
        SendMessageW(hList, LB_GETTEXT, 0, (LPARAM)line);
        EXPECT_EQ(c.expected, vt::U8(line)) << c.name;
    }
    DestroyWindow(hList);
}

// The box has no LBS_SORT style, so the lines stay in the order they were added. The nonzero
// result tells the walk to go on, and must come back for an empty name too.
TEST(TaskListLine, AddAppendsAndGoesOn)
{
    HWND hList = CreateWindowExA(0, "LISTBOX", "", WS_POPUP, 0, 0, 100, 100, NULL, NULL, NULL, NULL);
    ASSERT_NE(nullptr, hList);
    SendMessageA(hList, LB_ADDSTRING, 0, (LPARAM) "first");
    EXPECT_NE(FALSE, AddTaskListLine(212, 0, L"C:\\APPS\\EDIT.EXE", (LPARAM)hList));
    EXPECT_NE(FALSE, AddTaskListLine(4, 7, L"", (LPARAM)hList));
    ASSERT_EQ(3, SendMessageA(hList, LB_GETCOUNT, 0, 0));
    char text[500];
    SendMessageA(hList, LB_GETTEXT, 1, (LPARAM)text);
    EXPECT_STREQ("212 [0]: C:\\APPS\\EDIT.EXE", text);
    SendMessageA(hList, LB_GETTEXT, 2, (LPARAM)text);
    EXPECT_STREQ("4 [7]: ", text);
    DestroyWindow(hList);
}

// ---- The Task list over a scripted Windows NT process table.

void ScriptProcesses(int n, DWORD firstId = 100)
{
    // Process i gets the id firstId + 4 * i and the path P<i>.EXE, so a line shows which entry it
    // came from: with the default start, P17 has id 168.
    vt::fakeProcesses.clear();
    for (int i = 0; i < n; i++)
        vt::fakeProcesses.push_back({firstId + 4 * (DWORD)i, "C:\\WINNT\\P" + std::to_string(i) + ".EXE"});
}

// Gives each test a fake process table, recorded message boxes and a clear busy flag. The dialog
// is left to the test to open, since its first fill happens at creation and the processes must be
// scripted before that.
class TaskListTest : public ::testing::Test {
protected:
    HWND hDlg = NULL;
    HWND hList = NULL;

    void SetUp() override
    {
        vt::InstallFakeNt();
        fTaskListBusy = FALSE;
        vt::UseBuiltInTextsAndRecordBoxes();
    }
    void TearDown() override
    {
        // The dialog goes while the fakes are still in place. A test that destroys it itself must
        // set hDlg to NULL, or it would be destroyed a second time here.
        if (hDlg)
            DestroyWindow(hDlg);
        vt::RemoveFakeNt();
        // The flag is global and one test leaves it TRUE on purpose; left set, it would block the
        // refills of later tests.
        fTaskListBusy = FALSE;
        vt::StopRecordingBoxes();
        szAppTitle[0] = '\0';
    }

    // The real template, made modeless; its timer is not served since the
    // test never pumps messages.
    void OpenTaskList()
    {
        // WM_INITDIALOG is handled before this call returns, so the list is already filled when
        // the test goes on.
        hDlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_TASKLIST), NULL,
                                  TaskListDlgProc, 0);
        ASSERT_NE(nullptr, hDlg);
        hList = GetDlgItem(hDlg, IDC_LIST1);
        ASSERT_NE(nullptr, hList);
    }

    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        LRESULT n = SendMessageA(hList, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; i++) {
            char text[500];
            SendMessageA(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)text);
            lines.push_back(text);
        }
        return lines;
    }
};

TEST_F(TaskListTest, FilledAtOpeningInWalkOrder)
{
    vt::fakeProcesses = {{0, ""}, {8, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {212, "C:\\APPS\\EDIT.EXE"}};
    OpenTaskList();
    EXPECT_EQ(1u, vt::fakeWalks);
    std::vector<std::string> expected = {"0 [0]: ", "8 [0]: C:\\WINNT\\SYSTEM32\\SMSS.EXE",
                                         "212 [0]: C:\\APPS\\EDIT.EXE"};
    EXPECT_EQ(expected, Lines());
    // LB_ERR means that no line is selected: filling the list must not select one.
    EXPECT_EQ(LB_ERR, SendMessageA(hList, LB_GETCURSEL, 0, 0));
}

// Over the one-call list the Task list shares the watch's walk and cache: a
// process that refuses every open shows its base name, the refill names no
// process twice, and a path stays as the A functions give it.
TEST_F(TaskListTest, OneCallListShowsEveryProcessFromTheCache)
{
    vt::fakeOneCallList = vt::fakeLimitedQuery = true;
    // Process 8 refuses to be opened, so its base name is all there is to show. Process 300 also
    // has a wide name, yet its line must keep the question marks of the A form.
    vt::fakeProcesses = {{0, ""}, {8, "C:\\WINNT\\SYSTEM32\\SMSS.EXE", L"", true},
                         {212, "C:\\APPS\\EDIT.EXE"}, {300, "C:\\x\\??.exe", L"\x0436\x0436.exe"}};
    OpenTaskList();
    const std::vector<std::string> expected = {"0 [0]: ", "8 [0]: SMSS.EXE", "212 [0]: C:\\APPS\\EDIT.EXE",
                                               "300 [0]: C:\\x\\??.exe"};
    EXPECT_EQ(expected, Lines());
    EXPECT_EQ(1u, vt::fakeListCalls);
    EXPECT_EQ(0u, vt::fakeWalks);
    const size_t opens = vt::fakeOpens;
    RefillTaskList(hDlg);
    EXPECT_EQ(expected, Lines());
    // The four new opens belong to processes 0 and 8, whose paths are unknown. Those of 212 and
    // 300 come from the cache, without another open.
    EXPECT_EQ(opens + 4, vt::fakeOpens) << "only the two without a path are asked again";
}

TEST_F(TaskListTest, RefillKeepsSelectionAndTopLineByPosition)
{
    ScriptProcesses(80);
    OpenTaskList();
    SendMessageA(hList, LB_SETTOPINDEX, 10, 0);
    SendMessageA(hList, LB_SETCURSEL, 15, 0);
    ASSERT_EQ(10, SendMessageA(hList, LB_GETTOPINDEX, 0, 0));

    // Two processes listed above the selection end.
    vt::fakeProcesses.erase(vt::fakeProcesses.begin() + 3);
    vt::fakeProcesses.erase(vt::fakeProcesses.begin() + 5);
    RefillTaskList(hDlg);

    EXPECT_EQ(2u, vt::fakeWalks);
    EXPECT_EQ(78, SendMessageA(hList, LB_GETCOUNT, 0, 0));
    EXPECT_EQ(15, SendMessageA(hList, LB_GETCURSEL, 0, 0));
    EXPECT_EQ(10, SendMessageA(hList, LB_GETTOPINDEX, 0, 0));
    char text[500];
    SendMessageA(hList, LB_GETTEXT, 15, (LPARAM)text);
    EXPECT_STREQ("168 [0]: C:\\WINNT\\P17.EXE", text) << "the position now marks another process";
    EXPECT_FALSE(fTaskListBusy);
}

TEST_F(TaskListTest, NoSelectionStaysNoSelection)
{
    ScriptProcesses(5);
    OpenTaskList();
    ScriptProcesses(7, 500);
    RefillTaskList(hDlg);
    EXPECT_EQ(7, SendMessageA(hList, LB_GETCOUNT, 0, 0));
    EXPECT_EQ(LB_ERR, SendMessageA(hList, LB_GETCURSEL, 0, 0));
}

TEST_F(TaskListTest, RefillInsideARefillLeavesTheListAlone)
{
    ScriptProcesses(4);
    OpenTaskList();
    std::vector<std::string> before = Lines();
    SendMessageA(hList, LB_SETCURSEL, 2, 0);

    // Setting the flag by hand imitates a refill already under way. Both ways in are then tried,
    // the direct call and the timer message, and neither may walk the processes or touch the list.
    fTaskListBusy = TRUE;
    ScriptProcesses(9, 900);
    RefillTaskList(hDlg);
    SendMessageA(hDlg, WM_TIMER, IDT_TASKLIST, 0);

    EXPECT_EQ(1u, vt::fakeWalks) << "no walk while a refill runs";
    EXPECT_EQ(before, Lines());
    EXPECT_EQ(2, SendMessageA(hList, LB_GETCURSEL, 0, 0));
    EXPECT_TRUE(fTaskListBusy) << "the running refill clears its own flag";
}

TEST_F(TaskListTest, TimerTickRefills)
{
    ScriptProcesses(2);
    OpenTaskList();
    ScriptProcesses(3);
    // Sent by hand, as no message loop runs to deliver the real timer's ticks.
    SendMessageA(hDlg, WM_TIMER, IDT_TASKLIST, 0);
    EXPECT_EQ(2u, vt::fakeWalks);
    EXPECT_EQ(3, SendMessageA(hList, LB_GETCOUNT, 0, 0));
}

TEST_F(TaskListTest, OkAndCancelStopTheTimerAndEndWithTheirId)
{
    for (int id : {IDOK, IDCANCEL}) {
        ScriptProcesses(2);
        OpenTaskList();
        ShowWindow(hDlg, SW_SHOWNA);
        // Called directly to see the procedure's own result; through SendMessage, the dialog
        // manager would return the message result instead.
        EXPECT_EQ(TRUE, (BOOL)TaskListDlgProc(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0)) << id;
        // KillTimer succeeds only for a timer that exists, so FALSE here proves that the command
        // had already stopped it.
        EXPECT_FALSE(KillTimer(hDlg, IDT_TASKLIST)) << "timer still running after command " << id;
        // EndDialog hides a modeless dialog but does not destroy it. That is why the dialog is
        // shown first, its visibility is what gets checked, and DestroyWindow is still needed.
        EXPECT_FALSE(IsWindowVisible(hDlg)) << "the dialog ends on " << id;
        DestroyWindow(hDlg);
        hDlg = NULL;
    }
}

// Width of a line in the list box's own font.
LONG LineWidth(HWND hList, const std::string &line)
{
    // A new DC holds the system font, so the list's own font has to be selected before measuring.
    // The old font goes back before the DC is released.
    HDC hdc = GetDC(hList);
    HGDIOBJ hOld = SelectObject(hdc, (HGDIOBJ)SendMessageA(hList, WM_GETFONT, 0, 0));
    SIZE size = {0, 0};
    GetTextExtentPoint32A(hdc, line.c_str(), (int)line.size(), &size);
    SelectObject(hdc, hOld);
    ReleaseDC(hList, hdc);
    return size.cx;
}

// The horizontal scroll bar reaches the end of the longest line, measured with
// the dialog's font (the system font is far wider), and follows the refills.
TEST_F(TaskListTest, HorizontalExtentIsTheLongestLine)
{
    const std::string longPath = "C:\\" + std::string(200, 'W') + "\\LONG.EXE";
    const std::string midPath = "C:\\Program Files\\Some Vendor\\Some Product\\MIDDLE.EXE";
    // The middle path gets the id with the longest printed form, so the test also fails if the
    // extent is measured from the path without its prefix.
    vt::fakeProcesses = {{8, "C:\\A.EXE"}, {12, longPath}, {2147483648u, midPath}, {16, ""}};
    OpenTaskList();
    ASSERT_NE(nullptr, (HFONT)SendMessageA(hList, WM_GETFONT, 0, 0));

    const LONG cxLong = LineWidth(hList, "12 [0]: " + longPath);
    LONG extent = (LONG)SendMessageA(hList, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GE(extent, cxLong);
    // Up to 8 pixels of margin are accepted, which is still far too little for a width measured in
    // the wrong font.
    EXPECT_LE(extent, cxLong + 8);
    RECT rc;
    GetClientRect(hList, &rc);
    EXPECT_GT(extent, rc.right) << "the line is wider than the list";

    // Removes the longest line. An extent that only grew would pass the checks so far, but not the
    // ones after this refill.
    vt::fakeProcesses.erase(vt::fakeProcesses.begin() + 1);
    RefillTaskList(hDlg);
    const LONG cxMid = LineWidth(hList, "-2147483648 [0]: " + midPath);
    extent = (LONG)SendMessageA(hList, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GE(extent, cxMid) << "the long line went: the extent follows";
    EXPECT_LE(extent, cxMid + 8);
}

// A dialog without the list box: the About box's template.
TEST_F(TaskListTest, MissingListBoxIsReportedOncePerRefill)
{
    ScriptProcesses(3);
    hDlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_ABOUT), NULL, NULL, 0);
    ASSERT_NE(nullptr, hDlg);

    bool busyWhileShown = false;
    // The refill made from inside the box must return at once because of the busy flag. Without
    // that it would raise another box, which would call this handler again, and so on.
    vt::BoxRecorder::onBox = [&](const vt::Box &) {
        busyWhileShown = fTaskListBusy != FALSE;
        RefillTaskList(hDlg);   // a tick dispatched by the box's loop
    };
    RefillTaskList(hDlg);

    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_NE(std::string::npos, vt::BoxRecorder::boxes[0].text.find("GetDlgItem(hDlg, IDC_LIST1)"))
        << vt::BoxRecorder::boxes[0].text;
    EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption);
    EXPECT_TRUE(busyWhileShown);
    // The flag must be cleared on the failing path as well, or no later tick could fill the list.
    EXPECT_FALSE(fTaskListBusy);
}

}  // namespace

// ---- The About box, on the program's own template.

TEST(AboutBox, ShowsTheDescriptionAndEndsOnOkOrCancel)
{
    // This is a plain TEST without the fixture, so it sets up and undoes the texts and the box
    // recorder itself.
    vt::UseBuiltInTextsAndRecordBoxes();
    for (int id : {IDOK, IDCANCEL}) {
        HWND hDlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_ABOUT), NULL,
                                       AboutDlgProc, 0);
        ASSERT_NE(nullptr, hDlg);
        ShowWindow(hDlg, SW_SHOWNA);
        char text[2048];
        GetDlgItemTextA(hDlg, IDC_ABOUT_TEXT, text, ARRAYSIZE(text));
        // The exact length catches a text that was cut short; the buffer of 2048 is large enough
        // not to cut it itself.
        EXPECT_EQ(638, lstrlenA(text));
        EXPECT_EQ(0, strncmp(text, "Vesk is a software", 18)) << text;
        EXPECT_EQ(TRUE, (BOOL)AboutDlgProc(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0)) << id;
        EXPECT_FALSE(IsWindowVisible(hDlg)) << "the dialog ends on " << id;
        // A command from another control must be reported as not handled.
        EXPECT_EQ(FALSE, (BOOL)AboutDlgProc(hDlg, WM_COMMAND, MAKEWPARAM(IDC_ABOUT_TEXT, EN_SETFOCUS), 0));
        DestroyWindow(hDlg);
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
    vt::StopRecordingBoxes();
    szAppTitle[0] = '\0';
}

// ---- Adding a process to the process list -----------------------------------------

namespace {

std::vector<std::string> gOffers;

LRESULT CALLBACK OfferRecorderProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_OFFERPROCESSENTRY) {
        // The text is copied while the message is being handled, so the record does not depend on
        // the sender's buffer afterwards.
        gOffers.push_back(vt::U8((LPCWSTR)lParam));
        return 0;
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

}  // namespace

/* The selected process is offered to the main window by its name, its path
   or its hash, which the worker computes while the window goes on; a line
   without a folder (an older system's) is offered by its name for either,
   and a file that cannot be read is said so, offering nothing. */
TEST_F(TaskListTest, SelectedProcessIsOfferedByNamePathOrHash)
{
    const std::wstring exe = vt::ExePathW();
    ImageHash hash;
    // The expected digest comes from a direct call, so the check below is that the worker's result
    // reaches the main window in the right form.
    HashImageFile(exe.c_str(), &hash);
    ASSERT_EQ(IMAGE_HASH_DONE, hash.outcome);
    // One line for each situation: a name without a folder, a file that can be read (this test
    // program), and a path that does not exist.
    vt::fakeProcesses = {{8, "W.EXE"}, {300, vt::Narrow(exe)}, {400, "C:\\NO\\SUCH\\FILE.EXE"}};

    WNDCLASSW wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = OfferRecorderProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"VeskTestOfferRecorder";
    RegisterClassW(&wc);
    HWND hOwner = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, wc.hInstance, NULL);
    ASSERT_NE(nullptr, hOwner);
    // Opened here rather than with OpenTaskList, which passes no owner: the offers go to the owner
    // window, where OfferRecorderProc collects them.
    hDlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_TASKLIST), hOwner, TaskListDlgProc, 0);
    ASSERT_NE(nullptr, hDlg);
    hList = GetDlgItem(hDlg, IDC_LIST1);
    ASSERT_TRUE(StartImageWorker(NULL, 0));
    gOffers.clear();

    // LB_SETCURSEL sends no notification to the dialog, so the button's command has to read the
    // selection from the list itself.
    auto press = [&](int line, int id) {
        SendMessageW(hList, LB_SETCURSEL, (WPARAM)line, 0);
        SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    };
    press(1, IDC_TASK_ADD_NAME);
    press(1, IDC_TASK_ADD_PATH);
    press(0, IDC_TASK_ADD_NAME);
    press(0, IDC_TASK_ADD_PATH);
    const std::string name = vt::Narrow(exe.substr(exe.find_last_of(L'\\') + 1));
    EXPECT_EQ((std::vector<std::string>{name, vt::Narrow(exe), "W.EXE", "W.EXE"}), gOffers);

    gOffers.clear();
    press(1, IDC_TASK_ADD_HASH);
    DWORD start = GetTickCount();
    // The hash is computed on the worker, and the dialog picks up the result on a timer tick,
    // which the test sends itself. The unsigned subtraction stays right when GetTickCount wraps to
    // zero.
    while (gOffers.empty() && GetTickCount() - start < 30000) {
        Sleep(20);
        SendMessageW(hDlg, WM_TIMER, IDT_TASKLIST, 0);
    }
    EXPECT_EQ((std::vector<std::string>{"sha256:" + vt::HexOf(hash.digest)}), gOffers);

    gOffers.clear();
    vt::BoxRecorder::boxes.clear();
    press(2, IDC_TASK_ADD_HASH);
    EXPECT_TRUE(gOffers.empty());
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    // Error 3 is "path not found", since the folder is missing as well; a missing file in an
    // existing folder would give 2. The box is expected as soon as the press returns, without a
    // tick.
    EXPECT_EQ("The SHA-256 of C:\\NO\\SUCH\\FILE.EXE cannot be computed: its file cannot be read (error 3).",
              vt::BoxRecorder::boxes[0].text);

    EXPECT_TRUE(StopImageWorker(30000));
    // The dialog goes before its owner, because destroying an owner also destroys the windows it
    // owns and would leave hDlg stale.
    DestroyWindow(hDlg);
    hDlg = NULL;
    DestroyWindow(hOwner);
}
