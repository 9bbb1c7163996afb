// The process watch, the file watch and their alarm, driven through the process
// walk of an emulated Windows NT, a recording file search and the message-box seam.
#include <gtest/gtest.h>
#include <windows.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <set>
#include <string>
#include <vector>
#include "base/exitguard.h"
#include "base/globals.h"
#include "log/log.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "watch/alarm.h"
#include "watch/procname.h"
#include "watch/watch.h"
#include "test_util.h"
#include "tests/support/fake_nt.h"

namespace {

// ---- Name-copy allocations and file searches, recorded -------------------------

std::vector<size_t> gAllocs;  // sizes asked for
size_t gFrees;
bool gFailAllocs;
std::set<void *> gLive;       // copies handed out and not yet freed
std::vector<void *> gBadFrees;

void *CountingAlloc(size_t cb)
{
    gAllocs.push_back(cb);
    void *p = gFailAllocs ? NULL : malloc(cb);
    if (p)
        gLive.insert(p);
    return p;
}

void CountingFree(void *p)
{
    gFrees++;
    if (gLive.erase(p) == 0) {
        gBadFrees.push_back(p);  // never allocated here: not passed on to free()
        return;
    }
    free(p);
}

std::vector<std::string> gSearches;
int gCloses;

HANDLE WINAPI RecordingFindFirstFile(LPCWSTR name, LPWIN32_FIND_DATAW fd)
{
    gSearches.push_back(vt::U8(name));
    return FindFirstFileW(name, fd);
}

BOOL WINAPI CountingFindClose(HANDLE h)
{
    gCloses++;
    return FindClose(h);
}

// ---- Expected texts -------------------------------------------------------------

const char kAsk[] = ".\nShall I still continue to watch for it?";
const char kRecorded[] =
    "I recorded in the log file the list of active processes, both before and after this warning.";
const char kNotRecorded[] =
    "The list of active processes before and after this warning could not be recorded in the log file.";
// A file alarm while the process watch is off: no lists to claim.
const char kRecordedNoLists[] =
    "I recorded this warning in the log file. The process watch is off, so no lists of active processes were taken.";
const char kNotRecordedNoLists[] =
    "This warning could not be recorded in the log file. The process watch is off, so no lists of active processes "
    "were taken.";

bool IsTimestamp(const std::string &s)
{
    if (s.size() != 19)
        return false;
    for (size_t i = 0; i < s.size(); i++) {
        char want = i == 4 || i == 7 ? '/' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !isdigit((unsigned char)s[i]) : s[i] != want)
            return false;
    }
    return true;
}

// Every timestamp in the text becomes "<ts>".
std::string MaskTimestamps(std::string s)
{
    for (size_t i = 0; i + 19 <= s.size(); i++)
        if (IsTimestamp(s.substr(i, 19)))
            s.replace(i, 19, "<ts>");
    return s;
}

std::string Crlf(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string ProcessLines(const std::vector<vt::FakeProcess> &procs, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n && i < procs.size(); i++)
        out += "  [" + std::to_string((long)(LONG)procs[i].id) + "]\t" + procs[i].name + "\n";
    return out;
}

std::string Report(const std::string &warning, const std::string &prevTime, const std::string &prevLines,
                   const std::string &curTime, const std::string &curLines)
{
    return Crlf("\n\n-------------- " + warning + " --------------\n"
                "----- PREVIOUS list of processes in the system:\n"
                "  " + prevTime + "\n" + prevLines +
                "----- List of processes NOW running in the system: \n"
                "  " + curTime + "\n" + curLines);
}

bool IsQuestion(const vt::Box &b) { return (b.type & MB_TYPEMASK) == MB_YESNO; }
bool IsFileQuestion(const vt::Box &b) { return b.text.rfind("FILE WARNING (", 0) == 0; }

// Checks a question box against the built-in texts and returns its warning.
std::string CheckQuestion(const vt::Box &b, const std::string &kind, const std::string &found)
{
    std::string prefix = kind + " WARNING (";
    EXPECT_EQ("Vesk", b.caption);
    EXPECT_EQ((UINT)(MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL | MB_SETFOREGROUND), b.type) << b.text;
    std::string ts = b.text.size() > prefix.size() ? b.text.substr(prefix.size(), 19) : "";
    EXPECT_TRUE(IsTimestamp(ts)) << b.text;
    std::string warning = prefix + ts + ") Found " + (kind == "PROCESS" ? "process " : "file ") + found;
    EXPECT_EQ(warning + kAsk, b.text);
    return warning;
}

void CheckInfo(const vt::Box &b)
{
    EXPECT_EQ(kRecorded, b.text);
    EXPECT_EQ("Vesk", b.caption);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL | MB_SETFOREGROUND), b.type);
}

// ---- Fixture ----------------------------------------------------------------------

class WatchTest : public ::testing::Test {
protected:
    std::string dir;
    ProcessSnapshot *snaps[2] = {};
    NameAllocProc savedAlloc = NULL;
    NameFreeProc savedFree = NULL;

    void SetUp() override
    {
        dir = vt::MakeTempDir("watch");
        ASSERT_FALSE(dir.empty());
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);
        vt::SetPath(szIniFile, ARRAYSIZE(szIniFile), dir + "VESK.ini");
        ForgetLogFileForTests();
        vt::UseBuiltInTextsAndRecordBoxes();

        ZeroMemory(&Settings, sizeof(Settings));
        Settings.fProcessiOn = 1;
        Settings.fFilesOn = 1;
        vt::InstallSnapshots();
        snaps[0] = pSnapCurrent;
        snaps[1] = pSnapPrevious;
        ResetAlarmForTests(FALSE);
        fProcessScanBusy = fFileScanBusy = FALSE;

        vt::InstallFakeNt();

        savedAlloc = pfnAllocName;
        savedFree = pfnFreeName;
        pfnAllocName = CountingAlloc;
        pfnFreeName = CountingFree;
        gAllocs.clear();
        gFrees = 0;
        gFailAllocs = false;
        gLive.clear();
        gBadFrees.clear();

