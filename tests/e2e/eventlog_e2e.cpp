/* The Windows event log as the real program reaches it under Wine, whose
   event log functions only print what they are given on Wine's debug output;
   the commands that register the source, seen in the prefix's registry; and
   the two switches of the Options dialog. */

/* QueryFullProcessImageNameA is declared for Windows Vista and later. */
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600

#include "tests/e2e/driver.h"

#include <tlhelp32.h>

using namespace e2e;

namespace {

const char kAsk[] = ".\nShall I still continue to watch for it?";
const char kDebugFile[] = "wine-debug.txt";
const char kSourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\VESK";
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/* One ReportEvent call as Wine's debug output shows it. */
struct DebugEvent {
    std::string type;    /* "0x0004" */
    std::string id;      /* "0x40000001" */
    std::vector<std::string> strings;
    std::vector<bool> cut;   /* Wine prints a long string's beginning only */
};

/* The text of a debug string L"..." with Wine's escapes undone. */
std::string Unescape(const std::string &quoted, bool *pCut)
{
    std::string out;
    size_t i = 2;   /* after L" */
    for (; i < quoted.size() && quoted[i] != '"'; i++) {
        char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size()) {
            char n = quoted[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
        } else {
            out += c;
        }
    }
    *pCut = quoted.compare(i, 4, "\"...") == 0;
    return out;
}

/* The events of a debug output: a "fixme:advapi:ReportEventW (...)" line
   starts one, the eventlog channel's lines that follow are its strings. */
std::vector<DebugEvent> ParseEvents(const std::string &debug)
{
    std::vector<DebugEvent> events;
    for (const std::string &line : Lines(debug)) {
        size_t at = line.find(":fixme:advapi:ReportEventW (");
        if (at != std::string::npos) {
            /* (handle,type,category,id,sid,count,...) */
            std::vector<std::string> fields;
            std::string field;
            for (size_t i = line.find('(', at) + 1; i < line.size() && line[i] != ')'; i++) {
                if (line[i] == ',') {
                    fields.push_back(field);
                    field.clear();
                } else {
                    field += line[i];
                }
            }
            DebugEvent e;
            if (fields.size() >= 4) {
                e.type = fields[1];
                e.id = fields[3];
            }
            events.push_back(e);
            continue;
        }
        at = line.find(":eventlog:ReportEventW L\"");
        if (at != std::string::npos && !events.empty()) {
            bool cut = false;
            events.back().strings.push_back(Unescape(line.substr(line.find("L\"", at)), &cut));
            events.back().cut.push_back(cut);
        }
    }
    return events;
}

std::string Describe(const std::vector<DebugEvent> &events)
{
    std::string s;
    for (const auto &e : events) {
        s += "\n  " + e.type + " " + e.id + ":";
        for (const auto &t : e.strings)
            s += " [" + Visible(t) + "]";
    }
    return s;
}

/* The id of the process whose program file is exactly this one. */
DWORD FindProcessOfFile(const std::string &path)
{
    DWORD found = 0;
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 pe;
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32First(hSnap, &pe); ok && found == 0; ok = Process32Next(hSnap, &pe)) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
        if (h == nullptr)
            continue;
        char szPath[MAX_PATH];
        DWORD cch = ARRAYSIZE(szPath);
        if (QueryFullProcessImageNameA(h, 0, szPath, &cch) && EqualNoCase(std::string(szPath, cch), path))
            found = pe.th32ProcessID;
        CloseHandle(h);
    }
    CloseHandle(hSnap);
    return found;
}

