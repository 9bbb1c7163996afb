/* The Options, Task list and About windows beside the watch: none of them
   holds back an alarm, there is one of each at most, the keyboard works in
   each, Exit closes them, and a save leaves the file and the running program
   in agreement. A No answer silences its entry, not its row. */
#include "tests/e2e/driver.h"

#include <algorithm>

using namespace e2e;

namespace {

class Windows : public LaunchedVeskTest {};

typedef std::vector<std::string> Rows;

const char kAsk[] = ".\nShall I still continue to watch for it?";

/* One of the three windows and the command that opens it. */
struct Window {
    const char *name;
    int command;
    const char *caption;
};

const Window kOptions = {"Options", IDM_OPTIONS, kOptionsCaption};
const Window kTaskList = {"Task list", IDM_TASKLIST, kTaskListCaption};
const Window kAbout = {"About", IDM_ABOUT, kAboutCaption};
const Window kAllWindows[] = {kOptions, kTaskList, kAbout};

/* Another of the windows, to stand in front of w. */
const Window &OtherThan(const Window &w)
{
    return w.command == IDM_ABOUT ? kTaskList : kAbout;
}

HWND Open(DWORD pid, HWND hMain, const Window &w)
{
    if (!Command(hMain, w.command))
        return nullptr;
    return WaitDialog(pid, w.caption);
}

/* Waits for the question, answers it, and closes the information box. */
void Answer(DWORD pid, const std::string &warning, int answer)
{
    HWND hAsk = WaitBox(pid, warning + kAsk);
    ASSERT_NE(hAsk, nullptr) << "no question \"" << Visible(warning) << "\"; " << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAsk, answer));
    HWND hInfo = WaitBox(pid, kRecordedText);
    ASSERT_NE(hInfo, nullptr) << "the answer did not return; " << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo)) << DescribeWindows(pid);
}

/* Answers the questions of the warnings, in whatever order they come. */
void AnswerEach(DWORD pid, std::vector<std::string> warnings, int answer)
{
    while (!warnings.empty()) {
        std::string asked;
        HWND hAsk = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            for (const std::string &w : warnings)
                if ((hAsk = FindBox(pid, w + kAsk)) != nullptr)
                    return !(asked = w).empty();
            return false;
        })) << DescribeWindows(pid);
        ASSERT_NO_FATAL_FAILURE(Answer(pid, asked, answer));
        warnings.erase(std::find(warnings.begin(), warnings.end(), asked));
    }
}

/* Proves that whole ticks go by without a question about a silenced entry:
   the witness file, last on the file list, is created and its question
   answered Yes; when it asks again, a tick has run both watches in full. The
   witness is removed before its second answer, so it stays watched. */
void ExpectNoProcessQuestion(DWORD pid, const std::string &witness)
{
    ASSERT_TRUE(WriteWholeFile(witness, "witness"));
    ASSERT_NO_FATAL_FAILURE(Answer(pid, FileWarningShape(witness), IDYES));
    HWND hAgain = WaitBox(pid, FileWarningShape(witness) + kAsk);
    ASSERT_NE(hAgain, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(Boxes(pid, "PROCESS WARNING<*>").empty()) << DescribeWindows(pid);
    ASSERT_TRUE(DeleteFileA(witness.c_str()));
    ASSERT_TRUE(Press(hAgain, IDYES));
    HWND hInfo = WaitBox(pid, kRecordedText);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));
}

Rows IniRows(const Sandbox &box, const char *countKey, const char *entryKey)
{
    std::string ini;
    box.ReadFile("VESK.ini", &ini);
    Rows lines = Lines(ini);
    auto value = [&](const std::string &key) -> std::string {
        for (const std::string &l : lines)
            if (StartsWith(l, key + "="))
                return l.substr(key.size() + 1);
        return "<missing>";
    };
    Rows rows;
    int n = atoi(value(countKey).c_str());
    for (int i = 0; i < n; i++)
        rows.push_back(value(entryKey + std::to_string(i)));
    return rows;
}

} // namespace