        FileSvc.FindFirstFileW = RecordingFindFirstFile;
        FileSvc.FindClose = CountingFindClose;
        gSearches.clear();
        gCloses = 0;
    }

    void TearDown() override
    {
        vt::RemoveSnapshots();
        EXPECT_TRUE(gBadFrees.empty()) << "a slot name went to free() that was never allocated";
        EXPECT_TRUE(gLive.empty()) << gLive.size() << " name copies not freed with their snapshot";
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        ResetAlarmForTests(FALSE);
        fProcessScanBusy = fFileScanBusy = FALSE;
        vt::RemoveFakeNt();
        pfnAllocName = savedAlloc;
        pfnFreeName = savedFree;
        FileSvc = RealFileSvc;
        pfnMessageBox = MessageBoxW;
        vt::BoxRecorder::Reset();
        vt::RemoveTree(dir);
        szProgramDir[0] = szIniFile[0] = L'\0';
    }

    // Entries are 256-character blocks, as the configuration file gives them.
    static void SetList(LPWSTR *list, WORD *count, const std::vector<std::string> &entries)
    {
        for (int i = 0; i < MAX_PROCESSI; i++) {
            free(list[i]);
            list[i] = NULL;
        }
        for (size_t i = 0; i < entries.size(); i++)
            list[i] = vt::Entry(entries[i]);
        *count = (WORD)entries.size();
        // New entries: none of them silenced.
        ClearEntryMarks();
    }
    static void SetProcessList(const std::vector<std::string> &e)
    {
        SetList(Settings.lpszNomiProcessi, &Settings.nProcessi, e);
    }
    static void SetFileList(const std::vector<std::string> &e)
    {
        SetList(Settings.lpszNomiFiles, &Settings.nFiles, e);
    }
    static std::vector<std::string> Entries(LPWSTR *list, size_t n)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; i++)
            out.push_back(list[i] ? vt::U8(list[i]) : "<null>");
        return out;
    }
    static std::vector<bool> Silenced(WatchList list, size_t n)
    {
        std::vector<bool> out;
        for (size_t i = 0; i < n; i++)
            out.push_back(IsEntrySilenced(list, (UINT)i) != FALSE);
        return out;
    }
    // The log's records: a new log's mark (tests/unit/log_test.cpp) left out.
    std::string LogWithFacts() const
    {
        std::string log = vt::ReadFileBytes(dir + "VESK.LOG");
        return log.compare(0, 3, "\xEF\xBB\xBF") == 0 ? log.substr(3) : log;
    }
    // The same without the facts of the process found (their five lines
    // after a report's lists, tests/unit/alarmfacts_test.cpp): the tests
    // here are about the lists.
    std::string Log() const
    {
        std::string log = LogWithFacts();
        for (size_t at; (at = log.find("Process found:\r\n")) != std::string::npos;) {
            size_t end = at;
            for (int line = 0; line < 5 && end != std::string::npos; line++)
                end = log.find("\r\n", end) + 2;
            log.erase(at, end - at);
        }
        return log;
    }
    static std::vector<vt::Box> &Boxes() { return vt::BoxRecorder::boxes; }
    static size_t Questions()
    {
        size_t n = 0;
        for (const auto &b : Boxes())
            n += IsQuestion(b);
        return n;
    }
    static void Tick()
    {
        ScanProcesses(NULL);
        ScanFiles(NULL);
    }
};

// ---- Compared name and matching -------------------------------------------------

/* The compared name, and its match against an entry: as the file system
   compares names (without case, letters beyond ASCII too), whatever the
   system's code page. The rows run once more in a Japanese code page, whose
   double-byte forms once held separators and ASCII letters. */
TEST_F(WatchTest, ComparedNameRules)
{
    const std::string a300(300, 'a'), e300(300, 'e');
    enum CodePage { kAny };
    struct Row {
        const char *name;
        std::string fileName, compared;
        const char *entry;  // null: the row checks the compared name only
        bool match;
        CodePage cp;
    } rows[] = {
        {"bare name", "NOTEPAD.EXE", "NOTEPAD.EXE", "notepad.exe", true, kAny},
        {"drive and backslashes", "C:\\WINNT\\NOTEPAD.EXE", "NOTEPAD.EXE", "notepad.exe", true, kAny},
        {"slashes", "C:/Program Files/App/app.exe", "app.exe", "APP.EXE", true, kAny},
        {"mixed separators", "D:\\a/b\\c.exe", "c.exe", "C.exe", true, kAny},
        {"drive without directory", "C:calc.exe", "calc.exe", "calc.exe", true, kAny},
        {"UNC path", "\\\\srv\\share\\tool.exe", "tool.exe", "tool.exe", true, kAny},
        {"no extension", "C:\\bin\\tool", "tool", "TOOL", true, kAny},
        {"no extension, entry with one", "C:\\bin\\tool", "tool", "tool.exe", false, kAny},
        {"several dots", "C:\\x\\a.b.c.exe", "a.b.c.exe", "A.B.C.EXE", true, kAny},
        {"dotted directory", "C:\\dir.d\\file", "file", "file", true, kAny},
        {"trailing dot", "C:\\x\\name.", "name.", "NAME.", true, kAny},
        {"entry with a directory", "C:\\WINNT\\NOTEPAD.EXE", "NOTEPAD.EXE", "WINNT\\NOTEPAD.EXE", false, kAny},
        {"entry with drive and directory: the path", "C:\\WINNT\\NOTEPAD.EXE", "NOTEPAD.EXE", "c:\\winnt\\notepad.exe", true, kAny},
        {"entry with a slash", "C:/WINNT/NOTEPAD.EXE", "NOTEPAD.EXE", "/NOTEPAD.EXE", false, kAny},
        {"entry shorter", "C:\\notepad.exe", "notepad.exe", "notepad", false, kAny},
        {"entry longer", "C:\\notepad.exe", "notepad.exe", "notepad.exe2", false, kAny},
        {"letters beyond ASCII without case", "C:\\\u00e9t\u00e9.exe", "\u00e9t\u00e9.exe", "\u00c9T\u00c9.EXE", true, kAny},
        {"Polish without case", "C:\\\u0141\u00f3d\u017a.exe", "\u0141\u00f3d\u017a.exe", "\u0142\u00d3D\u0179.EXE", true, kAny},
        {"the look-alike of best fit is another name", "C:\\L\u00f3dz.exe", "L\u00f3dz.exe", "\u0141\u00f3d\u017a.exe", false, kAny},
        {"and the other way round", "C:\\\u0141\u00f3d\u017a.exe", "\u0141\u00f3d\u017a.exe", "L\u00f3dz.exe", false, kAny},
        {"Cyrillic without case", "C:\\\u0412\u0438\u0440\u0443\u0441.exe", "\u0412\u0438\u0440\u0443\u0441.exe", "\u0432\u0418\u0420\u0423\u0421.EXE", true, kAny},
        {"another Cyrillic name of the same length", "C:\\\u0427\u0435\u0440\u0432\u044c.exe", "\u0427\u0435\u0440\u0432\u044c.exe", "\u0412\u0438\u0440\u0443\u0441.exe", false, kAny},
        {"Chinese", "C:\\\u5de5\u5177\\\u8bb0\u4e8b\u672c.exe", "\u8bb0\u4e8b\u672c.exe", "\u8bb0\u4e8b\u672c.EXE", true, kAny},
        {"a question mark is no wildcard", "C:\\\u8bb0\u4e8b\u672c.exe", "\u8bb0\u4e8b\u672c.exe", "???.exe", false, kAny},
        {"a character beyond 16 bits", "C:\\\U0001F512.exe", "\U0001F512.exe", "\U0001F512.EXE", true, kAny},
        {"only letters fold", "C:\\x[1]@.exe", "x[1]@.exe", "X{1}`.EXE", false, kAny},
        {"empty name, empty entry", "", "", "", false, kAny},
        {"directory only", "C:\\WINNT\\", "", "x", false, kAny},
        {"drive only", "C:", "", "C:", false, kAny},
        {"name part cut to 255", "C:\\" + a300 + ".exe", std::string(255, 'a') + ".exe", NULL, false, kAny},
        {"extension cut to 255", "C:\\n." + e300, "n." + std::string(254, 'e'), NULL, false, kAny},
        {"split at the last dot", "a." + std::string(300, 'b') + ".exe", "a." + std::string(253, 'b') + ".exe", NULL, false, kAny},
        {"both cut", a300 + "." + e300, std::string(255, 'a') + "." + std::string(254, 'e'), NULL, false, kAny},
        {"what was a trail byte is no separator", "C:\\dir\\\u30bd.exe", "\u30bd.exe", "\u30bd.EXE", true, kAny},
        {"what was a trail byte is no letter", "C:\\\u30a2.exe", "\u30a2.exe", "\u30c3.exe", false, kAny},
    };
    if (const char *expect = getenv("VESK_EXPECT_ACP")) {
        ASSERT_EQ((UINT)atoi(expect), GetACP()) << "the locale did not reach the process";
    }
    for (const Row &r : rows) {
        WCHAR compared[COMPARED_NAME_CCH];
        size_t cch = ComparedProcessName(vt::W(r.fileName).c_str(), compared, ARRAYSIZE(compared));
        EXPECT_EQ(r.compared, vt::U8(compared)) << r.name;
        EXPECT_EQ(wcslen(compared), cch) << r.name;
        if (r.entry == NULL)
            continue;
        SetProcessList({r.entry});
        Boxes().clear();
        pSnapCurrent->nProcesses = 0;
        EXPECT_TRUE(CheckProcessProc(7, 0, vt::W(r.fileName).c_str(), 0)) << r.name;
        EXPECT_EQ(r.match ? 1u : 0u, Questions()) << r.name;
        EXPECT_EQ(r.fileName, vt::U8(pSnapCurrent->lpszFileName[0])) << r.name << ": recorded as delivered";
    }

    WCHAR small[5];
    EXPECT_EQ(4u, ComparedProcessName(L"C:\\NOTEPAD.EXE", small, ARRAYSIZE(small)));
    EXPECT_STREQ(L"NOTE", small) << "cut at the buffer";
}

