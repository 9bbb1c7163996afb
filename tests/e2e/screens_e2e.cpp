/* Not a test: the driver for scripts/screenshots, which needs a Windows process
   to open the program's windows one by one. It exists only when the script sets
   VESK_SHOTS_DIR (a Windows path), so that test runs never see it.

   For each picture it writes "name x y width height" (screen coordinates of the
   desktop) to the file "request" in that directory and waits until the script,
   having taken the picture, creates the file "done". The Task list must not show
   this driver, so that picture is asked for with "after-exit": the script takes
   it once the driver has ended and the list has refreshed itself, and a second
   run of the driver carries on with the program left running.

   VESK runs from C:\Tools\VESK, a folder a user would choose, and not from a
   test's temporary directory. */
#include "tests/e2e/driver.h"

#include <stdlib.h>

using namespace e2e;

namespace {

const std::string kHome = "C:\\Tools";
const std::string kVeskDir = kHome + "\\VESK";
const std::string kIntruderDir = "C:\\Temp";
const std::string kIntruder = kIntruderDir + "\\INTRUDER.EXE";

std::string ShotsDir()
{
    const char *dir = getenv("VESK_SHOTS_DIR");
    return dir ? dir : "";
}

/* Hands one request to the script, whole or not at all: it polls for the file. */
bool Request(const std::string &name, RECT r, const char *when)
{
    const std::string dir = ShotsDir();
    const std::string text = name + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                             std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) + " " +
                             when + "\n";
    const std::string temp = dir + "\\request.tmp";
    return WriteWholeFile(temp, text) &&
           MoveFileExA(temp.c_str(), (dir + "\\request").c_str(), MOVEFILE_REPLACE_EXISTING);
}

