// The tray icon: the requests sent to the notification area over the ticks,
// their records, and the mouse notifications.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <string>
#include <vector>
#include "app/startup.h"
#include "app/tray.h"
#include "base/globals.h"
#include "ui/msgbox.h"
#include "watch/alarm.h"
#include "test_util.h"


namespace {

struct Request {
    DWORD dwMessage;
    NOTIFYICONDATAW nid;   // the bytes the record declared as its size, the rest zero
};

std::vector<Request> requests;
// The shell's answers to the coming requests, in order; accepted once used up.
std::vector<BOOL> answers;

BOOL WINAPI RecordNotify(DWORD dwMessage, PNOTIFYICONDATAW lpData)
{
    Request r;
    r.dwMessage = dwMessage;
    // Zeroed first so that bytes beyond the declared size compare as zero; the test of the delete
    // request relies on it.
    ZeroMemory(&r.nid, sizeof(r.nid));
    // A caller that declares the short V1 record is read no further than that, and one that
    // declares more than this structure is cut to its size. The declared size itself is stored
    // below as it came.
    DWORD cb = lpData->cbSize <= sizeof(r.nid) ? lpData->cbSize : (DWORD)sizeof(r.nid);
    CopyMemory(&r.nid, lpData, cb);
    r.nid.cbSize = lpData->cbSize;
    requests.push_back(r);
    if (answers.empty())
        return TRUE;
    BOOL fAnswer = answers.front();
    answers.erase(answers.begin());
    return fAnswer;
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

// Size and colour bits of an icon, to compare pictures rather than handles.
struct Picture {
    LONG cx = 0, cy = 0;
    std::vector<BYTE> bits;
    bool operator==(const Picture &o) const { return cx == o.cx && cy == o.cy && bits == o.bits; }
};

// Reads an icon back as 32-bit pixels. A null handle or a failed GetIconInfo gives the empty
// picture, 0 by 0 with no bits, so two failures compare equal; SetUp guards against that for the
// two reference pictures.
Picture PictureOf(HICON hIcon)
{
    Picture p;
    ICONINFO ii;
    if (hIcon == NULL || !GetIconInfo(hIcon, &ii))
        return p;
    BITMAP bm;
    if (ii.hbmColor != NULL && GetObjectA(ii.hbmColor, sizeof(bm), &bm)) {
        p.cx = bm.bmWidth;
        p.cy = bm.bmHeight;
        BITMAPINFO bmi;
        ZeroMemory(&bmi, sizeof(bmi));
        bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
        bmi.bmiHeader.biWidth = bm.bmWidth;
        bmi.bmiHeader.biHeight = bm.bmHeight;
        bmi.bmiHeader.biPlanes = 1;
        // A fixed 32-bit format makes the bits comparable whatever depth the bitmap has, and
        // leaves no row padding: a 16 by 16 icon takes 16 * 16 * 4 = 1024 bytes.
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        p.bits.resize((size_t)bm.bmWidth * bm.bmHeight * 4);
        HDC hdc = GetDC(NULL);
        GetDIBits(hdc, ii.hbmColor, 0, bm.bmHeight, p.bits.data(), &bmi, DIB_RGB_COLORS);
        ReleaseDC(NULL, hdc);
    }
    // GetIconInfo hands out copies of both bitmaps that the caller must delete; a monochrome icon
    // has no colour bitmap but still has a mask.
    if (ii.hbmColor != NULL)
        DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    return p;
}

// The program's icon at the size the notification area shows.
Picture SmallPicture(int id)
{
    HICON h = (HICON)LoadImageA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(id), IMAGE_ICON,
                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    Picture p = PictureOf(h);
    if (h != NULL)
        DestroyIcon(h);
    return p;
}

// NIM_ADD is 0, so "no request" needs a value of its own.
const DWORD kNoRequest = 0xFFFFFFFF;

// Drives the tray code against a recorded shell. The window is a plain STATIC one that only lends
// its handle: the tests pass it straight to UpdateTrayIcon, OnTrayNotify and MainWndProc. The
// alarm state is set through ResetAlarmForTests instead of by raising an alarm.
class TrayTest : public ::testing::Test {
protected:
    HWND hwnd = NULL;
    HMODULE hLangModule = NULL;
    Picture normal, alarm;

    void SetUp() override
    {
        requests.clear();
        answers.clear();
        pfnShellNotifyIcon = RecordNotify;
        ResetTrayForTests();
        ResetAlarmForTests(FALSE);
        hTrayMenu = NULL;
        vt::UseBuiltInTextsAndRecordBoxes();
        hwnd = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        normal = SmallPicture(IDI_NORMAL);
        alarm = SmallPicture(IDI_ALARM);
        // Stops here if the icons did not load or look alike, since the later comparisons could
        // then not tell normal from alarm.
        ASSERT_EQ(GetSystemMetrics(SM_CXSMICON), normal.cx);
        ASSERT_FALSE(normal == alarm);
    }
    void TearDown() override
    {
        if (hwnd)
            DestroyWindow(hwnd);
        // Only the language module test sets this. hResModule may still hold it here and is
        // pointed back at the program just below.
        if (hLangModule)
            FreeLibrary(hLangModule);
        pfnShellNotifyIcon = Shell_NotifyIconW;
        ResetTrayForTests();
        ResetAlarmForTests(FALSE);
        hResModule = hInstance;
        hTrayMenu = NULL;
        vt::StopRecordingBoxes();
        szAppTitle[0] = L'\0';
    }

    // The request must be an add or a modify with the full record of the
    // given picture and tip.
    void ExpectRequest(const Request &r, DWORD dwMessage, bool alarmPicture, const char *tip,
                       const std::string &where)
    {
        const NOTIFYICONDATAW &nid = r.nid;
        EXPECT_STREQ(MessageName(dwMessage), MessageName(r.dwMessage)) << where;
        // In the V1 record the tip has 64 characters, terminator included, which is what the tip
        // tests below count on.
        EXPECT_EQ((DWORD)NOTIFYICONDATAW_V1_SIZE, nid.cbSize) << where;
        EXPECT_EQ(hwnd, nid.hWnd) << where;
        EXPECT_EQ(1u, nid.uID) << where;
        EXPECT_EQ((UINT)(NIF_MESSAGE | NIF_ICON | NIF_TIP), nid.uFlags) << where;
        EXPECT_EQ(1025u, nid.uCallbackMessage) << where;
        EXPECT_TRUE(PictureOf(nid.hIcon) == (alarmPicture ? alarm : normal)) << where;
        EXPECT_EQ(tip, vt::U8(nid.szTip)) << where;
    }

    // One tick, and what it sent: nothing, or one request as described.
    struct Tick {
        BOOL fAlarm;
        BOOL fShellAccepts;   // the answer to this tick's request, if it sends one
        DWORD dwMessage;      // kNoRequest: nothing sent
        bool alarmPicture;
        const char *tip;
    };
    // Plays the ticks in order against the tray state that earlier calls left, so a test can
    // spread a sequence over several calls. An ASSERT here leaves RunTicks only; the calling test
    // goes on.
    void RunTicks(const std::vector<Tick> &ticks)
    {
        for (size_t i = 0; i < ticks.size(); i++) {
            const Tick &t = ticks[i];
            ResetAlarmForTests(t.fAlarm);
            // Replaces the queue instead of adding to it, so an answer that a silent tick left
            // unused doesn't reach the next request.
            answers.assign(1, t.fShellAccepts);
            size_t before = requests.size();
            UpdateTrayIcon(hwnd);
            if (t.dwMessage == kNoRequest) {
                EXPECT_EQ(before, requests.size()) << "tick " << i << " sent "
                                                   << MessageName(requests.back().dwMessage);
                continue;
            }
            ASSERT_EQ(before + 1, requests.size()) << "tick " << i;
            ExpectRequest(requests.back(), t.dwMessage, t.alarmPicture, t.tip, "tick " + std::to_string(i));
        }
        answers.clear();
    }

    LRESULT TaskbarCreated()
    {
        // Called directly because the STATIC window has a procedure of its own. The message number
        // is asked for at run time, as registered messages have no fixed one.
        return MainWndProc(hwnd, TaskbarCreatedMessage(), 0, 0);
    }
};

const char kTip[] = "Vesk";
const char kAlarmTip[] = "Vesk - Warning";

// A refused add is sent again on the next tick until one is accepted; from then on the program is
// silent until the alarm changes the picture. That is sent once, as a modify, and not on the ticks
// that follow.
TEST_F(TrayTest, AddsUntilTheShellAcceptsOneThenOnlyTheAlarmModifies)
{
    RunTicks({
        {FALSE, FALSE, NIM_ADD, false, kTip},   // the notification area is not there yet
        {FALSE, FALSE, NIM_ADD, false, kTip},
        {FALSE, TRUE, NIM_ADD, false, kTip},
        {FALSE, TRUE, kNoRequest, false, nullptr},
        {FALSE, TRUE, kNoRequest, false, nullptr},
        {TRUE, TRUE, NIM_MODIFY, true, kAlarmTip},
        {TRUE, TRUE, kNoRequest, false, nullptr},
        {TRUE, TRUE, kNoRequest, false, nullptr},
    });
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << "the built-in resources carry the tip suffix";
}

TEST_F(TrayTest, AlarmBeforeTheIconWasAcceptedIsAddedInTheAlarmState)
{
    RunTicks({
        {TRUE, TRUE, NIM_ADD, true, kAlarmTip},
        {TRUE, TRUE, kNoRequest, false, nullptr},
    });
    ResetTrayForTests();
    RunTicks({
        {FALSE, FALSE, NIM_ADD, false, kTip},
        {TRUE, FALSE, NIM_ADD, true, kAlarmTip},   // no modify of an icon the shell does not hold
        {TRUE, TRUE, NIM_ADD, true, kAlarmTip},
        {TRUE, TRUE, kNoRequest, false, nullptr},
    });
}

// The modify finds no icon (the taskbar went away unannounced): the next tick
// adds it, already with the alarm picture and tip.
TEST_F(TrayTest, RefusedModifyIsFollowedByAnAddInTheAlarmState)
{
    // After the refused modify of tick 1 the program no longer counts on the icon, so ticks 2 and
    // 3 add: tick 2 is refused, tick 3 accepted, and tick 4 has nothing to send.
    RunTicks({
        {FALSE, TRUE, NIM_ADD, false, kTip},
        {TRUE, FALSE, NIM_MODIFY, true, kAlarmTip},
        {TRUE, FALSE, NIM_ADD, true, kAlarmTip},
        {TRUE, TRUE, NIM_ADD, true, kAlarmTip},
        {TRUE, TRUE, kNoRequest, false, nullptr},
    });
}

TEST_F(TrayTest, TaskbarCreatedAddsAtOnceWithTheCurrentPictureAndTip)
{
    const struct {
        const char *name;
        BOOL fAlarmFirst;
        BOOL fReaddAccepted;
    } cases[] = {
        {"normal, accepted", FALSE, TRUE},
        {"alarm, accepted", TRUE, TRUE},
        {"normal, refused", FALSE, FALSE},
        {"alarm, refused", TRUE, FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ResetTrayForTests();
        requests.clear();
        RunTicks({{FALSE, TRUE, NIM_ADD, false, kTip}});
        if (c.fAlarmFirst)
            RunTicks({{TRUE, TRUE, NIM_MODIFY, true, kAlarmTip}});
        const char *tip = c.fAlarmFirst ? kAlarmTip : kTip;

        answers.assign(1, c.fReaddAccepted);
        size_t before = requests.size();
        EXPECT_EQ(0, TaskbarCreated());
        answers.clear();
        ASSERT_EQ(before + 1, requests.size()) << "the add comes at once, not with the next tick";
        ExpectRequest(requests.back(), NIM_ADD, c.fAlarmFirst != FALSE, tip, "re-add");

        // An accepted re-add leaves the next tick silent. After a refused one the program counts
        // the icon as gone, so the next tick adds it again, once, with the same picture.
        if (c.fReaddAccepted) {
            RunTicks({{c.fAlarmFirst, TRUE, kNoRequest, false, nullptr}});
        } else {
            RunTicks({
                {c.fAlarmFirst, TRUE, NIM_ADD, c.fAlarmFirst != FALSE, tip},
                {c.fAlarmFirst, TRUE, kNoRequest, false, nullptr},
            });
        }
    }
}

// An alarm raised since the last tick is shown by the re-add itself.
TEST_F(TrayTest, TaskbarCreatedAfterAnUnseenAlarmAddsTheAlarmPicture)
{
    RunTicks({{FALSE, TRUE, NIM_ADD, false, kTip}});
    ResetAlarmForTests(TRUE);
    EXPECT_EQ(0, TaskbarCreated());
    ASSERT_EQ(2u, requests.size());
    ExpectRequest(requests.back(), NIM_ADD, true, kAlarmTip, "re-add");
    RunTicks({{TRUE, TRUE, kNoRequest, false, nullptr}});
}

TEST_F(TrayTest, TaskbarCreatedBeforeTheFirstTickLeavesTheAddToIt)
{
    // No icon has been sent yet, so the message sends nothing, and the first tick adds as usual.
    EXPECT_EQ(0, TaskbarCreated());
    EXPECT_TRUE(requests.empty());
    RunTicks({
        {FALSE, TRUE, NIM_ADD, false, kTip},
        {FALSE, TRUE, kNoRequest, false, nullptr},
    });
}

TEST_F(TrayTest, IconsAreLoadedOnceAtTheSmallIconSize)
{
    UpdateTrayIcon(hwnd);
    ASSERT_FALSE(requests.empty());
    HICON hNormal = requests.back().nid.hIcon;
    EXPECT_TRUE(PictureOf(hNormal) == normal);
    EXPECT_EQ(GetSystemMetrics(SM_CYSMICON), PictureOf(hNormal).cy);
    ResetAlarmForTests(TRUE);
    UpdateTrayIcon(hwnd);
    HICON hAlarm = requests.back().nid.hIcon;
    EXPECT_TRUE(PictureOf(hAlarm) == alarm);
    OnTaskbarCreated(hwnd);
    EXPECT_EQ(hAlarm, requests.back().nid.hIcon) << "the same icon again, not loaded anew";
}

TEST_F(TrayTest, LongTitleIsCutToTheTipField)
{
    std::string title(99, 'T');
    // Cycling letters make a misplaced cut visible: the 63 characters kept end with index 62,
    // which is 'A' + 62 % 26 = 'K'.
    for (size_t i = 0; i < title.size(); i++)
        title[i] = (char)('A' + i % 26);
    StringCchCopyW(szAppTitle, ARRAYSIZE(szAppTitle), vt::W(title).c_str());

    // With the alarm the suffix comes after the title, which has already filled the 63 usable
    // places, so both rounds expect the same text.
    for (BOOL alarm : {FALSE, TRUE}) {
        ResetAlarmForTests(alarm);
        UpdateTrayIcon(hwnd);
        const NOTIFYICONDATAW &nid = requests.back().nid;
        EXPECT_EQ(title.substr(0, 63), vt::U8(nid.szTip)) << "alarm " << alarm;
        // The record copy holds the first 64 tip characters only: the terminator
        // must be among them.
        EXPECT_EQ(L'\0', nid.szTip[63]) << "alarm " << alarm;
    }
}

/* A character beyond the 16-bit range takes two units: a cut between them
   would leave half a character. */
TEST_F(TrayTest, TipIsNeverCutInsideACharacter)
{
    // 62 plain characters, then a pair in units 62 and 63. Only 63 units fit before the
    // terminator, so the pair would be split; it has to be dropped whole, leaving 62.
    std::wstring title(62, L'T');
    title += L"\U0001F512 lock";
    StringCchCopyW(szAppTitle, ARRAYSIZE(szAppTitle), title.c_str());
    UpdateTrayIcon(hwnd);
    EXPECT_EQ(std::wstring(62, L'T'), std::wstring(requests.back().nid.szTip));
    // 61 characters and a pair make exactly 63 units, the most that fits.
    title = std::wstring(61, L'T') + L"\U0001F512";
    StringCchCopyW(szAppTitle, ARRAYSIZE(szAppTitle), title.c_str());
    // The shell already holds the icon, so a tick would send nothing for a changed title; the
    // taskbar message forces a new record.
    OnTaskbarCreated(hwnd);
    EXPECT_EQ(title, std::wstring(requests.back().nid.szTip)) << "a whole pair that fits stays";
}

TEST_F(TrayTest, IconsComeFromTheProgramEvenWithALanguageModule)
{
    std::string path = vt::ExeDir() + "VESK_IT.DLL";
    hLangModule = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, hLangModule) << path;
    // The resource module is now the language one; the icons checked below must still match those
    // SmallPicture loaded from the program.
    hResModule = hLangModule;

    UpdateTrayIcon(hwnd);
    EXPECT_TRUE(PictureOf(requests.back().nid.hIcon) == normal);
    ResetAlarmForTests(TRUE);
    UpdateTrayIcon(hwnd);
    EXPECT_TRUE(PictureOf(requests.back().nid.hIcon) == alarm);
}

TEST_F(TrayTest, RemoveSendsDeleteWithIdentityOnly)
{
    UpdateTrayIcon(hwnd);
    requests.clear();
    RemoveTrayIcon(hwnd);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ((DWORD)NIM_DELETE, requests[0].dwMessage);

    NOTIFYICONDATAW expected;
    ZeroMemory(&expected, sizeof(expected));
    expected.cbSize = NOTIFYICONDATAW_V1_SIZE;
    expected.hWnd = hwnd;
    expected.uID = 1;
    // Compares whole records, so a flag, icon, callback message or tip left set in the delete
    // would fail the test.
    EXPECT_EQ(0, memcmp(&expected, &requests[0].nid, sizeof(expected)))
        << "flags " << requests[0].nid.uFlags << ", tip '" << vt::U8(requests[0].nid.szTip) << "'";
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

    // Tracking a pop-up blocks until the menu closes, so the timer must be set before the click;
    // after 200 ms EndMenuTimer closes the menu from within that loop.
    UINT_PTR timer = SetTimer(NULL, 0, 200, EndMenuTimer);
    ASSERT_NE(0u, timer);
    MSG msg;
    while (PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE)) {
    }
    OnTrayNotify(hwnd, WM_RBUTTONUP);
    KillTimer(NULL, timer);

    // Asked by position (TRUE), the call gives 0 for the first item and -1 if the menu has no
    // default.
    EXPECT_EQ(0u, GetMenuDefaultItem(hPopup, TRUE, 0));
    // The message posted after the tracking lets the next menu stay open.
    int nNull = 0;
    while (PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE))
        nNull += msg.message == WM_NULL;
    EXPECT_EQ(1, nNull);
    DestroyMenu(hTrayMenu);
    hTrayMenu = NULL;
}

}  // namespace