// ---- Alarms of the process watch --------------------------------------------------

TEST_F(WatchTest, EveryMatchingEntryAlarmsAndNoSilencesOnlyThatEntry)
{
    vt::fakeProcesses = {{8, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {123, "C:\\WINNT\\NOTEPAD.EXE"},
                         {200, "C:\\WINNT\\EXPLORER.EXE"}};
    SetProcessList({"notepad.exe", "NOTEPAD.EXE", "calc.exe", "Notepad.Exe", ""});
    vt::BoxRecorder::answer = [](const vt::Box &b) {
        if (!IsQuestion(b))
            return IDOK;
        return b.text.find("Found process NOTEPAD.EXE (") != std::string::npos ? IDNO : IDYES;
    };

    ScanProcesses(NULL);

    ASSERT_EQ(6u, Boxes().size());
    CheckQuestion(Boxes()[0], "PROCESS", "notepad.exe (123)");
    CheckQuestion(Boxes()[2], "PROCESS", "NOTEPAD.EXE (123)");
    CheckQuestion(Boxes()[4], "PROCESS", "Notepad.Exe (123)");
    for (size_t i = 1; i < 6; i += 2)
        CheckInfo(Boxes()[i]);
    EXPECT_EQ((std::vector<std::string>{"notepad.exe", "NOTEPAD.EXE", "calc.exe", "Notepad.Exe", ""}),
              Entries(Settings.lpszNomiProcessi, 5)) << "a silenced entry keeps its text";
    EXPECT_EQ((std::vector<bool>{false, true, false, false, false}), Silenced(PROCESS_LIST, 5));
    EXPECT_EQ(5, Settings.nProcessi);
    EXPECT_FALSE(vt::FileExists(vt::U8(szIniFile))) << "a No changes the list in memory only";
    EXPECT_TRUE(IsAlarmRaised());
    EXPECT_FALSE(fProcessScanBusy);
    EXPECT_EQ(3, pSnapCurrent->nProcesses) << "the walk goes on after alarms";

    // Yes keeps watching: the next tick raises the kept entries again.
    Boxes().clear();
    ScanProcesses(NULL);
    ASSERT_EQ(4u, Boxes().size());
    CheckQuestion(Boxes()[0], "PROCESS", "notepad.exe (123)");
    CheckQuestion(Boxes()[2], "PROCESS", "Notepad.Exe (123)");
}

TEST_F(WatchTest, ListShortenedWhileTheQuestionIsOpenEmptiesNothing)
{
    vt::fakeProcesses = {{123, "C:\\WINNT\\NOTEPAD.EXE"}};
    SetProcessList({"calc.exe", "notepad.exe", "notepad.exe"});
    // As the Options dialog would, from inside the question's modal loop.
    vt::BoxRecorder::onBox = [](const vt::Box &b) {
        if (IsQuestion(b))
            Settings.nProcessi = 1;
    };
    vt::BoxRecorder::answer = [](const vt::Box &b) { return IsQuestion(b) ? IDNO : IDOK; };

    ScanProcesses(NULL);

    EXPECT_EQ(1u, Questions()) << "the count is read anew after every entry";
    EXPECT_EQ((std::vector<std::string>{"calc.exe", "notepad.exe", "notepad.exe"}),
              Entries(Settings.lpszNomiProcessi, 3));
    EXPECT_EQ((std::vector<bool>{false, false, false}), Silenced(PROCESS_LIST, 3));
}

/* A watch switched off from inside a question (as Options' OK would do it)
   asks about no further entry of that list: not the next entry for the same
   process, not the next process of the walk, not the next file; the other
   watch goes on. Each row switches one watch off at the first question; every
   question is answered Yes, so only the switch can stop them. */
TEST_F(WatchTest, WatchSwitchedOffDuringAQuestionAsksNoMore)
{
    const std::string virus = dir + "virus.txt", worm = dir + "worm.txt";
    vt::WriteFileBytes(virus, "x");
    vt::WriteFileBytes(worm, "x");
    struct Row {
        const char *name;
        bool fromFiles;                 // the question comes from the file watch
        LONG *pSwitch;                  // the switch turned off at the first question
        size_t questions;               // in the whole tick
    } rows[] = {
        {"process watch off: no second entry, no later process", false, &Settings.fProcessiOn, 1 + 2},
        {"file watch off: no second file", true, &Settings.fFilesOn, 1},
        {"the other watch switched off goes on", false, &Settings.fFilesOn, 4},
    };
    for (const Row &r : rows) {
        Settings.fProcessiOn = 1;
        Settings.fFilesOn = 1;
        vt::fakeProcesses = {{123, "C:\\WINNT\\NOTEPAD.EXE"}, {124, "C:\\WINNT\\NOTEPAD.EXE"}};
        SetProcessList(r.fromFiles ? std::vector<std::string>{} : std::vector<std::string>{"notepad.exe", "NOTEPAD.EXE"});
        SetFileList({virus, worm});
        Boxes().clear();
        static LONG *pSwitch;
        static bool fromFiles;
        pSwitch = r.pSwitch;
        fromFiles = r.fromFiles;
        vt::BoxRecorder::onBox = [](const vt::Box &b) {
            if (IsQuestion(b) && IsFileQuestion(b) == fromFiles)
                *pSwitch = 0;
        };
        vt::BoxRecorder::answer = [](const vt::Box &b) { return IsQuestion(b) ? IDYES : IDOK; };
        Tick();
        std::string texts;
        for (const auto &b : Boxes())
            texts += b.text + " | ";
        EXPECT_EQ(r.questions, Questions()) << r.name << ": " << texts;
        EXPECT_FALSE(fProcessScanBusy || fFileScanBusy) << r.name;
    }
    vt::BoxRecorder::onBox = nullptr;
}

TEST_F(WatchTest, ReportListsThePreviousTickAndTheCurrentOneUpToTheProcessFound)
{
    const std::vector<vt::FakeProcess> first = {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {0, ""}, {300, "C:\\WINNT\\EXPLORER.EXE"}};
    const std::vector<vt::FakeProcess> second = {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {123, "C:\\WINNT\\NOTEPAD.EXE"},
                                             {300, "C:\\WINNT\\EXPLORER.EXE"}, {301, "C:\\x.exe"}};
    SetProcessList({"notepad.exe"});
    vt::fakeProcesses = first;
    ScanProcesses(NULL);
    EXPECT_EQ("", Log());
    std::string firstTime = vt::U8(pSnapCurrent->szTime);
    EXPECT_TRUE(IsTimestamp(firstTime)) << firstTime;

    vt::fakeProcesses = second;
    std::string reportAtAlarm;
    vt::BoxRecorder::onBox = [&](const vt::Box &b) {
        if (IsQuestion(b))
            reportAtAlarm = Log();
    };
    ScanProcesses(NULL);

    ASSERT_EQ(2u, Boxes().size());
    std::string warning = CheckQuestion(Boxes()[0], "PROCESS", "notepad.exe (123)");
    CheckInfo(Boxes()[1]);
    EXPECT_EQ(Report(warning, firstTime, ProcessLines(first, 3), vt::U8(pSnapCurrent->szTime), ProcessLines(second, 2)),
              reportAtAlarm);
    EXPECT_EQ(reportAtAlarm, Log()) << "one record per alarm";
}

TEST_F(WatchTest, AlarmGoesOnWhenTheLogCannotBeWrittenAndSaysSo)
{
    const std::string full = vt::FullDiskDir();
    const struct { const char *name; std::string programDir; bool fOpenError; } cases[] = {
        {"log cannot be opened", dir + "gone\\", true},
        {"log opens but the disk is full", full, false},
    };
    SetProcessList({"ntvdm.exe"});
    for (const auto &c : cases) {
        if (c.programDir.empty())
            continue;
        Boxes().clear();
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), c.programDir);

        vt::RaiseAlarmOf(PROCESS_LIST, 0, 0xFFFFFFFEu);

        size_t at = 0;
        ASSERT_EQ(c.fOpenError ? 3u : 2u, Boxes().size()) << c.name;
        if (c.fOpenError) {
            EXPECT_EQ("Error opening output log file.", Boxes()[0].text) << c.name;
            EXPECT_EQ("Vesk", Boxes()[0].caption) << c.name;
            EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), Boxes()[0].type) << c.name;
            at = 1;
        }
        CheckQuestion(Boxes()[at], "PROCESS", "ntvdm.exe (-2)");  // the id as a signed number
        const vt::Box &info = Boxes()[at + 1];
        EXPECT_EQ(kNotRecorded, info.text) << c.name << ": the lists were not recorded";
        EXPECT_EQ("Vesk", info.caption) << c.name;
        EXPECT_EQ((UINT)(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL | MB_SETFOREGROUND), info.type) << c.name;
        EXPECT_TRUE(IsAlarmRaised()) << c.name;
    }
    if (full.empty())
        GTEST_SKIP() << "no full-disk device on this build host";
}

