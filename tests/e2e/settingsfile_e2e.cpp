/* What the configuration file says is what Options showed and what the watch
   does: a file held by another program at start is reported and never
   written over by an untouched Options; a watch switched off while its
   question is open asks no more; a folder the user cannot write is a managed
   installation; a save on a full disk is reported and keeps the old file. */
#include "tests/e2e/driver.h"

#include <shlobj.h>

using namespace e2e;

namespace {

class SettingsFile : public LaunchedVeskTest {};

const char kUnreadNote[] = "The configuration file could not be read at start: these are the defaults. OK writes "
                           "them over the file; Cancel leaves it as it is.";
const char kManagedNote[] = "These settings are managed by your administrator and cannot be changed here.";

std::string UnreadBoxShape(const std::string &iniPath)
{
    return "VESK could not read its configuration file " + iniPath + " (Windows error 32); another program may "
           "hold it open. VESK runs on its defaults and leaves the file as it is: start VESK again to read it, or "
           "save new settings in Options.";
}

/* The About box, opened by a command posted now and closed again: every
   command posted before it has been carried out once it shows. */
void PassMarker(DWORD pid, HWND hMain)
{
    ASSERT_TRUE(Command(hMain, IDM_ABOUT));
    HWND hAbout = WaitDialog(pid, kAboutCaption);
    ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAbout, IDOK));
    ASSERT_TRUE(WaitGone(hAbout));
}

} // namespace

/* Another program holds VESK.ini without sharing while VESK starts, for
   longer than the read's retries: one box names the file, VESK runs on its
   defaults, Options does not open by itself as at a first start and, when
   opened, shows the defaults with a note; Cancel and Exit leave the whole
   setup in the file, byte for byte. */
TEST_F(SettingsFile, FileHeldAtStartIsReportedOnceAndNeverWrittenOver)
{
    const std::string setup = Ini({{"fInizializzato", "1"},
                                   {"fProcessiOn", "1"},
                                   {"nProcessi", "2"},
                                   {"lpszNomiProcessi_0", "a.exe"},
                                   {"lpszNomiProcessi_1", "b.exe"}});
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.WriteFile("VESK.ini", setup));
    const std::string iniPath = box.Path("VESK.ini");
    HANDLE hHeld = CreateFileA(iniPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    p = box.Start("VESK.EXE");
    ASSERT_NE(p, nullptr);
    pid = p->Pid();
    HWND hBox = WaitBox(pid, UnreadBoxShape(iniPath));
    CloseHandle(hHeld);
    ASSERT_NE(hBox, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(CaptionOf(hBox), kTitle);
    ASSERT_TRUE(Press(hBox, IDOK));
    hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);

    /* Had the start posted its Options command, it would be open by now. */
    ASSERT_NO_FATAL_FAILURE(PassMarker(pid, hMain));
    EXPECT_TRUE(Dialogs(pid, kOptionsCaption).empty()) << "opened as at a first start";
    EXPECT_TRUE(Boxes(pid, "VESK could not read<*>").empty()) << "reported more than once";

    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(ItemText(hDlg, IDC_SETTINGS_NOTE), kUnreadNote);
    EXPECT_EQ(ListCount(hDlg, IDC_PROC_LIST), 0);
    EXPECT_EQ(CheckState(hDlg, IDC_PROC_ACTIVE), BST_UNCHECKED);
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));

    ExpectCleanExit(box, p, hMain);
    std::string after;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &after));
    EXPECT_EQ(after, setup) << Visible(after);
}

/* Two listed files are there; at the first question the file watch is
   switched off in Options and saved. After the answer no question about the
   second file follows: the About posted after the answer shows, and no
   question came before it. */
TEST_F(SettingsFile, WatchSwitchedOffDuringItsQuestionAsksNoMore)
{
    const std::string first = box.Path("first.txt"), second = box.Path("second.txt");
    ASSERT_TRUE(WriteWholeFile(first, "x"));
    ASSERT_TRUE(WriteWholeFile(second, "x"));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fFilesOn", "1"},
                                        {"nFiles", "2"},
                                        {"lpszNomiFiles_0", first},
                                        {"lpszNomiFiles_1", second}})));
    const std::string question = FileWarningShape(first) + kAlarmQuestionTail;
    HWND hAsk = WaitBox(pid, question);
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);

    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hDlg, IDC_FILE_ACTIVE));
    ASSERT_TRUE(WaitUntil([&] { return CheckState(hDlg, IDC_FILE_ACTIVE) == BST_UNCHECKED; }));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));
    std::string ini;
    ASSERT_TRUE(WaitForFile(box.Path("VESK.ini"),
                            [](const std::string &t) { return t.find("\r\nfFilesOn=0\r\n") != std::string::npos; },
                            &ini))
        << Visible(ini);

    ASSERT_TRUE(Press(hAsk, IDNO));
    ASSERT_TRUE(WaitGone(hAsk));
    HWND hInfo = WaitBox(pid, kRecordedNoListsText);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));
    ASSERT_NO_FATAL_FAILURE(PassMarker(pid, hMain));
    EXPECT_TRUE(Boxes(pid, "FILE WARNING<*>").empty()) << DescribeWindows(pid);
    std::string logText = box.Log();
    EXPECT_EQ(CountOf(logText, "Found file " + second), 0u) << Visible(logText);
    ExpectCleanExit(box, p, hMain);
}

