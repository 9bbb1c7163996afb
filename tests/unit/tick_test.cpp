// Whole ticks of the main window, including a tick that arrives while an alarm
// question is open, as the question's modal loop would dispatch it; what a
// steady tick costs; and the file searches' view of the system folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "app/startup.h"
#include "app/tray.h"
#include "base/globals.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/tasklist.h"
#include "watch/alarm.h"
#include "watch/watch.h"
#include "test_util.h"
#include "tests/support/fake_nt.h"

namespace {

// One request to the notification area. The tip is copied as text, since lpData belongs to the
// caller and may be gone when the test looks.
struct TrayRequest {
    DWORD dwMessage;
    HICON hIcon;
    std::string tip;
};
std::vector<TrayRequest> trayRequests;

// Answers TRUE to all requests, so the program takes its first add as accepted; refusals are left
// to the recorder of the tray tests.
BOOL WINAPI RecordNotify(DWORD dwMessage, PNOTIFYICONDATAW lpData)
{
    trayRequests.push_back({dwMessage, lpData->hIcon, vt::U8(lpData->szTip)});
    return TRUE;
}

// The main window's procedure without its destruction: the test keeps the
// program's state alive after DestroyWindow.
LRESULT CALLBACK TickTestWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_DESTROY)
        return 0;
    return MainWndProc(hwnd, uMsg, wParam, lParam);
}

using vt::Entry;

bool IsQuestion(const vt::Box &b) { return (b.type & MB_TYPEMASK) == MB_YESNO; }

// Name copies of the snapshot slots, counted.
size_t nNameAllocs;
size_t nNameFrees;
void *CountingAllocName(size_t cb)
{
    nNameAllocs++;
    return malloc(cb);
}
void CountingFreeName(void *p)
{
    nNameFrees++;
    free(p);
}

// ---- An emulated switch of the file-system redirection ----------------------

struct Redirection {
    bool fHasDisable = true;
    bool fHasRevert = true;
    bool fDisableFails = false;
    bool fOff = false;           // the state of the calling thread
    PVOID pvGiven = NULL;        // the old value handed out by the last disable
    std::vector<std::string> calls;
    // Breaches of the off/on order, gathered here because the fakes don't know the name of the
    // case; the test reports them after the tick.
    std::vector<std::string> bad;
};
Redirection *gRedir;

HMODULE const kKernelModule = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x5100));

BOOL WINAPI FakeDisableRedirection(PVOID *ppvOld)
{
    // Logged before the outcome is known, so a refused turn-off also appears as "off" in the
    // expected lists.
    gRedir->calls.push_back("off");
    if (gRedir->fOff)
        gRedir->bad.push_back("turned off while already off");
    if (gRedir->fDisableFails) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    gRedir->fOff = true;
    // The log's length makes the value differ between turn-offs: with "off" as entry 1 it is
    // 0x601, and with the next "off" as entry 5 it is 0x605. A caller that hands back an old value
    // is therefore caught in FakeRevertRedirection.
    gRedir->pvGiven = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(0x600 + gRedir->calls.size()));
    *ppvOld = gRedir->pvGiven;
    return TRUE;
}

BOOL WINAPI FakeRevertRedirection(PVOID pvOld)
{
    gRedir->calls.push_back("on");
    if (!gRedir->fOff || pvOld != gRedir->pvGiven)
        gRedir->bad.push_back("turned on without the value of the last turn-off");
    gRedir->fOff = false;
    return TRUE;
}

HMODULE WINAPI FakeGetKernelHandle(LPCSTR name)
{
    return lstrcmpiA(name, "KERNEL32.DLL") == 0 ? kKernelModule : NULL;
}

FARPROC WINAPI FakeGetKernelEntry(HMODULE h, LPCSTR name)
{
    typedef void (*AnyProc)(void);
    if (h != kKernelModule)
        return NULL;
    // Export names are matched with case, as GetProcAddress does, while the module name above is
    // matched without. A half that the case lacks gives NULL, like an absent export.
    if (strcmp(name, "Wow64DisableWow64FsRedirection") == 0 && gRedir->fHasDisable)
        return reinterpret_cast<FARPROC>(reinterpret_cast<AnyProc>(FakeDisableRedirection));
    if (strcmp(name, "Wow64RevertWow64FsRedirection") == 0 && gRedir->fHasRevert)
        return reinterpret_cast<FARPROC>(reinterpret_cast<AnyProc>(FakeRevertRedirection));
    return NULL;
}