/* The information box says what the report holds: a file alarm while the
   process watch is off took no lists, recorded or not; a process alarm, or a
   file alarm with the process watch on, did. The report keeps its format. */
TEST_F(WatchTest, InformationBoxClaimsListsOnlyWhereTheyWereTaken)
{
    const struct { const char *name; WatchList list; LONG fProcessiOn; bool fLogFails; const char *info; } cases[] = {
        {"file alarm, process watch off", FILE_LIST, 0, false, kRecordedNoLists},
        {"file alarm, process watch off, log fails", FILE_LIST, 0, true, kNotRecordedNoLists},
        {"file alarm, process watch on", FILE_LIST, 1, false, kRecorded},
        {"file alarm, process watch on, log fails", FILE_LIST, 1, true, kNotRecorded},
        {"process alarm", PROCESS_LIST, 1, false, kRecorded},
    };
    SetProcessList({"ntvdm.exe"});
    SetFileList({dir + "virus.txt"});
    for (const auto &c : cases) {
        Boxes().clear();
        Settings.fProcessiOn = c.fProcessiOn;
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), c.fLogFails ? dir + "gone\\" : dir);
        vt::RaiseAlarmOf(c.list, 0, 7);
        ASSERT_FALSE(Boxes().empty()) << c.name;
        EXPECT_EQ(c.info, Boxes().back().text) << c.name;
    }
    vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);
    std::string log = MaskTimestamps(Log());
    EXPECT_NE(std::string::npos, log.find(Crlf("FILE WARNING (<ts>) Found file " + dir + "virus.txt --------------\n"
                                               "----- PREVIOUS list of processes in the system:\n  \n"
                                               "----- List of processes NOW running in the system: \n  \n")))
        << "the report keeps its format, its lists empty: " << log;
}

// ---- Snapshot slots --------------------------------------------------------------

