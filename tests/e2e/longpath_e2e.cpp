/* Paths and lists of any length: file entries of hundreds of characters
   alarm under their whole path; what VESK cannot hold (an entry beyond its
   limit, a list beyond 200 entries) is refused or reported once, never cut
   into another entry; and VESK runs from folders up to what the platform
   lets it start from, using its own files there or saying clearly which of
   them the platform cannot reach.

   The wording of the new boxes is open: a test matches their numbers and key
   words only, which the constants below hold. */

/* QueryFullProcessImageNameW is declared for Windows Vista and later. */
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include "tests/e2e/driver_w.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cctype>

using namespace e2e;

namespace {

typedef std::vector<std::string> Rows;

/* The longest entry VESK holds, in characters. */
constexpr size_t kMaxEntryChars = 32767;
/* The box that refuses a longer entry in the input box, and the one that
   reports such an entry of the file at start, say the limit and this word. */
const char kTooLongWord[] = "long";
/* A hand-edited list of this many entries, of which VESK watches 200: the
   report at start says how many it does not watch. */
constexpr unsigned kListedEntries = 1000;
constexpr unsigned kNotWatched = kListedEntries - 200;
/* A language module that the platform cannot load from its path is reported
   under its whole path, with these words (the box of a missing module). */
const char kModuleNotFound[] = "not found";

/* The text holds the number as a whole number, its digits possibly grouped
   by a separator (32,767 or 32.767 or 32 767). */
bool SaysNumber(const std::string &text, unsigned long n)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        bool between = i > 0 && i + 1 < text.size() && isdigit((unsigned char)text[i - 1]) &&
                       isdigit((unsigned char)text[i + 1]);
        if (between && (text[i] == ',' || text[i] == '.' || text[i] == ' ' || text[i] == '\''))
            continue;
        plain += text[i];
    }
    const std::string digits = std::to_string(n);
    for (size_t at = plain.find(digits); at != std::string::npos; at = plain.find(digits, at + 1)) {
        bool before = at > 0 && isdigit((unsigned char)plain[at - 1]);
        bool after = at + digits.size() < plain.size() && isdigit((unsigned char)plain[at + digits.size()]);
        if (!before && !after)
            return true;
    }
    return false;
}

/* The text holds the word, in any case. */
bool SaysWord(const std::string &text, const std::string &word)
{
    return Lower(text).find(Lower(word)) != std::string::npos;
}

bool SaysTooLong(const std::string &text)
{
    return SaysNumber(text, kMaxEntryChars) && SaysWord(text, kTooLongWord);
}

/* A visible message box of the process whose text passes the test. */
HWND FindBoxSaying(DWORD pid, const std::function<bool(const std::string &)> &says)
{
    for (HWND h : WholeBoxes(pid, "<*>"))
        if (says(WholeBoxText(h)))
            return h;
    return nullptr;
}

/* An alarm question of the process, open now. */
HWND FindQuestion(DWORD pid)
{
    std::vector<HWND> asks = WholeBoxes(pid, "<*>" + std::string(kAlarmQuestionTail));
    return asks.empty() ? nullptr : asks.front();
}

std::string Banner(const std::string &warning)
{
    return "\r\n\r\n-------------- " + warning + " --------------\r\n";
}

std::string Abbreviated(const std::string &text)
{
    return text.size() <= 400 ? Visible(text)
                              : Visible(text.substr(0, 200)) + " ... (" + std::to_string(text.size()) +
                                    " bytes) ... " + Visible(text.substr(text.size() - 150));
}

std::string RowLengths(const Rows &rows)
{
    std::string s;
    for (const std::string &r : rows)
        s += " " + std::to_string(Wide(r).size());
    return s;
}

class LongEntries : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(box.Create()) << "no temporary directory"; }
    void TearDown() override { box.Clean(); }

    WideSandbox box;
};

} // namespace

/* Entries of 300 and 1,000 characters alarm under their whole path when the
   file is there. The file named by the first 255 characters of the shorter
   one (what the entry used to be cut to) is another file and never alarms. */
