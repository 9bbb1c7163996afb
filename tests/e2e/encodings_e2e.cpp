/* The files of VESK in the encodings users have: an INI file in the code
   page, in UTF-16 or in UTF-8 with or without a byte-order mark, read right
   and saved back in its own encoding with every line the save does not
   change kept byte for byte; and the log, UTF-8 from now on, without ever
   rewriting a record of an earlier version. */
#include "tests/e2e/driver_w.h"

using namespace e2e;

namespace {

typedef std::vector<std::string> Rows;

enum class Encoding { Cp1252, Utf16Le, Utf8Bom, Utf8 };

/* What a file in the code page becomes when a save adds an entry beyond
   it: converted whole, once and losslessly. */
const Encoding kConvertedEncoding = Encoding::Utf16Le;

const std::wstring kRussianExe = L"\u0412\u0438\u0440\u0443\u0441.exe";
const std::wstring kWesternExe = L"Caf\u00e9.exe";
/* A file entry in the code page; the file never exists. */
const std::wstring kWesternFile = L"C:\\Caf\u00e9\\x.txt";
const std::wstring kRussianFile = L"\u0412\u0438\u0440\u0443\u0441.txt";

const char *NameOf(Encoding e)
{
    switch (e) {
    case Encoding::Cp1252: return "code page 1252";
    case Encoding::Utf16Le: return "UTF-16 LE with BOM";
    case Encoding::Utf8Bom: return "UTF-8 with BOM";
    case Encoding::Utf8: return "UTF-8 without BOM";
    }
    return "?";
}

std::string Encoded(Encoding e, const std::wstring &text)
{
    std::string bytes;
    switch (e) {
    case Encoding::Cp1252:
        EXPECT_TRUE(Cp1252Of(text, &bytes)) << "the test's text does not fit code page 1252";
        return bytes;
    case Encoding::Utf16Le: return kUtf16LeBom + Utf16LeOf(text);
    case Encoding::Utf8Bom: return kUtf8Bom + Utf8(text);
    case Encoding::Utf8: return Utf8(text);
    }
    return bytes;
}

/* Bytes for a failure message: the first ones in hex, then the text. */
std::string Describe(const std::string &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = std::to_string(bytes.size()) + " bytes:";
    for (size_t i = 0; i < bytes.size() && i < 16; i++) {
        out += ' ';
        out += hex[(unsigned char)bytes[i] >> 4];
        out += hex[(unsigned char)bytes[i] & 15];
    }
    return out + "\n" + Visible(Utf8(DecodeText(bytes)));
}

/* A hand-kept INI: a comment inside [VESK], every key present (so a save
   adds no line), and another section after it. */
std::wstring IniText(const std::wstring &fFilesOn, const std::wstring &processEntry)
{
    return L"[VESK]\r\n"
           L"fInizializzato=1\r\n"
           L"; kept by hand at the caf\u00e9\r\n"
           L"fProcessiOn=0\r\n"
           L"fFilesOn=" + fFilesOn + L"\r\n"
           L"fEventLogOn=1\r\n"
           L"lpszIntlDll=\r\n"
           L"nProcessi=1\r\n"
           L"lpszNomiProcessi_0=" + processEntry + L"\r\n"
           L"nFiles=1\r\n"
           L"lpszNomiFiles_0=" + kWesternFile + L"\r\n"
           L"\r\n"
           L"[Other]\r\n"
           L"note=d\u00e9j\u00e0 vu\r\n";
}

/* One INI file: its encoding, its process entry, and the change that the
   Options dialog makes before OK. */
struct IniCase {
    const char *label;
    Encoding encoding;
    std::wstring processEntry;
    /* Empty: the file watch is switched on. Else the process entry is
       replaced by this one through the input box. */
    std::wstring newProcessEntry;
    Encoding savedEncoding;
};

void PrintTo(const IniCase &c, std::ostream *os)
{
    *os << c.label;
}

class UnicodeIni : public ::testing::TestWithParam<IniCase> {
protected:
    void SetUp() override { ASSERT_TRUE(box.Create()) << "no temporary directory"; }
    void TearDown() override { box.Clean(); }

