/* Names in any script, as a user beyond the code page meets them: programs
   and files named in Polish, Chinese and Russian on a Western code page, and
   VESK itself in a folder of such a name. Every name must come through
   exactly: in the entries, the alarms, the log, the Task list and the files
   of the program's own folder, and never be taken for another name. */
#include "tests/e2e/driver_w.h"

#include <algorithm>

using namespace e2e;

namespace {

typedef std::vector<std::string> Rows;

/* Polish, with a letter (L with stroke) that code page 1252 lacks and best-fits
   to L. */
const std::wstring kPolishExe = L"\u0141\u00f3d\u017a.exe";
/* The look-alike that best fit makes of it: another program, in 1252. */
const std::wstring kLookAlikeExe = L"L\u00f3dz.exe";
const std::wstring kChineseExe = L"\u8bb0\u4e8b\u672c.exe";
const std::wstring kRussianExe = L"\u0412\u0438\u0440\u0443\u0441.exe";
/* Within code page 1252: works today, and must go on working. */
const std::wstring kWesternExe = L"Caf\u00e9.exe";

const std::wstring kRussianFile = L"\u0412\u0438\u0440\u0443\u0441.txt";
/* Another Russian name of the same length: the same question marks in 1252. */
const std::wstring kOtherRussianFile = L"\u0427\u0435\u0440\u0432\u044c.txt";
const std::wstring kPolishUser = L"\u0141ukasz";
/* What the box of a missing language module says after its path. */
const char kModuleNotFound[] = "not found";

std::string Banner(const std::string &warning)
{
    return "\r\n\r\n-------------- " + warning + " --------------\r\n";
}

/* Adds a row through the Add button's input box, its text set whole (typing
   would lose characters beyond ASCII). */
void AddRow(DWORD pid, HWND hDlg, int idAdd, int idList, const char *caption, const std::string &text)
{
    Rows expected = ListRows(hDlg, idList);
    expected.push_back(text);
    ASSERT_TRUE(Press(hDlg, idAdd));
    HWND hInput = WaitDialog(pid, caption);
    ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, text));
    ASSERT_TRUE(Press(hInput, IDOK));
    ASSERT_TRUE(WaitGone(hInput)) << DescribeWindows(pid);
    EXPECT_TRUE(WaitUntil([&] { return ListCount(hDlg, idList) == (int)expected.size(); })) << DescribeWindows(pid);
    const Rows rows = ListRows(hDlg, idList);
    EXPECT_EQ(rows, expected) << "rows:" << Joined(rows) << "\nexpected:" << Joined(expected);
}

/* The lines of the INI, decoded as the file's encoding says. */
std::vector<std::wstring> IniLines(const std::wstring &path)
{
    std::string bytes;
    ReadBytesW(path, &bytes);
    std::vector<std::wstring> lines;
    for (const std::string &l : Lines(Utf8(DecodeText(bytes))))
        lines.push_back(Wide(l));
    return lines;
}

bool HasLine(const std::vector<std::wstring> &lines, const std::wstring &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string JoinedW(const std::vector<std::wstring> &lines)
{
    Rows rows;
    for (const auto &l : lines)
        rows.push_back(Utf8(l));
    return Joined(rows);
}

/* A Task list row of the process: its id, then its program file exactly. */
bool HasTaskRow(const Rows &rows, DWORD pid, const std::string &exeName)
{
    const std::string head = std::to_string(pid) + " [0]: ";
    return std::any_of(rows.begin(), rows.end(), [&](const std::string &r) {
        return StartsWith(r, head) && r.size() > exeName.size() &&
               r.compare(r.size() - exeName.size() - 1, std::string::npos, "\\" + exeName) == 0;
    });
}

/* The report of the process alarm in the log: its banner, and the process
   with its program file exactly in the list of the moment. */
void ExpectProcessReport(const std::string &log, const std::string &warningShape, DWORD pid,
                         const std::string &exeName)
{
    const std::string found = "Found process " + exeName + " (" + std::to_string(pid) + ")";
    size_t at = log.find(found);
    ASSERT_NE(at, std::string::npos) << "no report naming " << exeName << ":\n" << Visible(log);
    size_t begin = log.rfind("\r\n\r\n--------------", at);
    ASSERT_NE(begin, std::string::npos) << Visible(log);
    size_t end = log.find("\r\n\r\n", at);
    const std::string report = log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    EXPECT_TRUE(MatchShape(report, Banner(warningShape) + "<*>")) << Visible(report);
    const std::string row = "  [" + std::to_string(pid) + "]\t";
    bool listed = false;
    for (const std::string &line : Lines(report))
        listed = listed || (StartsWith(line, row) && line.size() > exeName.size() &&
                            line.compare(line.size() - exeName.size() - 1, std::string::npos, "\\" + exeName) == 0);
    EXPECT_TRUE(listed) << "the process is not listed by its exact name:\n" << Visible(report);
}

class UnicodeNames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(box.Create()) << "no temporary directory"; }
    void TearDown() override { box.Clean(); }

    WideSandbox box;
};

} // namespace

