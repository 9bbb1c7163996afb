/* Not a test: the driver for scripts/screenshots, which needs a Windows process
   to open the program's windows one by one. It exists only when the script sets
   VESK_SHOTS_DIR (a Windows path), so that test runs never see it.

   For each picture it writes "name x y width height" (screen coordinates of the
   desktop) to the file "request" in that directory and waits until the script,
   having taken the picture, creates the file "done". */
#include "tests/e2e/driver.h"

#include <stdlib.h>

using namespace e2e;

namespace {

std::string ShotsDir()
{
    const char *dir = getenv("VESK_SHOTS_DIR");
    return dir ? dir : "";
}

/* Asks the script for one picture of the rectangle and waits for it. */
bool Shot(const std::string &name, RECT r)
{
    /* Let the window finish painting. */
    Sleep(700);
    const std::string dir = ShotsDir();
    const std::string done = dir + "\\done";
    DeleteFileA(done.c_str());
    const std::string text = name + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                             std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) +
                             "\n";
    /* Whole or not at all: the script polls for the file. */
    const std::string temp = dir + "\\request.tmp";
    if (!WriteWholeFile(temp, text) ||
        !MoveFileExA(temp.c_str(), (dir + "\\request").c_str(), MOVEFILE_REPLACE_EXISTING))
        return false;
    bool ok = WaitUntil([&] { return FileExists(done); }, 60000);
    DeleteFileA(done.c_str());
    return ok;
}

bool ShotOf(const std::string &name, HWND hwnd)
{
    RECT r;
    return hwnd != nullptr && GetWindowRect(hwnd, &r) && Shot(name, r);
}

/* The right end of the taskbar (20 pixels high, at the bottom of the desktop),
   where the notification area is. */
RECT TrayArea(int width, int height)
{
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    RECT r = {cx - width, cy - height, cx, cy};
    return r;
}

class Screens : public ::testing::Test {
public:
    explicit Screens(const char *lang) : lang(lang) {}

    void TestBody() override
    {
        const bool italian = lang == "it";
        const std::string module = italian ? "VESK_IT.DLL" : "VESK.EXE";
        Sandbox box;
        ASSERT_TRUE(box.Create());
        ASSERT_TRUE(box.CopyHelper("INTRUDER.EXE"));
        if (italian) {
            ASSERT_TRUE(box.CopyLanguageModule());
        }
        Process *p = LaunchVesk(box, Ini({{"fInizializzato", "1"},
                                          {"fProcessiOn", "1"},
                                          {"fFilesOn", "1"},
                                          {"lpszIntlDll", italian ? "IT" : ""},
                                          {"nProcessi", "2"},
                                          {"lpszNomiProcessi_0", "INTRUDER.EXE"},
                                          {"lpszNomiProcessi_1", "REGEDIT.EXE"},
                                          {"nFiles", "2"},
                                          {"lpszNomiFiles_0", "C:\\windows\\system32\\evil.dll"},
                                          {"lpszNomiFiles_1", "C:\\Temp\\dropped.vbs"}}));
        ASSERT_NE(p, nullptr);
        const DWORD pid = p->Pid();
        HWND hMain = FindMainWindow(pid);
        ASSERT_TRUE(WaitStartRecord(box, nullptr, RecordShape(ModuleString(module, IDS_LOG_STARTED))));

        const struct {
            const char *name;
            int command;
            UINT dialog;
            int close;
        } dialogs[] = {{"options", IDM_OPTIONS, IDD_OPTIONS, IDCANCEL},
                       {"tasklist", IDM_TASKLIST, IDD_TASKLIST, IDOK},
                       {"about", IDM_ABOUT, IDD_ABOUT, IDOK}};
        for (const auto &d : dialogs) {
            ASSERT_TRUE(Command(hMain, d.command));
            HWND hDlg = WaitDialog(pid, ModuleDialogCaption(module, d.dialog));
            ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
            /* The Task list fills itself once a second. */
            if (d.command == IDM_TASKLIST) {
                WaitUntil([&] { return ListCount(hDlg, IDC_LIST1) > 3; });
            }
            ASSERT_TRUE(ShotOf(d.name + ("-" + lang), hDlg));
            ASSERT_TRUE(Press(hDlg, d.close));
            ASSERT_TRUE(WaitGone(hDlg));
        }

        /* The tray menu, opened as a right click on the icon would. */
        const RECT icon = TrayArea(20, 20);
        SetCursorPos(icon.left + 10, icon.top + 10);
        ASSERT_TRUE(TrayNotify(hMain, WM_RBUTTONUP));
        HWND hMenu = WaitPopupMenu(pid);
        ASSERT_NE(hMenu, nullptr);
        RECT r;
        GetWindowRect(hMenu, &r);
        RECT tray = TrayArea(240, 20);
        r.left = r.left < tray.left ? r.left : tray.left;
        r.right = tray.right;
        r.bottom = tray.bottom;
        ASSERT_TRUE(Shot("menu-" + lang, r));
        ASSERT_TRUE(PostEscape(hMenu));
        ASSERT_TRUE(WaitGone(hMenu));

        /* A listed program starts. */
        Process *intruder = box.Start("INTRUDER.EXE");
        ASSERT_NE(intruder, nullptr);
        HWND hAsk = WaitBox(pid, "<*>INTRUDER.EXE<*>");
        ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(ShotOf("alarm-" + lang, hAsk));

        /* Ticks go on under the question and switch the icon; the pointer on
           the icon shows its tip. */
        Sleep(4500);
        SetCursorPos(icon.left + 8, icon.top + 8);
        Sleep(300);
        SetCursorPos(icon.left + 10, icon.top + 10);
        Sleep(2500);
        RECT area = TrayArea(240, 60);
        ASSERT_TRUE(Shot("tray-alarm-" + lang, area));

        ASSERT_TRUE(Press(hAsk, IDNO));
        HWND hInfo = WaitBox(pid, ModuleString(module, IDS_RECORDED));
        ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(Press(hInfo, IDOK));
        ASSERT_TRUE(WaitGone(hInfo));
        intruder->Kill();
        ExpectCleanExit(box, p, hMain,
                        RecordShape(ModuleString(module, IDS_LOG_TERMINATED)));
    }

private:
    const std::string lang;
};

const bool registered = [] {
    if (ShotsDir().empty())
        return false;
    for (const char *lang : {"en", "it"}) {
        ::testing::RegisterTest("Screens", lang, nullptr, nullptr, __FILE__, __LINE__,
                                [lang]() -> Screens * { return new Screens(lang); });
    }
    return true;
}();

} // namespace