/* A question open, the Task list opened over it: the answer returns at once
   and the watch goes on while the Task list stays open, so a second listed
   program gets its question. */
TEST_F(Windows, AlarmBehindTheTaskListIsNotHeldBack)
{
    const std::string first = UniqueExeName("WA"), second = UniqueExeName("WB");
    ASSERT_TRUE(box.CopyHelper(first));
    ASSERT_TRUE(box.CopyHelper(second));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"nProcessi", "2"},
                                        {"lpszNomiProcessi_0", first},
                                        {"lpszNomiProcessi_1", second}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    Process *a = box.Start(first);
    ASSERT_NE(a, nullptr);
    const std::string warningA = ProcessWarningShape(first, a->Pid());
    HWND hAsk = WaitBox(pid, warningA + kAsk);
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);

    HWND hTasks = Open(pid, hMain, kTaskList);
    ASSERT_NE(hTasks, nullptr) << DescribeWindows(pid);
    ASSERT_NO_FATAL_FAILURE(Answer(pid, warningA, IDNO));

    Process *b = box.Start(second);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(Answer(pid, ProcessWarningShape(second, b->Pid()), IDNO));
    EXPECT_TRUE(IsWindow(hTasks)) << "the Task list stays open meanwhile";
    ExpectCleanExit(box, p, hMain);
}

/* The save's warning is open, and a second Options request comes (a
   double-click on the icon): no second Options window opens. What the save
   wrote is what the program then runs with: the watch on, in Italian, the
   first 200 rows. */
TEST_F(Windows, SaveWithItsWarningOpenLeavesFileAndProgramInAgreement)
{
    const std::string listed = UniqueExeName("WS");
    ASSERT_TRUE(box.CopyHelper(listed));
    ASSERT_TRUE(box.CopyLanguageModule());
    ASSERT_NE(box.Start(listed), nullptr);
    std::string ini = Ini({{"fInizializzato", "1"}, {"fProcessiOn", "0"}, {"nProcessi", "200"}});
    Rows saved;
    for (int i = 0; i < 199; i++)
        saved.push_back("P" + std::to_string(i) + ".EXE");
    saved.push_back(listed);
    for (size_t i = 0; i < saved.size(); i++)
        ini += "lpszNomiProcessi_" + std::to_string(i) + "=" + saved[i] + "\r\n";
    ASSERT_NO_FATAL_FAILURE(Launch(ini));

    HWND hDlg = Open(pid, hMain, kOptions);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hDlg, IDC_PROC_ACTIVE));
    ASSERT_TRUE(Press(hDlg, IDC_LANG_IT));
    ASSERT_TRUE(Press(hDlg, IDC_PROC_ADD));
    HWND hInput = WaitDialog(pid, kProcInputCaption);
    ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, "EXTRA.EXE"));
    ASSERT_TRUE(Press(hInput, IDOK));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(hDlg, IDC_PROC_LIST) == 201; }));
    ASSERT_TRUE(Press(hDlg, IDOK));
    HWND hWarning = WaitBox(pid, "WARNING: Maximum no. of processes (200) reached");
    ASSERT_NE(hWarning, nullptr) << DescribeWindows(pid);

    /* Handled in order: once the About window is up, so is the request. */
    ASSERT_TRUE(TrayNotify(hMain, WM_LBUTTONDBLCLK));
    HWND hAbout = Open(pid, hMain, kAbout);
    ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(Dialogs(pid, kOptionsCaption).size(), 1u) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAbout, IDOK));
    ASSERT_TRUE(WaitGone(hAbout));
    ASSERT_TRUE(Press(hWarning, IDOK));
    ASSERT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);

    std::string text;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &text));
    const Rows lines = Lines(text);
    for (const char *line : {"fProcessiOn=1", "lpszIntlDll=IT", "nProcessi=200"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << Visible(text);
    EXPECT_EQ(IniRows(box, "nProcessi", "lpszNomiProcessi_"), saved);

    /* The watch runs: the listed program is asked about (in Italian). */
    HWND hAsk = WaitBox(pid, "<*>" + listed + " (<n>)<*>");
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAsk, IDNO));
    HWND hInfo = WaitBox(pid, ModuleString("VESK_IT.DLL", IDS_RECORDED));
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));

    /* A fresh Options shows what the file holds. */
    const std::string caption = ModuleDialogCaption("VESK_IT.DLL", IDD_OPTIONS);
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    hDlg = WaitDialog(pid, caption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), saved);
    EXPECT_EQ(CheckState(hDlg, IDC_PROC_ACTIVE), BST_CHECKED);
    EXPECT_EQ(CheckState(hDlg, IDC_LANG_IT), BST_CHECKED);
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
    ExpectCleanExit(box, p, hMain, RecordShape(ModuleString("VESK_IT.DLL", IDS_LOG_TERMINATED)));
}