/* Each listed program raises its own alarm under its exact name: question,
   log report and Task list. The look-alike that best fit makes of the Polish
   name is another program: it never matches the Polish entry, nor the Polish
   program its entry. Entries come through the input box and are saved
   exactly. */
TEST_F(UnicodeNames, EveryScriptAlarmsUnderItsOwnNameAndTheLookAlikeNever)
{
    const std::wstring watching = box.Path(L"watch"), lookAlike = box.Path(L"lookalike");
    const std::wstring witness = box.Path(L"witness.txt"), lookAlikeWitness = box.Path(L"witness2.txt");
    const std::vector<std::wstring> names = {kPolishExe, kChineseExe, kRussianExe, kWesternExe};

    Process *p = LaunchVeskW(box, watching,
                             Ini({{"fInizializzato", "1"}, {"fProcessiOn", "1"}, {"fFilesOn", "1"},
                                  {"nProcessi", "0"}, {"nFiles", "1"}, {"lpszNomiFiles_0", Utf8(witness)}}));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    const HWND hMain = FindMainWindow(pid);
    std::string log;
    ASSERT_TRUE(WaitStartRecordW(watching + L"\\VESK.LOG", &log)) << Visible(log);

    HWND hDlg = nullptr;
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    ASSERT_NE(hDlg = WaitDialog(pid, kOptionsCaption), nullptr) << DescribeWindows(pid);
    for (const std::wstring &name : names)
        ASSERT_NO_FATAL_FAILURE(AddRow(pid, hDlg, IDC_PROC_ADD, IDC_PROC_LIST, kProcInputCaption, Utf8(name)));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    const std::vector<std::wstring> ini = IniLines(watching + L"\\VESK.ini");
    EXPECT_TRUE(HasLine(ini, L"nProcessi=4")) << JoinedW(ini);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_TRUE(HasLine(ini, L"lpszNomiProcessi_" + std::to_wstring(i) + L"=" + names[i]))
            << Utf8(names[i]) << JoinedW(ini);
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    ASSERT_NE(hDlg = WaitDialog(pid, kOptionsCaption), nullptr) << DescribeWindows(pid);
    Rows expectedRows;
    for (const std::wstring &name : names)
        expectedRows.push_back(Utf8(name));
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), expectedRows) << Joined(ListRows(hDlg, IDC_PROC_LIST));
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));

    /* The look-alike's own entry, in an old-style file of the code page. */
    std::string lookAlikeEntry;
    ASSERT_TRUE(Cp1252Of(kLookAlikeExe, &lookAlikeEntry));
    Process *q = LaunchVeskW(box, lookAlike,
                             Ini({{"fInizializzato", "1"}, {"fProcessiOn", "1"}, {"fFilesOn", "1"},
                                  {"nProcessi", "1"}, {"lpszNomiProcessi_0", lookAlikeEntry},
                                  {"nFiles", "1"}, {"lpszNomiFiles_0", Utf8(lookAlikeWitness)}}));
    ASSERT_NE(q, nullptr);
    const DWORD qid = q->Pid();
    const HWND hMainQ = FindMainWindow(qid);
    ASSERT_TRUE(WaitStartRecordW(lookAlike + L"\\VESK.LOG", &log)) << Visible(log);

    for (const std::wstring &name : names)
        ASSERT_TRUE(CopyFromBinW("VESKHELP.EXE", box.Path(name))) << Utf8(name);
    ASSERT_TRUE(CopyFromBinW("VESKHELP.EXE", box.Path(kLookAlikeExe)));

    /* The look-alike first, while every entry of the first copy is live. */
    Process *helper = box.Start(box.Path(kLookAlikeExe));
    ASSERT_NE(helper, nullptr);
    const DWORD lookAlikePid = helper->Pid();
    {
        SCOPED_TRACE("the look-alike's own entry");
        ASSERT_NO_FATAL_FAILURE(AnswerAlarm(qid, ProcessWarningShape(Utf8(kLookAlikeExe), lookAlikePid), IDNO));
    }
    {
        SCOPED_TRACE("the look-alike is not " + Utf8(kPolishExe));
        ASSERT_NO_FATAL_FAILURE(ExpectNoOtherQuestion(pid, witness));
    }

    std::vector<DWORD> pids;
    for (const std::wstring &name : names) {
        SCOPED_TRACE(Utf8(name));
        helper = box.Start(box.Path(name));
        ASSERT_NE(helper, nullptr);
        pids.push_back(helper->Pid());
        const std::string warning = ProcessWarningShape(Utf8(name), helper->Pid());
        ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, warning, IDNO));
        std::string bytes;
        ReadBytesW(watching + L"\\VESK.LOG", &bytes);
        ASSERT_NO_FATAL_FAILURE(ExpectProcessReport(bytes, warning, helper->Pid(), Utf8(name)));
    }
    {
        SCOPED_TRACE("the Polish program is not the look-alike");
        ASSERT_NO_FATAL_FAILURE(ExpectNoOtherQuestion(qid, lookAlikeWitness));
    }

    ASSERT_TRUE(Command(hMain, IDM_TASKLIST));
    ASSERT_NE(hDlg = WaitDialog(pid, kTaskListCaption), nullptr) << DescribeWindows(pid);
    Rows rows;
    EXPECT_TRUE(WaitUntil([&] {
        rows = ListRows(hDlg, IDC_LIST1);
        for (size_t i = 0; i < names.size(); i++)
            if (!HasTaskRow(rows, pids[i], Utf8(names[i])))
                return false;
        return HasTaskRow(rows, lookAlikePid, Utf8(kLookAlikeExe));
    })) << Joined(rows);
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));

    std::string bytes;
    ReadBytesW(watching + L"\\VESK.LOG", &bytes);
    EXPECT_EQ(CountOf(bytes, "PROCESS WARNING"), names.size()) << Visible(bytes);
    ReadBytesW(lookAlike + L"\\VESK.LOG", &bytes);
    EXPECT_EQ(CountOf(bytes, "PROCESS WARNING"), 1u) << Visible(bytes);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(watching + L"\\VESK.LOG", p, hMain));
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(lookAlike + L"\\VESK.LOG", q, hMainQ));
}

