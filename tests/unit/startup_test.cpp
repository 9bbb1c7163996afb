// Start-up that cannot get its process helpers: an error box, a failed start,
// and nothing written to the log.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "app/app.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "test_util.h"

namespace {

BOOL WINAPI FailingGetVersionEx(LPOSVERSIONINFOA) { return FALSE; }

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

    // ./run may have left a log beside the program: it must not grow.
    const std::string logPath = vt::ExeDir() + "VESK.LOG";
    const std::string logBefore = vt::ReadFileBytes(logPath);

    BOOL fStarted = StartUp(GetModuleHandleA(NULL));

    ProcSvc = RealProcSvc;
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