/* Exit with each window open closes it and ends cleanly; with an alarm's
   question open over the window, after the question has been answered. */
TEST_F(Windows, ExitClosesEachWindowAlsoWithAQuestionOverIt)
{
    const std::string watched = box.Path("dropped.vbs");
    const std::string ini = Ini({{"fInizializzato", "1"}, {"fFilesOn", "1"}, {"nFiles", "1"},
                                 {"lpszNomiFiles_0", watched}});
    for (bool withQuestion : {false, true}) {
        for (const Window &w : kAllWindows) {
            SCOPED_TRACE(std::string(w.name) + (withQuestion ? ", a question over it" : ""));
            DeleteFileA(watched.c_str());
            ASSERT_NO_FATAL_FAILURE(Launch(ini));
            HWND hDlg = Open(pid, hMain, w);
            ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
            if (!withQuestion) {
                ExpectCleanExit(box, p, hMain);
                continue;
            }
            ASSERT_TRUE(WriteWholeFile(watched, "x"));
            HWND hAsk = WaitBox(pid, FileWarningShape(watched) + kAsk);
            ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
            /* Taken while the question is open: the window opened after it
               shows that it was. */
            ASSERT_TRUE(Command(hMain, IDM_EXIT));
            HWND hOther = Open(pid, hMain, OtherThan(w));
            ASSERT_NE(hOther, nullptr) << DescribeWindows(pid);
            EXPECT_TRUE(p->Running());
            ASSERT_TRUE(Press(hAsk, IDNO));
            HWND hInfo = WaitBox(pid, kRecordedNoListsText);
            ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
            EXPECT_TRUE(p->Running()) << "ended before the information box was closed";
            ASSERT_TRUE(Press(hInfo, IDOK));
            ExpectCleanEnd(box, p);
        }
    }
}

/* The terminate record's error box is open after the lists have been freed:
   a command that reaches the program then (a second start's request for
   Options) opens no window. The pushed state of the box's button, posted
   after the command, shows that the command has been dispatched. */