TEST_F(WatchTest, UnchangingProcessListAllocatesNothing)
{
    vt::fakeProcesses = {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {0, ""}, {100, "C:\\A.EXE"},
                         {101, "C:\\B.EXE"}, {102, "C:\\WINNT\\EXPLORER.EXE"}, {103, "x"}};
    ScanProcesses(NULL);
    ScanProcesses(NULL);
    EXPECT_EQ(12u, gAllocs.size()) << "both snapshots filled once";
    std::vector<LPWSTR> before;
    for (auto *s : snaps)
        before.insert(before.end(), s->lpszFileName, s->lpszFileName + 6);
    const size_t third = pSnapPrevious == snaps[0] ? 0 : 6;  // slots the next tick fills

    gAllocs.clear();
    ScanProcesses(NULL);
    ScanProcesses(NULL);
    EXPECT_TRUE(gAllocs.empty());
    EXPECT_EQ(0u, gFrees);
    std::vector<LPWSTR> after;
    for (auto *s : snaps)
        after.insert(after.end(), s->lpszFileName, s->lpszFileName + 6);
    EXPECT_EQ(before, after);

    // A name that differs only in case, or the same name under another id, takes
    // a new copy of exactly its length; every other slot keeps its copy.
    vt::fakeProcesses[2].name = "c:\\a.exe";
    vt::fakeProcesses[4].id = 104;
    ScanProcesses(NULL);
    EXPECT_EQ((std::vector<size_t>{(strlen("c:\\a.exe") + 1) * sizeof(WCHAR),
                                   (strlen("C:\\WINNT\\EXPLORER.EXE") + 1) * sizeof(WCHAR)}), gAllocs);
    EXPECT_EQ(2u, gFrees) << "the replaced copies";
    for (int i : {0, 1, 3, 5})
        EXPECT_EQ(before[third + i], pSnapCurrent->lpszFileName[i]) << "slot " << i;
    for (size_t i = 0; i < vt::fakeProcesses.size(); i++) {
        EXPECT_EQ(vt::fakeProcesses[i].id, pSnapCurrent->dwProcessId[i]) << "slot " << i;
        EXPECT_EQ(vt::fakeProcesses[i].name, vt::U8(pSnapCurrent->lpszFileName[i])) << "slot " << i;
    }
}

TEST_F(WatchTest, NameCopyThatCannotBeAllocatedLeavesAnEmptyName)
{
    vt::fakeProcesses = {{1, "C:\\A.EXE"}, {123, "C:\\WINNT\\NOTEPAD.EXE"}, {3, "C:\\B.EXE"}};
    SetProcessList({"notepad.exe"});
    gFailAllocs = true;
    ScanProcesses(NULL);

    EXPECT_EQ(1u, Questions()) << "compared by the delivered name";
    ASSERT_EQ(3, pSnapCurrent->nProcesses) << "the walk goes on";
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(nullptr, pSnapCurrent->lpszFileName[i]) << "slot " << i;
        EXPECT_STREQ(L"", pSnapCurrent->lpszFileName[i]) << "slot " << i;
    }
    EXPECT_NE(std::string::npos, Log().find("  [1]\t\r\n  [123]\t\r\n")) << Log();

    // Once memory is back, the slots take real copies; the empty ones are not freed.
    gFailAllocs = false;
    SetProcessList({});
    ProcessSnapshot *failed = pSnapCurrent;
    ScanProcesses(NULL);
    ScanProcesses(NULL);
    ASSERT_EQ(failed, pSnapCurrent);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(vt::fakeProcesses[i].name, vt::U8(pSnapCurrent->lpszFileName[i])) << "slot " << i;
}

TEST_F(WatchTest, MoreThan998ProcessesStopTheWalkAndAreLoggedOnEveryTick)
{
    for (DWORD k = 0; k < 1000; k++)
        vt::fakeProcesses.push_back({1000 + k, "C:\\P\\p" + std::to_string(k) + ".exe"});
    vt::fakeProcesses[998].name = "C:\\WINNT\\NOTEPAD.EXE";  // the 999th: never compared
    SetProcessList({"notepad.exe"});
    const std::string record = Crlf("\n##### (<ts>) WARNING: process list is incomplete! (no. of processes > 1000) #####\n");

    ScanProcesses(NULL);
    EXPECT_EQ(999u, vt::fakeOpens) << "the 999th process ends the walk";
    EXPECT_EQ(998, pSnapCurrent->nProcesses);
    EXPECT_EQ(1997u, pSnapCurrent->dwProcessId[997]);
    EXPECT_EQ("C:\\P\\p997.exe", vt::U8(pSnapCurrent->lpszFileName[997]));
    EXPECT_EQ(nullptr, pSnapCurrent->lpszFileName[998]);
    EXPECT_EQ(nullptr, pSnapCurrent->lpszFileName[999]);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(record, MaskTimestamps(Log()));

    ScanProcesses(NULL);
    EXPECT_EQ(record + record, MaskTimestamps(Log()));
    EXPECT_EQ(998, pSnapCurrent->nProcesses);
}

// ---- Nesting through the questions' modal loops -------------------------------------

TEST_F(WatchTest, TicksDuringAProcessQuestionSkipTheProcessWatchAndRunTheFileWatch)
{
    const std::string virus = dir + "virus.txt";
    vt::WriteFileBytes(virus, "x");
    vt::fakeProcesses = {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {123, "C:\\WINNT\\NOTEPAD.EXE"},
                         {300, "C:\\x.exe"}};
    ScanProcesses(NULL);  // a first tick, before anything is listed
    const std::string firstTime = vt::U8(pSnapCurrent->szTime);
    SetProcessList({"notepad.exe"});
    SetFileList({virus});

    int nested = 0;
    vt::BoxRecorder::onBox = [&](const vt::Box &b) {
        if (!IsQuestion(b))
            return;
        ProcessSnapshot *cur = pSnapCurrent, *prev = pSnapPrevious;
        LONG n = cur->nProcesses;
        nested++;
        Tick();  // the modal loop's timer tick
        EXPECT_EQ(cur, pSnapCurrent) << "not swapped while its walk is open";
        EXPECT_EQ(prev, pSnapPrevious);
        EXPECT_EQ(n, cur->nProcesses);
    };
    std::string log0 = Log();
    ScanProcesses(NULL);

    // Process question, then the file alarm on top (its own nested tick finds
    // both watches busy), then the two information boxes.
    ASSERT_EQ(4u, Boxes().size());
    EXPECT_EQ(2, nested);
    std::string processWarning = CheckQuestion(Boxes()[0], "PROCESS", "notepad.exe (123)");
    std::string fileWarning = CheckQuestion(Boxes()[1], "FILE", virus);
    CheckInfo(Boxes()[2]);
    CheckInfo(Boxes()[3]);
    EXPECT_EQ(3, pSnapCurrent->nProcesses) << "the walk went on where it stopped";
    EXPECT_FALSE(fProcessScanBusy);
    EXPECT_FALSE(fFileScanBusy);

    const std::string firstLines = ProcessLines(vt::fakeProcesses, 3);
    const std::string soFar = ProcessLines(vt::fakeProcesses, 2);
    EXPECT_EQ(log0 + Report(processWarning, firstTime, firstLines, vt::U8(pSnapCurrent->szTime), soFar) +
                  Report(fileWarning, firstTime, firstLines, vt::U8(pSnapCurrent->szTime), soFar),
              Log()) << "the file report shows the snapshots as the process watch left them";
}