    WideSandbox box;
};

/* Opens Options and checks that both lists hold the entries exactly. */
HWND OpenOptionsWith(DWORD pid, HWND hMain, const std::wstring &processEntry)
{
    if (!Command(hMain, IDM_OPTIONS))
        return nullptr;
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    if (hDlg == nullptr) {
        ADD_FAILURE() << DescribeWindows(pid);
        return nullptr;
    }
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), Rows{Utf8(processEntry)}) << Joined(ListRows(hDlg, IDC_PROC_LIST));
    EXPECT_EQ(ListRows(hDlg, IDC_FILE_LIST), Rows{Utf8(kWesternFile)}) << Joined(ListRows(hDlg, IDC_FILE_LIST));
    return hDlg;
}

} // namespace

/* Read right, saved back with one change: the file keeps its encoding (or,
   from the code page with an entry beyond it, is converted whole), and every
   other line keeps its bytes, the comment and the other section included.
   A second start reads the saved file right. */
TEST_P(UnicodeIni, ReadRightAndSavedBackInItsEncoding)
{
    const IniCase &c = GetParam();
    const std::wstring folder = box.Path(L"vesk");
    const std::wstring iniPath = folder + L"\\VESK.ini";
    const std::wstring logPath = folder + L"\\VESK.LOG";
    const std::string original = Encoded(c.encoding, IniText(L"0", c.processEntry));
    const std::wstring savedEntry = c.newProcessEntry.empty() ? c.processEntry : c.newProcessEntry;
    const std::string expected =
        Encoded(c.savedEncoding, IniText(c.newProcessEntry.empty() ? L"1" : L"0", savedEntry));

    Process *p = LaunchVeskW(box, folder, original);
    ASSERT_NE(p, nullptr);
    DWORD pid = p->Pid();
    HWND hMain = FindMainWindow(pid);
    std::string log;
    ASSERT_TRUE(WaitStartRecordW(logPath, &log)) << Visible(log) << "\n" << DescribeWindows(pid);

    HWND hDlg = OpenOptionsWith(pid, hMain, c.processEntry);
    ASSERT_NE(hDlg, nullptr);
    if (c.newProcessEntry.empty()) {
        ASSERT_TRUE(Press(hDlg, IDC_FILE_ACTIVE));
        ASSERT_TRUE(WaitUntil([&] { return CheckState(hDlg, IDC_FILE_ACTIVE) == BST_CHECKED; }));
    } else {
        ASSERT_TRUE(SelectRow(hDlg, IDC_PROC_LIST, 0));
        ASSERT_TRUE(Press(hDlg, IDC_PROC_DELETE));
        ASSERT_TRUE(WaitUntil([&] { return ListCount(hDlg, IDC_PROC_LIST) == 0; }));
        ASSERT_TRUE(Press(hDlg, IDC_PROC_ADD));
        HWND hInput = WaitDialog(pid, kProcInputCaption);
        ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, Utf8(c.newProcessEntry)));
        ASSERT_TRUE(Press(hInput, IDOK));
        ASSERT_TRUE(WaitGone(hInput));
        EXPECT_TRUE(WaitUntil([&] { return ListRows(hDlg, IDC_PROC_LIST) == Rows{Utf8(c.newProcessEntry)}; }))
            << Joined(ListRows(hDlg, IDC_PROC_LIST));
    }
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    std::string saved;
    EXPECT_TRUE(WaitForFileW(iniPath, [&](const std::string &b) { return b != original; }, &saved))
        << "not saved: " << Describe(saved);
    EXPECT_TRUE(saved == expected) << "saved: " << Describe(saved) << "\nexpected, in " << NameOf(c.savedEncoding)
                                   << ": " << Describe(expected);
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(logPath, p, hMain));

    /* The saved file, read by the next start. */
    p = box.Start(folder + L"\\VESK.EXE");
    ASSERT_NE(p, nullptr);
    pid = p->Pid();
    ASSERT_NE(hMain = WaitMainWindow(pid), nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(WaitStartRecordW(logPath, &log)) << Visible(log);
    hDlg = OpenOptionsWith(pid, hMain, savedEntry);
    ASSERT_NE(hDlg, nullptr);
    EXPECT_EQ(CheckState(hDlg, IDC_FILE_ACTIVE), c.newProcessEntry.empty() ? BST_CHECKED : BST_UNCHECKED);
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(logPath, p, hMain));
    EXPECT_TRUE(ReadBytesW(iniPath, &saved) && saved == expected)
        << "after a run without a save: " << Describe(saved);
}

