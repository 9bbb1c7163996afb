// What a process alarm tells about the process found: its program's SHA-256
// and signer, its parent and its command line, in VESK.LOG after the lists
// and in the event after today's strings.
#include <gtest/gtest.h>
#include <windows.h>
#include <strsafe.h>
#include <string>
#include <vector>
#include "base/globals.h"
#include "log/eventlog.h"
#include "log/log.h"
#include "procenum/procenum.h"
#include "procenum/imagework.h"
#include "procenum/procfacts.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "watch/alarm.h"
#include "watch/alarmfacts.h"
#include "watch/entryform.h"
#include "watch/imagewatch.h"
#include "watch/watch.h"
#include "facts_util.h"
#include "test_util.h"

namespace {

// Starts a real signed program under a changed name, lets one process walk raise an alarm for it,
// and compares the end of VESK.LOG with the strings handed to a recording event log. The fixture
// puts recording functions, a new folder and cleared settings in place and undoes that afterwards.
// Before the walk, two polling helpers wait until the child's command line and image facts can be
// read, so that timing does not decide what the report says. A second test, without a process,
// feeds hand-filled structures to the formatters for the outcomes a healthy process does not give.
const DWORD kWaitMs = 30000;

// One inner vector per reported event, its strings in the order they were passed. It is global
// because the recording function gets no context argument; SetUp empties it for each test.
std::vector<std::vector<std::string>> gEvents;

HANDLE WINAPI RecordingRegister(LPCWSTR, LPCWSTR)
{
    // Any handle but NULL counts as an opened source. Its value does not matter, as the two
    // functions below ignore it.
    return (HANDLE)(INT_PTR)0x5E5E;
}
BOOL WINAPI RecordingDeregister(HANDLE)
{
    return TRUE;
}
BOOL WINAPI RecordingReport(HANDLE, WORD, WORD, DWORD, PSID, WORD wStrings, DWORD, LPCWSTR *lpStrings, LPVOID)
{
    std::vector<std::string> strings;
    // The strings are copied during the call, so the checks after the scan do not depend on how
    // long the reporter keeps its buffers.
    for (WORD i = 0; i < wStrings; i++)
        strings.push_back(vt::U8(lpStrings[i]));
    gEvents.push_back(strings);
    return TRUE;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

class AlarmFactsTest : public ::testing::Test {
protected:
    std::string dir;
    // Zeroed so that TearDown can tell whether a process was started. Start closes the thread
    // handle; the process handle stays open until TearDown.
    PROCESS_INFORMATION pi = {};

    void SetUp() override
    {
        dir = vt::MakeTempDir("alarmfacts");
        ASSERT_FALSE(dir.empty());
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);
        vt::SetPath(szIniFile, ARRAYSIZE(szIniFile), dir + "VESK.ini");
        ForgetLogFileForTests();
        vt::UseBuiltInTextsAndRecordBoxes();
        ZeroMemory(&Settings, sizeof(Settings));
        Settings.fProcessiOn = 1;
        Settings.fEventLogOn = 1;
        // Replaced before anything can report, so that no test event reaches the real event log of
        // the machine.
        EventSvc.RegisterEventSourceW = RecordingRegister;
        EventSvc.DeregisterEventSource = RecordingDeregister;
        EventSvc.ReportEventW = RecordingReport;
        gEvents.clear();
        vt::InstallSnapshots();
        ResetAlarmForTests(FALSE);
        fProcessScanBusy = fFileScanBusy = FALSE;
        ASSERT_TRUE(StartImageWorker(NULL, 0));
        ASSERT_TRUE(LoadProcessHelpers());
    }

    void TearDown() override
    {
        if (pi.hProcess != NULL) {
            TerminateProcess(pi.hProcess, 0);
            // TerminateProcess returns before the process is gone. Without the wait its program
            // file could still be in use, and RemoveTree could not delete it.
            WaitForSingleObject(pi.hProcess, kWaitMs);
            CloseHandle(pi.hProcess);
        }
        FreeProcessHelpers();
        // EXPECT and not ASSERT: a worker that does not stop in time fails the test, but the rest
        // of the cleaning still runs.
        EXPECT_TRUE(StopImageWorker(kWaitMs));
        ForgetImageWatch();
        ForgetEntryForms();
        // Must run while the recording functions are still installed: the made-up handle has to be
        // given back to them, not to the real API.
        ReportTerminateEvent(L"2000/09/23 21:30:51");
        EventSvc = RealEventSvc;
        vt::RemoveSnapshots();
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        ResetAlarmForTests(FALSE);
        pfnMessageBox = MessageBoxW;
        vt::BoxRecorder::Reset();
        vt::RemoveTree(dir);
        szProgramDir[0] = szIniFile[0] = L'\0';
    }

    bool Start(const std::wstring &exe, const std::wstring &line)
    {
        STARTUPINFOW si;
        ZeroMemory(&si, sizeof(si));
        si.cb = sizeof(si);
        // CreateProcessW may write into its command line, so it gets a writable, terminated copy
        // instead of the caller's constant string.
        std::vector<wchar_t> buf(line.begin(), line.end());
        buf.push_back(L'\0');
        if (!CreateProcessW(exe.c_str(), buf.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            return false;
        // The process handle is kept: besides ending the child, it stops Windows from giving the
        // id to another process while the test compares it.
        CloseHandle(pi.hThread);
        return true;
    }

    // Under Wine a new process writes its parameters in its first moments:
    // the alarm is raised once its command line reads back whole.
    static bool WaitForCommandLine(DWORD id, const std::wstring &line)
    {
        DWORD start = GetTickCount();
        for (;;) {
            ProcessFacts facts;
            ZeroMemory(&facts, sizeof(facts));
            GatherProcessFacts(id, 0, PROCESS_COMMAND_LINE_CHARS, &facts);
            // The text itself is compared, since a read that succeeds may still show a line only
            // partly written. This has to happen before the facts are freed, because the text
            // belongs to them.
            bool whole = facts.commandLine.outcome == PROCESS_FACT_KNOWN && facts.commandLine.lpszText != NULL &&
                         line == facts.commandLine.lpszText;
            FreeProcessFacts(&facts);
            if (whole)
                return true;
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // gives 32 ms.
            if (GetTickCount() - start > kWaitMs)
                return false;
            Sleep(20);
        }
    }

    // The worker's first signature check loads its libraries, which a loaded
    // machine can take longer for than an alarm waits: the test is about
    // the report's lines, so it lets the worker finish first.
    static bool WaitForImageFacts(const std::wstring &path)
    {
        ImageKey key;
        DWORD dwError;
        // A file whose key cannot be read fails at once, as there is nothing to wait for.
        if (!ReadImageKey(path.c_str(), &key, &dwError))
            return false;
        ImageFacts facts;
        DWORD start = GetTickCount();
        while (RequestImageFacts(path.c_str(), &key, IMAGE_FACT_HASH | IMAGE_FACT_SIGNER, &facts) != IMAGE_WORK_READY) {
            if (GetTickCount() - start > kWaitMs)
                return false;
            Sleep(10);
        }
        return true;
    }

    std::string Log() const
    {
        std::string log = vt::ReadFileBytes(dir + "VESK.LOG");
        // Drops a UTF-8 byte order mark if the log has one, so that offsets count from the first
        // character of text.
        return log.compare(0, 3, "\xEF\xBB\xBF") == 0 ? log.substr(3) : log;
    }
};

/* A signed program, renamed, started by this test with a command line
   beyond the code page and listed by its path: the report ends with its
   facts, and the event carries the same texts after today's six strings. */
TEST_F(AlarmFactsTest, ReportAndEventCarryTheFactsOfTheProcessFound)
{
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, \x00F3d would be read as one character, not as two.
    const std::wstring exe = vt::W(dir) + L"Renamed \x0141\x00F3" L"d\x017A.exe";
    ASSERT_TRUE(CopyFileW(vt::FactsFile(L"SIGNED.EXE").c_str(), exe.c_str(), FALSE));
    const std::wstring line = L"\"" + exe + L"\" --marker \x4E2D\x6587";
    ASSERT_TRUE(Start(exe, line));
    ASSERT_TRUE(WaitForCommandLine(pi.dwProcessId, line));
    ASSERT_TRUE(WaitForImageFacts(exe));

    // The entry is in capitals while the process has the path as created, so the match must ignore
    // case. It also tells the two texts apart below: the event's entry string is in capitals, the
    // log's list line is not.
    Settings.lpszNomiProcessi[0] = vt::Entry(Upper(vt::Narrow(exe)));
    Settings.nProcessi = 1;
    ClearEntryMarks();
    // The alarm's question gets No and the other boxes OK, so the scan runs to its end without
    // anyone at the screen.
    vt::BoxRecorder::answer = [](const vt::Box &b) { return (b.type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK; };
    ScanProcesses(NULL);

    // The parent is this test program itself, since Start created the child. Its path is left out
    // here and compared apart, without case.
    const std::string facts = "Process found:\r\n"
                              "  SHA-256: " + vt::BuildDigestOf("SIGNED.EXE") + "\r\n"
                              "  Signer: " + vt::Narrow(vt::kTestSigner) + "\r\n"
                              "  Parent: [" + std::to_string(GetCurrentProcessId()) + "] ";
    std::string log = Log();
    size_t at = log.find(facts);
    ASSERT_NE(std::string::npos, at) << log;
    // The lists come first, as today: the process found ends the current one.
    std::string before = log.substr(0, at);
    EXPECT_NE(std::string::npos, before.rfind("]\t" + vt::Narrow(exe) + "\r\n")) << before;
    std::vector<std::string> tail;
    for (size_t from = at; from < log.size();) {
        size_t end = log.find("\r\n", from);
        tail.push_back(log.substr(from, end - from));
        from = end + 2;
    }
    // The heading, then hash, signer, parent and command line, with nothing after them.
    ASSERT_EQ(5u, tail.size()) << log;
    EXPECT_EQ(Upper(vt::Narrow(vt::ExePathW())),
              Upper(tail[3].substr(tail[3].find("] ") + 2)))
        << "the parent's path: " << tail[3];
    EXPECT_EQ("  Command line: " + vt::Narrow(line), tail[4]);

    ASSERT_EQ(1u, gEvents.size());
    const std::vector<std::string> &strings = gEvents[0];
    // Six strings as before (time, entry, id, path and the two lists), then the four facts at 6 to
    // 9.
    ASSERT_EQ(10u, strings.size());
    EXPECT_EQ(Upper(vt::Narrow(exe)), strings[1]) << "today's strings keep their places";
    EXPECT_EQ(std::to_string(pi.dwProcessId), strings[2]);
    EXPECT_EQ(vt::BuildDigestOf("SIGNED.EXE"), strings[6]);
    EXPECT_EQ(vt::Narrow(vt::kTestSigner), strings[7]);
    EXPECT_EQ(tail[3].substr(strlen("  Parent: ")), strings[8]);
    EXPECT_EQ(vt::Narrow(line), strings[9]);
}

/* The texts where a fact is not there, or is not the whole of it. */
TEST(AlarmFactTexts, WhatIsNotKnownIsSaid)
{
    // Owns one text from a formatter and releases it with free. Text makes a copy first, and turns
    // NULL into a visible "<null>", so a formatter that returns nothing fails the comparison
    // instead of crashing the test.
    struct Freed {
        LPWSTR p;
        ~Freed() { free(p); }
        std::string Text() const { return p != NULL ? vt::U8(p) : "<null>"; }
    };
    AlarmImage image;
    ZeroMemory(&image, sizeof(image));
    const struct { AlarmImageState state; DWORD error; const char *text; } notReady[] = {
        {ALARM_IMAGE_NO_PATH, 0, "not known: the program file of the process is not known"},
        {ALARM_IMAGE_CANNOT_READ, ERROR_ACCESS_DENIED, "the program file cannot be read (error 5)"},
        {ALARM_IMAGE_NOT_READY, 0, "not computed within 2 seconds"},
        {ALARM_IMAGE_NO_WORKER, 0, "not computed: the worker thread does not run"},
    };
    // Hash and signer come from the same file, so a state that ends before either is known must
    // read the same in both lines. Only the second row shows its error, ERROR_ACCESS_DENIED, which
    // is 5.
    for (const auto &r : notReady) {
        image.state = r.state;
        image.dwError = r.error;
        EXPECT_EQ(r.text, Freed{FormatHashFact(&image)}.Text());
        EXPECT_EQ(r.text, Freed{FormatSignerFact(&image)}.Text());
    }

    image.state = ALARM_IMAGE_READY;
    // Ready means only that the worker has answered. Each fact still has an outcome of its own, so
    // the hash can fail here with ERROR_SHARING_VIOLATION, 32.
    image.facts.fHave = IMAGE_FACT_HASH | IMAGE_FACT_SIGNER;
    image.facts.hash.outcome = IMAGE_HASH_CANNOT_READ;
    image.facts.hash.dwError = ERROR_SHARING_VIOLATION;
    EXPECT_EQ("the program file cannot be read (error 32)", Freed{FormatHashFact(&image)}.Text());
    // A name in a signature that does not verify is shown only as a claim, and the clause is
    // dropped when the name is empty. The last row has a line feed in the name, which must become
    // a blank or the name would break the report's line.
    const struct { ImageSignerOutcome outcome; DWORD error; const wchar_t *name; BOOL catalog; const char *text; } signers[] = {
        {IMAGE_SIGNER_NOT_SIGNED, (DWORD)TRUST_E_NOSIGNATURE, L"", FALSE, "not signed"},
        {IMAGE_SIGNER_BAD_SIGNATURE, (DWORD)TRUST_E_BAD_DIGEST, L"Contoso", FALSE,
         "the signature does not verify (0x80096010); it names Contoso"},
        {IMAGE_SIGNER_BAD_SIGNATURE, (DWORD)CERT_E_UNTRUSTEDROOT, L"", FALSE,
         "the signature does not verify (0x800B0109)"},
        {IMAGE_SIGNER_VERIFIED, 0, L"Microsoft Windows", TRUE, "Microsoft Windows (by a catalog of the system)"},
        {IMAGE_SIGNER_VERIFIED, 0, L"Line\nbreak", FALSE, "Line break"},
    };
    for (const auto &r : signers) {
        image.facts.signer.outcome = r.outcome;
        image.facts.signer.dwError = r.error;
        image.facts.signer.fCatalog = r.catalog;
        StringCchCopyW(image.facts.signer.szSigner, ARRAYSIZE(image.facts.signer.szSigner), r.name);
        EXPECT_EQ(r.text, Freed{FormatSignerFact(&image)}.Text());
    }

    ProcessFacts process;
    ZeroMemory(&process, sizeof(process));
    // The process's own outcome goes first: once it is gone, both texts say so, although the
    // parent and command line fields are still zero.
    process.process = PROCESS_FACT_GONE;
    EXPECT_EQ("not known: the process has ended", Freed{FormatParentFact(&process)}.Text());
    EXPECT_EQ("not known: the process has ended", Freed{FormatCommandLineFact(&process)}.Text());
    process.process = PROCESS_FACT_KNOWN;
    process.parent = PROCESS_FACT_NONE;
    EXPECT_EQ("none: the system started it", Freed{FormatParentFact(&process)}.Text());
    process.parent = PROCESS_FACT_GONE;
    process.dwParentId = 1234;
    EXPECT_EQ("the process that started it has ended (its id was 1234)", Freed{FormatParentFact(&process)}.Text());

    // The text holds 2048 characters of a line of 5000, so the mark names both counts. CR and LF
    // become one blank each, not one for the pair, which keeps the length the same.
    std::wstring cut(PROCESS_COMMAND_LINE_CHARS, L'x');
    cut[10] = L'\r';
    cut[11] = L'\n';
    process.commandLine.outcome = PROCESS_FACT_KNOWN;
    // The buffer belongs to the string above, so this structure must not go to FreeProcessFacts.
    process.commandLine.lpszText = &cut[0];
    process.commandLine.cchText = PROCESS_COMMAND_LINE_CHARS;
    process.commandLine.cchWhole = 5000;
    std::string expected(PROCESS_COMMAND_LINE_CHARS, 'x');
    expected[10] = expected[11] = ' ';
    EXPECT_EQ(expected + " [cut here: 2048 of its 5000 characters]", Freed{FormatCommandLineFact(&process)}.Text());
    process.commandLine.outcome = PROCESS_FACT_CANNOT_READ;
    process.commandLine.lpszText = NULL;
    process.commandLine.dwError = ERROR_PARTIAL_COPY;
    EXPECT_EQ("cannot be read (error 299)", Freed{FormatCommandLineFact(&process)}.Text());
}

}  // namespace
