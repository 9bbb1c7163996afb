/* Language modules broken in the ways a translator or a disk can break one.
   With each, the real program starts, raises a process alarm and a file alarm,
   opens the tray menu and every dialog, and ends: no crash, exit code 0, the
   terminate record last, the module's texts where they are safe and the
   built-in ones where they are not, and every faulty text reported once. */
#include "tests/e2e/driver.h"

#include <set>

using namespace e2e;

namespace {

/* How the module file comes to the sandbox. */
enum Source { kBuilt, kZeroBytes, kRandomBytes, kMzAndRandom };

/* Resources a module leaves out. */
enum Missing { kNone = 0, kNoMenu = 1, kNoAbout = 2, kNoTaskList = 4, kNoOptions = 8, kNoInput = 16 };

struct ModuleCase {
    const char *name;
    const char *code;
    Source source;
    int missing;
    std::set<UINT> builtIn;  /* texts of the module that must not be used */
    std::set<UINT> empty;    /* texts that come out empty */
    std::set<UINT> reported; /* texts told in an error box, each once */
};

void PrintTo(const ModuleCase &c, std::ostream *os) { *os << c.name; }

const ModuleCase kModules[] = {
    {"Sound", "BA", kBuilt, kNone, {}, {}, {}},
    {"SwappedAndWrongTypes", "SW", kBuilt, kNone,
     {IDS_PROCESS_WARNING, IDS_FILE_WARNING, IDS_LOG_TERMINATED, IDS_MAX_PROCESSES}, {},
     {IDS_PROCESS_WARNING, IDS_FILE_WARNING, IDS_LOG_TERMINATED}},
    {"ExtraAndPercentN", "EX", kBuilt, kNone,
     {IDS_PROCESS_WARNING, IDS_FILE_WARNING, IDS_LOG_STARTED, IDS_LOG_TERMINATED}, {},
     {IDS_PROCESS_WARNING, IDS_FILE_WARNING, IDS_LOG_STARTED, IDS_LOG_TERMINATED}},
    {"FewerStarAndBarePercent", "FW", kBuilt, kNone,
     {IDS_PROCESS_WARNING, IDS_FILE_WARNING, IDS_LOG_STARTED}, {},
     {IDS_PROCESS_WARNING, IDS_FILE_WARNING, IDS_LOG_STARTED}},
    {"MissingStrings", "MS", kBuilt, kNone, {IDS_PROCESS_WARNING, IDS_LOG_TERMINATED},
     {IDS_TIP_WARNING, IDS_RECORDED},
     {IDS_TIP_WARNING, IDS_PROCESS_WARNING, IDS_RECORDED, IDS_LOG_TERMINATED}},
    {"EmptyStrings", "EM", kBuilt, kNone, {IDS_FILE_WARNING, IDS_LOG_STARTED},
     {IDS_ASK_CONTINUE, IDS_LOG_NOW},
     {IDS_FILE_WARNING, IDS_ASK_CONTINUE, IDS_LOG_STARTED, IDS_LOG_NOW}},
    {"TitleOf300", "LT", kBuilt, kNone, {}, {}, {}},
    {"NoMenu", "NM", kBuilt, kNoMenu, {}, {}, {}},
    {"NoAboutDialog", "NA", kBuilt, kNoAbout, {}, {}, {}},
    {"NoTaskListDialog", "NT", kBuilt, kNoTaskList, {}, {}, {}},
    {"NoOptionsDialog", "NO", kBuilt, kNoOptions, {}, {}, {}},
    {"NoInputBox", "NI", kBuilt, kNoInput, {}, {}, {}},
    {"NoAboutIcon", "NC", kBuilt, kNone, {}, {}, {}},
    {"CodeOfItsOwn", "CD", kBuilt, kNone, {}, {}, {}},
    /* Nearly everything missing: one title, one record, one empty text. */
    {"AlmostEmpty", "XX", kBuilt, kNoMenu | kNoAbout | kNoTaskList | kNoOptions | kNoInput,
     {IDS_PROCESS_WARNING, IDS_FILE_WARNING, IDS_LOG_TERMINATED},
     {IDS_LOG_PREVIOUS, IDS_LOG_NOW, IDS_ASK_CONTINUE, IDS_RECORDED, IDS_TIP_WARNING},
     {IDS_LOG_TERMINATED, IDS_LOG_PREVIOUS, IDS_LOG_NOW, IDS_FILE_WARNING, IDS_ASK_CONTINUE,
      IDS_RECORDED, IDS_PROCESS_WARNING, IDS_TIP_WARNING}},
    {"ZeroBytes", "Z0", kZeroBytes, kNone, {}, {}, {}},
    {"RandomBytes", "RB", kRandomBytes, kNone, {}, {}, {}},
    {"MzHeaderThenRandomBytes", "MZ", kMzAndRandom, kNone, {}, {}, {}},
};

const char kReportShape[] = "Error loading resource string #<n>.";
const char kNotFoundShape[] = "<*>: not found. Using default language.";

bool Loads(const ModuleCase &c) { return c.source == kBuilt; }

std::string ModuleFile(const ModuleCase &c) { return std::string("VESK_") + c.code + ".DLL"; }

/* The text the program must use for the id with this module. */
std::string Expected(const ModuleCase &c, UINT id)
{
    if (!Loads(c) || c.builtIn.count(id))
        return ModuleString("VESK.EXE", id);
    if (c.empty.count(id))
        return std::string();
    return ModuleString(ModuleFile(c), id);
}

std::string Caption(const ModuleCase &c, UINT idDialog)
{
    return ModuleDialogCaption(Loads(c) ? ModuleFile(c) : "VESK.EXE", idDialog);
}

/* The shape of a formatted text: each conversion in turn becomes the next
   argument, "%%" a percent sign. */
std::string FormatShape(const std::string &format, const std::vector<std::string> &args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i++;
            continue;
        }
        size_t end = format.find_first_of("sdi", i + 1);
        out += next < args.size() ? args[next++] : "?";
        i = end == std::string::npos ? format.size() : end;
    }
    return out;
}

