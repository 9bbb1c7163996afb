/* One copy per program folder: a second start from the folder of a running
   copy brings that copy's Options window to the front and ends with 0,
   writing nothing; copies in other folders run side by side. No other
   program can keep it from starting or let two run in one folder, and a
   start during a copy's end waits for that end. */
#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

class OneCopy : public LaunchedVeskTest {};

/* The mark window of a copy, and the texts of its states. */
const char kMarkClass[] = "VESK copy";
const char kLogError[] = "Error opening output log file.";

/* How long a start waits for a copy that ends, in the program. */
const DWORD kEndWaitMs = 30000;

std::vector<HWND> Marks(DWORD pid)
{
    return TopWindows(pid, kMarkClass);
}

/* The state of the (one) mark of a process, empty when it has none. */
std::string MarkState(DWORD pid)
{
    std::vector<HWND> marks = Marks(pid);
    return marks.size() == 1 ? CaptionOf(marks.front()) : std::string();
}

/* The named object by which earlier versions marked a folder's copy. */
std::string FormerMarkName(const std::string &dir)
{
    std::string folded;
    for (char c : dir + "\\")
        folded += c == '\\' ? '/' : (char)toupper((unsigned char)c);
    return "Local\\VESK " + folded;
}

/* VESKSQUAT.EXE from a folder of its own, holding an object of the kind
   under the name and posing with VESK's windows; null, after a failure is
   recorded, when it is not in place. */
Process *StartSquatter(Sandbox &where, const std::string &kind, const std::string &name)
{
    if (!where.CopyProgram("VESKSQUAT.EXE", "VESKSQUAT.EXE")) {
        ADD_FAILURE() << "cannot copy VESKSQUAT.EXE";
        return nullptr;
    }
    Process *s = where.Start("VESKSQUAT.EXE", kind + " \"" + name + "\"");
    if (s == nullptr) {
        ADD_FAILURE() << "cannot start VESKSQUAT.EXE";
        return nullptr;
    }
    /* Its main-class window is the last thing it makes. */
    if (!WaitUntil([&] { return !TopWindows(s->Pid(), "VESK").empty() || !s->Running(); }) || !s->Running()) {
        DWORD code = 0;
        s->WaitExit(&code, 0);
        ADD_FAILURE() << "the squatter is not in place (" << kind << ", exit code " << code << ")";
        return nullptr;
    }
    return s;
}

/* A second start from the folder ends with 0 at once and the copy's Options
   comes up; it is closed again. */
void ExpectHandOver(Sandbox &box, DWORD copyPid)
{
    Process second;
    ASSERT_TRUE(second.Start(box.Path("VESK.EXE"), box.Dir()));
    DWORD code = 12345;
    ASSERT_TRUE(second.WaitExit(&code)) << DescribeWindows(second.Pid());
    EXPECT_EQ(code, 0u);
    HWND hDlg = WaitDialog(copyPid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(copyPid);
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
}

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

/* Another program holds an object of each kind under the name that used to
   mark the folder, and poses with VESK's windows from a folder of its own:
   VESK starts all the same, and remains the folder's one copy. */
TEST_F(OneCopy, SquattedNamesAndForgedMarksKeepNoCopyFromStarting)
{
    const std::string ini = Ini({{"fInizializzato", "1"}});
    for (const char *kind : {"owned-mutex", "mutex", "event", "semaphore", "section"}) {
        SCOPED_TRACE(kind);
        Sandbox elsewhere;
        ASSERT_TRUE(elsewhere.Create());
        Process *squatter = StartSquatter(elsewhere, kind, FormerMarkName(box.Dir()));
        ASSERT_NE(squatter, nullptr);

        Process *q = LaunchVesk(box, ini);
        ASSERT_NE(q, nullptr);
        HWND hCopyMain = FindMainWindow(q->Pid());
        std::string log;
        ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
        EXPECT_EQ(MarkState(q->Pid()), "running") << DescribeWindows(q->Pid());
        ASSERT_NO_FATAL_FAILURE(ExpectHandOver(box, q->Pid()));
        EXPECT_TRUE(squatter->Running()) << "the squatter went early: the case proved nothing";
        ExpectCleanExit(box, q, hCopyMain);
    }
}

/* Several starts at the same moment, alone and beside a squatter whose
   object of another kind once let every one of them run: one runs, the
   others hand their requests to it. */
TEST_F(OneCopy, StartsAtTheSameMomentLeaveOneCopy)
{
    const int kStarts = 4;
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.WriteFile("VESK.ini", Ini({{"fInizializzato", "1"}})));
    int nRuns = 0;
    for (const char *kind : {"", "event", "owned-mutex", ""}) {
        SCOPED_TRACE(std::string("round ") + std::to_string(nRuns) + " " + kind);
        Sandbox elsewhere;
        ASSERT_TRUE(elsewhere.Create());
        if (*kind != '\0') {
            ASSERT_NE(StartSquatter(elsewhere, kind, FormerMarkName(box.Dir())), nullptr);
        }

        std::vector<Process *> starts;
        for (int i = 0; i < kStarts; i++) {
            starts.push_back(box.Start("VESK.EXE"));
            ASSERT_NE(starts.back(), nullptr);
        }
        auto running = [&] {
            std::vector<Process *> r;
            for (Process *s : starts)
                if (s->Running())
                    r.push_back(s);
            return r;
        };
        std::string seen;
        EXPECT_TRUE(WaitUntil([&] { return running().size() <= 1; })) << [&] {
            for (Process *s : running())
                seen += DescribeWindows(s->Pid()) + "\n";
            return seen;
        }();
        ASSERT_EQ(running().size(), 1u) << "no copy runs";
        Process *copy = running().front();
        for (Process *s : starts) {
            if (s == copy)
                continue;
            DWORD code = 12345;
            ASSERT_TRUE(s->WaitExit(&code));
            EXPECT_EQ(code, 0u);
        }
        HWND hCopyMain = WaitMainWindow(copy->Pid());
        ASSERT_NE(hCopyMain, nullptr) << DescribeWindows(copy->Pid());
        std::string log;
        ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
        nRuns++;
        EXPECT_EQ(CountOf(log, "*** VESK started"), (size_t)nRuns) << Visible(log);
        /* The requests reached it, also those handed over during its start-up. */
        HWND hDlg = WaitDialog(copy->Pid(), kOptionsCaption);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(copy->Pid());
        EXPECT_EQ(Dialogs(copy->Pid(), kOptionsCaption).size(), 1u);
        ASSERT_TRUE(Press(hDlg, IDCANCEL));
        ASSERT_TRUE(WaitGone(hDlg));
        ExpectCleanExit(box, copy, hCopyMain);
    }
}