/* Every process with its program file, for failure messages. */
std::string DescribeProcesses()
{
    std::string s;
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnap == INVALID_HANDLE_VALUE)
        return s;
    PROCESSENTRY32 pe;
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32First(hSnap, &pe); ok; ok = Process32Next(hSnap, &pe)) {
        char szPath[MAX_PATH] = "?";
        DWORD cch = ARRAYSIZE(szPath);
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
        if (h != nullptr) {
            if (!QueryFullProcessImageNameA(h, 0, szPath, &cch))
                lstrcpynA(szPath, "?", ARRAYSIZE(szPath));
            CloseHandle(h);
        }
        s += "\n  " + std::to_string(pe.th32ProcessID) + " " + pe.szExeFile + " " + szPath;
    }
    CloseHandle(hSnap);
    return s;
}

/* Starts the sandbox's VESK.EXE with the event log's debug channels on and
   Wine's debug output in kDebugFile. Wine hands a program's debug output to
   the Unix side's standard error, never to a handle, so the program is
   started by a shell that points it there; the Wine loader that runs this
   test starts it (Wine keeps WINELOADER from the shell, so it goes under
   another name), and the process is then found by its file. */
bool StartWithDebugOutput(Sandbox &box, Process *pVesk)
{
    char szLoader[MAX_PATH] = "";
    DWORD cchLoader = GetEnvironmentVariableA("WINELOADER", szLoader, ARRAYSIZE(szLoader));
    if (cchLoader == 0 || cchLoader >= ARRAYSIZE(szLoader)) {
        ADD_FAILURE() << "no WINELOADER in the environment";
        return false;
    }
    char szOld[512] = "";
    DWORD cchOld = GetEnvironmentVariableA("WINEDEBUG", szOld, ARRAYSIZE(szOld));
    SetEnvironmentVariableA("WINEDEBUG", "-all,err+heap,fixme+advapi,+eventlog");
    SetEnvironmentVariableA("VESK_E2E_LOADER", szLoader);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    std::string cmd = std::string("/bin/sh -c \"exec \\\"$VESK_E2E_LOADER\\\" VESK.EXE 2>") + kDebugFile + "\"";
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back('\0');
    BOOL fStarted = CreateProcessA(nullptr, cmdBuf.data(), nullptr, nullptr, FALSE, 0, nullptr, box.Dir().c_str(),
                                   &si, &pi);
    SetEnvironmentVariableA("WINEDEBUG", cchOld > 0 && cchOld < ARRAYSIZE(szOld) ? szOld : nullptr);
    SetEnvironmentVariableA("VESK_E2E_LOADER", nullptr);
    if (!fStarted)
        return false;
    if (pi.hThread != nullptr)
        CloseHandle(pi.hThread);
    if (pi.hProcess != nullptr)
        CloseHandle(pi.hProcess);
    DWORD pid = 0;
    WaitUntil([&] { return (pid = FindProcessOfFile(box.Path("VESK.EXE"))) != 0; });
    return pid != 0 && pVesk->Adopt(pid);
}

/* Waits for the alarm's question, answers No, and closes the note after it. */
void AnswerNo(DWORD pid, const std::string &warningShape)
{
    HWND hAsk = WaitBox(pid, warningShape + kAsk);
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hAsk, IDNO));
    ASSERT_TRUE(WaitGone(hAsk));
    HWND hInfo = WaitBox(pid, "<*>");
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));
}

/* The time in the VESK.LOG banner of a warning that begins with head. */
std::string BannerTime(const std::string &log, const std::string &head)
{
    size_t at = log.find("-------------- " + head + " (");
    return at == std::string::npos ? std::string() : log.substr(at + 16 + head.size() + 1, 19);
}

class EventLog : public VeskTest {};