TEST_F(LongEntries, FilePathsOf300And1000CharactersAlarm)
{
    const std::wstring folder = box.Path(L"vesk");
    /* The name of the 300-character file begins at character 251, so its
       first 255 characters name a file beside it. */
    const std::wstring dir300 = PathOfLength(box.Path(L"p300"), 250);
    const std::wstring entry300 = dir300 + L"\\" + std::wstring(300 - 251 - 4, L'e') + L".txt";
    const std::wstring entry1000 = PathOfLength(box.Path(L"p1000"), 990) + L"\\eeeee.txt";
    const std::wstring cut = entry300.substr(0, 255);
    const std::wstring witness = box.Path(L"witness.txt");
    ASSERT_EQ(entry300.size(), 300u);
    ASSERT_EQ(entry1000.size(), 1000u);
    ASSERT_EQ(FolderOf(cut), dir300);
    ASSERT_TRUE(MakeDirsW(dir300));
    ASSERT_TRUE(MakeDirsW(FolderOf(entry1000)));
    ASSERT_TRUE(WriteBytesW(cut, "the cut name"));

    Process *p = LaunchVeskW(box, folder,
                             Ini({{"fInizializzato", "1"}, {"fFilesOn", "1"}, {"nFiles", "3"},
                                  {"lpszNomiFiles_0", Utf8(entry300)}, {"lpszNomiFiles_1", Utf8(entry1000)},
                                  {"lpszNomiFiles_2", Utf8(witness)}}));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    const HWND hMain = FindMainWindow(pid);
    const std::wstring logPath = folder + L"\\VESK.LOG";
    std::string log;
    ASSERT_TRUE(WaitStartRecordW(logPath, &log)) << Visible(log);
    {
        SCOPED_TRACE("the file of the first 255 characters");
        ASSERT_NO_FATAL_FAILURE(ExpectNoOtherQuestion(pid, witness));
    }
    for (const std::wstring &entry : {entry300, entry1000}) {
        SCOPED_TRACE(std::to_string(entry.size()) + " characters");
        ASSERT_TRUE(WriteBytesW(entry, "present"));
        ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, FileWarningShape(Utf8(entry)), IDNO, kRecordedNoListsText));
        ReadBytesW(logPath, &log);
        EXPECT_TRUE(MatchShape(log, "<*>" + Banner(FileWarningShape(Utf8(entry))) + "<*>")) << Abbreviated(log);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(logPath, p, hMain));
}

/* An entry beyond what VESK holds is refused in the input box with a box that
   says so, and no row is added; one of exactly the limit is taken whole. */
