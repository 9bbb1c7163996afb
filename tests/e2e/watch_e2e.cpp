/* Alarms as the user meets them: a listed program is started or a listed file
   exists, the program asks whether to go on watching, and logs what ran. */
#include <windows.h>
#include <bcrypt.h>
#include <ctype.h>
#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

class Watch : public LaunchedVeskTest {};

const char kAsk[] = ".\nShall I still continue to watch for it?";
const char kPrevious[] = "----- PREVIOUS list of processes in the system:\r\n";
const char kNow[] = "----- List of processes NOW running in the system: \r\n";

std::string ProcessWarning(const std::string &entry, DWORD pid)
{
    return "PROCESS WARNING (<ts>) Found process " + entry + " (" + std::to_string(pid) + ")";
}

std::string FileWarning(const std::string &entry)
{
    return "FILE WARNING (<ts>) Found file " + entry;
}

std::string Banner(const std::string &warning)
{
    return "\r\n\r\n-------------- " + warning + " --------------\r\n";
}

/* Waits for the question of the warning, checks its caption, answers it, and
   closes the information box that follows. */
void AnswerAlarm(DWORD pid, const std::string &warning, int answer, const char *lpszInfo = kRecordedText)
{
    HWND hAsk = WaitBox(pid, warning + kAsk);
    ASSERT_NE(hAsk, nullptr) << "no question \"" << Visible(warning) << "\"; " << DescribeWindows(pid);
    EXPECT_EQ(CaptionOf(hAsk), kTitle);
    ASSERT_TRUE(Press(hAsk, answer));
    ASSERT_TRUE(WaitGone(hAsk)) << DescribeWindows(pid);
    HWND hInfo = WaitBox(pid, lpszInfo);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(CaptionOf(hInfo), kTitle);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo)) << DescribeWindows(pid);
}

/* A listed program that has been started, and the question it raised. */
struct Alarm {
    Process *helper = nullptr;
    std::string warning;
    HWND hAsk = nullptr;
};

/* Once the program has logged its start, starts the helper copy exe, which
   the process list names as entry, and waits for the question about it. */
void StartListedProcess(Sandbox &box, DWORD pid, const std::string &exe, const std::string &entry,
                        Alarm *pAlarm)
{
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    pAlarm->helper = box.Start(exe);
    ASSERT_NE(pAlarm->helper, nullptr);
    pAlarm->warning = ProcessWarning(entry, pAlarm->helper->Pid());
    pAlarm->hAsk = WaitBox(pid, pAlarm->warning + kAsk);
    ASSERT_NE(pAlarm->hAsk, nullptr) << DescribeWindows(pid);
}

/* After a No, proves that whole ticks go by without the warning: the witness
   file, the last entry of the file list, is created and its alarm answered Yes
   once; when it asks again, at least one tick has run both watches in full
   after the No. The silenced warning would still be open then, or would hold
   the file watch back. */
void ExpectSilenced(DWORD pid, const std::string &witness, const std::string &silenced)
{
    ASSERT_TRUE(WriteWholeFile(witness, "witness"));
    ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, FileWarning(witness), IDYES, kAnyRecordedShape));
    HWND hAgain = WaitBox(pid, FileWarning(witness) + kAsk);
    ASSERT_NE(hAgain, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(Boxes(pid, silenced + kAsk).empty()) << DescribeWindows(pid);
    ASSERT_TRUE(DeleteFileA(witness.c_str()));
    ASSERT_TRUE(Press(hAgain, IDNO));
    HWND hInfo = WaitBox(pid, kAnyRecordedShape);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));
}

} // namespace