/* File entries of any script, from a file in UTF-16: a path under a Polish
   user's folder alarms when the file is there, and a Russian name alarms for
   itself only, never for another Russian name of the same length. */
TEST_F(UnicodeNames, FileEntriesAlarmForThemselvesOnly)
{
    const std::wstring folder = box.Path(L"vesk");
    const std::wstring desktop = box.Path(kPolishUser + L"\\Desktop");
    const std::wstring polishEntry = desktop + L"\\x.txt";
    const std::wstring russianEntry = box.Path(kRussianFile);
    const std::wstring witness = box.Path(L"witness.txt");
    ASSERT_TRUE(MakeDirsW(desktop)) << "error " << GetLastError()
                                    << " (Wine needs a UTF-8 locale such as LANG=C.UTF-8 for such names)";
    ASSERT_TRUE(WriteBytesW(box.Path(kOtherRussianFile), "another file"));

    const std::wstring ini = IniW({{L"fInizializzato", L"1"}, {L"fFilesOn", L"1"}, {L"nFiles", L"3"},
                                   {L"lpszNomiFiles_0", polishEntry}, {L"lpszNomiFiles_1", russianEntry},
                                   {L"lpszNomiFiles_2", witness}});
    Process *p = LaunchVeskW(box, folder, kUtf16LeBom + Utf16LeOf(ini));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    const HWND hMain = FindMainWindow(pid);
    const std::wstring logPath = folder + L"\\VESK.LOG";
    std::string log;
    ASSERT_TRUE(WaitStartRecordW(logPath, &log)) << Visible(log);

    {
        SCOPED_TRACE(Utf8(kOtherRussianFile) + " is not " + Utf8(kRussianFile));
        ASSERT_NO_FATAL_FAILURE(ExpectNoOtherQuestion(pid, witness));
    }
    for (const std::wstring &file : {russianEntry, polishEntry}) {
        SCOPED_TRACE(Utf8(file));
        ASSERT_TRUE(WriteBytesW(file, "present"));
        ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, FileWarningShape(Utf8(file)), IDNO, kRecordedNoListsText));
        ReadBytesW(logPath, &log);
        EXPECT_TRUE(MatchShape(log, "<*>" + Banner(FileWarningShape(Utf8(file))) + "<*>")) << Visible(log);
    }
    ReadBytesW(logPath, &log);
    EXPECT_EQ(CountOf(log, "FILE WARNING"), 4u) << "the two files and the witness twice:\n" << Visible(log);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(logPath, p, hMain));
}