/* Asks the script for one picture of the rectangle and waits for it. */
bool Shot(const std::string &name, RECT r)
{
    /* Let the window finish painting. */
    Sleep(700);
    const std::string done = ShotsDir() + "\\done";
    DeleteFileA(done.c_str());
    if (!Request(name, r, "now"))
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

void DeleteFolder(const std::string &dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((dir + "\\" + fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

/* VESK's folder as a user sets it up: the program, the language module when
   wanted, and a configuration. */
bool MakeVeskFolder(bool italian)
{
    DeleteFolder(kVeskDir);
    CreateDirectoryA(kHome.c_str(), nullptr);
    CreateDirectoryA(kIntruderDir.c_str(), nullptr);
    if (!CreateDirectoryA(kVeskDir.c_str(), nullptr))
        return false;
    if (!CopyFileA((BinDir() + "VESK.EXE").c_str(), (kVeskDir + "\\VESK.EXE").c_str(), FALSE))
        return false;
    if (italian && !CopyFileA((BinDir() + "VESK_IT.DLL").c_str(), (kVeskDir + "\\VESK_IT.DLL").c_str(), FALSE))
        return false;
    if (!CopyFileA((BinDir() + "VESKHELP.EXE").c_str(), kIntruder.c_str(), FALSE))
        return false;
    return WriteWholeFile(kVeskDir + "\\VESK.ini",
                          Ini({{"fInizializzato", "1"},
                               {"fProcessiOn", "1"},
                               {"fFilesOn", "1"},
                               {"lpszIntlDll", italian ? "IT" : ""},
                               {"nProcessi", "2"},
                               {"lpszNomiProcessi_0", "INTRUDER.EXE"},
                               {"lpszNomiProcessi_1", "REGEDIT.EXE"},
                               {"nFiles", "2"},
                               {"lpszNomiFiles_0", "C:\\windows\\system32\\evil.dll"},
                               {"lpszNomiFiles_1", "C:\\Temp\\dropped.vbs"}}));
}

void RemoveVeskFolder()
{
    DeleteFolder(kVeskDir);
    RemoveDirectoryA(kHome.c_str());
    DeleteFileA(kIntruder.c_str());
}

/* Started so that it outlives this driver. */
DWORD StartDetached(const std::string &exePath, const std::string &workDir)
{
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    std::string cmd = "\"" + exePath + "\"";
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back('\0');
    if (!CreateProcessA(exePath.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE, 0, nullptr, workDir.c_str(), &si,
                        &pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

/* The VESK that the first part left running. */
DWORD RunningVesk()
{
    HWND hMain = FindWindowA("VESK", nullptr);
    DWORD pid = 0;
    if (hMain != nullptr)
        GetWindowThreadProcessId(hMain, &pid);
    return pid;
}

class Screens : public ::testing::Test {
public:
    Screens(const char *lang, bool first) : lang(lang), first(first) {}

    void TestBody() override
    {
        if (first)
            FirstPart();
        else
            SecondPart();
    }

private:
    std::string Module() const { return lang == "it" ? "VESK_IT.DLL" : "VESK.EXE"; }

    /* Options, then the Task list left open for the script. */
    void FirstPart()
    {
        ASSERT_TRUE(MakeVeskFolder(lang == "it"));
        const DWORD pid = StartDetached(kVeskDir + "\\VESK.EXE", kVeskDir);
        ASSERT_NE(pid, 0u);
        HWND hMain = WaitMainWindow(pid);
        ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);
        std::string log;
        ASSERT_TRUE(WaitForFile(kVeskDir + "\\VESK.LOG", [&](const std::string &text) {
            return MatchShape(LogRecords(text), RecordShape(ModuleString(Module(), IDS_LOG_STARTED)));
        }, &log)) << Visible(log);

        ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
        HWND hDlg = WaitDialog(pid, ModuleDialogCaption(Module(), IDD_OPTIONS));
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(ShotOf("options-" + lang, hDlg));
        ASSERT_TRUE(Press(hDlg, IDCANCEL));
        ASSERT_TRUE(WaitGone(hDlg));

        ASSERT_TRUE(Command(hMain, IDM_TASKLIST));
        hDlg = WaitDialog(pid, ModuleDialogCaption(Module(), IDD_TASKLIST));
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        WaitUntil([&] { return ListCount(hDlg, IDC_LIST1) > 3; });
        RECT r;
        ASSERT_TRUE(GetWindowRect(hDlg, &r));
        ASSERT_TRUE(Request("tasklist-" + lang, r, "after-exit"));
    }

    /* The rest, with the program that the first part started. */
    void SecondPart()
    {
        Process vesk;
        ASSERT_TRUE(vesk.Adopt(RunningVesk())) << "no VESK left running by the first part";
        const DWORD pid = vesk.Pid();
        HWND hMain = FindMainWindow(pid);
        ASSERT_NE(hMain, nullptr);
        HWND hDlg = WaitDialog(pid, ModuleDialogCaption(Module(), IDD_TASKLIST));
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(Press(hDlg, IDOK));
        ASSERT_TRUE(WaitGone(hDlg));

        ASSERT_TRUE(Command(hMain, IDM_ABOUT));
        hDlg = WaitDialog(pid, ModuleDialogCaption(Module(), IDD_ABOUT));
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(ShotOf("about-" + lang, hDlg));
        ASSERT_TRUE(Press(hDlg, IDOK));
        ASSERT_TRUE(WaitGone(hDlg));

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
        Process intruder;
        ASSERT_TRUE(intruder.Start(kIntruder, kIntruderDir));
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
        HWND hInfo = WaitBox(pid, ModuleString(Module(), IDS_RECORDED));
        ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(Press(hInfo, IDOK));
        ASSERT_TRUE(WaitGone(hInfo));
        intruder.Kill();

        ASSERT_TRUE(Command(hMain, IDM_EXIT));
        DWORD code = 99;
        EXPECT_TRUE(vesk.WaitExit(&code));
        EXPECT_EQ(code, 0u);
        RemoveVeskFolder();
    }

    const std::string lang;
    const bool first;
};

const bool registered = [] {
    if (ShotsDir().empty())
        return false;
    for (const char *lang : {"en", "it"}) {
        for (bool first : {true, false}) {
            const std::string name = std::string(lang) + (first ? "_first" : "_second");
            ::testing::RegisterTest("Screens", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                    [lang, first]() -> Screens * { return new Screens(lang, first); });
        }
    }
    return true;
}();

} // namespace