HANDLE WINAPI RedirectedFindFirstFile(LPCWSTR name, LPWIN32_FIND_DATAW fd)
{
    std::string path = vt::U8(name);
    // The state is read at the moment of the search, and only the file name is logged, because the
    // temp directory changes from run to run. Without a backslash find_last_of gives npos, and
    // npos + 1 is 0, so the whole name is kept.
    gRedir->calls.push_back((gRedir->fOff ? "find unredirected " : "find redirected ") +
                            path.substr(path.find_last_of('\\') + 1));
    return FindFirstFileW(name, fd);
}

// A real window driven by MainWndProc, with fake processes, recorded boxes and one matching entry
// in each watch list: hit.exe is running and dropped.vbs exists. A tick with these defaults
// therefore raises both alarms, and tests that want fewer switch a watch off or call
// ListNothingThatIsThere.
class TickTest : public ::testing::Test {
protected:
    std::string dir;
    HWND hwnd = NULL;
    NameAllocProc savedAlloc = pfnAllocName;
    NameFreeProc savedFree = pfnFreeName;

    void SetUp() override
    {
        dir = vt::MakeTempDir("tick");
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);
        hInstance = GetModuleHandleA(NULL);
        hResModule = hInstance;
        StringCchCopyW(szAppTitle, ARRAYSIZE(szAppTitle), L"Vesk");
        ResetAlarmForTests(FALSE);
        fProcessScanBusy = fFileScanBusy = FALSE;
        ResetTrayForTests();
        trayRequests.clear();
        pfnShellNotifyIcon = RecordNotify;
        vt::BoxRecorder::Reset();
        pfnMessageBox = vt::BoxRecorder::Show;
        vt::InstallSnapshots();

        vt::WriteFileBytes(dir + "dropped.vbs", "x");
        ZeroMemory(&Settings, sizeof(Settings));
        Settings.fInizializzato = 1;
        Settings.fProcessiOn = 1;
        Settings.nProcessi = 1;
        Settings.lpszNomiProcessi[0] = Entry("hit.exe");
        Settings.fFilesOn = 1;
        Settings.nFiles = 1;
        Settings.lpszNomiFiles[0] = Entry(dir + "dropped.vbs");

        vt::InstallFakeNt();
        vt::fakeProcesses = {{4, "C:\\WINNT\\A.EXE"}, {9, "C:\\APPS\\HIT.EXE"}, {12, "C:\\B.EXE"}};

        WNDCLASSA wc = {};
        wc.lpfnWndProc = TickTestWndProc;
        wc.hInstance = hInstance;
        wc.lpszClassName = "VeskTickTest";
        // From the second test on the class already exists and this call fails, which changes
        // nothing: the class registered first has the same procedure.
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "VeskTickTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, NULL, NULL,
                               hInstance, NULL);
    }
    void TearDown() override
    {
        // The window goes first, while the settings and snapshots its procedure may use still
        // exist. The exit test has already destroyed it by now, hence the check.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        MSG msg;
        // Empties the thread's queue, so a command left posted by one test can't reach the next.
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
        vt::RemoveFakeNt();
        // Frees the entries while their pointers are still there; zeroing first would lose them.
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        // Done before pfnFreeName is put back, so the pair that took the names is still installed
        // when they are released.
        vt::RemoveSnapshots();
        pfnShellNotifyIcon = Shell_NotifyIconW;
        pfnMessageBox = MessageBoxW;
        pfnAllocName = savedAlloc;
        pfnFreeName = savedFree;
        FileSvc = RealFileSvc;
        ResetAlarmForTests(FALSE);
        ResetTrayForTests();
        vt::RemoveTree(dir);
    }
    // SendMessage returns only after the window procedure has finished, alarms and boxes included,
    // so checks can follow directly.
    void Tick() { SendMessageA(hwnd, WM_TIMER, IDT_WATCH, 0); }
    // Entries that match nothing: ticks that walk and search but raise no alarm.
    void ListNothingThatIsThere()
    {
        vt::SetEntry(Settings.lpszNomiProcessi[0], "absent.exe");
        vt::SetEntry(Settings.lpszNomiFiles[0], dir + "absent.vbs");
    }
};