TEST_F(EventLog, AlarmsReachTheEventLogWithTheirStrings)
{
    const std::string exe = UniqueExeName("EL");
    /* A wildcard entry: the alarm names the file that was found. */
    const std::string dropped = box.Path("dropped*.vbs"), found = box.Path("dropped1.vbs");
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.CopyHelper(exe));
    ASSERT_TRUE(box.WriteFile("VESK.ini", Ini({{"fInizializzato", "1"}, {"fProcessiOn", "1"}, {"fFilesOn", "1"},
                                               {"nProcessi", "1"}, {"lpszNomiProcessi_0", Lower(exe)},
                                               {"nFiles", "1"}, {"lpszNomiFiles_0", dropped}})));
    ASSERT_TRUE(WriteWholeFile(found, "dropped"));

    Process vesk;
    ASSERT_TRUE(StartWithDebugOutput(box, &vesk)) << box.Path("VESK.EXE") << DescribeProcesses();
    const DWORD pid = vesk.Pid();
    HWND hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);

    const std::string fileWarning = "FILE WARNING (<ts>) Found file " + found + " (entry " + dropped + ")";
    ASSERT_NO_FATAL_FAILURE(AnswerNo(pid, fileWarning));
    Process *helper = box.Start(exe);
    ASSERT_NE(helper, nullptr);
    ASSERT_NO_FATAL_FAILURE(
        AnswerNo(pid, "PROCESS WARNING (<ts>) Found process " + Lower(exe) + " (" + std::to_string(helper->Pid()) + ")"));
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    DWORD code = 1;
    ASSERT_TRUE(vesk.WaitExit(&code));
    EXPECT_EQ(code, 0u);

    std::string debug;
    std::vector<DebugEvent> events;
    EXPECT_TRUE(WaitUntil([&] {
        box.ReadFile(kDebugFile, &debug);
        events = ParseEvents(debug);
        return events.size() >= 4 && debug.find("DeregisterEventSource") != std::string::npos;
    })) << Describe(events);
    log = box.Log();
    EXPECT_EQ(CountOf(debug, "fixme:advapi:RegisterEventSourceW ((null),L\"VESK\")"), 1u) << debug;
    EXPECT_EQ(debug.find("err:heap"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("Unhandled"), std::string::npos) << debug;

    ASSERT_EQ(events.size(), 4u) << Describe(events);
    const struct { const char *type, *id; size_t nStrings; } kinds[] = {
        {"0x0004", "0x40000001", 1}, {"0x0002", "0x80000004", 5}, {"0x0002", "0x80000003", 10},
        {"0x0004", "0x40000002", 1},
    };
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE("event " + std::to_string(i) + Describe({events[i]}));
        EXPECT_EQ(events[i].type, kinds[i].type);
        EXPECT_EQ(events[i].id, kinds[i].id);
        ASSERT_EQ(events[i].strings.size(), kinds[i].nStrings);
        EXPECT_TRUE(MatchShape(events[i].strings[0], "<ts>"));
    }
    EXPECT_NE(log.find("*** VESK started (" + events[0].strings[0] + ")"), std::string::npos) << Visible(log);
    EXPECT_NE(log.find("*** VESK terminated (" + events[3].strings[0] + ")"), std::string::npos) << Visible(log);

    const DebugEvent &file = events[1], &process = events[2];
    EXPECT_EQ(file.strings[0], BannerTime(log, "FILE WARNING")) << Visible(log);
    EXPECT_EQ(file.strings[1], dropped);
    EXPECT_EQ(file.strings[4], found);
    EXPECT_TRUE(MatchShape(log, "<*>-------------- " + fileWarning + " --------------<*>")) << Visible(log);
    EXPECT_EQ(process.strings[0], BannerTime(log, "PROCESS WARNING")) << Visible(log);
    EXPECT_EQ(process.strings[1], Lower(exe));
    EXPECT_EQ(process.strings[2], std::to_string(helper->Pid()));
    EXPECT_TRUE(EqualNoCase(process.strings[3], box.Path(exe))) << process.strings[3];
    /* The lists begin as in VESK.LOG, with their tick's time (the previous
       one is empty on the first tick); the current list of a process alarm
       ends with the process found. */
    /* After them, in a process alarm, the facts of the process found: the
       helper is not signed, and this test started it. */
    EXPECT_TRUE(process.strings[6].size() == 64 &&
                process.strings[6].find_first_not_of("0123456789abcdef") == std::string::npos)
        << process.strings[6];
    EXPECT_EQ(process.strings[7], "not signed");
    EXPECT_TRUE(StartsWith(process.strings[8], "[" + std::to_string(GetCurrentProcessId()) + "] "))
        << process.strings[8];
    EXPECT_NE(Lower(process.strings[9]).find(Lower(box.Path(exe))), std::string::npos) << process.strings[9];
    for (const DebugEvent *e : {&file, &process}) {
        const size_t iLists = e == &file ? 2 : 4;
        const std::string &previous = e->strings[iLists], &current = e->strings[iLists + 1];
        EXPECT_TRUE(previous == "  \r\n" || MatchShape(previous, "  <ts>\r\n  [<n>]\t<*>")) << Visible(previous);
        EXPECT_TRUE(MatchShape(current, "  <ts>\r\n  [<n>]\t<*>")) << Visible(current);
        EXPECT_NE(log.find(current.substr(0, 23)), std::string::npos) << Visible(current);
    }
    if (!process.cut[5]) {
        EXPECT_TRUE(EndsWithNoCase(process.strings[5], box.Path(exe) + "\r\n")) << Visible(process.strings[5]);
    }
}