TEST_F(LongEntries, EntryBeyondTheLimitIsRefusedInTheInputBox)
{
    const std::wstring folder = box.Path(L"vesk");
    const std::string kept = "C:\\keep.txt";
    Process *p = LaunchVeskW(box, folder, Ini({{"fInizializzato", "1"}, {"nFiles", "1"}, {"lpszNomiFiles_0", kept}}));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    const HWND hMain = FindMainWindow(pid);
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hDlg, IDC_FILE_ACTIVE));
    ASSERT_TRUE(WaitUntil([&] { return ItemEnabled(hDlg, IDC_FILE_ADD); }));

    const std::string tooLong = Utf8(PathOfLength(L"C:\\long", kMaxEntryChars + 1));
    const std::string longest = Utf8(PathOfLength(L"C:\\long", kMaxEntryChars));
    ASSERT_EQ(Wide(tooLong).size(), kMaxEntryChars + 1);

    ASSERT_TRUE(Press(hDlg, IDC_FILE_ADD));
    HWND hInput = WaitDialog(pid, kFileInputCaption);
    ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, tooLong));
    ASSERT_EQ(Wide(ItemText(hInput, IDC_INPUT_EDIT)).size(), kMaxEntryChars + 1) << "the edit control took less";
    ASSERT_TRUE(Press(hInput, IDOK));
    /* The refusal, or (its fault) a row added without one. */
    HWND hRefusal = nullptr;
    WaitUntil([&] {
        return (hRefusal = FindBoxSaying(pid, SaysTooLong)) != nullptr || ListCount(hDlg, IDC_FILE_LIST) != 1;
    });
    Rows rows = ListRows(hDlg, IDC_FILE_LIST);
    ASSERT_NE(hRefusal, nullptr) << "no box saying \"" << kTooLongWord << "\" and " << kMaxEntryChars
                                 << "; rows of these lengths:" << RowLengths(rows) << "\n" << DescribeWindows(pid);
    ASSERT_TRUE(Press(hRefusal, IDOK));
    ASSERT_TRUE(WaitGone(hRefusal));
    /* The input box may stay open for a correction. */
    if (IsWindow(hInput)) {
        ASSERT_TRUE(Press(hInput, IDCANCEL));
        ASSERT_TRUE(WaitGone(hInput));
    }
    EXPECT_EQ(ListRows(hDlg, IDC_FILE_LIST), Rows{kept}) << "rows of these lengths:" << RowLengths(ListRows(hDlg, IDC_FILE_LIST));

    ASSERT_TRUE(Press(hDlg, IDC_FILE_ADD));
    ASSERT_NE(hInput = WaitDialog(pid, kFileInputCaption), nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, longest));
    ASSERT_TRUE(Press(hInput, IDOK));
    ASSERT_TRUE(WaitGone(hInput)) << DescribeWindows(pid);
    EXPECT_TRUE(WaitUntil([&] { return (rows = ListRows(hDlg, IDC_FILE_LIST)) == (Rows{kept, longest}); }))
        << "rows of these lengths:" << RowLengths(rows) << "\n" << DescribeWindows(pid);
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(folder + L"\\VESK.LOG", p, hMain));
}

/* An entry of the file beyond the limit is reported once at start, is not
   watched (the file of its first 255 characters is there and never alarms),
   and a save keeps its line as it was. */
TEST_F(LongEntries, EntryBeyondTheLimitInTheFileIsReportedOnceAndKept)
{
    const std::wstring folder = box.Path(L"vesk");
    const std::wstring cut = PathOfLength(box.Path(L"huge"), 200) + L"\\" + std::wstring(54, L'c');
    const std::wstring huge = PathOfLength(cut, kMaxEntryChars + 1, L'y');
    const std::wstring witness = box.Path(L"witness.txt");
    ASSERT_EQ(cut.size(), 255u);
    ASSERT_EQ(huge.size(), kMaxEntryChars + 1);
    ASSERT_TRUE(MakeDirsW(FolderOf(cut)));
    ASSERT_TRUE(WriteBytesW(cut, "the cut name"));
    const std::string hugeLine = "lpszNomiFiles_1=" + Utf8(huge);

    Process *p = StartVeskW(box, folder,
                            Ini({{"fInizializzato", "1"}, {"fFilesOn", "1"}, {"nFiles", "2"},
                                 {"lpszNomiFiles_0", Utf8(witness)}, {"lpszNomiFiles_1", Utf8(huge)}}));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    HWND hReport = nullptr;
    WaitUntil([&] { return (hReport = FindBoxSaying(pid, SaysTooLong)) != nullptr || FindQuestion(pid) != nullptr; });
    ASSERT_NE(hReport, nullptr) << "no box saying \"" << kTooLongWord << "\" and " << kMaxEntryChars << "; "
                                << DescribeWindows(pid);
    ASSERT_TRUE(Press(hReport, IDOK));
    ASSERT_TRUE(WaitGone(hReport));
    const HWND hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);
    std::string log;
    ASSERT_TRUE(WaitStartRecordW(folder + L"\\VESK.LOG", &log)) << Visible(log) << "\n" << DescribeWindows(pid);

    ASSERT_NO_FATAL_FAILURE(ExpectNoOtherQuestion(pid, witness));
    EXPECT_EQ(FindBoxSaying(pid, SaysTooLong), nullptr) << "reported again; " << DescribeWindows(pid);

    /* A save with a change elsewhere. */
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hDlg, IDC_PROC_ACTIVE));
    ASSERT_TRUE(WaitUntil([&] { return CheckState(hDlg, IDC_PROC_ACTIVE) == BST_CHECKED; }));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    std::string ini;
    ASSERT_TRUE(ReadBytesW(folder + L"\\VESK.ini", &ini));
    EXPECT_NE(ini.find("fProcessiOn=1"), std::string::npos) << Abbreviated(ini);
    const Rows lines = Lines(ini);
    EXPECT_NE(std::find(lines.begin(), lines.end(), hugeLine), lines.end())
        << "the entry's line is not kept as it was:" << RowLengths(lines) << "\n" << Abbreviated(ini);
    EXPECT_EQ(FindBoxSaying(pid, SaysTooLong), nullptr) << "reported again; " << DescribeWindows(pid);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(folder + L"\\VESK.LOG", p, hMain));
}

