/* Checks of a VESK.EXE that a package installed, run by scripts/test-msi
   between its installation and its removal (not by ctest: they need the
   package). The sign-in box must read the Run value in the registry view
   that the installer of the same build wrote it to: ticked and held where
   the machine starts this VESK.EXE for every user, the user's own otherwise.

   VESK_INSTALLED_EXE is the installed program's path, VESK_INSTALLED_KIND
   "machine" or "user". The installed folder holds the VESK.ini that the
   script wrote, which chooses Italian. */
#include "tests/e2e/driver.h"

#include <cstdlib>

using namespace e2e;

namespace {

const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

/* The user's Run value, or "<none>". */
std::string UserRunValue()
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return "<none>";
    char szData[1024];
    DWORD cb = sizeof(szData) - 1, dwType = 0;
    LONG l = RegQueryValueExA(hKey, "VESK", nullptr, &dwType, (LPBYTE)szData, &cb);
    RegCloseKey(hKey);
    if (l != ERROR_SUCCESS)
        return "<none>";
    szData[cb] = '\0';
    return szData;
}

TEST(Installed, SignInBoxShowsTheInstallersStart)
{
    const char *lpszExe = getenv("VESK_INSTALLED_EXE");
    const char *lpszKind = getenv("VESK_INSTALLED_KIND");
    ASSERT_NE(lpszExe, nullptr) << "run by scripts/test-msi";
    ASSERT_NE(lpszKind, nullptr);
    const std::string exe = lpszExe, kind = lpszKind;
    const std::string dir = exe.substr(0, exe.find_last_of('\\'));
    const std::string userRunBefore = UserRunValue();

    Process vesk;
    ASSERT_TRUE(vesk.Start(exe, dir)) << exe;
    HWND hMain = WaitMainWindow(vesk.Pid());
    ASSERT_NE(hMain, nullptr) << DescribeWindows(vesk.Pid());
    ASSERT_TRUE(Command(hMain, IDM_OPTIONS));
    HWND hDlg = WaitDialog(vesk.Pid(), "Vesk - Opzioni");
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(vesk.Pid());
    EXPECT_EQ(CheckState(hDlg, IDC_SIGNIN), BST_CHECKED);
    if (kind == "machine") {
        EXPECT_FALSE(ItemEnabled(hDlg, IDC_SIGNIN));
        EXPECT_EQ(ItemText(hDlg, IDC_SIGNIN), "Avvia VESK quando accedo: impostato per tutti gli utenti del PC");
        ASSERT_TRUE(Press(hDlg, IDOK));
    } else {
        EXPECT_TRUE(ItemEnabled(hDlg, IDC_SIGNIN));
        EXPECT_EQ(ItemText(hDlg, IDC_SIGNIN), "Avvia VESK quando accedo");
        EXPECT_TRUE(EqualNoCase(userRunBefore, "\"" + exe + "\"")) << userRunBefore;
        ASSERT_TRUE(Press(hDlg, IDCANCEL));
    }
    ASSERT_TRUE(WaitGone(hDlg));
    EXPECT_EQ(UserRunValue(), userRunBefore) << "the user's Run key as it was";

    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    DWORD code = 1;
    ASSERT_TRUE(vesk.WaitExit(&code)) << DescribeWindows(vesk.Pid());
    EXPECT_EQ(code, 0u);
}

} // namespace