std::string ReadRegistryText(HKEY hRoot, const char *lpszKey, const char *lpszValue, DWORD *pType)
{
    HKEY hKey;
    if (RegOpenKeyExA(hRoot, lpszKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return "<no key>";
    char szData[1024];
    DWORD cb = sizeof(szData) - 1, dwType = 0;
    LONG l = RegQueryValueExA(hKey, lpszValue, nullptr, &dwType, (LPBYTE)szData, &cb);
    RegCloseKey(hKey);
    if (l != ERROR_SUCCESS)
        return "<no value>";
    if (pType)
        *pType = dwType;
    if (dwType == REG_DWORD && cb == sizeof(DWORD)) {
        DWORD dw;
        memcpy(&dw, szData, sizeof(dw));
        return std::to_string(dw);
    }
    szData[cb] = '\0';
    return szData;
}

bool KeyExists(HKEY hRoot, const char *lpszKey)
{
    HKEY hKey;
    if (RegOpenKeyExA(hRoot, lpszKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}

/* The prefix has one event source key: the tests that change it take turns,
   across the test processes that ctest runs side by side. */
class SourceKeyTurn {
public:
    SourceKeyTurn() : hMutex(CreateMutexA(nullptr, FALSE, "vesk-e2e-event-source-key"))
    {
        if (hMutex != nullptr && WaitForSingleObject(hMutex, 5 * kWaitMs) == WAIT_FAILED) {
            CloseHandle(hMutex);
            hMutex = nullptr;
        }
    }
    ~SourceKeyTurn()
    {
        if (hMutex != nullptr) {
            ReleaseMutex(hMutex);
            CloseHandle(hMutex);
        }
    }
    SourceKeyTurn(const SourceKeyTurn &) = delete;
    SourceKeyTurn &operator=(const SourceKeyTurn &) = delete;

private:
    HANDLE hMutex;
};

/* Runs VESK.EXE with the command, waits for its one box, checks that nothing
   of the resident program shows meanwhile, and closes the box. */
void RunCommandOnce(Sandbox &box, const std::string &args, const std::string &shape)
{
    Process *p = box.Start("VESK.EXE", args);
    ASSERT_NE(p, nullptr);
    HWND hBox = WaitBox(p->Pid(), shape);
    ASSERT_NE(hBox, nullptr) << args << "; " << DescribeWindows(p->Pid());
    EXPECT_EQ(CaptionOf(hBox), kTitle);
    EXPECT_EQ(FindMainWindow(p->Pid()), nullptr) << "no main window, so no tray icon and no watch";
    EXPECT_EQ(Boxes(p->Pid(), "<*>").size(), 1u) << DescribeWindows(p->Pid());
    ASSERT_TRUE(Press(hBox, IDOK));
    DWORD code = 1;
    ASSERT_TRUE(p->WaitExit(&code));
    EXPECT_EQ(code, 0u) << args;
}

TEST_F(EventLog, RegisterAndUnregisterChangeThePrefixRegistry)
{
    SourceKeyTurn turn;
    ASSERT_TRUE(box.CopyProgram());
    const std::string exePath = box.Path("VESK.EXE");

    ASSERT_NO_FATAL_FAILURE(RunCommandOnce(
        box, "/register",
        "The event source VESK is registered in the Application log, with this message file:\n" + exePath));
    DWORD dwType = 0;
    EXPECT_TRUE(EqualNoCase(ReadRegistryText(HKEY_LOCAL_MACHINE, kSourceKey, "EventMessageFile", &dwType), exePath));
    EXPECT_EQ(dwType, (DWORD)REG_EXPAND_SZ);
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, kSourceKey, "TypesSupported", &dwType), "6");
    EXPECT_EQ(dwType, (DWORD)REG_DWORD);

    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i == 0 ? "registered" : "already removed");
        ASSERT_NO_FATAL_FAILURE(
            RunCommandOnce(box, "/UNREGISTER", "The event source VESK is no longer registered in the Application log."));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSourceKey));
    }
    EXPECT_FALSE(FileExists(box.LogPath())) << "no log record";
    EXPECT_FALSE(FileExists(box.Path("VESK.ini"))) << "no configuration written";
}