/* A hand-edited list of 1,000 entries: the first 200 are watched, and one
   report at start says how many are not. */
TEST(LongLists, ListBeyond200EntriesIsReportedOnceWithTheCountNotWatched)
{
    WideSandbox box;
    ASSERT_TRUE(box.Create());
    const std::wstring folder = box.Path(L"vesk");
    const std::wstring witness = box.Path(L"witness.txt");
    std::string ini = Ini({{"fInizializzato", "1"}, {"fProcessiOn", "1"}, {"fFilesOn", "1"},
                           {"nFiles", "1"}, {"lpszNomiFiles_0", Utf8(witness)},
                           {"nProcessi", std::to_string(kListedEntries)}});
    for (unsigned i = 0; i < kListedEntries; i++)
        ini += "lpszNomiProcessi_" + std::to_string(i) + "=" + UniqueExeName("L" + std::to_string(i) + "_") + "\r\n";
    auto saysNotWatched = [](const std::string &text) { return SaysNumber(text, kNotWatched); };

    Process *p = StartVeskW(box, folder, ini);
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    HWND hReport = WaitWholeBox(pid, "<*>");
    ASSERT_NE(hReport, nullptr) << "no box at start saying how many of the " << kListedEntries
                                << " entries are not watched; " << DescribeWindows(pid);
    ASSERT_TRUE(saysNotWatched(WholeBoxText(hReport)))
        << "the box does not say " << kNotWatched << ": " << Visible(WholeBoxText(hReport));
    ASSERT_TRUE(Press(hReport, IDOK));
    ASSERT_TRUE(WaitGone(hReport));
    const HWND hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);
    std::string log;
    ASSERT_TRUE(WaitStartRecordW(folder + L"\\VESK.LOG", &log)) << Visible(log) << "\n" << DescribeWindows(pid);

    ASSERT_NO_FATAL_FAILURE(ExpectNoOtherQuestion(pid, witness));
    EXPECT_EQ(FindBoxSaying(pid, saysNotWatched), nullptr) << "reported again; " << DescribeWindows(pid);
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(ListCount(hDlg, IDC_PROC_LIST), 200);
    Rows rows = ListRows(hDlg, IDC_PROC_LIST);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), UniqueExeName("L0_"));
    EXPECT_EQ(rows.back(), UniqueExeName("L199_"));
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
    EXPECT_EQ(FindBoxSaying(pid, saysNotWatched), nullptr) << "reported again; " << DescribeWindows(pid);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(folder + L"\\VESK.LOG", p, hMain));
}

namespace {

/* VESK's own folder near the longest path that Wine starts a program from
   (CreateProcessW refuses a program path of 260 characters or more): the
   program's path just below it, the other files of the folder at or beyond
   it. */
struct FolderCase {
    const char *label;
    std::wstring exeName;
    size_t cchFolder;
};

void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.label;
}

class LongFolder : public ::testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override { ASSERT_TRUE(box.Create()) << "no temporary directory"; }
    void TearDown() override { box.Clean(); }

    WideSandbox box;
};

