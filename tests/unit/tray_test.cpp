// The tray icon: the requests sent to the notification area over the ticks,
// their records, and the mouse notifications.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <string>
#include <vector>
#include "app/app.h"
#include "ui/msgbox.h"
#include "test_util.h"


namespace {

struct Request {
    DWORD dwMessage;
    NOTIFYICONDATAA nid;   // the bytes the record declared as its size, the rest zero
};

std::vector<Request> requests;

BOOL WINAPI RecordNotify(DWORD dwMessage, PNOTIFYICONDATAA lpData)
{
    Request r;
    r.dwMessage = dwMessage;
    ZeroMemory(&r.nid, sizeof(r.nid));
    DWORD cb = lpData->cbSize <= sizeof(r.nid) ? lpData->cbSize : (DWORD)sizeof(r.nid);
    CopyMemory(&r.nid, lpData, cb);
    r.nid.cbSize = lpData->cbSize;
    requests.push_back(r);
    return TRUE;
}

const char *MessageName(DWORD dwMessage)
{
    switch (dwMessage) {
    case NIM_ADD: return "add";
    case NIM_MODIFY: return "modify";
    case NIM_DELETE: return "delete";
    default: return "other";
    }
}

class TrayTest : public ::testing::Test {
protected:
    HWND hwnd = NULL;
    HMODULE hLangModule = NULL;

    void SetUp() override
    {
        requests.clear();
        pfnShellNotifyIcon = RecordNotify;
        hIconNormal = hIconAlarm = hIconCurrent = NULL;
        fAlarm = FALSE;
        hInstance = GetModuleHandleA(NULL);
        hResModule = hInstance;
        hTrayMenu = NULL;
        lstrcpynA(szAppTitle, "Vesk", ARRAYSIZE(szAppTitle));
        vt::BoxRecorder::Reset();
        pfnMessageBox = vt::BoxRecorder::Show;
        hwnd = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    }
    void TearDown() override
    {
        if (hwnd)
            DestroyWindow(hwnd);
        if (hLangModule)
            FreeLibrary(hLangModule);
        pfnShellNotifyIcon = Shell_NotifyIconA;
        hIconNormal = hIconAlarm = hIconCurrent = NULL;
        fAlarm = FALSE;
        hResModule = hInstance;
        hTrayMenu = NULL;
        pfnMessageBox = MessageBoxA;
        szAppTitle[0] = '\0';
    }

    HICON OwnIcon(int id) { return LoadIconA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(id)); }
};

TEST_F(TrayTest, TicksAddEveryTimeAndModifyOnceOnTheFirstAlarmTick)
{
    HICON hNormal = OwnIcon(IDI_NORMAL);
    HICON hAlarm = OwnIcon(IDI_ALARM);
    ASSERT_NE(nullptr, hNormal);
    ASSERT_NE(nullptr, hAlarm);
    ASSERT_NE(hNormal, hAlarm);

    const struct Tick {
        BOOL fAlarm;
        DWORD dwMessage;
        bool alarmIcon;
        const char *tip;
    } ticks[] = {
        {FALSE, NIM_ADD, false, "Vesk"},
        {FALSE, NIM_ADD, false, "Vesk"},
        {TRUE, NIM_MODIFY, true, "Vesk - Warning"},
        {TRUE, NIM_ADD, true, "Vesk - Warning"},
        {TRUE, NIM_ADD, true, "Vesk - Warning"},
    };
    for (size_t i = 0; i < ARRAYSIZE(ticks); i++) {
        fAlarm = ticks[i].fAlarm;
        UpdateTrayIcon(hwnd);
        ASSERT_EQ(i + 1, requests.size()) << "tick " << i;
        const NOTIFYICONDATAA &nid = requests.back().nid;
        EXPECT_STREQ(MessageName(ticks[i].dwMessage), MessageName(requests.back().dwMessage)) << "tick " << i;
        EXPECT_EQ((DWORD)NOTIFYICONDATAA_V1_SIZE, nid.cbSize) << "tick " << i;
        EXPECT_EQ(hwnd, nid.hWnd) << "tick " << i;
        EXPECT_EQ(1u, nid.uID) << "tick " << i;
        EXPECT_EQ((UINT)(NIF_MESSAGE | NIF_ICON | NIF_TIP), nid.uFlags) << "tick " << i;
        EXPECT_EQ(1025u, nid.uCallbackMessage) << "tick " << i;
        EXPECT_EQ(ticks[i].alarmIcon ? hAlarm : hNormal, nid.hIcon) << "tick " << i;
        EXPECT_STREQ(ticks[i].tip, nid.szTip) << "tick " << i;
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << "the built-in resources carry the tip suffix";
}

TEST_F(TrayTest, AlarmAlreadySetAtTheFirstTickModifiesOnce)
{
    fAlarm = TRUE;
    UpdateTrayIcon(hwnd);
    UpdateTrayIcon(hwnd);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ((DWORD)NIM_MODIFY, requests[0].dwMessage);
    EXPECT_EQ((DWORD)NIM_ADD, requests[1].dwMessage);
    EXPECT_EQ(OwnIcon(IDI_ALARM), requests[1].nid.hIcon);
}

TEST_F(TrayTest, LongTitleIsCutToTheTipField)
{
    std::string title(99, 'T');
    for (size_t i = 0; i < title.size(); i++)
        title[i] = (char)('A' + i % 26);
    lstrcpynA(szAppTitle, title.c_str(), ARRAYSIZE(szAppTitle));

    for (BOOL alarm : {FALSE, TRUE}) {
        fAlarm = alarm;
        UpdateTrayIcon(hwnd);
        const NOTIFYICONDATAA &nid = requests.back().nid;
        EXPECT_EQ(title.substr(0, 63), std::string(nid.szTip)) << "alarm " << alarm;
        // The record copy holds the first 64 tip characters only: the terminator
        // must be among them.
        EXPECT_EQ('\0', nid.szTip[63]) << "alarm " << alarm;
    }
}

TEST_F(TrayTest, IconsComeFromTheProgramEvenWithALanguageModule)
{
    std::string path = vt::ExeDir() + "VESK_IT.DLL";
    hLangModule = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, hLangModule) << path;
    hResModule = hLangModule;

    UpdateTrayIcon(hwnd);
    EXPECT_EQ(OwnIcon(IDI_NORMAL), requests.back().nid.hIcon);
    fAlarm = TRUE;
    UpdateTrayIcon(hwnd);
    EXPECT_EQ(OwnIcon(IDI_ALARM), requests.back().nid.hIcon);
}