/* Runs VESK.EXE with a quiet command line and watches it until it ends by
   itself: a box waiting for OK would keep it from ending. Every visible
   window it shows meanwhile is kept for the failure message. */
void RunQuietly(Sandbox &box, const std::string &args, DWORD dwExpected)
{
    Process *p = box.Start("VESK.EXE", args);
    ASSERT_NE(p, nullptr);
    std::string seen;
    DWORD code = 99;
    bool fEnded = false;
    const DWORD dwStart = GetTickCount();
    while (!(fEnded = p->WaitExit(&code, 5)) && GetTickCount() - dwStart < kWaitMs) {
        for (HWND h : TopWindows(p->Pid()))
            if (IsWindowVisible(h))
                seen += " [" + ClassOf(h) + " " + CaptionOf(h) + ": " + BoxText(h) + "]";
    }
    ASSERT_TRUE(fEnded) << args << " did not end by itself; " << DescribeWindows(p->Pid());
    EXPECT_EQ(code, dwExpected) << args;
    EXPECT_EQ(seen, "") << args << ": a window was shown";
}

/* With /quiet: no window, the outcome in the exit code. The configuration
   names a language module that is missing, whose error box any reading of
   the settings would open. */
TEST_F(EventLog, QuietCommandsShowNothingAndTellTheOutcomeByTheExitCode)
{
    SourceKeyTurn turn;
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.WriteFile("VESK.ini", Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "ZZ"}})));
    const std::string exePath = box.Path("VESK.EXE");

    ASSERT_NO_FATAL_FAILURE(RunQuietly(box, "/register /quiet", 0));
    DWORD dwType = 0;
    EXPECT_TRUE(EqualNoCase(ReadRegistryText(HKEY_LOCAL_MACHINE, kSourceKey, "EventMessageFile", &dwType), exePath));
    EXPECT_EQ(dwType, (DWORD)REG_EXPAND_SZ);
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, kSourceKey, "TypesSupported", nullptr), "6");

    /* A refused line changes nothing, whatever its command. */
    for (const char *args : {"/unregister /quiet /quiet", "-QUIET /unregister /registerx", "/quiet"}) {
        ASSERT_NO_FATAL_FAILURE(RunQuietly(box, args, 1));
        EXPECT_TRUE(EqualNoCase(ReadRegistryText(HKEY_LOCAL_MACHINE, kSourceKey, "EventMessageFile", nullptr),
                                exePath)) << args;
    }
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i == 0 ? "registered" : "already removed");
        ASSERT_NO_FATAL_FAILURE(RunQuietly(box, "-Quiet -Unregister", 0));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSourceKey));
    }
    EXPECT_FALSE(FileExists(box.LogPath())) << "no log record";
}