namespace {

/* VESK's own folder under a folder of this name. A neighbour is the folder
   that best fit spells the same, with files of its own that must stay as
   they are. */
struct FolderCase {
    const char *label;
    std::wstring name;
    std::wstring neighbour;
};

/* What the test's name shows of its case. */
void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.label;
}

class UnicodeFolder : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override { ASSERT_TRUE(box.Create()) << "no temporary directory"; }
    void TearDown() override { box.Clean(); }

    WideSandbox box;
};

/* The names and bytes of every file in a folder. */
typedef std::vector<std::pair<std::wstring, std::string>> FolderImage;

FolderImage ImageOf(const std::wstring &dir)
{
    FolderImage image;
    for (const std::wstring &name : NamesInW(dir)) {
        std::string bytes;
        ReadBytesW(dir + L"\\" + name, &bytes);
        image.emplace_back(name, bytes);
    }
    return image;
}

} // namespace

/* The program's INI, log and language module are those of its own folder,
   whatever the folder's name; a neighbouring folder of the best-fit spelling
   is never read, loaded or written. */
TEST_P(UnicodeFolder, ProgramUsesTheFilesOfItsOwnFolder)
{
    const FolderCase &c = GetParam();
    const std::wstring own = box.Path(c.name + L"\\VESK");
    const std::wstring ownLog = own + L"\\VESK.LOG";
    const std::string italianStart = RecordShape(ModuleString("VESK_IT.DLL", IDS_LOG_STARTED));
    const std::string italianEnd = RecordShape(ModuleString("VESK_IT.DLL", IDS_LOG_TERMINATED));
    const std::string italianOptions = ModuleDialogCaption("VESK_IT.DLL", IDD_OPTIONS);
    ASSERT_NE(italianOptions, kOptionsCaption);

    ASSERT_TRUE(MakeDirsW(own)) << "error " << GetLastError()
                                << " (Wine needs a UTF-8 locale such as LANG=C.UTF-8 for such names)";
    ASSERT_TRUE(CopyFromBinW("VESK_IT.DLL", own + L"\\VESK_IT.DLL"));
    const std::wstring neighbour = c.neighbour.empty() ? std::wstring() : box.Path(c.neighbour + L"\\VESK");
    FolderImage before;
    if (!neighbour.empty()) {
        /* Its own settings, another module (a test module, whose texts are
           marked) and a log of earlier runs. */
        ASSERT_TRUE(MakeDirsW(neighbour));
        ASSERT_TRUE(WriteBytesW(neighbour + L"\\VESK.ini",
                                Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "IT"}, {"nProcessi", "1"},
                                     {"lpszNomiProcessi_0", "NEIGHBOUR.EXE"}})));
        ASSERT_TRUE(CopyFromBinW("VESK_BA.DLL", neighbour + L"\\VESK_IT.DLL"));
        ASSERT_TRUE(WriteBytesW(neighbour + L"\\VESK.LOG",
                                "\r\n\r\n*** VESK started (2020/01/02 03:04:05)\r\n"
                                "\r\n*** VESK terminated (2020/01/02 03:04:06)\r\n"));
        before = ImageOf(neighbour);
        ASSERT_EQ(before.size(), 3u);
    }
    auto neighbourChanged = [&] { return !neighbour.empty() && ImageOf(neighbour) != before; };

    Process *p = StartVeskW(box, own,
                            Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "IT"}, {"nProcessi", "1"},
                                 {"lpszNomiProcessi_0", "OWN.EXE"}}));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    std::string log;
    /* Whatever comes first: the start record in the own log, a change next
       door, or a box (a missing file, a log that cannot be opened). */
    WaitUntil([&] {
        return (ReadBytesW(ownLog, &log) && MatchShape(log, "<*>" + italianStart)) || neighbourChanged() ||
               FindBox(pid, "<*>") != nullptr;
    });
    ASSERT_FALSE(neighbourChanged()) << "the program used the folder " << Utf8(neighbour) << "; "
                                     << DescribeWindows(pid);
    ASSERT_TRUE(MatchShape(log, "<*>" + italianStart))
        << "no Italian start record in " << Utf8(ownLog) << ":\n" << Visible(log) << "\n" << DescribeWindows(pid);
    const HWND hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);

    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, italianOptions);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), Rows{"OWN.EXE"}) << Joined(ListRows(hDlg, IDC_PROC_LIST));
    ASSERT_TRUE(Press(hDlg, IDC_FILE_ACTIVE));
    EXPECT_TRUE(WaitUntil([&] { return CheckState(hDlg, IDC_FILE_ACTIVE) == BST_CHECKED; }));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    EXPECT_TRUE(HasLine(IniLines(own + L"\\VESK.ini"), L"fFilesOn=1")) << JoinedW(IniLines(own + L"\\VESK.ini"));

    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(ownLog, p, hMain, italianEnd));
    if (!neighbour.empty()) {
        EXPECT_TRUE(ImageOf(neighbour) == before) << "the folder " << Utf8(neighbour) << " was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(, UnicodeFolder,
                         ::testing::Values(FolderCase{"Polish", kPolishUser, L"Lukasz"},
                                           FolderCase{"Chinese", L"\u5de5\u5177", L""},
                                           FolderCase{"Western", L"Caf\u00e9", L""}),
                         [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.label); });