/* A module file of pseudo-random bytes from a fixed seed. */
std::string RandomBytes(unsigned seed, size_t size, const std::string &head)
{
    std::string bytes = head;
    unsigned x = seed;
    while (bytes.size() < size) {
        x = x * 1103515245u + 12345u;
        bytes += (char)(x >> 16);
    }
    return bytes;
}

class Modules : public VeskTest, public ::testing::WithParamInterface<ModuleCase> {
protected:
    Process *p = nullptr;
    DWORD pid = 0;
    HWND hMain = nullptr;
    std::vector<std::string> reports;  /* texts of the error boxes, in order */
    std::vector<std::string> notFound;
    std::set<HWND> closed;

    /* Closes every error box about a text or the module and notes it once. */
    void CloseReports()
    {
        for (const char *shape : {kReportShape, kNotFoundShape}) {
            for (HWND h : Boxes(pid, shape)) {
                if (closed.insert(h).second) {
                    (shape == kReportShape ? reports : notFound).push_back(BoxText(h));
                    EXPECT_EQ(CaptionOf(h), shape == kNotFoundShape ? "" : Title()) << BoxText(h);
                }
                Press(h, IDOK);
            }
        }
    }
    bool WaitFor(const std::function<bool()> &cond)
    {
        return WaitUntil([&] {
            CloseReports();
            return cond();
        });
    }
    HWND WaitForBox(const std::string &shape)
    {
        HWND h = nullptr;
        WaitFor([&] { return (h = FindBox(pid, shape)) != nullptr; });
        return h;
    }
    HWND WaitForDialog(const std::string &caption)
    {
        HWND h = nullptr;
        WaitFor([&] { return (h = FindDialog(pid, caption)) != nullptr; });
        return h;
    }
    std::string Title() const { return Expected(GetParam(), IDS_TITLE).substr(0, 99); }