/* The settings every long-folder run starts with. */
const std::string kFolderIni = Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "IT"}, {"nProcessi", "1"},
                                    {"lpszNomiProcessi_0", "OWN.EXE"}});

/* The start-up of a program in a long folder, after its boxes: the module is
   loaded (the start record is Italian) or reported once under its whole path
   (the platform cannot load it from there), and the settings are the
   folder's own. Ends it with Exit. */
void ExpectOwnFilesUsed(DWORD pid, Process *p, const std::wstring &folder, const std::wstring &iniPath)
{
    const std::wstring logPath = folder + L"\\VESK.LOG";
    const std::string module = Utf8(folder + L"\\VESK_IT.DLL");
    const std::string italianStart = RecordShape(ModuleString("VESK_IT.DLL", IDS_LOG_STARTED));
    std::string log;
    bool moduleReported = false, iniReported = false;
    auto startLogged = [&] {
        return ReadBytesW(logPath, &log) &&
               (MatchShape(log, "<*>" + std::string(kStartRecord)) || MatchShape(log, "<*>" + italianStart));
    };
    /* Every box of the start-up names a file of the folder, whole. */
    const bool started = WaitUntil([&] {
        for (HWND h : WholeBoxes(pid, "<*>")) {
            const std::string text = WholeBoxText(h);
            if (MatchShape(text, "<*>" + module + "<*>") && SaysWord(text, kModuleNotFound) && !moduleReported) {
                moduleReported = true;
            } else if (MatchShape(text, "<*>" + Utf8(iniPath) + "<*>") && !iniReported) {
                iniReported = true;
            } else {
                /* Closed too, so that what follows it shows as well. */
                ADD_FAILURE() << "a box that names no file of the folder whole, or one again: " << Visible(text);
            }
            Press(h, IDOK);
            WaitGone(h);
        }
        return startLogged();
    });
    ASSERT_TRUE(started) << "no start record in " << Utf8(logPath) << " (" << logPath.size() << " characters):\n"
                         << Visible(log) << "\n" << DescribeWindows(pid);
    const HWND hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);

    bool italian = MatchShape(log, "<*>" + italianStart);
    EXPECT_TRUE(italian != moduleReported) << "the module was " << (moduleReported ? "reported" : "not reported")
                                           << " and the start record is " << (italian ? "Italian" : "English");
    if (iniReported) {
        /* The settings could not be read: a first start. */
        HWND hDlg = WaitDialog(pid, kOptionsCaption);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(Press(hDlg, IDCANCEL));
        ASSERT_TRUE(WaitGone(hDlg));
    } else {
        ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
        HWND hDlg = WaitDialog(pid, italian ? ModuleDialogCaption("VESK_IT.DLL", IDD_OPTIONS) : kOptionsCaption);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), Rows{"OWN.EXE"}) << Joined(ListRows(hDlg, IDC_PROC_LIST));
        ASSERT_TRUE(Press(hDlg, IDCANCEL));
        ASSERT_TRUE(WaitGone(hDlg));
    }
    ExpectCleanExitW(logPath, p, hMain,
                     italian ? RecordShape(ModuleString("VESK_IT.DLL", IDS_LOG_TERMINATED)) : kTerminateRecord);
}

} // namespace

TEST_P(LongFolder, ProgramJustBelowTheLimitUsesItsOwnFiles)
{
    const FolderCase &c = GetParam();
    const std::wstring folder = PathOfLength(box.Path(L"long"), c.cchFolder);
    const std::wstring exePath = folder + L"\\" + c.exeName;
    const std::wstring iniPath = folder + L"\\" + c.exeName.substr(0, c.exeName.find(L'.')) + L".ini";
    ASSERT_EQ(exePath.size(), 259u);
    ASSERT_TRUE(MakeDirsW(folder));
    ASSERT_TRUE(CopyFromBinW("VESK_IT.DLL", folder + L"\\VESK_IT.DLL"));
    Process *p = StartVeskW(box, folder, kFolderIni, c.exeName);
    ASSERT_NE(p, nullptr);
    SCOPED_TRACE("program " + std::to_string(exePath.size()) + ", settings " + std::to_string(iniPath.size()) +
                 ", log " + std::to_string(folder.size() + 9) + ", module " + std::to_string(folder.size() + 12) +
                 " characters");
    ExpectOwnFilesUsed(p->Pid(), p, folder, iniPath);
}