TEST_F(WatchTest, TicksDuringAFileQuestionRunTheProcessWatch)
{
    const std::string virus = dir + "virus.txt";
    vt::WriteFileBytes(virus, "x");
    vt::fakeProcesses = {{123, "C:\\WINNT\\NOTEPAD.EXE"}};
    SetProcessList({"notepad.exe"});
    SetFileList({virus});
    Settings.fProcessiOn = 0;

    vt::BoxRecorder::onBox = [&](const vt::Box &b) {
        if (!IsQuestion(b))
            return;
        Settings.fProcessiOn = 1;
        ProcessSnapshot *cur = pSnapCurrent;
        Tick();
        if (IsFileQuestion(b)) {
            EXPECT_NE(cur, pSnapCurrent) << "the process watch ran and swapped";
        }
    };
    ScanFiles(NULL);

    ASSERT_EQ(4u, Boxes().size());
    CheckQuestion(Boxes()[0], "FILE", virus);
    CheckQuestion(Boxes()[1], "PROCESS", "notepad.exe (123)");
    CheckInfo(Boxes()[2]);
    // The file alarm's report was written while the process watch was off.
    EXPECT_EQ(kRecordedNoLists, Boxes()[3].text);
    EXPECT_EQ(1, pSnapCurrent->nProcesses);
    EXPECT_EQ(1u, gSearches.size()) << "the nested file watch returned at once";
}

TEST_F(WatchTest, ExitDuringAQuestionIsHeldBackUntilTheScanEnds)
{
    const std::string virus = dir + "virus.txt";
    vt::WriteFileBytes(virus, "x");
    vt::fakeProcesses = {{123, "C:\\WINNT\\NOTEPAD.EXE"}};
    SetProcessList({"notepad.exe"});
    SetFileList({virus});
    struct Row {
        const char *name;
        void (*scan)(HWND);
    } rows[] = {{"process watch", ScanProcesses}, {"file watch", ScanFiles}};
    for (const Row &r : rows) {
        HWND hwnd = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
        ASSERT_NE(nullptr, hwnd);
        bool aliveInside = false;
        vt::BoxRecorder::onBox = [&](const vt::Box &b) {
            if (IsQuestion(b)) {
                RequestExit(hwnd);  // the tray menu's Exit, from the modal loop
                aliveInside = IsWindow(hwnd) != FALSE;
            }
        };
        Boxes().clear();
        r.scan(hwnd);
        vt::BoxRecorder::onBox = nullptr;
        EXPECT_EQ(1u, Questions()) << r.name;
        EXPECT_TRUE(aliveInside) << r.name << ": the exit must wait for the scan";
        MSG msg;
        BOOL posted = PeekMessageA(&msg, hwnd, WM_COMMAND, WM_COMMAND, PM_REMOVE);
        EXPECT_TRUE(posted && LOWORD(msg.wParam) == IDM_EXIT) << r.name << ": the exit comes after it";
        RequestExit(hwnd);
        EXPECT_FALSE(IsWindow(hwnd)) << r.name << ": the guard is left";
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }
}

// ---- The one-call list: the system's own names, and windows of new processes ----

// Every way names the process as the system spells it, but NT 4.0's, whose
// 8-bit call gives a question mark for each character beyond the code page.
// An entry is compared with the system's own base name where the one-call
// list gives it (so a process that refuses every open is matched by it, and
// its slot records it), else with the file part of the path; a question
// mark, which no file name holds, matches nothing, so an entry of question
// marks never matches the names the 8-bit way could not give.
TEST_F(WatchTest, EveryWayMatchesTheSystemsOwnName)
{
    const std::string privet = "\u043F\u0440\u0438\u0432\u0435\u0442.exe";
    const std::string decoy = "\u043B\u043E\u0432\u0443\u0448\u043A.exe";
    const bool fLatin1 = GetACP() == 1252;
    const std::vector<std::string> entries = {"??????.exe", privet, "notepad.exe", "caf\u00e9.exe"};
    const struct {
        const char *name;
        bool fOneCall, fLimited;
        std::vector<std::string> found;
        std::string shown, notepadSlot;
    } rows[] = {
        {"one-call list", true, true, {privet + " (100)", "notepad.exe (102)", "caf\u00e9.exe (103)"},
         "C:\\x\\" + privet, "NOTEPAD.EXE"},
        {"limited query", false, true, {privet + " (100)", "caf\u00e9.exe (103)"}, "C:\\x\\" + privet, ""},
        {"NT 4.0 way", false, false, {"caf\u00e9.exe (103)"}, "C:\\x\\??????.exe", ""},
    };
    for (const auto &r : rows) {
        vt::InstallFakeNt();
        vt::fakeOneCallList = r.fOneCall;
        vt::fakeLimitedQuery = r.fLimited;
        vt::fakeProcesses = {{100, "C:\\x\\" + privet},
                             {101, "C:\\x\\" + decoy},
                             {102, "C:\\WINNT\\NOTEPAD.EXE", L"", true},
                             {103, "C:\\x\\caf\u00e9.exe"}};
        SetProcessList(entries);
        Boxes().clear();
        ScanProcesses(NULL);
        std::vector<std::string> found = r.found;
        if (!fLatin1 && !r.fLimited)
            found.pop_back();
        std::vector<std::string> asked;
        for (const auto &b : Boxes())
            if (IsQuestion(b))
                asked.push_back(b.text.substr(b.text.find(") Found process ") + 16,
                                              b.text.size() - strlen(kAsk) - b.text.find(") Found process ") - 16));
        EXPECT_EQ(found, asked) << r.name;
        ASSERT_EQ(4, pSnapCurrent->nProcesses) << r.name;
        EXPECT_EQ(r.shown, vt::U8(pSnapCurrent->lpszFileName[0])) << r.name << ": shown as named";
        EXPECT_EQ(r.notepadSlot, vt::U8(pSnapCurrent->lpszFileName[2])) << r.name;
    }
}