/* A line VESK does not know: one error box with the fault and how VESK is
   called, in the configured language, and exit code 1; never the resident
   program. */
TEST_F(EventLog, UnknownArgumentsAreRefusedWithOneBox)
{
    SourceKeyTurn turn;
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.CopyLanguageModule());
    const std::string usage = "\n\nStart VESK.EXE without arguments to watch.<*>(0 done, 1 failed).";
    const struct { const char *args; std::string shape; } cases[] = {
        {"/register extra", "VESK does not know the argument \"extra\"." + usage},
        {"/registerx", "VESK does not know the argument \"/registerx\"." + usage},
        {"/", "VESK does not know the argument \"/\"." + usage},
        {"/register /unregister", "VESK takes one command at a time, and each argument once: \"/unregister\" is one too many." + usage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Process *p = box.Start("VESK.EXE", c.args);
        ASSERT_NE(p, nullptr);
        HWND hBox = WaitBox(p->Pid(), c.shape);
        ASSERT_NE(hBox, nullptr) << DescribeWindows(p->Pid());
        EXPECT_EQ(CaptionOf(hBox), kTitle);
        EXPECT_EQ(FindMainWindow(p->Pid()), nullptr) << "never the resident program";
        EXPECT_EQ(Boxes(p->Pid(), "<*>").size(), 1u) << DescribeWindows(p->Pid());
        ASSERT_TRUE(Press(hBox, IDOK));
        DWORD code = 0;
        ASSERT_TRUE(p->WaitExit(&code));
        EXPECT_EQ(code, 1u);
    }

    /* In Italian when the configuration says so. */
    ASSERT_TRUE(box.WriteFile("VESK.ini", Ini({{"fInizializzato", "1"}, {"lpszIntlDll", "IT"}})));
    Process *p = box.Start("VESK.EXE", "/registerx");
    ASSERT_NE(p, nullptr);
    HWND hBox = WaitBox(p->Pid(), "VESK non conosce l'argomento \"/registerx\".\n\nAvviare VESK.EXE senza argomenti<*>");
    ASSERT_NE(hBox, nullptr) << DescribeWindows(p->Pid());
    ASSERT_TRUE(Press(hBox, IDOK));
    DWORD code = 0;
    ASSERT_TRUE(p->WaitExit(&code));
    EXPECT_EQ(code, 1u);
    EXPECT_FALSE(FileExists(box.LogPath())) << "no log record";
    EXPECT_NE(ReadRegistryText(HKEY_LOCAL_MACHINE, kSourceKey, "EventMessageFile", nullptr), box.Path("VESK.EXE"))
        << "nothing registered";
}

/* The two switches of Options: the event log off in the configuration file,
   the start at sign-in in the current user's Run key and nowhere else. */
class Switches : public LaunchedVeskTest {
protected:
    void TearDown() override
    {
        /* A start left behind would run at the prefix's next session. */
        for (HKEY hRoot : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            std::string value = ReadRegistryText(hRoot, kRunKey, "VESK", nullptr);
            HKEY hKey;
            if (value.find(box.Dir()) != std::string::npos &&
                RegOpenKeyExA(hRoot, kRunKey, 0, KEY_SET_VALUE, &hKey) == ERROR_SUCCESS) {
                RegDeleteValueA(hKey, "VESK");
                RegCloseKey(hKey);
            }
        }
        LaunchedVeskTest::TearDown();
    }
};