/* A request handed over while the copy is still in its start-up (a box of
   its language module open, before its main window exists) is served once
   the start-up is done. */
TEST_F(OneCopy, ARequestDuringTheStartUpIsServedAfterIt)
{
    const std::string notFound = "<*>VESK_QQ.DLL: not found. Using default language.";
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.WriteFile("VESK.ini", Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "QQ"}})));
    Process *first = box.Start("VESK.EXE");
    ASSERT_NE(first, nullptr);
    HWND hBox = WaitBox(first->Pid(), notFound);
    ASSERT_NE(hBox, nullptr) << DescribeWindows(first->Pid());
    ASSERT_EQ(FindMainWindow(first->Pid()), nullptr) << "the box no longer comes before the main window";
    EXPECT_EQ(MarkState(first->Pid()), "running");

    Process second;
    ASSERT_TRUE(second.Start(box.Path("VESK.EXE"), box.Dir()));
    DWORD code = 12345;
    ASSERT_TRUE(second.WaitExit(&code)) << DescribeWindows(second.Pid());
    EXPECT_EQ(code, 0u);

    ASSERT_TRUE(Press(hBox, IDOK));
    HWND hFirstMain = WaitMainWindow(first->Pid());
    ASSERT_NE(hFirstMain, nullptr);
    HWND hDlg = WaitDialog(first->Pid(), kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(first->Pid());
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
    ExpectCleanExit(box, first, hFirstMain);
}

/* An Exit that the alarm's open question holds back: a start meanwhile
   waits, and runs once the copy has ended; its start record follows the
   copy's terminate record. */
TEST_F(OneCopy, AStartDuringAnExitWaitsForTheEndAndThenRuns)
{
    const std::string watched = box.Path("watched.txt");
    ASSERT_TRUE(WriteWholeFile(watched, "present"));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fFilesOn", "1"},
                                        {"nFiles", "1"},
                                        {"lpszNomiFiles_0", watched}})));
    const std::string warning = "FILE WARNING (<ts>) Found file " + watched;
    HWND hAsk = WaitBox(pid, warning + kAlarmQuestionTail);
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    ASSERT_TRUE(WaitUntil([&] { return MarkState(pid) == "ending"; })) << DescribeWindows(pid);
    EXPECT_TRUE(p->Running());
    /* The next copy raises no alarm of its own. */
    ASSERT_TRUE(DeleteFileA(watched.c_str()));

    Process *next = box.Start("VESK.EXE");
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !Marks(next->Pid()).empty() || !next->Running(); }));
    ASSERT_TRUE(next->Running()) << "the start ended instead of waiting";

    ASSERT_TRUE(Press(hAsk, IDNO));
    HWND hInfo = WaitBox(pid, kRecordedNoListsText);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(next->Running());
    EXPECT_EQ(FindMainWindow(next->Pid()), nullptr) << "runs beside the copy that ends";
    ASSERT_TRUE(Press(hInfo, IDOK));
    DWORD code = 12345;
    ASSERT_TRUE(p->WaitExit(&code));
    EXPECT_EQ(code, 0u);

    HWND hNextMain = WaitMainWindow(next->Pid());
    ASSERT_NE(hNextMain, nullptr) << DescribeWindows(next->Pid());
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    EXPECT_TRUE(MatchShape(log, std::string(kStartRecord) + "<*>" + kTerminateRecord + kStartRecord))
        << Visible(log);
    EXPECT_EQ(CountOf(log, "*** VESK started"), 2u) << Visible(log);
    EXPECT_EQ(MarkState(next->Pid()), "running");
    ExpectCleanExit(box, next, hNextMain);
}