INSTANTIATE_TEST_SUITE_P(
    , UnicodeIni,
    ::testing::Values(IniCase{"Cp1252", Encoding::Cp1252, kWesternExe, L"", Encoding::Cp1252},
                      IniCase{"Utf16Le", Encoding::Utf16Le, kRussianExe, L"", Encoding::Utf16Le},
                      IniCase{"Utf8Bom", Encoding::Utf8Bom, kRussianExe, L"", Encoding::Utf8Bom},
                      IniCase{"Utf8", Encoding::Utf8, kRussianExe, L"", Encoding::Utf8},
                      IniCase{"Cp1252GainsRussian", Encoding::Cp1252, kWesternExe, kRussianExe, kConvertedEncoding}),
    [](const ::testing::TestParamInfo<IniCase> &info) { return std::string(info.param.label); });

namespace {

/* A log that an earlier version left: what VESK.LOG holds before the run. */
struct LogCase {
    const char *label;
    std::string before;   /* empty: no log */
    bool keptAside;       /* the earlier log is kept under a dated name */
};

void PrintTo(const LogCase &c, std::ostream *os)
{
    *os << c.label;
}

const std::string kAsciiLog = "\r\n\r\n*** VESK started (2020/01/02 03:04:05)\r\n"
                              "\r\n*** VESK terminated (2020/01/02 03:04:06)\r\n";
/* A report of an earlier version, with a name in code page bytes that are
   not UTF-8. */
const std::string kCodePageLog = "\r\n\r\n*** VESK started (2020/01/02 03:04:05)\r\n"
                                 "\r\n\r\n-------------- FILE WARNING (2020/01/02 03:04:07) Found file "
                                 "C:\\Caf\xE9\\x.txt --------------\r\n"
                                 "----- PREVIOUS list of processes in the system:\r\n  \r\n"
                                 "----- List of processes NOW running in the system: \r\n  \r\n"
                                 "\r\n*** VESK terminated (2020/01/02 03:04:08)\r\n";

class UnicodeLog : public ::testing::TestWithParam<LogCase> {
protected:
    void SetUp() override { ASSERT_TRUE(box.Create()) << "no temporary directory"; }
    void TearDown() override { box.Clean(); }

    WideSandbox box;
};

/* VESK-YYYYMMDD-hhmmss.LOG */
bool IsDatedLogName(const std::wstring &name)
{
    if (name.size() != 24 || name.compare(0, 5, L"VESK-") != 0 || name.compare(20, 4, L".LOG") != 0 ||
        name[13] != L'-')
        return false;
    for (size_t i = 5; i < 20; i++)
        if (i != 13 && !(name[i] >= L'0' && name[i] <= L'9'))
            return false;
    return true;
}

} // namespace

/* A run with a name beyond the code page in its report: a new log starts with
   a UTF-8 byte-order mark, an ASCII log of an earlier version goes on as it
   is, and one in code page bytes is kept aside under a dated name, byte for
   byte, with a new log begun. Records are UTF-8 with CR LF line ends. */