/* A language module missing from a folder of any name is reported under its
   exact path, and start-up goes on in the built-in language. */
TEST(UnicodeFolderModule, MissingModuleIsReportedUnderItsExactPath)
{
    WideSandbox box;
    ASSERT_TRUE(box.Create());
    const std::wstring own = box.Path(kPolishUser + L"\\\u5de5\u5177");
    Process *p = StartVeskW(box, own, Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "IT"}}));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    /* The first box of the run is the module's. */
    HWND hBox = WaitBox(pid, "<*>");
    ASSERT_NE(hBox, nullptr) << DescribeWindows(pid);
    const std::string module = Utf8(own + L"\\VESK_IT.DLL");
    const std::string text = BoxText(hBox);
    ASSERT_TRUE(MatchShape(text, "<*>" + module + "<*>" + kModuleNotFound + "<*>"))
        << text << "\nexpected the path " << module;
    ASSERT_TRUE(Press(hBox, IDOK));
    const HWND hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);
    std::string log;
    ASSERT_TRUE(WaitStartRecordW(own + L"\\VESK.LOG", &log)) << Visible(log) << "\n" << DescribeWindows(pid);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(own + L"\\VESK.LOG", p, hMain));
}

namespace {

/* The shape of a warning of a module from its format: the time, then the
   entry. */
std::string WarningShape(const std::string &format, const std::string &entry)
{
    std::string shape = format;
    size_t at = shape.find("%s");
    if (at != std::string::npos)
        shape.replace(at, 2, "<ts>");
    at = shape.find("%s");
    if (at != std::string::npos)
        shape.replace(at, 2, entry);
    return shape;
}

bool HasTip(const std::string &tip, Rows *pTips)
{
    *pTips = TrayTips();
    return std::find(pTips->begin(), pTips->end(), tip) != pTips->end();
}

} // namespace

