// The configuration file: reading hand-edited files and what a save writes.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "app/app.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "test_util.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    std::string dir;
    std::string ini;
    HWND hParent = NULL;

    void SetUp() override
    {
        dir = vt::MakeTempDir("settings");
        ini = dir + "VESK.ini";
        lstrcpynA(szIniFile, ini.c_str(), MAX_PATH);
        ZeroMemory(&Settings, sizeof(Settings));
        hResModule = GetModuleHandleA(NULL);
        lstrcpynA(szAppTitle, "Vesk", ARRAYSIZE(szAppTitle));
        vt::BoxRecorder::Reset();
        pfnMessageBox = vt::BoxRecorder::Show;
    }
    void TearDown() override
    {
        if (hParent)
            DestroyWindow(hParent);
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        pfnMessageBox = MessageBoxA;
        vt::RemoveTree(dir);
    }

    // A window with just the controls a save reads, standing in for the dialog.
    HWND MakeOptionsControls(bool italian, bool procOn, bool fileOn,
                             const std::vector<std::string> &procs,
                             const std::vector<std::string> &files)
    {
        hParent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
        const struct { int id; const char *cls; DWORD style; } ctl[] = {
            {IDC_LANG_IT, "BUTTON", BS_AUTORADIOBUTTON}, {IDC_PROC_ACTIVE, "BUTTON", BS_AUTOCHECKBOX},
            {IDC_FILE_ACTIVE, "BUTTON", BS_AUTOCHECKBOX}, {IDC_PROC_LIST, "LISTBOX", 0},
            {IDC_FILE_LIST, "LISTBOX", 0}};
        for (const auto &c : ctl)
            CreateWindowExA(0, c.cls, "", WS_CHILD | c.style, 0, 0, 5, 5, hParent,
                            (HMENU)(INT_PTR)c.id, NULL, NULL);
        CheckDlgButton(hParent, IDC_LANG_IT, italian ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(hParent, IDC_PROC_ACTIVE, procOn ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(hParent, IDC_FILE_ACTIVE, fileOn ? BST_CHECKED : BST_UNCHECKED);
        for (const auto &s : procs)
            SendDlgItemMessageA(hParent, IDC_PROC_LIST, LB_ADDSTRING, 0, (LPARAM)s.c_str());
        for (const auto &s : files)
            SendDlgItemMessageA(hParent, IDC_FILE_LIST, LB_ADDSTRING, 0, (LPARAM)s.c_str());
        return hParent;
    }
};

TEST_F(SettingsTest, NoFileGivesDefaults)
{
    LoadSettings();
    EXPECT_EQ(0, Settings.fInizializzato);
    EXPECT_EQ(0, Settings.fProcessiOn);
    EXPECT_EQ(0, Settings.fFilesOn);
    EXPECT_EQ(0, Settings.nProcessi);
    EXPECT_EQ(0, Settings.nFiles);
    ASSERT_NE(nullptr, Settings.lpszIntlDll);
    EXPECT_STREQ("", Settings.lpszIntlDll);
    EXPECT_EQ(nullptr, Settings.lpszNomiProcessi[0]);
    EXPECT_FALSE(vt::FileExists(ini)) << "reading must not create the file";
}

TEST_F(SettingsTest, HandEditedValues)
{
    struct Case {
        const char *name;
        const char *body;   // lines after [VESK]
        LONG fProcessiOn;
        WORD nProcessi;
    } cases[] = {
        {"flag 7 counts as set", "fProcessiOn=7\r\n", 7, 0},
        {"count with trailing letters", "nProcessi=5abc\r\n", 0, 5},
        {"count without digits", "nProcessi=abc\r\n", 0, 0},
        {"blanks and sign", "fProcessiOn=  -3x\r\nnProcessi= +2\r\n", -3, 2},
        {"low 16 bits of 65736 are 200", "nProcessi=65736\r\n", 0, 200},
        {"count 300 is limited to 200", "nProcessi=300\r\n", 0, 200},
        {"low 16 bits of 65737 exceed 200", "nProcessi=65737\r\n", 0, 200},
        // Only 19 characters are read: 1234567890123456789 wraps to 0x7DE98115, whose low word exceeds 200.
        {"25 digits", "nProcessi=1234567890123456789012345\r\n", 0, 200},
        {"25 digits, 19 read, flag", "fProcessiOn=0000000000000000001999999\r\n", 1, 0},
    };
    for (const auto &c : cases) {
        vt::WriteFileBytes(ini, std::string("[VESK]\r\n") + c.body);
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        LoadSettings();
        EXPECT_EQ(c.fProcessiOn, Settings.fProcessiOn) << c.name;
        EXPECT_EQ(c.nProcessi, Settings.nProcessi) << c.name;
        for (int i = 0; i < MAX_PROCESSI; i++) {
            if (i < Settings.nProcessi) {
                ASSERT_NE(nullptr, Settings.lpszNomiProcessi[i]) << c.name << " entry " << i;
                EXPECT_STREQ("", Settings.lpszNomiProcessi[i]) << c.name;
            } else {
                ASSERT_EQ(nullptr, Settings.lpszNomiProcessi[i]) << c.name << " slot " << i;
            }
        }
    }
}

TEST_F(SettingsTest, EntriesAndLongTexts)
{
    std::string long300(300, 'x');
    vt::WriteFileBytes(ini, "[VESK]\r\nfInizializzato=1\r\nfFilesOn=1\r\nlpszIntlDll=it\r\n"
                            "nProcessi=3\r\nlpszNomiProcessi_0=NOTEPAD.EXE\r\n"
                            "lpszNomiProcessi_2=" + long300 + "\r\nlpszNomiProcessi_3=NOT READ\r\n"
                            "nFiles=1\r\nlpszNomiFiles_0=C:\\VIRUS.TXT\r\n");
    LoadSettings();
    EXPECT_EQ(1, Settings.fInizializzato);
    EXPECT_EQ(1, Settings.fFilesOn);
    EXPECT_STREQ("it", Settings.lpszIntlDll);
    ASSERT_EQ(3, Settings.nProcessi);
    EXPECT_STREQ("NOTEPAD.EXE", Settings.lpszNomiProcessi[0]);
    EXPECT_STREQ("", Settings.lpszNomiProcessi[1]) << "a missing key is an empty entry";
    EXPECT_EQ(std::string(255, 'x'), Settings.lpszNomiProcessi[2]);
    EXPECT_EQ(nullptr, Settings.lpszNomiProcessi[3]) << "keys beyond the count are not read";
    ASSERT_EQ(1, Settings.nFiles);
    EXPECT_STREQ("C:\\VIRUS.TXT", Settings.lpszNomiFiles[0]);
}

TEST_F(SettingsTest, FirstSaveWritesEveryKeyInOrder)
{
    LoadSettings();
    HWND h = MakeOptionsControls(true, true, false, {"NOTEPAD.EXE", "", "calc.exe"},
                                 {"C:\\VIRUS.TXT"});
    SaveSettings(h);
    EXPECT_EQ("[VESK]\r\n"
              "fInizializzato=1\r\n"
              "fProcessiOn=1\r\n"
              "fFilesOn=0\r\n"
              "lpszIntlDll=IT\r\n"
              "nProcessi=3\r\n"
              "lpszNomiProcessi_0=NOTEPAD.EXE\r\n"
              "lpszNomiProcessi_1=\r\n"
              "lpszNomiProcessi_2=calc.exe\r\n"
              "nFiles=1\r\n"
              "lpszNomiFiles_0=C:\\VIRUS.TXT\r\n",
              vt::ReadFileBytes(ini));
    EXPECT_EQ(1, Settings.fInizializzato);
    EXPECT_STREQ("IT", Settings.lpszIntlDll);
    ASSERT_EQ(3, Settings.nProcessi);
    EXPECT_STREQ("calc.exe", Settings.lpszNomiProcessi[2]);
    EXPECT_EQ(nullptr, Settings.lpszNomiProcessi[3]);
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

TEST_F(SettingsTest, ShrinkingListLeavesOldKeys)
{
    LoadSettings();
    SaveSettings(MakeOptionsControls(false, true, true, {"a", "b", "c", "d", "e"}, {}));
    DestroyWindow(hParent);
    SaveSettings(MakeOptionsControls(false, true, true, {"a", "b", "c"}, {}));
    std::string text = vt::ReadFileBytes(ini);
    EXPECT_NE(std::string::npos, text.find("nProcessi=3\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("lpszNomiProcessi_3=d\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("lpszNomiProcessi_4=e\r\n")) << text;
    EXPECT_STREQ("", Settings.lpszIntlDll) << "default language writes an empty code";
    EXPECT_NE(std::string::npos, text.find("lpszIntlDll=\r\n")) << text;

    FreeSettings();
    ZeroMemory(&Settings, sizeof(Settings));
    LoadSettings();
    EXPECT_EQ(3, Settings.nProcessi);
    EXPECT_EQ(nullptr, Settings.lpszNomiProcessi[3]);
}

TEST_F(SettingsTest, MoreThan200RowsSave200WithOneWarning)
{
    LoadSettings();
    std::vector<std::string> rows;
    for (int i = 0; i < 250; i++)
        rows.push_back("P" + std::to_string(i) + ".EXE");
    SaveSettings(MakeOptionsControls(false, true, false, rows, {}));

    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("WARNING: Maximum no. of processes (200) reached", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
    ASSERT_EQ(200, Settings.nProcessi);
    EXPECT_STREQ("P199.EXE", Settings.lpszNomiProcessi[199]);
    std::string text = vt::ReadFileBytes(ini);
    EXPECT_NE(std::string::npos, text.find("nProcessi=200\r\n"));
    EXPECT_NE(std::string::npos, text.find("lpszNomiProcessi_199=P199.EXE\r\n"));
    EXPECT_EQ(std::string::npos, text.find("lpszNomiProcessi_200"));
}

TEST_F(SettingsTest, FileListWarningComesAfterProcessListIsReplaced)
{
    LoadSettings();
    std::vector<std::string> files(201, "C:\\F");
    WORD nProcSeen = 0xFFFF;
    vt::BoxRecorder::onBox = [&](const vt::Box &) { nProcSeen = Settings.nProcessi; };
    SaveSettings(MakeOptionsControls(false, false, true, {"ONE.EXE"}, files));
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("WARNING: Maximum no. of files (200) reached", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ(1, nProcSeen) << "the process list is already the new one at the file warning";
    EXPECT_EQ(200, Settings.nFiles);
}

}  // namespace
