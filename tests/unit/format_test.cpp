// Message texts used as formats: a language module's text is formatted only
// when it takes the arguments the program passes; faults are told once.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <string>
#include <vector>
#include "app/startup.h"
#include "app/tray.h"
#include "base/globals.h"
#include "settings/settings.h"
#include "ui/formats.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "watch/alarm.h"
#include "watch/watch.h"
#include "resmod_fixture.h"
#include "test_util.h"

namespace {

TEST(SameConversionsTest, Table)
{
    const struct {
        const char *text;
        const char *builtIn;
        bool same;
    } cases[] = {
        {"PROCESS WARNING (%s) Found process %s (%ld)", "(%s) %s (%ld)", true},
        {"%s, %s: %ld", "%s %s %ld", true},
        {"(%-20s) %.3s [%08ld]", "%s %s %ld", true},   // flags, width, precision
        {"100%% (%s) %s %ld %%", "%s %s %ld", true},   // %% takes nothing
        {"no conversions", "", true},
        {"%% only", "", true},
        {"%ld %s %s", "%s %s %ld", false},             // swapped
        {"%s %ld %s", "%s %s %ld", false},
        {"%ld %s", "%s %s", false},                    // another type
        {"%d", "%ld", false},
        {"%lu", "%ld", false},
        {"%lld", "%ld", false},
        {"%S", "%s", false},                           // a narrow text in the wide functions
        {"%hs", "%s", false},
        {"%ls", "%s", false},                          // a wide text, but not as written
        {"%C", "%c", false},
        {"%s %s %ld %s", "%s %s %ld", false},          // extra
        {"%s %s", "%s %s %ld", false},                 // missing
        {"", "%s %s", false},
        {"%s %s%n", "%s %s", false},                   // writes through an argument
        {"%n", "%n", false},
        {"%*s %s", "%s %s", false},                    // width from the arguments
        {"%.*s %s", "%s %s", false},
        {"%1$s %2$s", "%s %s", false},                 // positional
        {"%s %s 100%", "%s %s", false},                // a bare percent sign at the end
        {"%s %y %s", "%s %s", false},                  // no such conversion
        {"%s 100% %s", "%s %s", false},                // "% %" is no conversion
        {"%9999s %s", "%s %s", false},                 // a width that makes a format run long
        {"%s%s", "%s %s", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.same, SameConversions(vt::W(c.text).c_str(), vt::W(c.builtIn).c_str()) != FALSE)
            << "\"" << c.text << "\" against \"" << c.builtIn << "\"";
}

/* The program formats with strsafe's wide functions, whose %s must take a
   wide text in both builds (mingw-w64's and MSVC's printf differ elsewhere):
   %hs and %S a narrow one, %c a wide character. */
TEST(SameConversionsTest, WideFormatsTakeWideTexts)
{
    WCHAR sz[64];
    ASSERT_EQ(S_OK, StringCchPrintfW(sz, ARRAYSIZE(sz), L"%s|%ls|%hs|%S|%c|%d", L"\u0141\u00f3d\u017a", L"w",
                                     "narrow", "narrow", L'\u8bb0', 7));
    EXPECT_STREQ(L"\u0141\u00f3d\u017a|w|narrow|narrow|\u8bb0|7", sz);
}

class FormatTest : public ResModFixture {
protected:
    void SetUp() override
    {
        ResModFixture::SetUp();
        StringCchCopyW(szAppTitle, ARRAYSIZE(szAppTitle), L"Vesk");
    }
    void Load(const char *lang)
    {
        ResModFixture::Load(lang);
        vt::BoxRecorder::boxes.clear();
    }
    // The text as the program formats it for the id, with its own arguments.
    static std::string Format(UINT id)
    {
        WCHAR sz[512];
        StringCchCopyW(sz, ARRAYSIZE(sz), L"stale");
        switch (id) {
        case IDS_PROCESS_WARNING:
            FormatResString(sz, ARRAYSIZE(sz), id, L"2000/09/23 21:30:51", L"calc.exe", (long)-123);
            break;
        case IDS_FILE_WARNING:
            FormatResString(sz, ARRAYSIZE(sz), id, L"2000/09/23 21:30:51", L"C:\\x.vbs");
            break;
        case IDS_LOG_STARTED:
        case IDS_LOG_TERMINATED:
            FormatResString(sz, ARRAYSIZE(sz), id, L"VESK", L"2000/09/23 21:30:51");
            break;
        default:
            FormatResString(sz, ARRAYSIZE(sz), id, 200);
            break;
        }
        return vt::U8(sz);
    }
};

const char kBuiltInProcess[] = "PROCESS WARNING (2000/09/23 21:30:51) Found process calc.exe (-123)";
const char kBuiltInFile[] = "FILE WARNING (2000/09/23 21:30:51) Found file C:\\x.vbs";
const char kBuiltInStarted[] = "\n\n*** VESK started (2000/09/23 21:30:51)\n";
const char kBuiltInTerminated[] = "\n*** VESK terminated (2000/09/23 21:30:51)\n";

TEST_F(FormatTest, ModuleTextOnlyWhenItsConversionsAreTheBuiltInOnes)
{
    const struct {
        const char *module;
        UINT id;
        const char *expected;
        bool reported;
        const char *why;
    } cases[] = {
        {"", IDS_PROCESS_WARNING, kBuiltInProcess, false, "built-in text"},
        {"", IDS_MAX_PROCESSES, "WARNING: Maximum no. of processes (200) reached", false, "built-in text"},
        {"BA", IDS_PROCESS_WARNING, "~PROCESS WARNING (2000/09/23 21:30:51) Found process calc.exe (-123)",
         false, "same conversions"},
        {"BA", IDS_LOG_STARTED, "\n\n~*** VESK started (2000/09/23 21:30:51)\n", false, "same conversions"},
        {"BA", IDS_MAX_PROCESSES, "~WARNING: 100% full, maximum no. of processes (200) reached", false,
         "%% kept"},
        {"IT", IDS_FILE_WARNING, "AVVISO FILE (2000/09/23 21:30:51) Trovato il file C:\\x.vbs", false,
         "the Italian module"},
        {"SW", IDS_PROCESS_WARNING, kBuiltInProcess, true, "swapped"},
        {"SW", IDS_FILE_WARNING, kBuiltInFile, true, "%ld for the first %s"},
        {"SW", IDS_LOG_TERMINATED, kBuiltInTerminated, true, "%d for %s"},
        {"SW", IDS_MAX_PROCESSES, "WARNING: Maximum no. of processes (200) reached", true, "%s for %d"},
        {"EX", IDS_PROCESS_WARNING, kBuiltInProcess, true, "extra %s"},
        {"EX", IDS_FILE_WARNING, kBuiltInFile, true, "%n"},
        {"EX", IDS_LOG_STARTED, kBuiltInStarted, true, "extra %s"},
        {"EX", IDS_LOG_TERMINATED, kBuiltInTerminated, true, "%n"},
        {"FW", IDS_PROCESS_WARNING, kBuiltInProcess, true, "missing %ld"},
        {"FW", IDS_FILE_WARNING, kBuiltInFile, true, "%*s"},
        {"FW", IDS_LOG_STARTED, kBuiltInStarted, true, "a bare %"},
        {"MS", IDS_PROCESS_WARNING, kBuiltInProcess, true, "missing text"},
        {"MS", IDS_LOG_TERMINATED, kBuiltInTerminated, true, "missing text"},
        {"EM", IDS_FILE_WARNING, kBuiltInFile, true, "empty text"},
        {"EM", IDS_LOG_STARTED, kBuiltInStarted, true, "empty text"},
    };
    for (const auto &c : cases) {
        Load(c.module);
        std::string where = std::string(c.module) + " #" + std::to_string(c.id) + " (" + c.why + ")";
        ASSERT_EQ(c.module[0] == '\0', hResModule == hInstance) << where;
        EXPECT_EQ(c.expected, Format(c.id)) << where;
        if (c.reported) {
            ASSERT_EQ(1u, vt::BoxRecorder::boxes.size()) << where;
            EXPECT_EQ("Error loading resource string #" + std::to_string(c.id) + ".",
                      vt::BoxRecorder::boxes[0].text) << where;
            EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type) << where;
        } else {
            EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << where;
        }

        // Used again, as every tick would: the same text, and no second report.
        vt::BoxRecorder::boxes.clear();
        EXPECT_EQ(c.expected, Format(c.id)) << where << ", second use";
        EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << where << ", second use";
    }
}

TEST_F(FormatTest, ReportedOncePerLoadedModuleAndId)
{
    Load("SW");
    Format(IDS_PROCESS_WARNING);
    Format(IDS_FILE_WARNING);
    Format(IDS_PROCESS_WARNING);
    Format(IDS_FILE_WARNING);
    ASSERT_EQ(2u, vt::BoxRecorder::boxes.size()) << "one per id";
    EXPECT_EQ("Error loading resource string #111.", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ("Error loading resource string #108.", vt::BoxRecorder::boxes[1].text);

    // A use from inside the box's own message loop, as a tick would make it,
    // opens no box on top.
    Load("SW");
    int nested = 0;
    vt::BoxRecorder::onBox = [&](const vt::Box &) {
        if (nested++ < 5)
            Format(IDS_PROCESS_WARNING);
    };
    EXPECT_EQ(kBuiltInProcess, Format(IDS_PROCESS_WARNING));
    EXPECT_EQ(1, nested);
    EXPECT_EQ(1u, vt::BoxRecorder::boxes.size()) << "the module was loaded anew: told again, once";

    // Another module forgets what was known of the first.
    vt::BoxRecorder::onBox = nullptr;
    Load("BA");
    EXPECT_EQ("~PROCESS WARNING (2000/09/23 21:30:51) Found process calc.exe (-123)",
              Format(IDS_PROCESS_WARNING));
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

TEST_F(FormatTest, ResultIsCutToTheBuffer)
{
    Load("");
    WCHAR sz[16];
    FormatResString(sz, ARRAYSIZE(sz), IDS_PROCESS_WARNING, L"2000/09/23 21:30:51", L"calc.exe", 1L);
    EXPECT_STREQ(L"PROCESS WARNING", sz);
}

std::vector<std::string> tips;

BOOL WINAPI RecordTip(DWORD, PNOTIFYICONDATAW lpData)
{
    tips.push_back(vt::U8(lpData->szTip));
    return TRUE;
}

// The main window without its destruction, which would run the whole shutdown.
LRESULT CALLBACK NoDestroyWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_DESTROY)
        return 0;
    return MainWndProc(hwnd, uMsg, wParam, lParam);
}

// The tray tip's warning is missing from the module: the tick after an alarm
// reports it, and the ticks that the report's own box runs do not stack boxes.
// An exit chosen in the box waits for the tick, which would otherwise add the
// icon again after the shutdown.
TEST_F(FormatTest, MissingTipWarningTenTicksOneBoxAndExitStillWorks)
{
    Load("MS");
    ResetAlarmForTests(TRUE);
    fProcessScanBusy = fFileScanBusy = FALSE;
    ResetTrayForTests();
    tips.clear();
    pfnShellNotifyIcon = RecordTip;

    WNDCLASSA wc = {};
    wc.lpfnWndProc = NoDestroyWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = "VeskFormatTest";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "VeskFormatTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, NULL, NULL,
                                hInstance, NULL);
    ASSERT_NE(nullptr, hwnd);

