// Whole ticks of the main window, including a tick that arrives while an alarm
// question is open, as the question's modal loop would dispatch it.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "app/app.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "tests/support/fake_nt.h"
#include "test_util.h"

namespace {

struct TrayRequest {
    DWORD dwMessage;
    HICON hIcon;
    std::string tip;
};
std::vector<TrayRequest> trayRequests;

BOOL WINAPI RecordNotify(DWORD dwMessage, PNOTIFYICONDATAA lpData)
{
    trayRequests.push_back({dwMessage, lpData->hIcon, lpData->szTip});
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

LPSTR Entry(const std::string &s)
{
    LPSTR p = (LPSTR)malloc(256);
    lstrcpynA(p, s.c_str(), 256);
    return p;
}

bool IsQuestion(const vt::Box &b) { return (b.type & MB_TYPEMASK) == MB_YESNO; }

class TickTest : public ::testing::Test {
protected:
    std::string dir;
    HWND hwnd = NULL;

    void SetUp() override
    {
        dir = vt::MakeTempDir("tick");
        lstrcpynA(szProgramDir, dir.c_str(), MAX_PATH);
        hInstance = GetModuleHandleA(NULL);
        hResModule = hInstance;
        lstrcpynA(szAppTitle, "Vesk", ARRAYSIZE(szAppTitle));
        fAlarm = fProcessScanBusy = fFileScanBusy = FALSE;
        hIconNormal = hIconAlarm = hIconCurrent = NULL;
        fTrayIconShown = FALSE;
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
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "VeskTickTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, NULL, NULL,
                               hInstance, NULL);
    }
    void TearDown() override
    {
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
        vt::RemoveFakeNt();
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        vt::RemoveSnapshots();
        pfnShellNotifyIcon = Shell_NotifyIconA;
        pfnMessageBox = MessageBoxA;
        fAlarm = FALSE;
        hIconNormal = hIconAlarm = hIconCurrent = NULL;
        fTrayIconShown = FALSE;
        vt::RemoveTree(dir);
    }
    void Tick() { SendMessageA(hwnd, WM_TIMER, IDT_WATCH, 0); }
};

TEST_F(TickTest, TickInsideAQuestionSwitchesTheTrayAndRunsOnlyTheFileWatch)
{
    ProcessSnapshot *currentAtQuestion = NULL;
    ProcessSnapshot *currentAfterNestedTick = NULL;
    bool nested = false;
    vt::BoxRecorder::onBox = [&](const vt::Box &b) {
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
    EXPECT_EQ((std::vector<std::string>{"PROCESS", "FILE", "info", "info", "FILE", "info"}), kinds);

    HICON hNormal = hIconNormal, hAlarm = hIconAlarm;
    ASSERT_NE(nullptr, hNormal);
    ASSERT_NE(nullptr, hAlarm);
    ASSERT_EQ(2u, trayRequests.size());
    EXPECT_EQ((DWORD)NIM_ADD, trayRequests[0].dwMessage);
    EXPECT_EQ(hNormal, trayRequests[0].hIcon);
    EXPECT_EQ("Vesk", trayRequests[0].tip);
    EXPECT_EQ((DWORD)NIM_MODIFY, trayRequests[1].dwMessage) << "switched while the question is open";
    EXPECT_EQ(hAlarm, trayRequests[1].hIcon);
    EXPECT_EQ("Vesk - Warning", trayRequests[1].tip);

    vt::BoxRecorder::onBox = nullptr;
    Tick();
    EXPECT_EQ(2u, trayRequests.size()) << "the shell holds the icon: nothing more to send";
    EXPECT_EQ(hAlarm, hIconCurrent) << "the alarm state stays";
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
    DispatchMessageA(&msg);
    EXPECT_FALSE(IsWindow(hwnd)) << "and then carried out";
}

}  // namespace