TEST_F(Windows, CommandDuringTheTerminateRecordsBoxOpensNothing)
{
    const char kLogError[] = "Error opening output log file.";
    /* A directory in the log's place: every write of the log fails. */
    ASSERT_TRUE(CreateDirectoryA(box.LogPath().c_str(), nullptr));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}, {"nProcessi", "1"},
                                        {"lpszNomiProcessi_0", "kept.exe"}})));
    HWND hStartBox = WaitBox(pid, kLogError);
    ASSERT_NE(hStartBox, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hStartBox, IDOK));
    ASSERT_TRUE(WaitGone(hStartBox)) << DescribeWindows(pid);

    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    HWND hEndBox = WaitBox(pid, kLogError);
    ASSERT_NE(hEndBox, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hOk = GetDlgItem(hEndBox, IDOK);
    ASSERT_NE(hOk, nullptr);
    ASSERT_TRUE(PostMessageW(hOk, BM_SETSTATE, TRUE, 0));
    ASSERT_TRUE(WaitUntil([&] {
        DWORD_PTR state = 0;
        return SendMessageTimeoutW(hOk, BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 1000, &state) != 0 &&
               (state & BST_PUSHED) != 0;
    })) << DescribeWindows(pid);
    EXPECT_TRUE(Dialogs(pid, kOptionsCaption).empty()) << DescribeWindows(pid);

    ASSERT_TRUE(PostMessageW(hOk, BM_SETSTATE, FALSE, 0));
    ASSERT_TRUE(Press(hEndBox, IDOK));
    DWORD code = 1;
    ASSERT_TRUE(p->WaitExit(&code)) << DescribeWindows(pid);
    EXPECT_EQ(code, 0u);
}

/* Other tests' windows come and go on the same desktop and take the
   foreground: the dialog is made the active window again before a key that
   depends on the focus, and the key pressed again should it have been lost. */
static bool TabMovesTheFocus(HWND hDlg)
{
    return WaitUntil([&] {
        if (ActiveOf(hDlg) != hDlg)
            SetForegroundWindow(hDlg);
        HWND hBefore = FocusOf(hDlg);
        if (ActiveOf(hDlg) != hDlg || !IsChild(hDlg, hBefore))
            return false;
        HWND hNext = GetNextDlgTabItem(hDlg, hBefore, FALSE);
        return hNext != hBefore && PostKey(hBefore, VK_TAB) &&
               WaitUntil([&] { return FocusOf(hDlg) == hNext; }, 2000);
    });
}

/* Tab moves the focus to the next tab stop, a mnemonic works its control,
   and Enter or Escape ends the window, as in a modal dialog. */
TEST_F(Windows, KeyboardWorksInEachWindow)
{
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}})));
    const struct {
        const Window &w;
        UINT closeKey;
    } cases[] = {{kOptions, VK_ESCAPE}, {kTaskList, VK_RETURN}, {kAbout, VK_ESCAPE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.w.name);
        HWND hDlg = Open(pid, hMain, c.w);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        EXPECT_TRUE(TabMovesTheFocus(hDlg)) << "focus on " << GetDlgCtrlID(FocusOf(hDlg));
        if (c.w.command == IDM_OPTIONS) {
            /* Alt+T: "Ac&tive" of the process list. */
            ASSERT_TRUE(PostAltChar(hDlg, 't'));
            EXPECT_TRUE(WaitUntil([&] { return CheckState(hDlg, IDC_PROC_ACTIVE) == BST_CHECKED; }));
        }
        ASSERT_TRUE(PostKey(hDlg, c.closeKey));
        EXPECT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    }
    /* Escape in Options was its Cancel. */
    std::string ini;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));
    EXPECT_EQ(ini.find("fProcessiOn"), std::string::npos) << Visible(ini);
    ExpectCleanExit(box, p, hMain);
}

/* Whether window a stands above window b. */
static bool Above(HWND a, HWND b)
{
    for (HWND h = GetWindow(b, GW_HWNDPREV); h != nullptr; h = GetWindow(h, GW_HWNDPREV))
        if (h == a)
            return true;
    return false;
}

/* A second request for an open window brings it to the front: no second
   window of its kind. Options also comes from a double-click on the icon. */