    int ticks = 0;
    bool exited = false;
    vt::BoxRecorder::onBox = [&](const vt::Box &) {
        while (ticks < 10) {
            ticks++;
            SendMessageA(hwnd, WM_TIMER, IDT_WATCH, 0);
        }
        if (!exited) {
            exited = true;
            SendMessageA(hwnd, WM_COMMAND, IDM_EXIT, 0);
            EXPECT_TRUE(IsWindow(hwnd)) << "an exit from inside the box is held back while the tick runs";
        }
    };
    ticks++;
    SendMessageA(hwnd, WM_TIMER, IDT_WATCH, 0);

    EXPECT_EQ(10, ticks);
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("Error loading resource string #119.", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption);
    ASSERT_FALSE(tips.empty());
    for (const auto &t : tips)
        EXPECT_EQ("Vesk", t) << "the missing suffix is empty";
    EXPECT_TRUE(exited);
    /* The window's creation queued the first start's Options command too. */
    MSG msg;
    bool exitPosted = false;
    while (!exitPosted && PeekMessageA(&msg, hwnd, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
        if (LOWORD(msg.wParam) == IDM_EXIT) {
            exitPosted = true;
            DispatchMessageA(&msg);
        }
    }
    EXPECT_TRUE(exitPosted) << "the held exit is posted once the tick has finished";
    EXPECT_FALSE(IsWindow(hwnd)) << "and then ends the main window";

    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
    vt::BoxRecorder::onBox = nullptr;
    pfnShellNotifyIcon = Shell_NotifyIconW;
    ResetAlarmForTests(FALSE);
    ResetTrayForTests();
}

}  // namespace