// A window of a process the last walk did not see: a listed one runs the watch
// at once, as a tick would (the snapshots swap and its question comes); later
// windows of it, and windows of processes the walk saw, return after the
// cache look-up without a platform call; an unlisted one is only named. With
// the process watch off nothing is looked at.
TEST_F(WatchTest, WindowOfANewListedProcessAlarmsAtOnce)
{
    vt::fakeOneCallList = vt::fakeLimitedQuery = true;
    vt::fakeProcesses = {{4, "C:\\W\\A.EXE"}};
    SetProcessList({"brief.exe"});
    ScanProcesses(NULL);
    ProcessSnapshot *const afterTick = pSnapCurrent;
    auto calls = [] { return vt::fakeListCalls + vt::fakeOpens + vt::fakeIdQueries; };

    size_t before = calls();
    OnWindowCreated(NULL, 4);
    EXPECT_EQ(before, calls()) << "a process the walk saw";

    vt::fakeProcesses.push_back({50, "C:\\W\\OTHER.EXE"});
    const size_t lists = vt::fakeListCalls, opens = vt::fakeOpens;
    OnWindowCreated(NULL, 50);
    EXPECT_EQ(lists, vt::fakeListCalls) << "named without a process list";
    EXPECT_EQ(opens + 1, vt::fakeOpens) << "its path and create time by one open with the limited query";
    EXPECT_EQ(afterTick, pSnapCurrent) << "an unlisted process runs no walk";

    Settings.fProcessiOn = 0;
    vt::fakeProcesses.push_back({60, "C:\\W\\BRIEF.EXE"});
    before = calls();
    OnWindowCreated(NULL, 60);
    EXPECT_EQ(before, calls()) << "the process watch is off";
    Settings.fProcessiOn = 1;

    OnWindowCreated(NULL, 60);
    ASSERT_EQ(2u, Boxes().size());
    std::string warning = CheckQuestion(Boxes()[0], "PROCESS", "brief.exe (60)");
    CheckInfo(Boxes()[1]);
    EXPECT_NE(afterTick, pSnapCurrent) << "the watch ran as on a tick";
    EXPECT_EQ(3, pSnapCurrent->nProcesses);
    EXPECT_EQ(Report(warning, vt::U8(afterTick->szTime), ProcessLines(vt::fakeProcesses, 1), vt::U8(pSnapCurrent->szTime),
                     ProcessLines(vt::fakeProcesses, 3)),
              Log());

    before = calls();
    OnWindowCreated(NULL, 60);
    EXPECT_EQ(before, calls()) << "a second window of it";
    EXPECT_EQ(2u, Boxes().size());
}

// A walk that meets a listed program in its first moments (listed without a
// base name, every open refused) cannot name it: its window's event, which
// comes once the program can be named, must still raise the alarm, not take
// the process for one the walk has already judged. A process the walk knew
// by its base name alone is known, and costs its events nothing.
TEST_F(WatchTest, ProgramMetByAWalkInItsFirstMomentsAlarmsAtItsWindow)
{
    vt::fakeOneCallList = vt::fakeLimitedQuery = true;
    vt::fakeProcesses = {{4, "C:\\W\\A.EXE"}, {12, "", L"SECURE.EXE", true}, {60, "C:\\W\\BRIEF.EXE"}};
    vt::fakeProcesses[2].starting = true;
    SetProcessList({"brief.exe"});
    ScanProcesses(NULL);
    EXPECT_TRUE(Boxes().empty()) << "nothing to compare yet";

    const size_t opens = vt::fakeOpens, lists = vt::fakeListCalls;
    OnWindowCreated(NULL, 12);
    EXPECT_EQ(opens, vt::fakeOpens) << "known by its base name";
    EXPECT_EQ(lists, vt::fakeListCalls);

    vt::fakeProcesses[2].starting = false;
    OnWindowCreated(NULL, 60);
    ASSERT_EQ(2u, Boxes().size());
    CheckQuestion(Boxes()[0], "PROCESS", "brief.exe (60)");
}

// A listed process that has ended before its window's event is handled is
// still named, and alarms with its id; the report's NOW list is the walk of
// that moment, ending with the process as it was named (its path).
TEST_F(WatchTest, ListedProcessThatEndedBeforeItsWindowEventStillAlarms)
{
    vt::fakeOneCallList = vt::fakeLimitedQuery = true;
    vt::fakeProcesses = {{4, "C:\\W\\A.EXE"}, {60, "C:\\W\\BRIEF.EXE", L"", false, true}};
    SetProcessList({"calc.exe", "BRIEF.EXE", "brief.exe"});
    OnWindowCreated(NULL, 60);
    ASSERT_EQ(4u, Boxes().size());
    std::string warning = CheckQuestion(Boxes()[0], "PROCESS", "BRIEF.EXE (60)");
    CheckQuestion(Boxes()[2], "PROCESS", "brief.exe (60)");
    EXPECT_EQ(2, pSnapCurrent->nProcesses);
    EXPECT_EQ(0, Log().find(Report(warning, "", "", vt::U8(pSnapCurrent->szTime), ProcessLines(vt::fakeProcesses, 2))))
        << Log();
    EXPECT_FALSE(fProcessScanBusy);
}

// While a process alarm is open, a window event only remembers its process;
// its alarm follows once the open one is answered, after a walk of its own
// (which raises the listed processes again, as a tick would), also when the
// process has ended by then. Its report is that of the moment of the event:
// the previous list is the last whole walk before it (not the walk that was
// open, finished only after the answer), and the NOW list ends with the
// process and its path.
TEST_F(WatchTest, WindowEventDuringAProcessAlarmAlarmsAfterIt)
{
    for (bool fEnds : {false, true}) {
        const char *where = fEnds ? "ended meanwhile" : "still running";
        vt::InstallFakeNt();
        vt::fakeOneCallList = vt::fakeLimitedQuery = true;
        vt::fakeProcesses = {{4, "C:\\W\\LISTED.EXE"}};
        SetProcessList({"brief.exe"});
        ScanProcesses(NULL);
        const std::string beforeTime = vt::U8(pSnapCurrent->szTime);
        const std::string beforeLines = ProcessLines(vt::fakeProcesses, 1);
        vt::fakeProcesses.push_back({5, "C:\\W\\OTHER.EXE"});
        SetProcessList({"listed.exe", "brief.exe"});
        Boxes().clear();
        DeleteFileA((dir + "VESK.LOG").c_str());
        ForgetLogFileForTests();
        bool fEventSent = false;
        vt::BoxRecorder::onBox = [&](const vt::Box &b) {
            if (!IsQuestion(b) || fEventSent)
                return;
            fEventSent = true;
            vt::fakeProcesses.push_back({60, "C:\\W\\BRIEF.EXE"});
            OnWindowCreated(NULL, 60);
            EXPECT_EQ(1u, Questions()) << where << ": held while the alarm is open";
            vt::fakeProcesses.back().ended = fEnds;
        };
        ScanProcesses(NULL);
        vt::BoxRecorder::onBox = nullptr;
        ASSERT_EQ(6u, Boxes().size()) << where;
        CheckQuestion(Boxes()[0], "PROCESS", "listed.exe (4)");
        CheckQuestion(Boxes()[2], "PROCESS", "listed.exe (4)");
        const std::string warning = CheckQuestion(Boxes()[4], "PROCESS", "brief.exe (60)");
        EXPECT_EQ(3, pSnapCurrent->nProcesses) << where;
        EXPECT_FALSE(fProcessScanBusy) << where;
        /* A running one is raised by its walk as on a tick; an ended one as of its event. */
        const std::string previous = fEnds ? beforeTime : vt::U8(pSnapPrevious->szTime);
        const std::string previousLines = fEnds ? beforeLines : ProcessLines(vt::fakeProcesses, 2);
        const std::string log = Log();
        EXPECT_NE(std::string::npos, log.find(Report(warning, previous, previousLines, vt::U8(pSnapCurrent->szTime),
                                                     ProcessLines(vt::fakeProcesses, 3))))
            << where << "\n" << log;
    }
}