/* The fault as it was met: a start while the copy's terminate record has its
   error box open. Once the box is closed, the new start runs. */
TEST_F(OneCopy, AStartDuringTheTerminateRecordsBoxRunsOnceItIsClosed)
{
    /* A directory in the log's place: every record fails with a box. */
    ASSERT_TRUE(CreateDirectoryA(box.LogPath().c_str(), nullptr));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}})));
    HWND hStartBox = WaitBox(pid, kLogError);
    ASSERT_NE(hStartBox, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hStartBox, IDOK));
    ASSERT_TRUE(WaitGone(hStartBox));
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    HWND hEndBox = WaitBox(pid, kLogError);
    ASSERT_NE(hEndBox, nullptr) << DescribeWindows(pid);

    Process *next = box.Start("VESK.EXE");
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !Marks(next->Pid()).empty() || !next->Running(); }));
    ASSERT_TRUE(next->Running()) << "the start ended instead of waiting";
    EXPECT_EQ(MarkState(next->Pid()), "claiming");

    ASSERT_TRUE(Press(hEndBox, IDOK));
    DWORD code = 12345;
    ASSERT_TRUE(p->WaitExit(&code));
    EXPECT_EQ(code, 0u);
    /* Its own start record fails the same way: it runs. */
    HWND hNextBox = WaitBox(next->Pid(), kLogError);
    ASSERT_NE(hNextBox, nullptr) << DescribeWindows(next->Pid());
    HWND hNextMain = FindMainWindow(next->Pid());
    ASSERT_NE(hNextMain, nullptr) << DescribeWindows(next->Pid());
    ASSERT_TRUE(Press(hNextBox, IDOK));
    ASSERT_TRUE(WaitGone(hNextBox));
    ASSERT_TRUE(Command(hNextMain, IDM_EXIT));
    HWND hNextEndBox = WaitBox(next->Pid(), kLogError);
    ASSERT_NE(hNextEndBox, nullptr) << DescribeWindows(next->Pid());
    ASSERT_TRUE(Press(hNextEndBox, IDOK));
    ASSERT_TRUE(next->WaitExit(&code));
    EXPECT_EQ(code, 0u);
}

/* The box of the end left open longer than a start waits: the start says
   why it does not run, in the language of the settings, and ends with -1;
   the copy that ends is left as it is. */
TEST_F(OneCopy, AStartGivesUpOnAnEndThatOutlastsItsWaitAndSaysWhy)
{
    const std::string logError = ModuleString("VESK_IT.DLL", IDS_LOG_OPEN_FAILED);
    std::string why = ModuleString("VESK_IT.DLL", IDS_COPY_ENDING);
    const size_t at = why.find("%d");
    ASSERT_NE(at, std::string::npos) << why;
    why.replace(at, 2, std::to_string(kEndWaitMs / 1000));
    ASSERT_TRUE(box.CopyLanguageModule());
    ASSERT_TRUE(CreateDirectoryA(box.LogPath().c_str(), nullptr));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "IT"}})));
    HWND hStartBox = WaitBox(pid, logError);
    ASSERT_NE(hStartBox, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hStartBox, IDOK));
    ASSERT_TRUE(WaitGone(hStartBox));
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    HWND hEndBox = WaitBox(pid, logError);
    ASSERT_NE(hEndBox, nullptr) << DescribeWindows(pid);

    Process *next = box.Start("VESK.EXE");
    ASSERT_NE(next, nullptr);
    HWND hWhy = WaitBox(next->Pid(), why, kEndWaitMs + kWaitMs);
    ASSERT_NE(hWhy, nullptr) << DescribeWindows(next->Pid());
    EXPECT_EQ(CaptionOf(hWhy), ModuleString("VESK_IT.DLL", IDS_TITLE));
    EXPECT_EQ(FindMainWindow(next->Pid()), nullptr);
    EXPECT_TRUE(p->Running());
    ASSERT_TRUE(Press(hWhy, IDOK));
    DWORD code = 12345;
    ASSERT_TRUE(next->WaitExit(&code));
    EXPECT_EQ(code, (DWORD)-1);

    ASSERT_TRUE(Press(hEndBox, IDOK));
    ASSERT_TRUE(p->WaitExit(&code));
    EXPECT_EQ(code, 0u);
}