TEST_F(Switches, OptionsTurnTheEventLogOffAndTheStartAtSignInOnAndOff)
{
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}})));
    const std::string quoted = "\"" + box.Path("VESK.EXE") + "\"";

    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(CheckState(hDlg, IDC_EVENTLOG_ON), BST_CHECKED);
    EXPECT_EQ(CheckState(hDlg, IDC_SIGNIN), BST_UNCHECKED);
    ASSERT_TRUE(Press(hDlg, IDC_EVENTLOG_ON));
    ASSERT_TRUE(Press(hDlg, IDC_SIGNIN));
    EXPECT_TRUE(WaitUntil([&] {
        return CheckState(hDlg, IDC_EVENTLOG_ON) == BST_UNCHECKED && CheckState(hDlg, IDC_SIGNIN) == BST_CHECKED;
    }));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));

    std::string ini;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));
    EXPECT_NE(ini.find("\r\nfEventLogOn=0\r\n"), std::string::npos) << Visible(ini);
    EXPECT_EQ(ini.find("ignIn"), std::string::npos) << "the start at sign-in is not kept in the file";
    DWORD dwType = 0;
    EXPECT_TRUE(EqualNoCase(ReadRegistryText(HKEY_CURRENT_USER, kRunKey, "VESK", &dwType), quoted));
    EXPECT_EQ(dwType, (DWORD)REG_SZ);

    /* The dialog shows what the registry holds. */
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(CheckState(hDlg, IDC_EVENTLOG_ON), BST_UNCHECKED);
    EXPECT_EQ(CheckState(hDlg, IDC_SIGNIN), BST_CHECKED);
    ASSERT_TRUE(Press(hDlg, IDC_SIGNIN));
    EXPECT_TRUE(WaitUntil([&] { return CheckState(hDlg, IDC_SIGNIN) == BST_UNCHECKED; }));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, kRunKey, "VESK", nullptr), "<no value>");

    ExpectCleanExit(box, p, hMain);
}

/* The machine's Run value starts this VESK.EXE for every user, as the
   per-machine package writes it: the box is ticked, disabled and says why,
   and OK writes nothing to the user's Run key. The test program has the
   program's bitness, so it writes the value in the view the program reads. */
TEST_F(Switches, TheMachineStartHoldsTheSignInBox)
{
    const std::string quoted = "\"" + box.Path("VESK.EXE") + "\"";
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    LONG l = RegSetValueExA(hKey, "VESK", 0, REG_SZ, (const BYTE *)quoted.c_str(), (DWORD)quoted.size() + 1);
    RegCloseKey(hKey);
    ASSERT_EQ(l, ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"}})));

    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(CheckState(hDlg, IDC_SIGNIN), BST_CHECKED);
    EXPECT_FALSE(ItemEnabled(hDlg, IDC_SIGNIN));
    EXPECT_EQ(ItemText(hDlg, IDC_SIGNIN), "Start VESK when I sign in: set for every user of this PC");
    /* A click on the disabled box does nothing; OK writes nothing. */
    ASSERT_TRUE(Press(hDlg, IDC_SIGNIN));
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, kRunKey, "VESK", nullptr).find(box.Dir()), std::string::npos)
        << "no start of the user's own";
    EXPECT_TRUE(EqualNoCase(ReadRegistryText(HKEY_LOCAL_MACHINE, kRunKey, "VESK", nullptr), quoted));

    /* Without the machine's value the box is the user's again. */
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &hKey), ERROR_SUCCESS);
    RegDeleteValueA(hKey, "VESK");
    RegCloseKey(hKey);
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(CheckState(hDlg, IDC_SIGNIN), BST_UNCHECKED);
    EXPECT_TRUE(ItemEnabled(hDlg, IDC_SIGNIN));
    EXPECT_EQ(ItemText(hDlg, IDC_SIGNIN), "Start VESK when I sign in");
    ASSERT_TRUE(Press(hDlg, IDCANCEL));
    ASSERT_TRUE(WaitGone(hDlg));

    ExpectCleanExit(box, p, hMain);
}

} // namespace