    /* Everything posted to the program before this has been handled once a
       dialog opened by a command posted after it is up; it is closed again. */
    void Barrier(HWND hwnd)
    {
        const ModuleCase &c = GetParam();
        bool taskList = !(c.missing & kNoTaskList);
        if (!taskList && (c.missing & kNoAbout))
            return;  /* nothing to wait for; the checks then see the state as it is */
        ASSERT_TRUE(Command(hwnd, taskList ? IDM_TASKLIST : IDM_ABOUT));
        HWND h = WaitForDialog(Caption(c, taskList ? IDD_TASKLIST : IDD_ABOUT));
        ASSERT_NE(h, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(Press(h, IDOK));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(h); }));
    }

    /* Waits for the alarm question, answers No, closes the information box. */
    void AnswerAlarm(const std::string &warning)
    {
        const ModuleCase &c = GetParam();
        HWND hAsk = WaitForBox(warning + Expected(c, IDS_ASK_CONTINUE));
        ASSERT_NE(hAsk, nullptr) << "no question \"" << Visible(warning) << "\"; "
                                 << DescribeWindows(pid);
        EXPECT_EQ(CaptionOf(hAsk), Title());
        ASSERT_TRUE(Press(hAsk, IDNO));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(hAsk); }));
        HWND hInfo = WaitForBox(Expected(c, IDS_RECORDED));
        ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
        EXPECT_EQ(CaptionOf(hInfo), Title());
        ASSERT_TRUE(Press(hInfo, IDOK));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(hInfo); }));
        std::string log = box.Log();
        EXPECT_TRUE(MatchShape(log, "<*>\r\n\r\n-------------- " + warning + " --------------\r\n<*>"))
            << Visible(log);
    }

    bool PopupVisible()
    {
        for (HWND h : TopWindows(pid, "#32768"))
            if (IsWindowVisible(h))
                return true;
        return false;
    }
};

