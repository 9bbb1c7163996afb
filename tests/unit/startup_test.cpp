// Start-up: the process-wide modes it sets first, and a start-up that cannot get
// its process helpers: an error box, a failed start, and nothing in the log.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "app/app.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "test_util.h"

namespace {

BOOL WINAPI FailingGetVersionEx(LPOSVERSIONINFOA) { return FALSE; }

// ---- The process-wide modes, through an emulated kernel.

UINT gErrorMode;
bool gHasDllSwitch;
std::vector<DWORD> gDllSwitchCalls;
std::vector<std::string> gLookups;

UINT WINAPI FakeSetErrorMode(UINT uMode)
{
    UINT uPrevious = gErrorMode;
    gErrorMode = uMode;
    return uPrevious;
}

BOOL WINAPI FakeSetDefaultDllDirectories(DWORD dwFlags)
{
    gDllSwitchCalls.push_back(dwFlags);
    return TRUE;
}

HMODULE WINAPI FakeGetModuleHandle(LPCSTR lpszName)
{
    gLookups.push_back(std::string("module ") + lpszName);
    return GetModuleHandleA(lpszName);
}

FARPROC WINAPI FakeGetProcAddress(HMODULE, LPCSTR lpszName)
{
    gLookups.push_back(std::string("entry ") + lpszName);
    typedef void (*AnyProc)(void);
    if (gHasDllSwitch && lstrcmpA(lpszName, "SetDefaultDllDirectories") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<AnyProc>(FakeSetDefaultDllDirectories));
    return NULL;
}

void InstallFakeKernel(bool fHasDllSwitch, UINT uErrorMode)
{
    gErrorMode = uErrorMode;
    gHasDllSwitch = fHasDllSwitch;
    gDllSwitchCalls.clear();
    gLookups.clear();
    StartSvc.SetErrorMode = FakeSetErrorMode;
    StartSvc.GetModuleHandleA = FakeGetModuleHandle;
    StartSvc.GetProcAddress = FakeGetProcAddress;
}

TEST(StartUpTest, ModesKeepTheOldErrorModeAndRestrictTheDllSearchWhereTheSystemCan)
{
    const struct {
        const char *name;
        bool fHasDllSwitch;
        UINT uBefore;
    } cases[] = {
        {"Windows 8 and later, default mode", true, 0},
        {"Windows 8 and later, modes inherited", true, SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX},
        {"before the switch, default mode", false, 0},
        {"before the switch, critical errors already off", false, SEM_FAILCRITICALERRORS},
    };
    for (const auto &c : cases) {
        InstallFakeKernel(c.fHasDllSwitch, c.uBefore);
        SetProcessModes();
        StartSvc = RealStartSvc;
        EXPECT_EQ(c.uBefore | SEM_FAILCRITICALERRORS, gErrorMode) << c.name;
        EXPECT_EQ(c.fHasDllSwitch ? std::vector<DWORD>{0x800} : std::vector<DWORD>{}, gDllSwitchCalls)
            << c.name << ": the system directory alone";
        EXPECT_EQ((std::vector<std::string>{"module kernel32.dll", "entry SetDefaultDllDirectories"}), gLookups)
            << c.name << ": looked up at run time";
    }
}

// Other tests' programs run on the same desktop: look at this thread's windows only.
BOOL CALLBACK FindMainWindow(HWND hwnd, LPARAM lParam)
{
    char cls[32] = "";
    GetClassNameA(hwnd, cls, ARRAYSIZE(cls));
    if (lstrcmpA(cls, MAIN_CLASS_NAME) == 0)
        *(HWND *)lParam = hwnd;
    return TRUE;
}

TEST(StartUpTest, MissingProcessHelpersFailStartUpWithoutAStartRecord)
{
    vt::BoxRecorder::Reset();
    pfnMessageBox = vt::BoxRecorder::Show;
    ProcSvc.GetVersionExA = FailingGetVersionEx;
    InstallFakeKernel(true, 0);

    // ./run may have left a log beside the program: it must not grow.
    const std::string logPath = vt::ExeDir() + "VESK.LOG";
    const std::string logBefore = vt::ReadFileBytes(logPath);

    BOOL fStarted = StartUp(GetModuleHandleA(NULL));

    ProcSvc = RealProcSvc;
    StartSvc = RealStartSvc;
    EXPECT_EQ((UINT)SEM_FAILCRITICALERRORS, gErrorMode) << "start-up sets the modes";
    EXPECT_EQ(std::vector<DWORD>{0x800}, gDllSwitchCalls);
    pfnMessageBox = MessageBoxA;
    EXPECT_FALSE(fStarted);
    EXPECT_EQ(vt::ExeDir(), szProgramDir);
    EXPECT_EQ(vt::ExeDir() + "vesk_tests.ini", szIniFile) << "named after the program file";
    EXPECT_STREQ("Vesk", szAppTitle) << "the title is loaded before the helpers";
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("Error loading process helper DLLs.", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
    HWND hMain = NULL;
    EnumThreadWindows(GetCurrentThreadId(), FindMainWindow, (LPARAM)&hMain);
    EXPECT_EQ(nullptr, hMain) << "no main window";
    EXPECT_EQ(logBefore, vt::ReadFileBytes(logPath)) << "no start record";
    FreeSettings();
    FreeLanguageModule();
}

}  // namespace