TEST_F(TrayTest, RemoveSendsDeleteWithIdentityOnly)
{
    UpdateTrayIcon(hwnd);
    requests.clear();
    RemoveTrayIcon(hwnd);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ((DWORD)NIM_DELETE, requests[0].dwMessage);

    NOTIFYICONDATAA expected;
    ZeroMemory(&expected, sizeof(expected));
    expected.cbSize = NOTIFYICONDATAA_V1_SIZE;
    expected.hWnd = hwnd;
    expected.uID = 1;
    EXPECT_EQ(0, memcmp(&expected, &requests[0].nid, sizeof(expected)))
        << "flags " << requests[0].nid.uFlags << ", tip '" << requests[0].nid.szTip << "'";
}

TEST_F(TrayTest, OnlyTheDoubleClickPostsTheOptionsCommand)
{
    const struct { UINT mouse; bool posts; } cases[] = {
        {WM_LBUTTONDBLCLK, true}, {WM_LBUTTONDOWN, false}, {WM_LBUTTONUP, false},
        {WM_RBUTTONDOWN, false},  {WM_MOUSEMOVE, false},   {WM_RBUTTONDBLCLK, false},
    };
    MSG msg;
    while (PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE)) {
    }
    for (const auto &c : cases) {
        OnTrayNotify(hwnd, c.mouse);
        BOOL got = PeekMessageA(&msg, hwnd, WM_COMMAND, WM_COMMAND, PM_REMOVE);
        EXPECT_EQ(c.posts, got != FALSE) << "mouse message " << c.mouse;
        if (got) {
            EXPECT_EQ((WPARAM)IDM_OPTIONS, msg.wParam);
            EXPECT_EQ(0, msg.lParam);
            EXPECT_FALSE(PeekMessageA(&msg, hwnd, WM_COMMAND, WM_COMMAND, PM_REMOVE)) << "posted once";
        }
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(TrayTest, RightButtonWithoutMenuShowsNothing)
{
    hTrayMenu = NULL;
    OnTrayNotify(hwnd, WM_RBUTTONUP);   // returns at once: nothing to track
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

// Ends the tracked pop-up from inside its own message loop.
void CALLBACK EndMenuTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(NULL, id);
    EndMenu();
}

TEST_F(TrayTest, RightButtonMakesTheFirstItemDefaultByPosition)
{
    // Position 0 carries an id that is not IDM_OPTIONS: a default chosen by
    // command id would leave this menu without one.
    hTrayMenu = CreateMenu();
    HMENU hPopup = CreatePopupMenu();
    AppendMenuA(hPopup, MF_STRING, 4242, "&First");
    AppendMenuA(hPopup, MF_STRING, IDM_OPTIONS, "&Options...");
    AppendMenuA(hTrayMenu, MF_POPUP, (UINT_PTR)hPopup, "&File");

    UINT_PTR timer = SetTimer(NULL, 0, 200, EndMenuTimer);
    ASSERT_NE(0u, timer);
    OnTrayNotify(hwnd, WM_RBUTTONUP);
    KillTimer(NULL, timer);

    EXPECT_EQ(0u, GetMenuDefaultItem(hPopup, TRUE, 0));
    DestroyMenu(hTrayMenu);
    hTrayMenu = NULL;
}

}  // namespace
