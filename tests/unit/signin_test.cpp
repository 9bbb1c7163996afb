// The start at sign-in: the Options box shows what the current user's Run key
// holds, and OK writes or removes the value, through an emulated registry; a
// start that the machine's Run key makes for every user holds the box.
#include <gtest/gtest.h>
#include <windows.h>
#include <map>
#include <string>
#include <vector>
#include "base/globals.h"
#include "settings/configfile.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "settings/signin.h"
#include "ui/msgbox.h"
#include "test_util.h"

namespace {

// A value as the registry keeps it: its type and its bytes (UTF-16 for texts).
struct Value {
    DWORD dwType;
    std::string data;
};

bool gRunKeyExists;
std::map<std::string, Value> gRun;          // the user's Run key's values
std::map<std::string, Value> gMachineRun;   // the machine's, read only
LONG gRefuseWrites;                  // the answer to writes when not ERROR_SUCCESS
std::vector<std::string> gWrites;    // "set NAME=DATA" or "delete NAME"
int gOpen;

HKEY const kRunKey = (HKEY)(ULONG_PTR)0x7a7a;
HKEY const kMachineRunKey = (HKEY)(ULONG_PTR)0x7b7b;

// The UTF-16 bytes of a UTF-8 text, without a terminator.
std::string Raw(const std::string &s)
{
    std::wstring w = vt::W(s);
    return std::string((const char *)w.data(), w.size() * sizeof(wchar_t));
}

// The same with its terminator, as a program stores a text.
std::string Text(const std::string &s)
{
    return Raw(s) + std::string(2, '\0');
}

LONG WINAPI FakeOpen(HKEY hKey, LPCWSTR lpszSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    EXPECT_STREQ(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", lpszSubKey);
    if (hKey == HKEY_LOCAL_MACHINE) {
        // Read in the program's own view: no view flag, and never for writing.
        EXPECT_EQ((REGSAM)KEY_QUERY_VALUE, samDesired);
        if (gMachineRun.empty())
            return ERROR_FILE_NOT_FOUND;
        *phkResult = kMachineRunKey;
        gOpen++;
        return ERROR_SUCCESS;
    }
    EXPECT_EQ(HKEY_CURRENT_USER, hKey);
    if (!gRunKeyExists)
        return ERROR_FILE_NOT_FOUND;
    *phkResult = kRunKey;
    gOpen++;
    return ERROR_SUCCESS;
}

LONG WINAPI FakeCreate(HKEY hKey, LPCWSTR lpszSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                       PHKEY phkResult, LPDWORD)
{
    EXPECT_EQ(HKEY_CURRENT_USER, hKey);
    if (gRefuseWrites != ERROR_SUCCESS)
        return gRefuseWrites;
    gRunKeyExists = true;
    return FakeOpen(hKey, lpszSubKey, 0, 0, phkResult);
}

LONG WINAPI FakeQuery(HKEY hKey, LPCWSTR lpszValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    EXPECT_TRUE(hKey == kRunKey || hKey == kMachineRunKey);
    std::map<std::string, Value> &run = hKey == kMachineRunKey ? gMachineRun : gRun;
    auto it = run.find(vt::U8(lpszValueName));
    if (it == run.end())
        return ERROR_FILE_NOT_FOUND;
    *lpType = it->second.dwType;
    if (it->second.data.size() > *lpcbData) {
        *lpcbData = (DWORD)it->second.data.size();
        return ERROR_MORE_DATA;
    }
    memcpy(lpData, it->second.data.data(), it->second.data.size());
    *lpcbData = (DWORD)it->second.data.size();
    return ERROR_SUCCESS;
}

LONG WINAPI FakeSet(HKEY hKey, LPCWSTR lpszValueName, DWORD, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    EXPECT_EQ(kRunKey, hKey);
    if (gRefuseWrites != ERROR_SUCCESS)
        return gRefuseWrites;
    gRun[vt::U8(lpszValueName)] = Value{dwType, std::string((const char *)lpData, cbData)};
    gWrites.push_back("set " + vt::U8(lpszValueName) + "=" + vt::U8((const wchar_t *)lpData));
    return ERROR_SUCCESS;
}

LONG WINAPI FakeDelete(HKEY hKey, LPCWSTR lpszValueName)
{
    EXPECT_EQ(kRunKey, hKey);
    if (gRefuseWrites != ERROR_SUCCESS)
        return gRefuseWrites;
    gWrites.push_back("delete " + vt::U8(lpszValueName));
    return gRun.erase(vt::U8(lpszValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG WINAPI FakeClose(HKEY hKey)
{
    EXPECT_TRUE(hKey == kRunKey || hKey == kMachineRunKey);
    gOpen--;
    return ERROR_SUCCESS;
}

class SignInTest : public ::testing::Test {
protected:
    std::string ours;     // the program's quoted path
    std::string dir;
    HWND hDlg = NULL;

    void SetUp() override
    {
        RunKeySvc = RunKeyServices{FakeOpen, FakeCreate, FakeQuery, FakeSet, FakeDelete, FakeClose};
        gRunKeyExists = true;
        gRun.clear();
        gMachineRun.clear();
        gRefuseWrites = ERROR_SUCCESS;
        gWrites.clear();
        gOpen = 0;
        hInstance = GetModuleHandleA(NULL);
        WCHAR szModule[MAX_PATH];
        GetModuleFileNameW(NULL, szModule, ARRAYSIZE(szModule));
        ours = "\"" + vt::U8(szModule) + "\"";

        dir = vt::MakeTempDir("signin");
        vt::SetPath(szIniFile, ARRAYSIZE(szIniFile), dir + "VESK.ini");
        ZeroMemory(&Settings, sizeof(Settings));
        vt::UseBuiltInTextsAndRecordBoxes();
    }
    void TearDown() override
    {
        if (hDlg)
            DestroyWindow(hDlg);
        RunKeySvc = RealRunKeySvc;
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        pfnMessageBox = MessageBoxW;
        vt::RemoveTree(dir);
        EXPECT_EQ(0, gOpen) << "a key left open";
    }

    // A window with the sign-in box, standing in for the Options dialog.
    HWND Dialog(bool withBox = true)
    {
        if (hDlg)
            DestroyWindow(hDlg);
        hDlg = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        if (withBox)
            CreateWindowExA(0, "BUTTON", "", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 5, 5, hDlg,
                            (HMENU)(INT_PTR)IDC_SIGNIN, NULL, NULL);
        return hDlg;
    }
};

TEST_F(SignInTest, BoxShowsWhetherTheRunKeyStartsThisProgram)
{
    std::string lower = ours;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    const struct { const char *name; bool fKey; std::map<std::string, Value> run; UINT uState; } cases[] = {
        {"no Run key", false, {}, BST_UNCHECKED},
        {"no value", true, {{"Other", {REG_SZ, Text(ours)}}}, BST_UNCHECKED},
        {"this program", true, {{"VESK", {REG_SZ, Text(ours)}}}, BST_CHECKED},
        {"this program in other case", true, {{"VESK", {REG_SZ, Text(lower)}}}, BST_CHECKED},
        {"without a terminator", true, {{"VESK", {REG_SZ, Raw(ours)}}}, BST_CHECKED},
        {"as an expandable text", true, {{"VESK", {REG_EXPAND_SZ, Text(ours)}}}, BST_CHECKED},
        {"a copy in a folder moved away", true, {{"VESK", {REG_SZ, Text("\"C:\\Old\\VESK.EXE\"")}}}, BST_UNCHECKED},
        {"this program with an argument", true, {{"VESK", {REG_SZ, Text(ours + " /x")}}}, BST_UNCHECKED},
        {"a value too long to be ours", true, {{"VESK", {REG_SZ, Text(ours + std::string(600, ' '))}}},
         BST_UNCHECKED},
        {"not a text", true, {{"VESK", {REG_DWORD, std::string(4, '\1')}}}, BST_UNCHECKED},
    };
    for (const auto &c : cases) {
        gRunKeyExists = c.fKey;
        gRun = c.run;
        HWND h = Dialog();
        CheckDlgButton(h, IDC_SIGNIN, c.uState == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        InitSignInBox(h);
        EXPECT_EQ(c.uState, IsDlgButtonChecked(h, IDC_SIGNIN)) << c.name;
    }
    EXPECT_TRUE(gWrites.empty()) << "opening the dialog writes nothing";
}

TEST_F(SignInTest, OkWritesOnlyWhatTheBoxChanged)
{
    const Value another = {REG_SZ, Text("\"D:\\Elsewhere\\VESK.EXE\"")};
    const struct { const char *name; std::map<std::string, Value> run; bool fChecked; std::vector<std::string> writes; std::string after; } cases[] = {
        {"ticked, nothing there", {}, true, {"set VESK=" + ours}, Text(ours)},
        {"ticked, another copy's start", {{"VESK", another}}, true, {"set VESK=" + ours}, Text(ours)},
        {"ticked, already there", {{"VESK", {REG_SZ, Text(ours)}}}, true, {}, Text(ours)},
        {"cleared, there", {{"VESK", {REG_SZ, Text(ours)}}}, false, {"delete VESK"}, ""},
        {"cleared, another copy's start", {{"VESK", another}}, false, {}, another.data},
        {"cleared, nothing there", {}, false, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gRun = c.run;
        gWrites.clear();
        HWND h = Dialog();
        CheckDlgButton(h, IDC_SIGNIN, c.fChecked ? BST_CHECKED : BST_UNCHECKED);
        ApplySignInChoice(ReadSignInBox(h));
        EXPECT_EQ(c.writes, gWrites);
        EXPECT_EQ(c.after, gRun.count("VESK") ? gRun["VESK"].data : std::string());
        if (gRun.count("VESK")) {
            EXPECT_EQ((DWORD)REG_SZ, gRun["VESK"].dwType);
        }
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());

    // A dialog of a language module without the box leaves the key alone.
    gRun = {{"VESK", {REG_SZ, Text(ours)}}};
    gWrites.clear();
    ApplySignInChoice(ReadSignInBox(Dialog(false)));
    EXPECT_TRUE(gWrites.empty());
}

// The registry changes while the window is open (another copy's Options
// moves the start to that copy, or takes it away): OK applies only what the
// user changed in this window, never the state the box showed at opening.
TEST_F(SignInTest, OkLeavesWhatChangedElsewhereWhileTheWindowWasOpen)
{
    const Value another = {REG_SZ, Text("\"D:\\Elsewhere\\VESK.EXE\"")};
    const Value mine = {REG_SZ, Text(ours)};
    const struct { const char *name; std::map<std::string, Value> atOpen, meanwhile; std::vector<UINT> clicks;
                   std::vector<std::string> writes; std::string after; } cases[] = {
        {"shown ticked, moved to another copy, untouched", {{"VESK", mine}}, {{"VESK", another}}, {}, {},
         another.data},
        {"shown ticked, removed elsewhere, untouched", {{"VESK", mine}}, {}, {}, {}, ""},
        {"shown clear, set elsewhere, untouched", {}, {{"VESK", mine}}, {}, {}, Text(ours)},
        {"ticked and cleared again", {}, {{"VESK", another}}, {BST_CHECKED, BST_UNCHECKED}, {}, another.data},
        {"shown ticked, moved away, cleared and ticked", {{"VESK", mine}}, {{"VESK", another}},
         {BST_UNCHECKED, BST_CHECKED}, {}, another.data},
        {"shown clear, moved to another copy, ticked here", {}, {{"VESK", another}}, {BST_CHECKED},
         {"set VESK=" + ours}, Text(ours)},
        {"shown ticked, cleared here", {{"VESK", mine}}, {{"VESK", mine}}, {BST_UNCHECKED}, {"delete VESK"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gRun = c.atOpen;
        HWND h = Dialog();
        InitSignInBox(h);
        gRun = c.meanwhile;
        gWrites.clear();
        for (UINT uState : c.clicks)
            CheckDlgButton(h, IDC_SIGNIN, uState);
        ApplySignInChoice(ReadSignInBox(h));
        EXPECT_EQ(c.writes, gWrites);
        EXPECT_EQ(c.after, gRun.count("VESK") ? gRun["VESK"].data : std::string());
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

// The machine's start of this very program holds the box: ticked, disabled,
// labelled with the reason, and OK writes nothing to the user's key, whatever
// the box or the user's key say. Any other machine value leaves the box as
// the user's key has it.
TEST_F(SignInTest, MachineStartOfThisProgramHoldsTheBox)
{
    std::string lower = ours;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    const std::string kWhy = "Start VESK when I sign in: set for every user of this PC";
    const std::string kLabel = "Start VESK when I sign in";
    const Value another = {REG_SZ, Text("\"C:\\Program Files\\VESK\\VESK.EXE\"")};
    const struct { const char *name; std::map<std::string, Value> machine; std::map<std::string, Value> user;
                   bool fHeld; UINT uState; } cases[] = {
        {"the machine starts this program", {{"VESK", {REG_SZ, Text(ours)}}}, {}, true, BST_CHECKED},
        {"in other case, as an expandable text", {{"VESK", {REG_EXPAND_SZ, Text(lower)}}}, {}, true, BST_CHECKED},
        {"and the user's key too", {{"VESK", {REG_SZ, Text(ours)}}}, {{"VESK", {REG_SZ, Text(ours)}}}, true,
         BST_CHECKED},
        {"the machine starts another copy", {{"VESK", another}}, {}, false, BST_UNCHECKED},
        {"another copy, the user's key this one", {{"VESK", another}}, {{"VESK", {REG_SZ, Text(ours)}}}, false,
         BST_CHECKED},
        {"another value name", {{"Other", {REG_SZ, Text(ours)}}}, {}, false, BST_UNCHECKED},
        {"this program with an argument", {{"VESK", {REG_SZ, Text(ours + " /quiet")}}}, {}, false, BST_UNCHECKED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gMachineRun = c.machine;
        gRun = c.user;
        gWrites.clear();
        HWND h = Dialog();
        SetDlgItemTextW(h, IDC_SIGNIN, vt::W(kLabel).c_str());
        InitSignInBox(h);
        HWND hBox = GetDlgItem(h, IDC_SIGNIN);
        EXPECT_EQ(c.uState, IsDlgButtonChecked(h, IDC_SIGNIN));
        EXPECT_EQ(!c.fHeld, IsWindowEnabled(hBox) != FALSE);
        WCHAR szText[128] = L"";
        GetWindowTextW(hBox, szText, ARRAYSIZE(szText));
        EXPECT_EQ(c.fHeld ? kWhy : kLabel, vt::U8(szText));
        // A held box takes no part in the save, ticked or cleared.
        for (UINT uState : {BST_CHECKED, BST_UNCHECKED}) {
            if (!c.fHeld)
                break;
            CheckDlgButton(h, IDC_SIGNIN, uState);
            EXPECT_EQ(-1, ReadSignInBox(h));
            ApplySignInChoice(ReadSignInBox(h));
        }
        EXPECT_TRUE(gWrites.empty());
        EXPECT_EQ(c.user.size(), gRun.size());
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

// A managed installation holds the box whatever it shows: the machine's start
// of this program ticked, anything else clear, disabled either way, and OK
// writes nothing to the user's key.
TEST_F(SignInTest, ManagedInstallationShowsTheMachinesStartAndHoldsIt)
{
    const Value another = {REG_SZ, Text("\"C:\\Program Files\\VESK\\VESK.EXE\"")};
    const struct { const char *name; std::map<std::string, Value> machine, user; UINT uState; } cases[] = {
        {"the machine starts this program", {{"VESK", {REG_SZ, Text(ours)}}}, {}, BST_CHECKED},
        {"the machine starts another copy, the user this one", {{"VESK", another}},
         {{"VESK", {REG_SZ, Text(ours)}}}, BST_UNCHECKED},
        {"no start at all", {}, {}, BST_UNCHECKED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gMachineRun = c.machine;
        gRun = c.user;
        gWrites.clear();
        HWND h = Dialog();
        InitSignInBox(h);
        HoldSignInBox(h);
        EXPECT_EQ(c.uState, IsDlgButtonChecked(h, IDC_SIGNIN));
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDC_SIGNIN)));
        CheckDlgButton(h, IDC_SIGNIN, c.uState == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        ApplySignInChoice(ReadSignInBox(h));
        EXPECT_TRUE(gWrites.empty());
    }
}

// The save goes on around a refused write: the configuration file is written
// and the refusal comes in one error box.
TEST_F(SignInTest, RefusedWriteIsReportedAndTheSaveGoesOn)
{
    gRunKeyExists = false;
    gRefuseWrites = ERROR_ACCESS_DENIED;
    HWND h = Dialog();
    CheckDlgButton(h, IDC_SIGNIN, BST_CHECKED);
    LoadSettings();
    SaveOptions(h);
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("The start at sign-in could not be changed (Windows error 5).", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
    EXPECT_EQ(1, Settings.fInizializzato);
    EXPECT_NE(std::string::npos, vt::ReadFileBytes(dir + "VESK.ini").find("fInizializzato=1\r\n"));
    EXPECT_TRUE(gRun.empty());
}

}  // namespace