/* A name pasted with blanks and quotes around it is kept as the file keeps
   it: the row, the file and the watch all hold the bare name, so the
   listed program raises its alarm under that name. */
TEST_F(SettingsFile, EntryTypedWithBlanksAndQuotesIsWatchedAsTheFileKeepsIt)
{
    const std::string exe = UniqueExeName("Q");
    ASSERT_TRUE(box.CopyHelper(exe));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}, {"fProcessiOn", "1"}})));
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hDlg, IDC_PROC_ADD));
    HWND hInput = WaitDialog(pid, kProcInputCaption);
    ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, " \t\"" + exe + "\"  "));
    ASSERT_TRUE(Press(hInput, IDOK));
    ASSERT_TRUE(WaitGone(hInput)) << DescribeWindows(pid);
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), std::vector<std::string>{exe});
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    std::string ini;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));
    EXPECT_NE(ini.find("\r\nlpszNomiProcessi_0=" + exe + "\r\n"), std::string::npos) << Visible(ini);

    Process *helper = box.Start(exe);
    ASSERT_NE(helper, nullptr);
    HWND hAsk = WaitBox(pid, ProcessWarningShape(exe, helper->Pid()) + kAlarmQuestionTail);
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAsk, IDNO));
    HWND hInfo = WaitBox(pid, kRecordedText);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));
    ExpectCleanExit(box, p, hMain);
}

/* ---- On file systems of their own ---------------------------------------- */

/* The ctest entry SettingsFileMounted prepares them as root
   (tests/mounted-fs.sh): a folder with VESK.EXE that refuses new files
   (chattr +i), as Program Files is to a standard user, and a small file
   system holding VESK.EXE, for a test to fill. Run otherwise, they skip. */
class MountedVesk : public ::testing::Test {
protected:
    std::string base;
    std::string filler;
    std::vector<std::unique_ptr<Process>> processes;

    void SetUp() override
    {
        char sz[MAX_PATH];
        DWORD n = GetEnvironmentVariableA("VESK_MOUNTED_FS", sz, ARRAYSIZE(sz));
        if (n == 0 || n >= ARRAYSIZE(sz))
            GTEST_SKIP() << "run by the ctest entry SettingsFileMounted, which prepares the file systems";
        base = "Z:" + std::string(sz) + "\\";
        for (char &c : base)
            if (c == '/')
                c = '\\';
    }
    void TearDown() override
    {
        for (auto &proc : processes)
            proc->Kill();
        if (!filler.empty())
            DeleteFileA(filler.c_str());
    }
    bool Ready(const std::string &marker) { return FileExists(base + marker); }
    Process *Start(const std::string &dir)
    {
        std::unique_ptr<Process> proc(new Process);
        if (!proc->Start(dir + "\\VESK.EXE", dir))
            return nullptr;
        processes.push_back(std::move(proc));
        return processes.back().get();
    }
};

std::string UserLogPath()
{
    char sz[MAX_PATH];
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, sz)))
        return std::string();
    return std::string(sz) + "\\VESK\\VESK.LOG";
}

/* A managed installation: VESK's folder takes no new file. No box at start
   or at the end; the log is the user's own; Options shows the settings with
   every switch disabled and the note, the sign-in box disabled; OK and
   Cancel close it without a word, and the file is never written. */
