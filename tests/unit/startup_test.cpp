// Start-up: the process-wide modes it sets first, and a start-up that cannot get
// its process helpers: an error box, a failed start, and nothing in the log.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <utility>
#include <vector>
#include "app/startup.h"
#include "base/globals.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "test_util.h"

namespace {

// Put into ProcSvc by the failed start-up test: with the version query refused, the process
// helpers cannot be loaded.
BOOL WINAPI FailingGetVersionEx(LPOSVERSIONINFOA) { return FALSE; }

// ---- The process-wide modes, through an emulated kernel.

UINT gErrorMode;
// These two flags decide what FakeGetProcAddress finds, so one machine can play systems with and
// without the two entries.
bool gHasDllSwitch;
bool gHasMessageFilter;
std::vector<DWORD> gDllSwitchCalls;
std::vector<std::pair<UINT, DWORD>> gFilterCalls;
std::vector<std::string> gLookups;

// Like the real call, this replaces the whole mode and returns the old one. Bits set before
// survive only if the caller puts them back: from SEM_NOGPFAULTERRORBOX, setting
// SEM_FAILCRITICALERRORS alone would lose the first.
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

BOOL WINAPI FakeChangeWindowMessageFilter(UINT uMessage, DWORD dwFlag)
{
    gFilterCalls.emplace_back(uMessage, dwFlag);
    return TRUE;
}

HMODULE WINAPI FakeGetModuleHandle(LPCSTR lpszName)
{
    gLookups.push_back(std::string("module ") + lpszName);
    return GetModuleHandleA(lpszName);
}

// The module handle is ignored and the name alone decides. The detour through AnyProc, a plain
// function pointer, lets the fakes be cast to FARPROC without a compiler's warning about
// mismatched signatures.
FARPROC WINAPI FakeGetProcAddress(HMODULE, LPCSTR lpszName)
{
    gLookups.push_back(std::string("entry ") + lpszName);
    typedef void (*AnyProc)(void);
    if (gHasDllSwitch && lstrcmpA(lpszName, "SetDefaultDllDirectories") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<AnyProc>(FakeSetDefaultDllDirectories));
    if (gHasMessageFilter && lstrcmpA(lpszName, "ChangeWindowMessageFilter") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<AnyProc>(FakeChangeWindowMessageFilter));
    // NULL is also what the real call returns for an entry the system does not export.
    return NULL;
}

// Clears the records as well as installing the fakes, so the loop over the cases starts afresh
// each time. The caller has to assign RealStartSvc afterwards, or later tests would run on the
// fake kernel.
void InstallFakeKernel(bool fHasDllSwitch, bool fHasMessageFilter, UINT uErrorMode)
{
    gErrorMode = uErrorMode;
    gHasDllSwitch = fHasDllSwitch;
    gHasMessageFilter = fHasMessageFilter;
    gDllSwitchCalls.clear();
    gFilterCalls.clear();
    gLookups.clear();
    StartSvc.SetErrorMode = FakeSetErrorMode;
    StartSvc.GetModuleHandleA = FakeGetModuleHandle;
    StartSvc.GetProcAddress = FakeGetProcAddress;
}

TEST(StartUpTest, ModesKeepTheOldErrorModeAndUseTheSwitchesWhereTheSystemHasThem)
{
    const struct {
        const char *name;
        bool fHasDllSwitch, fHasMessageFilter;
        UINT uBefore;
    } cases[] = {
        {"Windows 8 and later, default mode", true, true, 0},
        {"Windows 8 and later, modes inherited", true, true, SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX},
        {"Windows Vista", false, true, 0},
        {"before Vista, default mode", false, false, 0},
        {"before Vista, critical errors already off", false, false, SEM_FAILCRITICALERRORS},
    };
    // Windows gives the same id for the same string throughout a session, so this id can be
    // compared with the one SetProcessModes passes to the filter. Zero would mean the registration
    // failed.
    const UINT uTaskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    ASSERT_NE(0u, uTaskbarCreated);
    for (const auto &c : cases) {
        InstallFakeKernel(c.fHasDllSwitch, c.fHasMessageFilter, c.uBefore);
        SetProcessModes();
        // The real table goes back before the checks, which read the recorded globals alone.
        StartSvc = RealStartSvc;
        EXPECT_EQ(c.uBefore | SEM_FAILCRITICALERRORS, gErrorMode) << c.name;
        EXPECT_EQ(c.fHasDllSwitch ? std::vector<DWORD>{0x800} : std::vector<DWORD>{}, gDllSwitchCalls)
            << c.name << ": the system directory alone";
        std::vector<std::pair<UINT, DWORD>> filtered;
        if (c.fHasMessageFilter)
            filtered.emplace_back(uTaskbarCreated, 1u);
        EXPECT_EQ(filtered, gFilterCalls) << c.name << ": the new taskbar's message let through";
        // Both entries must be asked for even where they are missing: the lookup is how the code
        // learns what the system has. The order counts too, since the vectors are compared whole.
        EXPECT_EQ((std::vector<std::string>{"module kernel32.dll", "entry SetDefaultDllDirectories",
                                            "module user32.dll", "entry ChangeWindowMessageFilter"}),
                  gLookups)
            << c.name << ": looked up at run time";
    }
}

// Other tests' programs run on the same desktop: look at this thread's windows only.
BOOL CALLBACK FindMainWindow(HWND hwnd, LPARAM lParam)
{
    // Starts empty so that a failed GetClassNameW compares as no match.
    WCHAR cls[32] = L"";
    GetClassNameW(hwnd, cls, ARRAYSIZE(cls));
    if (lstrcmpW(cls, MAIN_CLASS_NAME) == 0)
        *(HWND *)lParam = hwnd;
    // Goes on to the next window. With no match the caller's handle is left as it was, which is
    // why the caller sets it to NULL first.
    return TRUE;
}

TEST(StartUpTest, MissingProcessHelpersFailStartUpWithoutAStartRecord)
{
    vt::BoxRecorder::Reset();
    pfnMessageBox = vt::BoxRecorder::Show;
    ProcSvc.GetVersionExA = FailingGetVersionEx;
    InstallFakeKernel(true, true, 0);

    // ./run may have left a log beside the program: it must not grow.
    const std::string logPath = vt::ExeDir() + "VESK.LOG";
    const std::string logBefore = vt::ReadFileBytes(logPath);

    BOOL fStarted = StartUp(GetModuleHandleA(NULL));

    // Both tables, and the message box pointer below, are restored before the first ASSERT, which
    // would leave the test at once and let the fakes leak into later tests.
    ProcSvc = RealProcSvc;
    StartSvc = RealStartSvc;
    EXPECT_EQ((UINT)SEM_FAILCRITICALERRORS, gErrorMode) << "start-up sets the modes";
    EXPECT_EQ(std::vector<DWORD>{0x800}, gDllSwitchCalls);
    pfnMessageBox = MessageBoxW;
    EXPECT_FALSE(fStarted);
    // The directory, the ini name and the title are filled in although the start fails, which
    // shows they are set before the helpers are loaded.
    EXPECT_EQ(vt::ExeDir(), vt::U8(szProgramDir));
    EXPECT_EQ(vt::ExeDir() + "vesk_tests.ini", vt::U8(szIniFile)) << "named after the program file";
    EXPECT_STREQ(L"Vesk", szAppTitle) << "the title is loaded before the helpers";
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("Error loading process helper DLLs.", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
    HWND hMain = NULL;
    EnumThreadWindows(GetCurrentThreadId(), FindMainWindow, (LPARAM)&hMain);
    EXPECT_EQ(nullptr, hMain) << "no main window";
    EXPECT_EQ(logBefore, vt::ReadFileBytes(logPath)) << "no start record";
    // The failed start had already got as far as the title, so the test itself releases the
    // settings and the language module.
    FreeSettings();
    FreeLanguageModule();
}

}  // namespace