TEST_P(Modules, StartAlarmsDialogsMenuAndExit)
{
    const ModuleCase &c = GetParam();
    const std::string dll = ModuleFile(c);
    switch (c.source) {
    case kBuilt:
        ASSERT_TRUE(CopyFileA((BinDir() + dll).c_str(), box.Path(dll).c_str(), FALSE)) << dll;
        break;
    case kZeroBytes:
        ASSERT_TRUE(box.WriteFile(dll, ""));
        break;
    case kRandomBytes:
        ASSERT_TRUE(box.WriteFile(dll, RandomBytes(7, 4096, "")));
        break;
    case kMzAndRandom:
        ASSERT_TRUE(box.WriteFile(dll, RandomBytes(11, 4096, "MZ")));
        break;
    }
    const std::string exe = UniqueExeName(std::string("M") + c.code);
    ASSERT_TRUE(box.CopyHelper(exe));
    const std::string watched = box.Path("dropped.vbs");
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.WriteFile("VESK.ini", Ini({{"fInizializzato", "1"},
                                                {"lpszIntlDll", c.code},
                                                {"fProcessiOn", "1"},
                                                {"fFilesOn", "1"},
                                                {"nProcessi", "1"},
                                                {"lpszNomiProcessi_0", exe},
                                                {"nFiles", "1"},
                                                {"lpszNomiFiles_0", watched}})));
    p = box.Start("VESK.EXE");
    ASSERT_NE(p, nullptr);
    pid = p->Pid();
    ASSERT_TRUE(WaitFor([&] { return (hMain = FindMainWindow(pid)) != nullptr; }))
        << DescribeWindows(pid);

    /* The start record, in the module's words where they are safe. */
    const std::string started = RecordShape(Expected(c, IDS_LOG_STARTED));
    ASSERT_TRUE(WaitFor([&] { return MatchShape(box.Log(), started); }))
        << Visible(box.Log()) << " against " << Visible(started) << "; " << DescribeWindows(pid);

    /* A process alarm, then a file alarm. */
    Process *helper = box.Start(exe);
    ASSERT_NE(helper, nullptr);
    ASSERT_NO_FATAL_FAILURE(AnswerAlarm(FormatShape(Expected(c, IDS_PROCESS_WARNING),
                                                    {"<ts>", exe, std::to_string(helper->Pid())})));
    helper->Kill();
    ASSERT_TRUE(WriteWholeFile(watched, "x"));
    ASSERT_NO_FATAL_FAILURE(AnswerAlarm(FormatShape(Expected(c, IDS_FILE_WARNING), {"<ts>", watched})));
    /* Both alarms may have come in one tick: one more refreshes the tray in
       the alarm state, which loads the tip's warning. */
    ASSERT_TRUE(Tick(hMain));

    /* The tray menu. */
    ASSERT_TRUE(TrayNotify(hMain, WM_RBUTTONUP));
    if (c.missing & kNoMenu) {
        ASSERT_NO_FATAL_FAILURE(Barrier(hMain));
        EXPECT_FALSE(PopupVisible()) << DescribeWindows(pid);
    } else {
        HWND hMenu = WaitPopupMenu(pid);
        ASSERT_NE(hMenu, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(PostEscape(hMenu));
        ASSERT_TRUE(WaitFor([&] { return !PopupVisible(); }));
    }

    /* Options with its input box. */
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    if (c.missing & kNoOptions) {
        ASSERT_NO_FATAL_FAILURE(Barrier(hMain));
        EXPECT_EQ(FindDialog(pid, Caption(c, IDD_OPTIONS)), nullptr);
    } else {
        HWND hOptions = WaitForDialog(Caption(c, IDD_OPTIONS));
        ASSERT_NE(hOptions, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(Press(hOptions, IDC_PROC_ADD));
        if (c.missing & kNoInput) {
            ASSERT_NO_FATAL_FAILURE(Barrier(hMain));
            EXPECT_EQ(FindDialog(pid, Expected(c, IDS_PROC_TITLE)), nullptr) << DescribeWindows(pid);
        } else {
            HWND hInput = WaitForDialog(Expected(c, IDS_PROC_TITLE));
            ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
            EXPECT_EQ(ItemText(hInput, IDC_INPUT_PROMPT), Expected(c, IDS_PROC_PROMPT));
            ASSERT_TRUE(Press(hInput, IDCANCEL));
            ASSERT_TRUE(WaitFor([&] { return !IsWindow(hInput); }));
        }
        ASSERT_TRUE(Press(hOptions, IDCANCEL));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(hOptions); }));
    }

    /* The Task list and About. */
    if (c.missing & kNoTaskList) {
        ASSERT_TRUE(Command(hMain, IDM_TASKLIST));
        ASSERT_NO_FATAL_FAILURE(Barrier(hMain));
        EXPECT_EQ(FindDialog(pid, Caption(c, IDD_TASKLIST)), nullptr);
    } else {
        ASSERT_TRUE(Command(hMain, IDM_TASKLIST));
        HWND hTasks = WaitForDialog(Caption(c, IDD_TASKLIST));
        ASSERT_NE(hTasks, nullptr) << DescribeWindows(pid);
        EXPECT_TRUE(WaitFor([&] { return ListCount(hTasks, IDC_LIST1) > 0; }));
        ASSERT_TRUE(Press(hTasks, IDOK));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(hTasks); }));
    }
    ASSERT_TRUE(Command(hMain, IDM_ABOUT));
    if (c.missing & kNoAbout) {
        ASSERT_NO_FATAL_FAILURE(Barrier(hMain));
        EXPECT_EQ(FindDialog(pid, Caption(c, IDD_ABOUT)), nullptr);
    } else {
        HWND hAbout = WaitForDialog(Caption(c, IDD_ABOUT));
        ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
        EXPECT_EQ(ItemText(hAbout, IDC_ABOUT_TEXT), Expected(c, IDS_ABOUT_TEXT));
        ASSERT_TRUE(Press(hAbout, IDOK));
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(hAbout); }));
    }

    /* Exit: the terminate record, in the module's words where they are safe,
       is the last thing in the log. */
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    ASSERT_TRUE(WaitFor([&] { return !p->Running(); })) << DescribeWindows(pid);
    DWORD code = 12345;
    ASSERT_TRUE(p->WaitExit(&code));
    EXPECT_EQ(code, 0u);
    const std::string log = box.Log();
    const std::string terminated = RecordShape(Expected(c, IDS_LOG_TERMINATED));
    EXPECT_TRUE(MatchShape(log, "<*>" + terminated)) << Visible(log);
    EXPECT_EQ(CountOf(log, terminated.substr(0, terminated.find('<'))), 1u) << Visible(log);

    /* Each faulty text told once, and nothing else. */
    std::set<std::string> expectedReports;
    for (UINT id : c.reported)
        expectedReports.insert("Error loading resource string #" + std::to_string(id) + ".");
    EXPECT_EQ(std::set<std::string>(reports.begin(), reports.end()), expectedReports);
    EXPECT_EQ(reports.size(), expectedReports.size()) << "a text was reported twice";
    if (Loads(c))
        EXPECT_TRUE(notFound.empty());
    else
        EXPECT_EQ(notFound, std::vector<std::string>{box.Path(dll) + ": not found. Using default language."});

    /* A language module is never run. */
    EXPECT_FALSE(FileExists(box.Path("CODE_RAN.TXT")));
}