TEST_F(Watch, ListedProcessAsksOnEveryTickUntilTheAnswerIsNo)
{
    const std::string exe = UniqueExeName("A");
    const std::string entry = Lower(exe);
    ASSERT_TRUE(box.CopyHelper(exe));
    const std::string witness = box.Path("witness.txt");
    /* The entry differs in case from the file name: the match ignores case,
       and the warning quotes the entry. */
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"fFilesOn", "1"},
                                        {"nProcessi", "1"},
                                        {"lpszNomiProcessi_0", entry},
                                        {"nFiles", "1"},
                                        {"lpszNomiFiles_0", witness}})));
    Alarm alarm;
    ASSERT_NO_FATAL_FAILURE(StartListedProcess(box, pid, exe, entry, &alarm));

    /* The report is in the log before the question is asked; the current list
       ends with the process found. */
    std::string log = box.Log();
    EXPECT_TRUE(MatchShape(log, std::string(kStartRecord) + Banner(alarm.warning) + kPrevious + "  <*>" +
                                    kNow + "  <ts>\r\n<*>"))
        << Visible(log);
    /* The facts of the process found follow the lists. */
    std::vector<std::string> lines = Lines(log);
    auto facts = std::find(lines.begin(), lines.end(), "Process found:");
    ASSERT_TRUE(facts != lines.end() && facts != lines.begin()) << Visible(log);
    const std::string last = *(facts - 1);
    const std::string head = "  [" + std::to_string(alarm.helper->Pid()) + "]\t";
    EXPECT_TRUE(StartsWith(last, head) && EndsWithNoCase(last, "\\" + exe)) << Visible(last);

    ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, alarm.warning, IDYES));
    ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, alarm.warning, IDNO));
    ASSERT_NO_FATAL_FAILURE(ExpectSilenced(pid, witness, alarm.warning));
    log = box.Log();
    EXPECT_EQ(CountOf(log, "Found process " + entry), 2u) << Visible(log);

    /* Emptied in memory only. */
    std::string ini;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));
    EXPECT_NE(ini.find("lpszNomiProcessi_0=" + entry), std::string::npos) << Visible(ini);
    ExpectCleanExit(box, p, hMain);
}

/* A listed GUI program that lives for a fraction of a tick is caught as its
   window appears: its alarm, under its own id, is the first record after the
   start, whether the walk of that moment still listed it or not. */
TEST_F(Watch, BriefListedGuiProgramRaisesTheAlarm)
{
    const std::string exe = UniqueExeName("G");
    ASSERT_TRUE(box.CopyHelper(exe));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"nProcessi", "1"},
                                        {"lpszNomiProcessi_0", exe}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    Process *helper = box.Start(exe, "window 300");
    ASSERT_NE(helper, nullptr);
    const DWORD helperPid = helper->Pid();
    DWORD code = 1;
    ASSERT_TRUE(helper->WaitExit(&code)) << "the helper did not end by itself";
    EXPECT_EQ(code, 0u);
    ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, ProcessWarning(exe, helperPid), IDNO));
    log = box.Log();
    EXPECT_TRUE(MatchShape(log, std::string(kStartRecord) + Banner(ProcessWarning(exe, helperPid)) + "<*>"))
        << Visible(log);
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Watch, ListedFileAsksAndNoSilencesIt)
{
    const std::string watched = box.Path("watched file.txt");
    const std::string witness = box.Path("witness.txt");
    ASSERT_TRUE(WriteWholeFile(watched, "present"));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fFilesOn", "1"},
                                        {"nFiles", "2"},
                                        {"lpszNomiFiles_0", watched},
                                        {"lpszNomiFiles_1", witness}})));

    const std::string warning = FileWarning(watched);
    HWND hAsk = WaitBox(pid, warning + kAsk);
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
    /* The process watch is off and never ran: both lists are empty. */
    std::string log = box.Log();
    EXPECT_TRUE(MatchShape(log, std::string(kStartRecord) + Banner(warning) + kPrevious + "  \r\n" +
                                    kNow + "  \r\n"))
        << Visible(log);

    /* And the box says that none were taken. */
    ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, warning, IDNO, kRecordedNoListsText));
    ASSERT_NO_FATAL_FAILURE(ExpectSilenced(pid, witness, warning));
    log = box.Log();
    EXPECT_EQ(CountOf(log, "Found file " + watched), 1u) << Visible(log);
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Watch, ExitDuringAQuestionWaitsForTheAnswers)
{
    const std::string exe = UniqueExeName("B");
    ASSERT_TRUE(box.CopyHelper(exe));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"nProcessi", "1"},
                                        {"lpszNomiProcessi_0", exe}})));
    Alarm alarm;
    ASSERT_NO_FATAL_FAILURE(StartListedProcess(box, pid, exe, exe, &alarm));

    /* The question's own loop takes the Exit; the About posted after it shows
       that it has been taken. */
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    ASSERT_TRUE(Command(hMain, IDM_ABOUT));
    HWND hAbout = WaitDialog(pid, kAboutCaption);
    ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(p->Running());
    ASSERT_TRUE(Press(hAbout, IDOK));
    ASSERT_TRUE(WaitGone(hAbout));

    ASSERT_TRUE(Press(alarm.hAsk, IDNO));
    HWND hInfo = WaitBox(pid, kRecordedText);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(p->Running()) << "ended before the information box was closed";
    ASSERT_TRUE(Press(hInfo, IDOK));
    ExpectCleanEnd(box, p);
}

