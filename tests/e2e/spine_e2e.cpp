/* The program's life as a user sees it: first start, end, a renamed copy, the
   language module, and the log viewer. */
#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

// The tests share the fixture's `box`: they prepare it, start the program in it, and read the INI
// and log back from it. SpineViewLog needs a new directory for each pass, so it stands outside
// this fixture.
class Spine : public VeskTest {};

// With this flag set, a start does not open Options by itself, so the only dialogs are those a
// test asks for.
const std::string kConfigured = Ini({{"fInizializzato", "1"}});

/* Opens the Options dialog with the menu command, checks its caption and
   cancels it. */
void ExpectOptionsCaption(DWORD pid, HWND hMain, const std::string &caption)
{
    // An ASSERT here leaves only this helper, not the test. Callers therefore wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, caption);
    ASSERT_NE(hDlg, nullptr) << "no Options dialog \"" << caption << "\"; " << DescribeWindows(pid);
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
}

} // namespace

TEST_F(Spine, FirstStartLogsStaysHiddenAndOpensOptionsUntilSaved)
{
    Process *p = LaunchVesk(box, "");
    ASSERT_NE(p, nullptr);
    HWND hMain = FindMainWindow(p->Pid());
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    EXPECT_EQ(CaptionOf(hMain), kTitle);

    // No command was sent before this wait: the dialog has to open by itself because there is no
    // INI yet.
    HWND hDlg = WaitDialog(p->Pid(), kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(p->Pid());
    EXPECT_FALSE(IsWindowVisible(hMain));
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
    EXPECT_FALSE(IsWindowVisible(hMain));
    EXPECT_FALSE(FileExists(box.Path("VESK.ini"))) << "a cancelled dialog wrote the INI";
    ExpectCleanExit(box, p, hMain);
    // Read after the exit, so that it holds all the first run wrote and can serve as the exact
    // prefix of the next run's log.
    const std::string firstRun = box.Log();

    /* Nothing was saved, so the next start asks again; the log keeps growing. */
    p = box.Start("VESK.EXE");
    ASSERT_NE(p, nullptr);
    // The process has only just been started, so its window may not exist yet and has to be waited
    // for.
    hMain = WaitMainWindow(p->Pid());
    ASSERT_NE(hMain, nullptr);
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    // A log that was emptied and begun again would also contain a start record; only the prefix
    // check shows that the second run appended.
    EXPECT_TRUE(StartsWith(log, firstRun)) << Visible(log);
    hDlg = WaitDialog(p->Pid(), kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(p->Pid());
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Spine, RenamedCopyUsesItsOwnIniButTheCommonLog)
{
    /* VESK.ini is absent: a copy that read it would open Options by itself. */
    Process *p = LaunchVesk(box,
                            Ini({{"fInizializzato", "1"},
                                 {"nProcessi", "1"},
                                 {"lpszNomiProcessi_0", "FOO.EXE"}}),
                            "OTHER.EXE");
    ASSERT_NE(p, nullptr);
    HWND hMain = FindMainWindow(p->Pid());
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    EXPECT_FALSE(FileExists(box.Path("OTHER.LOG")));

    /* A first start posts Options before anything else; an About that opens
       alone proves no Options came first. */
    ASSERT_TRUE(Command(hMain, IDM_ABOUT));
    HWND hAbout = WaitDialog(p->Pid(), kAboutCaption);
    ASSERT_NE(hAbout, nullptr) << DescribeWindows(p->Pid());
    EXPECT_EQ(FindDialog(p->Pid(), kOptionsCaption), nullptr) << DescribeWindows(p->Pid());
    ASSERT_TRUE(Press(hAbout, IDOK));
    ASSERT_TRUE(WaitGone(hAbout));

    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(p->Pid(), kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(p->Pid());
    // FOO.EXE was written only to the INI handed to LaunchVesk, so this row proves that the copy
    // read OTHER.ini.
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), std::vector<std::string>{"FOO.EXE"});
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));
    std::string ini;
    ASSERT_TRUE(box.ReadFile("OTHER.ini", &ini));
    // The INI given at launch had no fFilesOn line. Finding one shows that OK really wrote this
    // file, which mere existence would not.
    EXPECT_NE(ini.find("fFilesOn=0"), std::string::npos) << "OTHER.ini not rewritten: " << Visible(ini);
    EXPECT_FALSE(FileExists(box.Path("VESK.ini")));

    ExpectCleanExit(box, p, hMain);
    // Checked again because the exit writes to the log too.
    EXPECT_FALSE(FileExists(box.Path("OTHER.LOG")));
}