TEST_F(TickTest, TickInsideAQuestionSwitchesTheTrayAndRunsOnlyTheFileWatch)
{
    ProcessSnapshot *currentAtQuestion = NULL;
    ProcessSnapshot *currentAfterNestedTick = NULL;
    bool nested = false;
    vt::BoxRecorder::onBox = [&](const vt::Box &b) {
        // The nested tick's file question comes through this callback too. Its text does not begin
        // with PROCESS WARNING, so it starts no further tick, and the flag rules out a second run.
        if (nested || !IsQuestion(b) || b.text.find("PROCESS WARNING") != 0)
            return;
        nested = true;
        currentAtQuestion = pSnapCurrent;
        LONG walked = pSnapCurrent->nProcesses;
        Tick();
        currentAfterNestedTick = pSnapCurrent;
        EXPECT_EQ(walked, pSnapCurrent->nProcesses) << "the suspended walk's snapshot is untouched";
    };

    Tick();

    ASSERT_TRUE(nested);
    EXPECT_EQ(currentAtQuestion, currentAfterNestedTick) << "no swap while a walk is under way";

    // The process question, the file alarm stacked on top of it from the nested
    // tick, then the outer tick's own file alarm after the walk.
    std::vector<std::string> kinds;
    for (const auto &b : vt::BoxRecorder::boxes)
        kinds.push_back(IsQuestion(b) ? b.text.substr(0, b.text.find(' ')) : "info");
    // Questions are answered IDYES by default, and an info box follows. So the first info ends the
    // nested file alarm, and the second belongs to the process question that was waiting beneath
    // it.
    EXPECT_EQ((std::vector<std::string>{"PROCESS", "FILE", "info", "info", "FILE", "info"}), kinds);

    // The outer tick sent its add before the walk raised an alarm, so it has the normal icon. The
    // modify came from the nested tick, after the process alarm was raised and before its question
    // was answered.
    ASSERT_EQ(2u, trayRequests.size());
    HICON hNormal = trayRequests[0].hIcon, hAlarm = trayRequests[1].hIcon;
    ASSERT_NE(nullptr, hNormal);
    ASSERT_NE(nullptr, hAlarm);
    EXPECT_NE(hNormal, hAlarm);
    EXPECT_EQ((DWORD)NIM_ADD, trayRequests[0].dwMessage);
    EXPECT_EQ(hNormal, trayRequests[0].hIcon);
    EXPECT_EQ("Vesk", trayRequests[0].tip);
    EXPECT_EQ((DWORD)NIM_MODIFY, trayRequests[1].dwMessage) << "switched while the question is open";
    EXPECT_EQ(hAlarm, trayRequests[1].hIcon);
    EXPECT_EQ("Vesk - Warning", trayRequests[1].tip);

    vt::BoxRecorder::onBox = nullptr;
    Tick();
    EXPECT_EQ(2u, trayRequests.size()) << "the shell holds the icon: nothing more to send";
    OnTaskbarCreated(hwnd);
    ASSERT_EQ(3u, trayRequests.size());
    EXPECT_EQ(hAlarm, trayRequests[2].hIcon) << "the alarm state stays";
}

TEST_F(TickTest, ExitDuringAQuestionWaitsForTheScanToFinish)
{
    bool asked = false;
    vt::BoxRecorder::onBox = [&](const vt::Box &b) {
        if (asked || !IsQuestion(b))
            return;
        asked = true;
        SendMessageA(hwnd, WM_COMMAND, IDM_EXIT, 0);
        EXPECT_TRUE(IsWindow(hwnd)) << "the exit must be held back while the scan runs";
    };
    Settings.fFilesOn = 0;

    Tick();

    ASSERT_TRUE(asked);
    EXPECT_TRUE(IsWindow(hwnd));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, hwnd, WM_COMMAND, WM_COMMAND, PM_REMOVE))
        << "the held exit is posted once the scan has finished";
    EXPECT_EQ(IDM_EXIT, LOWORD(msg.wParam));
    // Runs the window procedure again, now with no scan under way, so the same command destroys
    // the window.
    DispatchMessageA(&msg);
    EXPECT_FALSE(IsWindow(hwnd)) << "and then carried out";
}