TEST_F(Watch, AlarmWhoseReportCannotBeWrittenSaysSo)
{
    const char kLogError[] = "Error opening output log file.";
    /* A file alarm with the process watch off: no lists were taken either. */
    const char kNotRecorded[] =
        "This warning could not be recorded in the log file. The process watch is off, so no lists of active "
        "processes were taken.";
    /* A directory in the log's place: every write of the log fails. */
    ASSERT_TRUE(CreateDirectoryA(box.LogPath().c_str(), nullptr));
    const std::string watched = box.Path("watched.txt");
    ASSERT_TRUE(WriteWholeFile(watched, "present"));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fFilesOn", "1"},
                                        {"nFiles", "1"},
                                        {"lpszNomiFiles_0", watched}})));

    /* Every error box of the log is closed as it comes; the boxes of the
       alarm wait behind the one of its report. */
    int nLogErrors = 0;
    auto waitPastLogErrors = [&](const std::function<bool()> &cond) {
        return WaitUntil([&] {
            for (HWND h : Boxes(pid, kLogError))
                if (Press(h, IDOK) && WaitGone(h))
                    nLogErrors++;
            return cond();
        });
    };
    const std::string question = FileWarning(watched) + kAsk;
    HWND hAsk = nullptr;
    ASSERT_TRUE(waitPastLogErrors([&] { return (hAsk = FindBox(pid, question)) != nullptr; }))
        << DescribeWindows(pid);
    EXPECT_GE(nLogErrors, 1) << "the report's failed open is shown before the question";
    ASSERT_TRUE(Press(hAsk, IDNO));
    HWND hInfo = nullptr;
    ASSERT_TRUE(waitPastLogErrors([&] { return (hInfo = FindBox(pid, kNotRecorded)) != nullptr; }))
        << DescribeWindows(pid);
    EXPECT_EQ(CaptionOf(hInfo), kTitle);
    EXPECT_TRUE(Boxes(pid, kAnyRecordedShape).empty()) << "a report that is not in the log is claimed";
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));

    /* The terminate record fails too; the end is still a clean one. */
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    ASSERT_TRUE(waitPastLogErrors([&] { return !p->Running(); })) << DescribeWindows(pid);
    DWORD code = 1;
    ASSERT_TRUE(p->WaitExit(&code));
    EXPECT_EQ(code, 0u);
    EXPECT_GE(nLogErrors, 3) << "start record, report and terminate record";
    EXPECT_EQ(GetFileAttributesA(box.LogPath().c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              (DWORD)FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

/* The SHA-256 of a file in lower-case hexadecimal, or "" when it cannot be
   read: the test's own, through the platform's provider. */
std::string Sha256Of(const std::string &path)
{
    std::string bytes;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got > 0)
        bytes.append(buf, got);
    CloseHandle(h);
    BCRYPT_ALG_HANDLE hAlg = NULL;
    BCRYPT_HASH_HANDLE hHash = NULL;
    UCHAR digest[32];
    bool ok = BCryptOpenAlgorithmProvider(&hAlg, BCRYPT_SHA256_ALGORITHM, NULL, 0) == 0 &&
              BCryptCreateHash(hAlg, &hHash, NULL, 0, NULL, 0, 0) == 0 &&
              BCryptHashData(hHash, (PUCHAR)bytes.data(), (ULONG)bytes.size(), 0) == 0 &&
              BCryptFinishHash(hHash, digest, sizeof(digest), 0) == 0;
    if (hHash != NULL)
        BCryptDestroyHash(hHash);
    if (hAlg != NULL)
        BCryptCloseAlgorithmProvider(hAlg, 0);
    if (!ok)
        return "";
    std::string hex;
    for (UCHAR b : digest) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

} // namespace

/* A program listed by its hash is caught under a name of its own, and the
   report ends with its facts: the hash, that it is not signed, this test as
   its parent and the command line it was started with. The copy carries its
   name after its image, so that the helpers other tests run at the same time
   have another hash. */
TEST_F(Watch, ProgramListedByItsHashIsCaughtUnderAnyNameWithItsFacts)
{
    const std::string exe = UniqueExeName("HASH");
    ASSERT_TRUE(box.CopyHelper(exe));
    {
        HANDLE h = CreateFileA(box.Path(exe).c_str(), FILE_APPEND_DATA, 0, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        const std::string tail = "\nthis copy: " + exe + "\n";
        ASSERT_TRUE(WriteFile(h, tail.data(), (DWORD)tail.size(), &written, NULL));
        CloseHandle(h);
    }
    const std::string digest = Sha256Of(box.Path(exe));
    ASSERT_EQ(digest.size(), 64u);
    std::string entry = "SHA256:" + digest;
    for (size_t i = 7; i < entry.size(); i++)
        entry[i] = (char)toupper((unsigned char)entry[i]);
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"nProcessi", "2"},
                                        {"lpszNomiProcessi_0", "publisher:Nobody Signs This"},
                                        {"lpszNomiProcessi_1", entry}})));
    Alarm alarm;
    ASSERT_NO_FATAL_FAILURE(StartListedProcess(box, pid, exe, entry, &alarm));

    std::string log = box.Log();
    EXPECT_NE(log.find("Process found:\r\n  SHA-256: " + digest + "\r\n  Signer: not signed\r\n  Parent: [" +
                       std::to_string(GetCurrentProcessId()) + "] "),
              std::string::npos)
        << Visible(log);
    std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(StartsWith(lines.back(), "  Command line: ") &&
                Lower(lines.back()).find(Lower(exe)) != std::string::npos)
        << Visible(lines.back());
    ASSERT_NO_FATAL_FAILURE(AnswerAlarm(pid, alarm.warning, IDNO));
}