TEST_F(Spine, LanguageModuleGivesItalianTitleAndDialogs)
{
    // The expected texts are read from the module itself, so a changed translation needs no change
    // here.
    const std::string title = ModuleString("VESK_IT.DLL", IDS_TITLE);
    const std::string caption = ModuleDialogCaption("VESK_IT.DLL", IDD_OPTIONS);
    const std::string started = ModuleString("VESK_IT.DLL", IDS_LOG_STARTED);
    ASSERT_FALSE(title.empty()) << "VESK_IT.DLL has no title";
    ASSERT_FALSE(caption.empty()) << "VESK_IT.DLL has no Options dialog";
    // With equal captions, finding the dialog would not tell which language it came from.
    ASSERT_NE(caption, kOptionsCaption) << "VESK_IT.DLL's Options dialog is not Italian";

    // The module has to be in place before the launch, since the title and the start record
    // already come from it. The INI value is only the middle of the file name: "IT" stands for
    // VESK_IT.DLL.
    ASSERT_TRUE(box.CopyLanguageModule());
    Process *p = LaunchVesk(box, Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "IT"}}));
    ASSERT_NE(p, nullptr);
    HWND hMain = FindMainWindow(p->Pid());
    std::string log;
    /* Even the start record comes from the module. */
    ASSERT_TRUE(WaitStartRecord(box, &log, RecordShape(started)))
        << Visible(log) << "\n" << DescribeWindows(p->Pid());
    EXPECT_EQ(CaptionOf(hMain), title);
    ASSERT_NO_FATAL_FAILURE(ExpectOptionsCaption(p->Pid(), hMain, caption));
    ExpectCleanExit(box, p, hMain, RecordShape(ModuleString("VESK_IT.DLL", IDS_LOG_TERMINATED)));
}

TEST_F(Spine, MissingLanguageModuleIsReportedAndStartUpGoesOn)
{
    // The program and its INI are set up step by step because start-up halts at a message box
    // before there is a main window. The language module is left out on purpose.
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.WriteFile("VESK.ini", Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "IT"}})));
    Process *p = box.Start("VESK.EXE");
    ASSERT_NE(p, nullptr);

    /* Reported before the title is loaded: an empty caption. */
    HWND hBox = WaitDialog(p->Pid(), "");
    ASSERT_NE(hBox, nullptr) << DescribeWindows(p->Pid());
    const std::string expected = box.Path("VESK_IT.DLL") + ": not found. Using default language.";
    // Compared without regard to case, as Windows may give the same path in different case.
    EXPECT_TRUE(EqualNoCase(BoxText(hBox), expected)) << BoxText(hBox) << "\nexpected " << expected;
    EXPECT_FALSE(FileExists(box.LogPath())) << "start-up went on before the box was answered";

    ASSERT_TRUE(Press(hBox, IDOK));
    HWND hMain = WaitMainWindow(p->Pid());
    ASSERT_NE(hMain, nullptr) << DescribeWindows(p->Pid());
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    // The built-in title and, below, the built-in Options caption show that the default language
    // took over.
    EXPECT_EQ(CaptionOf(hMain), kTitle);
    ASSERT_NO_FATAL_FAILURE(ExpectOptionsCaption(p->Pid(), hMain, kOptionsCaption));
    ExpectCleanExit(box, p, hMain);
}

/* Both directory kinds in one test, one after the other, so that no two
   editors are open at once. */
TEST(SpineViewLog, OpensTheLogInTheTextEditor)
{
    // A path with blanks falls apart on a command line unless it is quoted, so both kinds are
    // tried.
    for (bool withBlanks : {false, true}) {
        SCOPED_TRACE(withBlanks ? "directory with blanks" : "directory without blanks");
        Sandbox box;
        ASSERT_TRUE(box.Create(withBlanks));
        Process *p = LaunchVesk(box, kConfigured);
        ASSERT_NE(p, nullptr);
        HWND hMain = FindMainWindow(p->Pid());
        std::string log;
        ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);

        ASSERT_TRUE(Command(hMain, IDM_VIEWLOG));
        DWORD editorPid = 0;
        HWND hEditor = nullptr;
        std::string seen;
        // Runs again until it returns true or the wait gives up. `seen` is cleared each time, so a
        // failure prints only the last look.
        bool found = WaitUntil([&] {
            seen.clear();
            // Only children of this Vesk are searched, so a Notepad that was already open on the
            // desktop is never taken for ours or closed.
            for (const auto &child : ChildProcesses(p->Pid())) {
                for (HWND h : TopWindows(child.first)) {
                    seen += " [" + child.second + " " + ClassOf(h) + " \"" + CaptionOf(h) + "\"]";
                    // The class alone is not enough: an editor without the log, say "Untitled -
                    // Notepad", must not pass.
                    if (ClassOf(h) == "Notepad" && CaptionOf(h).find("VESK.LOG") != std::string::npos) {
                        editorPid = child.first;
                        hEditor = h;
                        return true;
                    }
                }
            }
            return false;
        });
        Process editor;
        // Taken over before the assertions below, any of which can leave the test.
        if (editorPid != 0)
            editor.Adopt(editorPid);
        ASSERT_TRUE(found) << "no editor window naming VESK.LOG; children's windows:" << seen;

        // Posted, not sent, so the test does not block while the editor closes.
        ASSERT_TRUE(PostMessageW(hEditor, WM_CLOSE, 0, 0));
        // EXPECT, not ASSERT, so that Kill still runs when the editor does not exit by itself.
        EXPECT_TRUE(editor.WaitExit(nullptr)) << DescribeWindows(editorPid);
        editor.Kill();
        ExpectCleanExit(box, p, hMain);
    }
}