/* The tray tip's warning is missing from the module: the first tick after an
   alarm reports it, and the ticks that run inside that box's own loop open no
   box on top of it. */
class MissingTipWarning : public LaunchedVeskTest {};

TEST_F(MissingTipWarning, TenTicksShowOneBoxAndExitStillEndsTheProgram)
{
    ASSERT_TRUE(CopyFileA((BinDir() + "VESK_MS.DLL").c_str(), box.Path("VESK_MS.DLL").c_str(), FALSE));
    const std::string watched = box.Path("dropped.vbs");
    ASSERT_TRUE(WriteWholeFile(watched, "x"));
    /* The process watch on (with nothing listed): the information box then
       claims the lists, in the text the module lacks. */
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"lpszIntlDll", "MS"},
                                        {"fProcessiOn", "1"},
                                        {"fFilesOn", "1"},
                                        {"nFiles", "1"},
                                        {"lpszNomiFiles_0", watched}})));
    const std::string tipReport = "Error loading resource string #119.";
    HWND hAsk = WaitBox(pid, "~FILE WARNING (<ts>) Found file " + watched +
                                 ".\n~Shall I still continue to watch for it?");
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
    HWND hReport = WaitBox(pid, tipReport);
    ASSERT_NE(hReport, nullptr) << DescribeWindows(pid);

    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(Tick(hMain));
    /* Posted after the ticks, so it opens once they have all run. */
    ASSERT_TRUE(Command(hMain, IDM_ABOUT));
    HWND hAbout = WaitDialog(pid, "~About");
    ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(Boxes(pid, tipReport).size(), 1u) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAbout, IDOK));
    ASSERT_TRUE(WaitGone(hAbout));

    /* Exit with the boxes still open: it waits for the alarm, then ends. */
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    ASSERT_TRUE(Press(hReport, IDOK));
    ASSERT_TRUE(WaitGone(hReport));
    EXPECT_TRUE(Boxes(pid, tipReport).empty()) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAsk, IDNO));
    ASSERT_TRUE(WaitGone(hAsk));
    /* The information text is missing too: reported, then shown empty. */
    HWND hRecorded = WaitBox(pid, "Error loading resource string #110.");
    ASSERT_NE(hRecorded, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hRecorded, IDOK));
    HWND hInfo = WaitBox(pid, "");
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    /* The terminate record's text is missing as well: the built-in one is used. */
    HWND hTerminated = WaitBox(pid, "Error loading resource string #105.");
    ASSERT_NE(hTerminated, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hTerminated, IDOK));
    ExpectCleanEnd(box, p);
}

INSTANTIATE_TEST_SUITE_P(Lang, Modules, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<ModuleCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