INSTANTIATE_TEST_SUITE_P(, LongFolder,
                         ::testing::Values(FolderCase{"FullName", L"VESK.EXE", 250},
                                           FolderCase{"ShortName", L"V.EXE", 253}),
                         [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.label); });

namespace {

/* The process whose program file is exactly this one. */
DWORD FindProcessOfFileW(const std::wstring &path)
{
    DWORD found = 0;
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W pe;
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(hSnap, &pe); ok && found == 0; ok = Process32NextW(hSnap, &pe)) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
        if (h == nullptr)
            continue;
        std::vector<WCHAR> buf(4096);
        DWORD cch = (DWORD)buf.size();
        if (QueryFullProcessImageNameW(h, 0, buf.data(), &cch) && std::wstring(buf.data(), cch) == path)
            found = pe.th32ProcessID;
        CloseHandle(h);
    }
    CloseHandle(hSnap);
    return found;
}

} // namespace

/* Beyond the limit Wine refuses CreateProcessW, but its loader, started from
   a Unix shell, runs the program all the same: then VESK must use the files
   of its own folder there, each reached or clearly reported. */
TEST(LongFolderBeyond, ProgramStartedByTheWineLoaderUsesItsOwnFiles)
{
    WideSandbox box;
    ASSERT_TRUE(box.Create());
    const std::wstring folder = PathOfLength(box.Path(L"long"), 291);
    const std::wstring exePath = folder + L"\\VESK.EXE";
    ASSERT_EQ(exePath.size(), 300u);
    ASSERT_TRUE(MakeDirsW(folder));
    ASSERT_TRUE(CopyFromBinW("VESK.EXE", exePath));
    ASSERT_TRUE(CopyFromBinW("VESK_IT.DLL", folder + L"\\VESK_IT.DLL"));
    ASSERT_TRUE(WriteBytesW(folder + L"\\VESK.ini", kFolderIni));

    WCHAR szLoader[MAX_PATH] = L"";
    DWORD cchLoader = GetEnvironmentVariableW(L"WINELOADER", szLoader, ARRAYSIZE(szLoader));
    ASSERT_TRUE(cchLoader > 0 && cchLoader < ARRAYSIZE(szLoader)) << "no WINELOADER in the environment";
    /* Wine keeps WINELOADER from the shell, so it goes under other names. */
    SetEnvironmentVariableW(L"VESK_E2E_LOADER", szLoader);
    SetEnvironmentVariableW(L"VESK_E2E_PROGRAM", exePath.c_str());
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    std::wstring cmd = L"/bin/sh -c \"exec \\\"$VESK_E2E_LOADER\\\" \\\"$VESK_E2E_PROGRAM\\\"\"";
    std::vector<WCHAR> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(L'\0');
    BOOL fStarted = CreateProcessW(nullptr, cmdBuf.data(), nullptr, nullptr, FALSE, 0, nullptr, box.Dir().c_str(),
                                   &si, &pi);
    SetEnvironmentVariableW(L"VESK_E2E_LOADER", nullptr);
    SetEnvironmentVariableW(L"VESK_E2E_PROGRAM", nullptr);
    ASSERT_TRUE(fStarted) << "cannot start the shell, error " << GetLastError();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Process vesk;
    DWORD pid = 0;
    ASSERT_TRUE(WaitUntil([&] { return (pid = FindProcessOfFileW(exePath)) != 0; }))
        << "no process of " << Utf8(exePath);
    ASSERT_TRUE(vesk.Adopt(pid));
    ExpectOwnFilesUsed(pid, &vesk, folder, folder + L"\\VESK.ini");
}