TEST_F(Windows, SecondRequestBringsTheOpenWindowToTheFront)
{
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}})));
    const struct {
        const Window &w;
        bool doubleClick;
    } cases[] = {{kOptions, false}, {kOptions, true}, {kTaskList, false}, {kAbout, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.w.name) + (c.doubleClick ? ", double-click" : ""));
        HWND hDlg = Open(pid, hMain, c.w);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        HWND hOther = Open(pid, hMain, OtherThan(c.w));
        ASSERT_NE(hOther, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(WaitUntil([&] { return Above(hOther, hDlg); })) << DescribeWindows(pid);

        ASSERT_TRUE(c.doubleClick ? TrayNotify(hMain, WM_LBUTTONDBLCLK) : Command(hMain, c.w.command));
        EXPECT_TRUE(WaitUntil([&] { return Above(hDlg, hOther); })) << DescribeWindows(pid);
        EXPECT_EQ(Dialogs(pid, c.w.caption).size(), 1u) << DescribeWindows(pid);
        for (HWND h : {hOther, hDlg}) {
            ASSERT_TRUE(PostMessageW(h, WM_COMMAND, IDCANCEL, 0));
            ASSERT_TRUE(WaitGone(h));
        }
    }
    ExpectCleanExit(box, p, hMain);
}

/* No silences the entry asked about until the next start: Options shows it
   with its text, OK keeps it in the file, and deleting a row before it moves
   it without passing its silence on to the entry that takes its row. */
TEST_F(Windows, NoSilencesTheEntryNotItsRowAndOkKeepsIt)
{
    const std::string absent = UniqueExeName("WX"), first = UniqueExeName("WY"),
                      second = UniqueExeName("WZ");
    const std::string witness = box.Path("witness.txt");
    ASSERT_TRUE(box.CopyHelper(first));
    ASSERT_TRUE(box.CopyHelper(second));
    const std::string ini = Ini({{"fInizializzato", "1"},
                                 {"fProcessiOn", "1"},
                                 {"fFilesOn", "1"},
                                 {"nProcessi", "3"},
                                 {"lpszNomiProcessi_0", absent},
                                 {"lpszNomiProcessi_1", first},
                                 {"lpszNomiProcessi_2", second},
                                 {"nFiles", "1"},
                                 {"lpszNomiFiles_0", witness}});
    ASSERT_NO_FATAL_FAILURE(Launch(ini));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    Process *a = box.Start(first);
    ASSERT_NE(a, nullptr);
    ASSERT_NO_FATAL_FAILURE(Answer(pid, ProcessWarningShape(first, a->Pid()), IDNO));

    /* Shown with its text, kept by OK. */
    HWND hDlg = Open(pid, hMain, kOptions);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), (Rows{absent, first, second}));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));
    EXPECT_EQ(IniRows(box, "nProcessi", "lpszNomiProcessi_"), (Rows{absent, first, second}));
    ASSERT_NO_FATAL_FAILURE(ExpectNoProcessQuestion(pid, witness));

    /* The row before it deleted: it moves up, still silenced, and the entry
       after it, now in its old row, is watched. */
    hDlg = Open(pid, hMain, kOptions);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(SelectRow(hDlg, IDC_PROC_LIST, 0));
    ASSERT_TRUE(Press(hDlg, IDC_PROC_DELETE));
    ASSERT_TRUE(WaitUntil([&] { return ListRows(hDlg, IDC_PROC_LIST) == Rows{first, second}; }))
        << Joined(ListRows(hDlg, IDC_PROC_LIST));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));
    EXPECT_EQ(IniRows(box, "nProcessi", "lpszNomiProcessi_"), (Rows{first, second}));
    Process *b = box.Start(second);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(Answer(pid, ProcessWarningShape(second, b->Pid()), IDNO));
    ASSERT_NO_FATAL_FAILURE(ExpectNoProcessQuestion(pid, witness));
    ExpectCleanExit(box, p, hMain);

    /* The next start watches for it again. */
    p = box.Start("VESK.EXE");
    ASSERT_NE(p, nullptr);
    pid = p->Pid();
    hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr);
    ASSERT_NO_FATAL_FAILURE(AnswerEach(
        pid, {ProcessWarningShape(first, a->Pid()), ProcessWarningShape(second, b->Pid())}, IDNO));
    ExpectCleanExit(box, p, hMain);
}