/* A language module's texts beyond the code page (its title, the tray tip's
   warning) reach the windows exactly: the main window, the tray tip before
   and during an alarm, and the alarm's boxes. */
TEST(UnicodeTitle, ModuleTextsBeyondTheCodePageAreShownExactly)
{
    WideSandbox box;
    ASSERT_TRUE(box.Create());
    const std::string module = "VESK_U8.DLL";
    const std::string title = ModuleString(module, IDS_TITLE);
    const std::string tipWarning = ModuleString(module, IDS_TIP_WARNING);
    ASSERT_FALSE(title.empty()) << module << " has no title";
    ASSERT_FALSE(tipWarning.empty()) << module << " has no tray tip warning";
    const std::wstring folder = box.Path(L"vesk");
    const std::wstring watched = box.Path(kRussianFile);
    ASSERT_TRUE(MakeDirsW(folder));
    ASSERT_TRUE(CopyFromBinW(module, folder + L"\\" + Wide(module)));
    const std::wstring ini = IniW({{L"fInizializzato", L"1"}, {L"lpszIntlDll", L"U8"}, {L"fProcessiOn", L"1"}, {L"fFilesOn", L"1"},
                                   {L"nFiles", L"1"}, {L"lpszNomiFiles_0", watched}});
    Process *p = LaunchVeskW(box, folder, kUtf16LeBom + Utf16LeOf(ini));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    const HWND hMain = FindMainWindow(pid);
    const std::wstring logPath = folder + L"\\VESK.LOG";
    std::string log;
    ASSERT_TRUE(WaitStartRecordW(logPath, &log, RecordShape(ModuleString(module, IDS_LOG_STARTED))))
        << Visible(log) << "\n" << DescribeWindows(pid);
    EXPECT_EQ(CaptionOf(hMain), title);
    Rows tips;
    EXPECT_TRUE(WaitUntil([&] { return HasTip(title, &tips); })) << "no tray tip \"" << title << "\":" << Joined(tips);

    ASSERT_TRUE(WriteBytesW(watched, "present"));
    const std::string question =
        WarningShape(ModuleString(module, IDS_FILE_WARNING), Utf8(watched)) + ModuleString(module, IDS_ASK_CONTINUE);
    HWND hAsk = WaitWholeBox(pid, "<*>" + ModuleString(module, IDS_ASK_CONTINUE));
    ASSERT_NE(hAsk, nullptr) << "no question; " << DescribeWindows(pid);
    EXPECT_TRUE(MatchShape(WholeBoxText(hAsk), question)) << Visible(WholeBoxText(hAsk)) << "\nexpected "
                                                          << Visible(question);
    EXPECT_EQ(CaptionOf(hAsk), title);
    EXPECT_TRUE(WaitUntil([&] { return HasTip(title + tipWarning, &tips); }))
        << "no tray tip \"" << title + tipWarning << "\":" << Joined(tips);
    ASSERT_TRUE(Press(hAsk, IDNO));
    HWND hInfo = WaitBox(pid, ModuleString(module, IDS_RECORDED));
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(CaptionOf(hInfo), title);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));
    ASSERT_NO_FATAL_FAILURE(
        ExpectCleanExitW(logPath, p, hMain, RecordShape(ModuleString(module, IDS_LOG_TERMINATED))));
}