TEST_F(MountedVesk, FolderTheUserCannotWriteIsAManagedInstallation)
{
    if (!Ready("managed.ready"))
        GTEST_SKIP() << "no folder that refuses new files (needs root)";
    const std::string dir = base + "managed";
    const std::string setup = Ini({{"fInizializzato", "1"},
                                   {"fProcessiOn", "1"},
                                   {"fFilesOn", "1"},
                                   {"nProcessi", "1"},
                                   {"lpszNomiProcessi_0", "a.exe"},
                                   {"nFiles", "1"},
                                   {"lpszNomiFiles_0", "C:\\nowhere\\x.txt"}});
    /* The folder takes no new file, but the administrator's file in it can
       still be written by the test. */
    ASSERT_TRUE(WriteWholeFile(dir + "\\VESK.ini", setup));
    const std::string userLog = UserLogPath();
    ASSERT_FALSE(userLog.empty());
    DeleteFileA(userLog.c_str());

    Process *proc = Start(dir);
    ASSERT_NE(proc, nullptr);
    const DWORD pid = proc->Pid();
    HWND hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);
    std::string log;
    ASSERT_TRUE(WaitForFile(userLog, [](const std::string &t) { return MatchShape(LogRecords(t), kStartRecord); },
                            &log))
        << userLog << ": " << Visible(log);
    EXPECT_FALSE(FileExists(dir + "\\VESK.LOG"));

    for (int button : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(button == IDOK ? "OK" : "Cancel");
        ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
        HWND hDlg = WaitDialog(pid, kOptionsCaption);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        EXPECT_EQ(ItemText(hDlg, IDC_SETTINGS_NOTE), kManagedNote);
        EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), std::vector<std::string>{"a.exe"});
        EXPECT_EQ(ListRows(hDlg, IDC_FILE_LIST), std::vector<std::string>{"C:\\nowhere\\x.txt"});
        EXPECT_EQ(CheckState(hDlg, IDC_PROC_ACTIVE), BST_CHECKED);
        for (int id : {IDC_PROC_ACTIVE, IDC_PROC_ADD, IDC_PROC_DELETE, IDC_FILE_ACTIVE, IDC_FILE_ADD,
                       IDC_FILE_DELETE, IDC_LANG_DEFAULT, IDC_LANG_IT, IDC_EVENTLOG_ON, IDC_SIGNIN})
            EXPECT_FALSE(ItemEnabled(hDlg, id)) << "control " << id;
        EXPECT_EQ(CheckState(hDlg, IDC_SIGNIN), BST_UNCHECKED) << "the machine starts no VESK here";
        ASSERT_TRUE(Press(hDlg, button));
        ASSERT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
        ASSERT_NO_FATAL_FAILURE(PassMarker(pid, hMain));
        EXPECT_TRUE(Boxes(pid, "<*>").empty()) << DescribeWindows(pid);
    }
    std::string after;
    ASSERT_TRUE(ReadWholeFile(dir + "\\VESK.ini", &after));
    EXPECT_EQ(after, setup);

    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    DWORD code = 1;
    ASSERT_TRUE(proc->WaitExit(&code)) << DescribeWindows(pid);
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(ReadWholeFile(userLog, &log));
    EXPECT_TRUE(MatchShape(LogRecords(log), std::string(kStartRecord) + kTerminateRecord)) << Visible(log);
    DeleteFileA(userLog.c_str());
}

/* A save on a full disk: the box says it failed, the old file is kept byte
   for byte, and once there is room again the next OK writes it whole. */
TEST_F(MountedVesk, SaveOnAFullDiskIsReportedAndKeepsTheOldFile)
{
    if (!Ready("savefs.ready"))
        GTEST_SKIP() << "no small file system could be mounted (needs root)";
    const std::string dir = base + "savefs";
    const std::string setup = Ini({{"fInizializzato", "1"}, {"nFiles", "1"}, {"lpszNomiFiles_0", "C:\\x.txt"}});
    ASSERT_TRUE(WriteWholeFile(dir + "\\VESK.ini", setup));
    Process *proc = Start(dir);
    ASSERT_NE(proc, nullptr);
    const DWORD pid = proc->Pid();
    HWND hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);

    /* Every byte of the file system taken. */
    filler = dir + "\\filler";
    HANDLE h = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string chunk(4096, 'f');
    DWORD put = 0;
    while (WriteFile(h, chunk.data(), (DWORD)chunk.size(), &put, nullptr) && put == chunk.size()) {
    }
    for (DWORD cb = 512; cb > 0; cb /= 2)
        while (WriteFile(h, chunk.data(), cb, &put, nullptr) && put == cb) {
        }
    CloseHandle(h);

    const std::string longPath = "C:\\" + std::string(3000, 'p') + ".txt";
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "full disk" : "room again");
        ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
        HWND hDlg = WaitDialog(pid, kOptionsCaption);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        if (round == 0) {
            /* The file grows by thousands of bytes: it cannot fit. */
            ASSERT_TRUE(Press(hDlg, IDC_FILE_ADD));
            HWND hInput = WaitDialog(pid, kFileInputCaption);
            ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
            ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, longPath));
            ASSERT_TRUE(Press(hInput, IDOK));
            ASSERT_TRUE(WaitGone(hInput));
        }
        ASSERT_TRUE(Press(hDlg, IDOK));
        if (round == 0) {
            HWND hError = WaitBox(pid, "Error writing the configuration file " + dir + "\\VESK.ini.");
            ASSERT_NE(hError, nullptr) << DescribeWindows(pid);
            std::string kept;
            ASSERT_TRUE(ReadWholeFile(dir + "\\VESK.ini", &kept));
            EXPECT_EQ(kept, setup) << "the old file is kept whole";
            ASSERT_TRUE(Press(hError, IDOK));
            ASSERT_TRUE(DeleteFileA(filler.c_str()));
            filler.clear();
        }
        ASSERT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    }
    std::string saved;
    ASSERT_TRUE(ReadWholeFile(dir + "\\VESK.ini", &saved));
    EXPECT_NE(saved.find("\r\nlpszNomiFiles_1=" + longPath + "\r\n"), std::string::npos) << "the record was saved";
    ASSERT_NO_FATAL_FAILURE(PassMarker(pid, hMain));
    EXPECT_TRUE(Boxes(pid, "<*>").empty()) << DescribeWindows(pid);
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    DWORD code = 1;
    ASSERT_TRUE(proc->WaitExit(&code));
    EXPECT_EQ(code, 0u);
}