TEST_P(UnicodeLog, RecordsAreUtf8AndNoEarlierRecordIsRewritten)
{
    const LogCase &c = GetParam();
    const std::wstring folder = box.Path(L"vesk");
    const std::wstring logPath = folder + L"\\VESK.LOG";
    const std::wstring watched = box.Path(kRussianFile);
    ASSERT_TRUE(MakeDirsW(folder));
    if (!c.before.empty()) {
        ASSERT_TRUE(WriteBytesW(logPath, c.before));
    }
    ASSERT_TRUE(WriteBytesW(watched, "present")) << "error " << GetLastError()
                                                 << " (Wine needs a UTF-8 locale such as LANG=C.UTF-8 for such names)";
    const std::wstring ini = IniW({{L"fInizializzato", L"1"}, {L"fFilesOn", L"1"}, {L"nFiles", L"1"},
                                   {L"lpszNomiFiles_0", watched}});
    Process *p = LaunchVeskW(box, folder, kUtf16LeBom + Utf16LeOf(ini));
    ASSERT_NE(p, nullptr);
    const DWORD pid = p->Pid();
    const HWND hMain = FindMainWindow(pid);
    const std::string warning = FileWarningShape(Utf8(watched));
    /* Whatever name the question shows, the log's encoding is still checked. */
    HWND hAsk = WaitWholeBox(pid, "FILE WARNING<*>" + std::string(kAlarmQuestionTail));
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(MatchShape(WholeBoxText(hAsk), warning + kAlarmQuestionTail)) << WholeBoxText(hAsk);
    ASSERT_TRUE(Press(hAsk, IDNO));
    HWND hInfo = WaitBox(pid, kRecordedNoListsText);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));
    ASSERT_NO_FATAL_FAILURE(ExpectCleanExitW(logPath, p, hMain));

    std::string log;
    ASSERT_TRUE(ReadBytesW(logPath, &log));
    std::string run = log;
    if (c.before.empty() || c.keptAside) {
        EXPECT_TRUE(StartsWith(log, kUtf8Bom)) << "a new log begins with a UTF-8 byte-order mark: " << Describe(log);
        run = StartsWith(log, kUtf8Bom) ? log.substr(3) : log;
    } else {
        ASSERT_TRUE(StartsWith(log, c.before)) << "the earlier records were changed: " << Describe(log);
        run = log.substr(c.before.size());
        EXPECT_EQ(log.find(kUtf8Bom), std::string::npos) << "a byte-order mark was added: " << Describe(log);
    }
    EXPECT_TRUE(IsValidUtf8(log)) << Describe(log);
    EXPECT_TRUE(MatchShape(run, std::string(kStartRecord) + "\r\n\r\n-------------- " + warning +
                                    " --------------\r\n<*>" + kTerminateRecord))
        << Visible(run);
    for (size_t at = run.find('\n'); at != std::string::npos; at = run.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && run[at - 1] == '\r') << "a line feed without CR at " << at << ": " << Visible(run);

    std::vector<std::wstring> dated;
    for (const std::wstring &name : NamesInW(folder))
        if (IsDatedLogName(name))
            dated.push_back(name);
    if (!c.keptAside) {
        EXPECT_TRUE(dated.empty()) << Utf8(dated.front());
        return;
    }
    ASSERT_EQ(dated.size(), 1u) << "no earlier log kept as VESK-YYYYMMDD-hhmmss.LOG beside VESK.LOG";
    std::string kept;
    ASSERT_TRUE(ReadBytesW(folder + L"\\" + dated[0], &kept));
    EXPECT_EQ(kept, c.before) << Describe(kept);
}

INSTANTIATE_TEST_SUITE_P(, UnicodeLog,
                         ::testing::Values(LogCase{"New", "", false}, LogCase{"EarlierAscii", kAsciiLog, false},
                                           LogCase{"EarlierCodePage", kCodePageLog, true}),
                         [](const ::testing::TestParamInfo<LogCase> &info) { return std::string(info.param.label); });