// Once both snapshots hold the system's names, a tick takes nothing from the
// heap: no name copy and no id array, whichever way the system names its
// processes.
TEST_F(TickTest, SteadyTickAllocatesNothing)
{
    ListNothingThatIsThere();
    pfnAllocName = CountingAllocName;
    pfnFreeName = CountingFreeName;
    const struct {
        const char *where;
        bool fLimited, fOneCall;
    } modes[] = {{"NT 4.0 way", false, false}, {"limited query", true, false}, {"one-call list", true, true}};
    for (const auto &m : modes) {
        const char *where = m.where;
        vt::fakeLimitedQuery = m.fLimited;
        vt::fakeOneCallList = m.fOneCall;
        // Two ticks, because the two snapshots change places: each must have been filled with this
        // mode's names before counting starts.
        Tick();
        Tick();
        nNameAllocs = nNameFrees = 0;
        vt::fakeHeapAllocs = vt::fakeHeapFrees = 0;
        // A one-call list is counted apart from a walk, so the reference picks the counter that
        // this mode advances.
        size_t &walkCalls = m.fOneCall ? vt::fakeListCalls : vt::fakeWalks;
        const size_t walks = walkCalls, fullOpens = vt::fakeFullOpens, opens = vt::fakeOpens;
        for (int i = 0; i < 5; i++)
            Tick();
        EXPECT_EQ(walks + 5, walkCalls) << where << ": every tick walked";
        EXPECT_EQ(3, pSnapCurrent->nProcesses) << where;
        EXPECT_STREQ(L"C:\\APPS\\HIT.EXE", pSnapCurrent->lpszFileName[1]) << where;
        EXPECT_EQ(0u, nNameAllocs) << where;
        EXPECT_EQ(0u, nNameFrees) << where;
        EXPECT_EQ(0u, vt::fakeHeapAllocs) << where << ": the id array, the list and the cache are kept";
        EXPECT_EQ(0u, vt::fakeHeapFrees) << where;
        // Without the limited query each of the 3 processes is opened in full on each of the 5
        // ticks, 15 in all; with it the count stays put.
        EXPECT_EQ(m.fLimited ? fullOpens : fullOpens + 15, vt::fakeFullOpens) << where;
        if (m.fOneCall) {
            EXPECT_EQ(opens, vt::fakeOpens) << where << ": every path from the cache";
        }
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

// The Task list's refill run from inside an alarm question (the question's
// loop delivers the list's timer) walks a system that has changed meanwhile.
// It gets an id array of its own and gives it back, so the suspended walk
// goes on with its own ids, and the ticks after it still allocate nothing.
TEST_F(TickTest, TaskListRefillInsideAQuestionHasItsOwnIdArray)
{
    // RefillTaskList is given only the main window, so the list has to be its child and carry this
    // control id.
    HWND hList = CreateWindowExA(0, "LISTBOX", "", WS_CHILD, 0, 0, 100, 100, hwnd,
                                 (HMENU)(INT_PTR)IDC_LIST1, hInstance, NULL);
    ASSERT_NE(nullptr, hList);
    Settings.fFilesOn = 0;
    std::vector<vt::FakeProcess> later;
    for (DWORD i = 0; i < 300; i++)
        later.push_back({1000 + i, "C:\\LATER\\P" + std::to_string(i) + ".EXE"});
    size_t nestedAllocs = 0, nestedFrees = 0;
    LRESULT nRows = 0;
    vt::BoxRecorder::onBox = [&](const vt::Box &b) {
        // The size check lets the refill run once: after the first question there are 300
        // processes, not 3.
        if (!IsQuestion(b) || vt::fakeProcesses.size() != 3)
            return;
        vt::fakeProcesses = later;
        const size_t allocs = vt::fakeHeapAllocs, frees = vt::fakeHeapFrees;
        RefillTaskList(hwnd);
        nestedAllocs = vt::fakeHeapAllocs - allocs;
        nestedFrees = vt::fakeHeapFrees - frees;
        nRows = SendMessageA(hList, LB_GETCOUNT, 0, 0);
    };

    Tick();

    EXPECT_EQ(300, nRows) << "the refill saw the system as it is now";
    EXPECT_EQ(2u, nestedAllocs) << "an array of its own, grown once";
    EXPECT_EQ(nestedAllocs, nestedFrees) << "and given back";
    ASSERT_EQ(3, pSnapCurrent->nProcesses);
    EXPECT_EQ((std::vector<DWORD>{4, 9, 12}),
              std::vector<DWORD>(pSnapCurrent->dwProcessId, pSnapCurrent->dwProcessId + 3))
        << "the suspended walk's ids are intact";

    vt::BoxRecorder::onBox = nullptr;
    ListNothingThatIsThere();
    // This tick is the first to walk the 300 processes for the watch and may allocate; only the
    // next one is measured.
    Tick();
    vt::fakeHeapAllocs = vt::fakeHeapFrees = 0;
    Tick();
    EXPECT_EQ(0u, vt::fakeHeapAllocs) << "the outer walk's array is the one kept";
    EXPECT_EQ(0u, vt::fakeHeapFrees);
}

// Each file search runs with the redirection of the system folder turned off
// where the platform has the switch, and it is back on right after the
// search, found or not, before the alarm shows or the next entry is searched.
// Without the switch (32-bit Windows), or when it cannot be turned, the
// searches run as before.
TEST_F(TickTest, FileSearchesRunWithTheRedirectionOffAndRestoreIt)
{
    vt::WriteFileBytes(dir + "other.vbs", "x");
    Settings.fProcessiOn = 0;
    // SetUp's entry is freed before its slot is given a new pointer; FreeSettings later frees the
    // four stored here.
    free(Settings.lpszNomiFiles[0]);
    Settings.nFiles = 4;
    Settings.lpszNomiFiles[0] = Entry(dir + "dropped.vbs");
    Settings.lpszNomiFiles[1] = Entry(dir + "absent.vbs");
    // An empty entry must not be searched at all: none of the three lists below has a call for it,
    // not even an "off".
    Settings.lpszNomiFiles[2] = Entry("");
    Settings.lpszNomiFiles[3] = Entry(dir + "oth*.vbs");
    typedef std::vector<std::string> Calls;
    const Calls kSwitched = {"off", "find unredirected dropped.vbs", "on", "alarm",
                             "off", "find unredirected absent.vbs",  "on",
                             "off", "find unredirected oth*.vbs",    "on", "alarm"};
    const Calls kPlain = {"find redirected dropped.vbs", "alarm", "find redirected absent.vbs",
                          "find redirected oth*.vbs", "alarm"};
    // A refused turn-off is not paired with an "on", and the search still runs, redirected.
    const Calls kRefused = {"off", "find redirected dropped.vbs", "alarm",
                            "off", "find redirected absent.vbs",
                            "off", "find redirected oth*.vbs", "alarm"};
    const struct {
        const char *name;
        bool fHasDisable, fHasRevert, fDisableFails;
        Calls calls;
    } cases[] = {
        {"64-bit Windows", true, true, false, kSwitched},
        {"32-bit Windows: no switch", false, false, false, kPlain},
        {"only one half of the switch", true, false, false, kPlain},
        {"the switch cannot be turned", true, true, true, kRefused},
    };
    for (const auto &c : cases) {
        Redirection redir;
        redir.fHasDisable = c.fHasDisable;
        redir.fHasRevert = c.fHasRevert;
        redir.fDisableFails = c.fDisableFails;
        // The fakes reach the case's state through this pointer. redir lives for one round of the
        // loop, so the pointer is cleared at its end.
        gRedir = &redir;
        FileSvc.FindFirstFileW = RedirectedFindFirstFile;
        FileSvc.GetModuleHandleA = FakeGetKernelHandle;
        FileSvc.GetProcAddress = FakeGetKernelEntry;
        // Drops the previous case's callback, which refers to a redir that no longer exists.
        vt::BoxRecorder::Reset();
        vt::BoxRecorder::onBox = [&](const vt::Box &b) {
            if (!IsQuestion(b))
                return;
            redir.calls.push_back("alarm");
            EXPECT_FALSE(redir.fOff) << c.name << ": an alarm with the redirection off";
        };

        Tick();

        EXPECT_EQ(c.calls, redir.calls) << c.name;
        EXPECT_FALSE(redir.fOff) << c.name;
        for (const std::string &b : redir.bad)
            ADD_FAILURE() << c.name << ": " << b;
        FileSvc = RealFileSvc;
        gRedir = nullptr;
    }
}

}  // namespace