/* From the Task list to the process list: the selected process goes into the
   Options dialog by its hash (computed by VESK's worker thread while the
   Task list goes on) and by its path, for the user to keep with OK. */
TEST_F(Watch, TaskListAddsTheSelectedProcessByHashAndByPath)
{
    const std::string exe = UniqueExeName("TASK");
    ASSERT_TRUE(box.CopyHelper(exe));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}, {"fProcessiOn", "1"}})));
    Process *helper = box.Start(exe);
    ASSERT_NE(helper, nullptr);
    const std::string digest = Sha256Of(box.Path(exe));
    ASSERT_EQ(digest.size(), 64u);

    ASSERT_TRUE(Command(hMain, IDM_TASKLIST));
    HWND hTasks = WaitDialog(pid, kTaskListCaption);
    ASSERT_NE(hTasks, nullptr) << DescribeWindows(pid);
    const std::string head = std::to_string(helper->Pid()) + " [0]: ";
    int row = -1;
    std::string rowPath;
    EXPECT_TRUE(WaitUntil([&] {
        std::vector<std::string> rows = ListRows(hTasks, IDC_LIST1);
        for (size_t i = 0; i < rows.size(); i++)
            if (StartsWith(rows[i], head)) {
                row = (int)i;
                rowPath = rows[i].substr(head.size());
                return true;
            }
        return false;
    })) << "no row of the helper";
    ASSERT_GE(row, 0);
    ASSERT_TRUE(EqualNoCase(rowPath, box.Path(exe))) << rowPath;

    /* The list is refilled every second, keeping the selection by position:
       the selection is made again until the press has gone through. */
    std::vector<std::string> offered;
    HWND hOptions = nullptr;
    auto pressFor = [&](int id, const std::string &entry) {
        return WaitUntil([&] {
            PostMessageW(GetDlgItem(hTasks, IDC_LIST1), LB_SETCURSEL, (WPARAM)row, 0);
            Press(hTasks, id);
            if (hOptions == nullptr)
                hOptions = FindDialog(pid, kOptionsCaption);
            if (hOptions == nullptr)
                return false;
            offered = ListRows(hOptions, IDC_PROC_LIST);
            for (const std::string &r : offered)
                if (EqualNoCase(r, entry))
                    return true;
            return false;
        });
    };
    EXPECT_TRUE(pressFor(IDC_TASK_ADD_HASH, "sha256:" + digest)) << Joined(offered) << DescribeWindows(pid);
    EXPECT_TRUE(pressFor(IDC_TASK_ADD_PATH, rowPath)) << Joined(offered);
    EXPECT_EQ(offered.size(), 2u) << "each entry once: " << Joined(offered);

    ASSERT_NE(hOptions, nullptr);
    ASSERT_TRUE(Press(hOptions, IDCANCEL));
    ASSERT_TRUE(WaitGone(hOptions));
    ASSERT_TRUE(Press(hTasks, IDOK));
    ASSERT_TRUE(WaitGone(hTasks));
}