// ---- File watch ------------------------------------------------------------------

TEST_F(WatchTest, FileWatchSearchesEveryNonEmptyEntry)
{
    vt::WriteFileBytes(dir + "virus.txt", "x");
    CreateDirectoryA((dir + "sub").c_str(), NULL);
    /* named: what the question and the report name when it is not the
       entry alone: the file found, with the entry beside it. */
    struct Row {
        const char *name;
        std::string entry;
        bool on, searched, found;
        std::string named;
    } rows[] = {
        {"existing file", dir + "virus.txt", true, true, true, ""},
        {"existing file, the entry in another case", dir + "VIRUS.TXT", true, true, true, ""},
        {"existing directory", dir + "sub", true, true, true, ""},
        {"wildcard that matches", dir + "vir*.t?t", true, true, true,
         dir + "virus.txt (entry " + dir + "vir*.t?t)"},
        {"wildcard in the folder's own form", dir + "sub\\..\\*.txt", true, true, true,
         dir + "sub\\..\\virus.txt (entry " + dir + "sub\\..\\*.txt)"},
        {"missing file", dir + "missing.txt", true, true, false, ""},
        {"missing directory", dir + "nodir\\virus.txt", true, true, false, ""},
        {"malformed path", dir + "bad|name", true, true, false, ""},
        {"empty entry", "", true, false, false, ""},
        {"watching off", dir + "virus.txt", false, false, false, ""},
    };
    for (const Row &r : rows) {
        SetFileList({r.entry});
        Settings.fFilesOn = r.on;
        Boxes().clear();
        gSearches.clear();
        gCloses = 0;
        ScanFiles(NULL);
        EXPECT_EQ(r.searched ? std::vector<std::string>{r.entry} : std::vector<std::string>{}, gSearches) << r.name;
        EXPECT_EQ(r.found ? 1 : 0, gCloses) << r.name << ": every found search is closed";
        ASSERT_EQ(r.found ? 2u : 0u, Boxes().size()) << r.name;
        if (r.found) {
            const std::string named = r.named.empty() ? r.entry : r.named;
            std::string warning = CheckQuestion(Boxes()[0], "FILE", named);
            CheckInfo(Boxes()[1]);
            EXPECT_NE(std::string::npos, Log().find("-------------- " + warning + " ---")) << r.name;
        }
        EXPECT_FALSE(fFileScanBusy) << r.name;
    }
}

TEST_F(WatchTest, FileAlarmAnswersSilenceOnlyTheFileEntryThatStillStands)
{
    const std::string virus = dir + "virus.txt";
    vt::WriteFileBytes(virus, "x");
    SetProcessList({virus, virus, virus});
    Settings.nProcessi = 0;  // the process list's count must not decide

    SetFileList({dir + "missing", virus, virus});
    vt::BoxRecorder::answer = [](const vt::Box &b) { return !IsQuestion(b) ? IDOK : vt::BoxRecorder::boxes.size() == 1 ? IDNO : IDYES; };
    ScanFiles(NULL);
    EXPECT_EQ(2u, Questions());
    EXPECT_EQ((std::vector<std::string>{dir + "missing", virus, virus}), Entries(Settings.lpszNomiFiles, 3));
    EXPECT_EQ((std::vector<bool>{false, true, false}), Silenced(FILE_LIST, 3));
    EXPECT_EQ((std::vector<std::string>{virus, virus, virus}), Entries(Settings.lpszNomiProcessi, 3));
    EXPECT_EQ((std::vector<bool>{false, false, false}), Silenced(PROCESS_LIST, 3));
    // The silenced entry is searched no more; the other one still is.
    gSearches.clear();
    Boxes().clear();
    vt::BoxRecorder::answer = nullptr;
    ScanFiles(NULL);
    EXPECT_EQ((std::vector<std::string>{dir + "missing", virus}), gSearches);
    EXPECT_EQ(1u, Questions());
    EXPECT_FALSE(vt::FileExists(vt::U8(szIniFile)));

    // The list shortened while the question is open: nothing emptied, no more searches.
    SetFileList({virus, virus});
    Boxes().clear();
    gSearches.clear();
    vt::BoxRecorder::onBox = [](const vt::Box &b) {
        if (IsQuestion(b))
            Settings.nFiles = 0;
    };
    vt::BoxRecorder::answer = [](const vt::Box &b) { return IsQuestion(b) ? IDNO : IDOK; };
    ScanFiles(NULL);
    EXPECT_EQ(1u, Questions());
    EXPECT_EQ(1u, gSearches.size());
    EXPECT_EQ((std::vector<std::string>{virus, virus}), Entries(Settings.lpszNomiFiles, 2));
    EXPECT_EQ((std::vector<bool>{false, false}), Silenced(FILE_LIST, 2));
}

TEST_F(WatchTest, FileAlarmReportShowsTheSnapshotsAsTheProcessWatchLeftThem)
{
    const std::string virus = dir + "virus.txt";
    vt::WriteFileBytes(virus, "x");
    SetFileList({virus});
    const std::vector<vt::FakeProcess> first = {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {0, ""}};
    const std::vector<vt::FakeProcess> second = {{4, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {300, "C:\\WINNT\\EXPLORER.EXE"}};

    // Process watch off since start: both lists empty, without timestamps.
    Settings.fProcessiOn = 0;
    vt::fakeProcesses = first;
    Tick();
    ASSERT_EQ(2u, Boxes().size());
    std::string expected = Report(CheckQuestion(Boxes()[0], "FILE", virus), "", "", "", "");
    EXPECT_EQ(expected, Log());

    // Process watch on and idle: the list of the same tick, and the one before.
    Settings.fProcessiOn = 1;
    Settings.fFilesOn = 0;
    Tick();
    std::string firstTime = vt::U8(pSnapCurrent->szTime);
    Settings.fFilesOn = 1;
    vt::fakeProcesses = second;
    Boxes().clear();
    Tick();
    ASSERT_EQ(2u, Boxes().size());
    expected += Report(CheckQuestion(Boxes()[0], "FILE", virus), firstTime, ProcessLines(first, 2),
                       vt::U8(pSnapCurrent->szTime), ProcessLines(second, 2));
    EXPECT_EQ(expected, Log());
}

}  // namespace
