// The Options dialog and its input box, driven in-process on the program's own
// templates; input boxes are answered from a thread timer that their modal
// loops dispatch.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include "base/globals.h"
#include "settings/configfile.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "watch/watch.h"
#include "test_util.h"

namespace {

// ---- Answering input boxes from inside their modal loops.

struct FindBox {
    HWND hOwner;
    // Stays NULL when no window matches, which is how FindInputBox reports that there is none.
    HWND hFound;
};

// The owner tells apart the boxes of two open dialogs, and the edit control tells an input box
// from other windows with the same owner. A hidden box is passed over, so one that has ended but
// is not yet destroyed is not found again. FALSE stops the enumeration at the first match.
BOOL CALLBACK FindBoxProc(HWND hwnd, LPARAM lParam)
{
    FindBox *p = (FindBox *)lParam;
    if (GetWindow(hwnd, GW_OWNER) == p->hOwner && IsWindowVisible(hwnd) &&
        GetDlgItem(hwnd, IDC_INPUT_EDIT) != NULL) {
        p->hFound = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The open input box owned by hOwner, or NULL.
HWND FindInputBox(HWND hOwner)
{
    FindBox find = {hOwner, NULL};
    // Only this thread's windows are enumerated, which is enough because the dialogs, their boxes
    // and the timer all run on it. The return value says nothing useful here: FindBoxProc itself
    // makes it FALSE on success.
    EnumThreadWindows(GetCurrentThreadId(), FindBoxProc, (LPARAM)&find);
    return find.hFound;
}

// Looks at no owner and goes on after a match, so nested boxes are all cancelled. The command is
// posted, so each box ends from a modal loop after the timer callback has returned.
BOOL CALLBACK CancelBoxProc(HWND hwnd, LPARAM)
{
    if (GetDlgItem(hwnd, IDC_INPUT_EDIT) != NULL)
        PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

// The buffer has one character more than the reported length, for the terminator. The text is then
// cut to the count actually copied, so neither the terminator nor unused room ends up in the
// string; an empty title gives an empty string.
std::string WindowText(HWND hwnd)
{
    std::wstring text((size_t)GetWindowTextLengthW(hwnd) + 1, L'\0');
    int cch = GetWindowTextW(hwnd, &text[0], (int)text.size());
    return vt::U8(text.substr(0, cch > 0 ? (size_t)cch : 0));
}

// Setting the text by program is not held to the edit control's typing limit, so an overlong entry
// reaches the box whole. That is why the limit needs a check of its own in the test of long
// entries.
void SetEditText(HWND hBox, const std::string &text)
{
    SetDlgItemTextW(hBox, IDC_INPUT_EDIT, vt::W(text).c_str());
}

// Runs one step per tick until the step says it is done. Should a box never
// show up as expected, every input box is cancelled after a generous bound so
// the test fails instead of hanging.
struct TickDriver {
    // A timer callback gets no pointer to data of the caller, so the step and its clock are
    // static. There is one set for all runs, and a Run started inside another would replace the
    // outer one's step.
    static std::function<bool()> step;
    static DWORD dwStart;
    static bool fTimedOut;

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        if (!step)
            return;
        // The unsigned subtraction stays right when the tick count wraps around to 0. After 30
        // seconds the step is dropped before the boxes are cancelled, so later ticks do nothing
        // while the modal loops unwind.
        if (GetTickCount() - dwStart > 30000) {
            fTimedOut = true;
            step = nullptr;
            EnumThreadWindows(GetCurrentThreadId(), CancelBoxProc, 0);
            return;
        }
        // The call goes through a copy, so the function object stays alive even if step is cleared
        // while it runs. The steps capture their state by reference, so what one tick stores is
        // there for the next.
        std::function<bool()> current = step;
        if (current())
            step = nullptr;
    }

    // Runs action (which opens input boxes) while the ticks run step.
    static void Run(std::function<bool()> s, const std::function<void()> &action)
    {
        // The step, the start time and the flag are set before the timer exists, so no tick can
        // see values of the run before.
        step = std::move(s);
        dwStart = GetTickCount();
        fTimedOut = false;
        // A timer without a window posts its WM_TIMER to the thread, and whichever modal loop is
        // innermost dispatches it to Tick. This is how a step gets to run while action is blocked
        // in an input box.
        UINT_PTR id = SetTimer(NULL, 0, 50, Tick);
        action();
        KillTimer(NULL, id);
        // The step refers to local variables of the calling test, so it must not outlive the run.
        // fTimedOut is left as it is for the caller to check.
        step = nullptr;
    }
};
std::function<bool()> TickDriver::step;
DWORD TickDriver::dwStart;
bool TickDriver::fTimedOut;

// ---- The fixture: a configuration file in a temp directory, read into the
// record as start-up would.

class OptionsTest : public ::testing::Test {
protected:
    std::string dir;
    std::string ini;
    std::vector<HWND> dialogs;

    // Points the program's global paths at a fresh directory for the configuration file and at the
    // test program's directory for the modules. hTrayMenu starts as NULL, so a test that finds it
    // set knows the menu was loaded during that test.
    void SetUp() override
    {
        dir = vt::MakeTempDir("options");
        ini = dir + "VESK.ini";
        vt::SetPath(szIniFile, ARRAYSIZE(szIniFile), ini);
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), vt::ExeDir());
        hTrayMenu = NULL;
        ZeroMemory(&Settings, sizeof(Settings));
        vt::UseBuiltInTextsAndRecordBoxes();
    }
    // The program's state is global, so whatever a test switched on is undone here, managed
    // settings included. FreeSettings has to come before the record is zeroed, since zeroing first
    // would lose the pointers to the entries. A dialog that has already closed itself does no
    // harm: DestroyWindow just fails on its old handle.
    void TearDown() override
    {
        for (HWND h : dialogs)
            DestroyWindow(h);
        FreeLanguageModule();
        if (hTrayMenu)
            DestroyMenu(hTrayMenu);
        hTrayMenu = NULL;
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        vt::StopRecordingBoxes();
        UseManagedSettings(FALSE);
        szIniFile[0] = szProgramDir[0] = szAppTitle[0] = L'\0';
        vt::RemoveTree(dir);
    }

    // Puts the section line in front, so callers pass only the keys. The file is replaced as a
    // whole, but the record is not emptied here: a test that loads more than once frees and zeroes
    // it first.
    void Load(const std::string &iniText)
    {
        vt::WriteFileBytes(ini, "[VESK]\r\n" + iniText);
        LoadSettings();
    }

    // The dialog is created modeless, so the call returns at once and the test can work its
    // controls directly. Each handle is kept for TearDown; on failure NULL is returned, which the
    // callers check.
    HWND OpenOptions()
    {
        HWND hDlg = CreateDialogParamW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDD_OPTIONS), NULL,
                                       OptionsDlgProc, 0);
        if (hDlg) {
            dialogs.push_back(hDlg);
            ShowWindow(hDlg, SW_SHOWNA);   // so that ending the dialog shows
        }
        return hDlg;
    }

    // LB_GETTEXTLEN leaves out the terminator, hence the one extra character, and its error value
    // -1 is taken as length 0. Blank rows are returned too, so the tests can compare positions as
    // well as texts.
    static std::vector<std::string> Rows(HWND hDlg, int idList)
    {
        std::vector<std::string> rows;
        LRESULT n = SendDlgItemMessageW(hDlg, idList, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; i++) {
            LRESULT cch = SendDlgItemMessageW(hDlg, idList, LB_GETTEXTLEN, (WPARAM)i, 0);
            std::wstring text((size_t)(cch > 0 ? cch : 0) + 1, L'\0');
            SendDlgItemMessageW(hDlg, idList, LB_GETTEXT, (WPARAM)i, (LPARAM)&text[0]);
            rows.push_back(vt::U8(text.c_str()));
        }
        return rows;
    }

    // Puts rows straight into the list box, past the input box with its trimming and its refusals.
    // This lets a test set up rows, such as blank ones, that the Add button would not produce.
    static void AddRows(HWND hDlg, int idList, const std::vector<std::string> &rows)
    {
        for (const auto &r : rows)
            SendDlgItemMessageW(hDlg, idList, LB_ADDSTRING, 0, (LPARAM)vt::W(r).c_str());
    }

    // Straight into the procedure: through SendMessage the dialog manager would
    // hide the procedure's own result.
    static BOOL Command(HWND hDlg, int id)
    {
        return (BOOL)OptionsDlgProc(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    }

    // The default text tells a key that is absent from one that is present with an empty value:
    // the first gives "<missing>", the second "". The buffer of 70,000 characters leaves ample
    // room for the longest entry of 32,767.
    std::string IniValue(const char *key)
    {
        std::vector<WCHAR> value(70000);
        GetPrivateProfileStringW(L"VESK", vt::W(key).c_str(), L"<missing>", value.data(), (DWORD)value.size(),
                                 vt::W(ini).c_str());
        return vt::U8(value.data());
    }
};

TEST_F(OptionsTest, OpensWithTheRecordsValues)
{
    // In the first case nProcessi is 3 but entry 1 is absent; the row is kept blank, so c.exe
    // stays at index 2. fFilesOn=7 shows that a value other than 1 also counts as on. A null ini
    // means that no file is written before loading.
    const struct {
        const char *name;
        const char *ini;
        bool italian, procOn, fileOn;
        std::vector<std::string> procs, files;
    } cases[] = {
        {"lower-case it, a missing entry as a blank row",
         "lpszIntlDll=it\r\nfProcessiOn=1\r\nfFilesOn=0\r\nnProcessi=3\r\n"
         "lpszNomiProcessi_0=a.exe\r\nlpszNomiProcessi_2=c.exe\r\nnFiles=1\r\nlpszNomiFiles_0=C:\\x.txt\r\n",
         true, true, false, {"a.exe", "", "c.exe"}, {"C:\\x.txt"}},
        {"another code shows the default", "lpszIntlDll=DE\r\nfProcessiOn=0\r\nfFilesOn=7\r\n",
         false, false, true, {}, {}},
        {"no file", nullptr, false, false, false, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ini)
            Load(c.ini);
        else
            LoadSettings();
        HWND hDlg = OpenOptions();
        ASSERT_NE(nullptr, hDlg);
        EXPECT_EQ(c.italian ? BST_UNCHECKED : BST_CHECKED, IsDlgButtonChecked(hDlg, IDC_LANG_DEFAULT));
        EXPECT_EQ(c.italian ? BST_CHECKED : BST_UNCHECKED, IsDlgButtonChecked(hDlg, IDC_LANG_IT));
        EXPECT_EQ(c.procOn ? BST_CHECKED : BST_UNCHECKED, IsDlgButtonChecked(hDlg, IDC_PROC_ACTIVE));
        EXPECT_EQ(c.fileOn ? BST_CHECKED : BST_UNCHECKED, IsDlgButtonChecked(hDlg, IDC_FILE_ACTIVE));
        EXPECT_EQ(c.procs, Rows(hDlg, IDC_PROC_LIST));
        EXPECT_EQ(c.files, Rows(hDlg, IDC_FILE_LIST));
        // The rows were compared just above whatever the switch says: a list that is switched off
        // is shown with its entries, only disabled.
        EXPECT_EQ(c.procOn, IsWindowEnabled(GetDlgItem(hDlg, IDC_PROC_LIST)) != FALSE);
        EXPECT_EQ(c.fileOn, IsWindowEnabled(GetDlgItem(hDlg, IDC_FILE_LIST)) != FALSE);
        // The next case must start from an empty record and without a file. The last case depends
        // on it, as it writes no file and expects the defaults.
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        DeleteFileA(ini.c_str());
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

TEST_F(OptionsTest, ActiveBoxesEnableTheirControls)
{
    const int procIds[] = {IDC_PROC_ADD, IDC_PROC_DELETE, IDC_PROC_LIST, IDC_PROC_LABEL};
    const int fileIds[] = {IDC_FILE_ADD, IDC_FILE_DELETE, IDC_FILE_LIST, IDC_FILE_LABEL};
    const int alwaysIds[] = {IDC_PROC_ACTIVE, IDC_FILE_ACTIVE, IDC_LANG_DEFAULT, IDC_LANG_IT, IDOK, IDCANCEL};

    Load("fProcessiOn=1\r\nfFilesOn=1\r\n");
    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    // Starting from both boxes checked, each case changes one of them, and the four cases go
    // through every on/off pair. The other group is checked each time too, so a click that enabled
    // or disabled the wrong list would show.
    const struct { bool proc, file; int clicked; } cases[] = {
        {false, true, IDC_PROC_ACTIVE}, {false, false, IDC_FILE_ACTIVE},
        {true, false, IDC_PROC_ACTIVE}, {true, true, IDC_FILE_ACTIVE},
    };
    for (const auto &c : cases) {
        CheckDlgButton(hDlg, IDC_PROC_ACTIVE, c.proc ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(hDlg, IDC_FILE_ACTIVE, c.file ? BST_CHECKED : BST_UNCHECKED);
        // CheckDlgButton changes the check mark without sending a click, so the dialog procedure
        // learns of the new state only through this command.
        EXPECT_TRUE(Command(hDlg, c.clicked));
        for (int id : procIds)
            EXPECT_EQ(c.proc, IsWindowEnabled(GetDlgItem(hDlg, id)) != FALSE)
                << "control " << id << ", proc " << c.proc << " file " << c.file;
        for (int id : fileIds)
            EXPECT_EQ(c.file, IsWindowEnabled(GetDlgItem(hDlg, id)) != FALSE)
                << "control " << id << ", proc " << c.proc << " file " << c.file;
        for (int id : alwaysIds)
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hDlg, id))) << "control " << id;
    }
}

TEST_F(OptionsTest, DeleteRemovesTheSelectedRowOnly)
{
    // A selection of -1 makes LB_SETCURSEL clear the selection, and Delete must then leave all
    // three rows. The blank row counts as a row like the others: deleting index 1 of "a", "", "c"
    // leaves "a" and "c".
    const struct {
        const char *name;
        int sel;
        std::vector<std::string> left;
    } cases[] = {
        {"no selection", -1, {"a", "", "c"}},
        {"blank row", 1, {"a", "c"}},
        {"last row", 2, {"a", ""}},
    };
    for (int idList : {IDC_PROC_LIST, IDC_FILE_LIST}) {
        int idDelete = idList == IDC_PROC_LIST ? IDC_PROC_DELETE : IDC_FILE_DELETE;
        for (const auto &c : cases) {
            HWND hDlg = OpenOptions();
            ASSERT_NE(nullptr, hDlg);
            AddRows(hDlg, idList, {"a", "", "c"});
            SendDlgItemMessageA(hDlg, idList, LB_SETCURSEL, (WPARAM)c.sel, 0);
            EXPECT_TRUE(Command(hDlg, idDelete));
            EXPECT_EQ(c.left, Rows(hDlg, idList)) << c.name << ", list " << idList;
        }
    }
}

TEST_F(OptionsTest, OkKeepsTheFirst200RowsAndWarnsOnce)
{
    Load("fProcessiOn=1\r\nnFiles=1\r\nlpszNomiFiles_0=C:\\old.txt\r\n");
    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    std::vector<std::string> rows;
    // Rows p0.exe to p249.exe are 50 more than the 200 that are kept. The last one to survive is
    // p199.exe at index 199, and the 50 surplus rows together give one warning, not one each.
    for (int i = 0; i < 250; i++)
        rows.push_back("p" + std::to_string(i) + ".exe");
    AddRows(hDlg, IDC_PROC_LIST, rows);

    EXPECT_TRUE(Command(hDlg, IDOK));

    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("WARNING: Maximum no. of processes (200) reached", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ(200, Settings.nProcessi);
    EXPECT_EQ("p199.exe", vt::U8(Settings.lpszNomiProcessi[199]));
    EXPECT_EQ("200", IniValue("nProcessi"));
    EXPECT_EQ("p199.exe", IniValue("lpszNomiProcessi_199"));
    EXPECT_EQ("<missing>", IniValue("lpszNomiProcessi_200"));
    EXPECT_EQ("C:\\old.txt", IniValue("lpszNomiFiles_0"));
    EXPECT_EQ("1", IniValue("fInizializzato"));
    EXPECT_NE(nullptr, hTrayMenu) << "the resource module and its menu are reloaded";
    // IsWindowVisible is FALSE for a hidden window and for a destroyed one, so this holds
    // whichever way the dialog goes away.
    EXPECT_FALSE(IsWindowVisible(hDlg)) << "the dialog ends";
}

TEST_F(OptionsTest, OkSavesDisabledListsAndSwitchesTheLanguage)
{
    // The language is given in lower case and has to come back as "IT" after saving. Entry 1 is
    // blank on purpose: it must be written as an empty value and still count towards nProcessi.
    Load("lpszIntlDll=it\r\nfProcessiOn=1\r\nfFilesOn=1\r\nnProcessi=2\r\n"
         "lpszNomiProcessi_0=a.exe\r\nlpszNomiProcessi_1=\r\n");
    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    CheckDlgButton(hDlg, IDC_PROC_ACTIVE, BST_UNCHECKED);
    Command(hDlg, IDC_PROC_ACTIVE);

    EXPECT_TRUE(Command(hDlg, IDOK));

    // The message reads boxes[0] only when the expectation fails, which means that there is a box
    // to read.
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << vt::BoxRecorder::boxes[0].text;
    EXPECT_EQ("IT", IniValue("lpszIntlDll"));
    EXPECT_EQ("0", IniValue("fProcessiOn"));
    EXPECT_EQ("2", IniValue("nProcessi"));
    EXPECT_EQ("a.exe", IniValue("lpszNomiProcessi_0"));
    EXPECT_EQ("", IniValue("lpszNomiProcessi_1"));
    // With the built-in texts hResModule equals hInstance, so a different handle proves that a
    // separate module was loaded. It is found because SetUp sets the program directory to that of
    // the test program.
    EXPECT_NE(hInstance, hResModule) << "the Italian module beside the program is in use";
    EXPECT_NE(nullptr, hTrayMenu);
}

// The file held open without sharing: the one write of OK fails.
TEST_F(OptionsTest, OkWhoseWriteFailsReportsItAndStillAppliesTheSettings)
{
    Load("fProcessiOn=1\r\nnProcessi=1\r\nlpszNomiProcessi_0=a.exe\r\n");
    std::string before = vt::ReadFileBytes(ini);
    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    AddRows(hDlg, IDC_PROC_LIST, {"b.exe"});
    // CheckDlgButton does not clear the other buttons of a group, so both language buttons are set
    // by hand.
    CheckDlgButton(hDlg, IDC_LANG_DEFAULT, BST_UNCHECKED);
    CheckDlgButton(hDlg, IDC_LANG_IT, BST_CHECKED);
    // The share mode 0 makes every other attempt to open the file fail. The handle is taken after
    // loading, so that only the save is hit, and closed before the checks, which have to read the
    // file themselves.
    HANDLE hHeld = CreateFileA(ini.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);

    EXPECT_TRUE(Command(hDlg, IDOK));
    CloseHandle(hHeld);

    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("Error writing the configuration file " + ini + ".", vt::BoxRecorder::boxes[0].text);
    // The two halves of the result differ on purpose: the file keeps its old bytes, while the
    // record in memory already holds both rows and the new language.
    EXPECT_EQ(before, vt::ReadFileBytes(ini));
    ASSERT_EQ(2, Settings.nProcessi);
    EXPECT_EQ("b.exe", vt::U8(Settings.lpszNomiProcessi[1]));
    EXPECT_EQ("IT", vt::U8(Settings.lpszIntlDll));
    EXPECT_EQ(1, Settings.fInizializzato);
    EXPECT_NE(hInstance, hResModule) << "the language chosen is in use all the same";
    EXPECT_FALSE(IsWindowVisible(hDlg)) << "the dialog ends as after a save";
}

TEST_F(OptionsTest, CancelChangesNothing)
{
    Load("fProcessiOn=1\r\nnProcessi=1\r\nlpszNomiProcessi_0=a.exe\r\n");
    std::string before = vt::ReadFileBytes(ini);
    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    AddRows(hDlg, IDC_PROC_LIST, {"b.exe"});
    CheckDlgButton(hDlg, IDC_LANG_IT, BST_CHECKED);

    EXPECT_TRUE(Command(hDlg, IDCANCEL));

    // The whole file is compared byte by byte, so even a rewrite with the same values in another
    // layout would be noticed.
    EXPECT_EQ(before, vt::ReadFileBytes(ini));
    EXPECT_EQ(1, Settings.nProcessi);
    EXPECT_EQ("", vt::U8(Settings.lpszIntlDll));
    EXPECT_EQ(hInstance, hResModule);
    EXPECT_FALSE(IsWindowVisible(hDlg)) << "the dialog ends";
}

TEST_F(OptionsTest, AddAsksAndAppendsWhatWasEntered)
{
    const std::string longName(300, 'x');
    // Both lists are compared in each case, so an entry that landed in the wrong one would show; a
    // null prompt skips the check of the texts. Blanks and enclosing quotes come off in turns:
    // from " \" 'a.exe' \" " the outer blanks go, then the double quotes, the blanks inside them
    // and the single quotes, which leaves a.exe. A lone quote encloses nothing and stays.
    const struct {
        const char *name;
        int idAdd;
        std::string typed;
        int button;
        const char *prompt, *caption;
        std::vector<std::string> procs, files;
    } cases[] = {
        {"process", IDC_PROC_ADD, "notepad.exe", IDOK, "Name of process (without path):",
         "Add process to the list", {"dup.exe", "notepad.exe"}, {}},
        {"file", IDC_FILE_ADD, "C:\\v.txt", IDOK, "File name (including the complete path):",
         "Add file to the list", {"dup.exe"}, {"C:\\v.txt"}},
        {"same name twice", IDC_PROC_ADD, "dup.exe", IDOK, nullptr, nullptr, {"dup.exe", "dup.exe"}, {}},
        {"typed then cancelled", IDC_PROC_ADD, "x.exe", IDCANCEL, nullptr, nullptr, {"dup.exe"}, {}},
        {"empty", IDC_PROC_ADD, "", IDOK, nullptr, nullptr, {"dup.exe"}, {}},
        {"300 characters, whole", IDC_PROC_ADD, longName, IDOK, nullptr, nullptr, {"dup.exe", longName}, {}},
        {"a name beyond the code page", IDC_PROC_ADD, "\u0141\u00f3d\u017a.exe", IDOK, nullptr, nullptr,
         {"dup.exe", "\u0141\u00f3d\u017a.exe"}, {}},
        {"a path of 1,000 characters", IDC_FILE_ADD, "C:\\" + std::string(996, 'p'), IDOK, nullptr, nullptr,
         {"dup.exe"}, {"C:\\" + std::string(996, 'p')}},
        /* Taken as the file will keep it, so the row, the file and the watch agree. */
        {"blanks and a tab around it", IDC_PROC_ADD, "  notepad.exe\t", IDOK, nullptr, nullptr,
         {"dup.exe", "notepad.exe"}, {}},
        {"a pasted path in quotes", IDC_FILE_ADD, "\"C:\\Program Files\\x.exe\"", IDOK, nullptr, nullptr,
         {"dup.exe"}, {"C:\\Program Files\\x.exe"}},
        {"quotes within quotes, blanks between", IDC_PROC_ADD, " \" 'a.exe' \" ", IDOK, nullptr, nullptr,
         {"dup.exe", "a.exe"}, {}},
        {"quotes that do not enclose it stay", IDC_PROC_ADD, "'a.exe", IDOK, nullptr, nullptr,
         {"dup.exe", "'a.exe"}, {}},
        {"blanks only add nothing", IDC_PROC_ADD, " \t ", IDOK, nullptr, nullptr, {"dup.exe"}, {}},
        {"blanks inside stay", IDC_FILE_ADD, "C:\\a  b.txt", IDOK, nullptr, nullptr, {"dup.exe"}, {"C:\\a  b.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HWND hDlg = OpenOptions();
        ASSERT_NE(nullptr, hDlg);
        AddRows(hDlg, IDC_PROC_LIST, {"dup.exe"});
        std::string prompt, caption, initial = "<none>";
        TickDriver::Run(
            [&]() {
                HWND hBox = FindInputBox(hDlg);
                if (!hBox)
                    return false;
                prompt = WindowText(GetDlgItem(hBox, IDC_INPUT_PROMPT));
                caption = WindowText(hBox);
                initial = WindowText(GetDlgItem(hBox, IDC_INPUT_EDIT));
                SetEditText(hBox, c.typed);
                // Posted, so the box handles its button in its own modal loop after this tick. The
                // command that opened the box returns only once the box has closed, so the rows
                // are complete when they are read.
                PostMessageW(hBox, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED), 0);
                return true;
            },
            [&]() { EXPECT_TRUE(Command(hDlg, c.idAdd)); });
        // A run that timed out cancelled its boxes, which would otherwise look like a mere missing
        // row.
        ASSERT_FALSE(TickDriver::fTimedOut) << "no input box showed up";
        if (c.prompt) {
            EXPECT_EQ(c.prompt, prompt);
            EXPECT_EQ(c.caption, caption);
        }
        EXPECT_EQ("", initial);
        EXPECT_EQ(c.procs, Rows(hDlg, IDC_PROC_LIST));
        EXPECT_EQ(c.files, Rows(hDlg, IDC_FILE_LIST));
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

/* An entry longer than the longest that is watched is refused whole with a
   box that says so; the input box stays open, and the corrected entry of
   exactly the limit is taken. */
TEST_F(OptionsTest, EntryBeyondTheLimitIsRefusedAndTheBoxStaysOpen)
{
    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    AddRows(hDlg, IDC_FILE_LIST, {"C:\\keep.txt"});
    // The prefix "C:\\" counts 3 characters. With the limit of 32,767, tooLong has 3 + 32,765 =
    // 32,768, one too many, and longest has 3 + 32,764 = 32,767, exactly the limit.
    const std::string tooLong = "C:\\" + std::string(ENTRY_MAX_CCH - 2, 'y');
    const std::string longest = "C:\\" + std::string(ENTRY_MAX_CCH - 3, 'z');
    int state = 0;
    size_t boxesAtRefusal = 0;
    std::string edited;
    TickDriver::Run(
        [&]() {
            HWND hBox = FindInputBox(hDlg);
            if (!hBox)
                return false;
            // The first tick that finds the box enters the long text and returns false to be
            // called again. WM_TIMER is delivered only when no posted message waits, so OK has
            // been handled by the next tick. If the box had closed instead, Run would end with
            // boxesAtRefusal still 0 and the test would fail.
            if (state == 0) {
                EXPECT_GT(SendDlgItemMessageW(hBox, IDC_INPUT_EDIT, EM_GETLIMITTEXT, 0, 0), (LRESULT)ENTRY_MAX_CCH)
                    << "typing and pasting are not cut at the control's default limit either";
                SetEditText(hBox, tooLong);
                PostMessageW(hBox, WM_COMMAND, IDOK, 0);
                state = 1;
                return false;
            }
            // Count and text are taken before the correction is typed, because they describe the
            // state the refusal left behind.
            boxesAtRefusal = vt::BoxRecorder::boxes.size();
            edited = WindowText(GetDlgItem(hBox, IDC_INPUT_EDIT));
            SetEditText(hBox, longest);
            PostMessageW(hBox, WM_COMMAND, IDOK, 0);
            return true;
        },
        [&]() { EXPECT_TRUE(Command(hDlg, IDC_FILE_ADD)); });
    ASSERT_FALSE(TickDriver::fTimedOut) << "state " << state;
    ASSERT_EQ(1u, boxesAtRefusal) << "the box stayed open after the refusal";
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("This entry is 32768 characters long, too long for VESK: an entry may have at most 32767 characters.",
              vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
    EXPECT_EQ(tooLong.size(), edited.size()) << "the edit control keeps the refused text for a correction";
    EXPECT_EQ((std::vector<std::string>{"C:\\keep.txt", longest}), Rows(hDlg, IDC_FILE_LIST));
}

/* A line break (a paste of several lines) cannot be kept on the entry's one
   line of the file: refused with a box, and the input box stays open. */
TEST_F(OptionsTest, EntryWithALineBreakIsRefusedAndTheBoxStaysOpen)
{
    // The three texts cover a CR LF pair, a lone LF, and a CR at the very end. The last one shows
    // that a trailing line break is refused and not trimmed away like a blank.
    for (const char *typed : {"a.exe\r\nb.exe", "a.exe\nb.exe", "C:\\x\r"}) {
        SCOPED_TRACE(vt::U8(vt::W(typed).c_str()));
        // Boxes are counted per text, so those of the round before must go first.
        vt::BoxRecorder::boxes.clear();
        HWND hDlg = OpenOptions();
        ASSERT_NE(nullptr, hDlg);
        int state = 0;
        size_t boxesAtRefusal = 0;
        TickDriver::Run(
            [&]() {
                HWND hBox = FindInputBox(hDlg);
                if (!hBox)
                    return false;
                if (state == 0) {
                    SetEditText(hBox, typed);
                    PostMessageW(hBox, WM_COMMAND, IDOK, 0);
                    state = 1;
                    return false;
                }
                boxesAtRefusal = vt::BoxRecorder::boxes.size();
                SetEditText(hBox, "fixed.exe");
                PostMessageW(hBox, WM_COMMAND, IDOK, 0);
                return true;
            },
            [&]() { EXPECT_TRUE(Command(hDlg, IDC_PROC_ADD)); });
        ASSERT_FALSE(TickDriver::fTimedOut) << "state " << state;
        EXPECT_EQ(1u, boxesAtRefusal) << "the box stayed open after the refusal";
        ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
        EXPECT_EQ("An entry cannot hold a line break: each entry is one line of the configuration file.",
                  vt::BoxRecorder::boxes[0].text);
        // The corrected entry stands alone in the list: the refused text left no row, neither
        // whole nor as its first line.
        EXPECT_EQ((std::vector<std::string>{"fixed.exe"}), Rows(hDlg, IDC_PROC_LIST));
    }
}

/* A managed installation shows every setting and lets none change: the
   switches, buttons and language are disabled, the lists can still be
   scrolled, a line says why; OK and Cancel close the window and write
   nothing, not even a file that is not there. */
TEST_F(OptionsTest, ManagedSettingsAreShownHeldAndNeverWritten)
{
    Load("fInizializzato=1\r\nfProcessiOn=1\r\nfFilesOn=1\r\nnProcessi=2\r\nlpszNomiProcessi_0=a.exe\r\n"
         "lpszNomiProcessi_1=b.exe\r\nnFiles=1\r\nlpszNomiFiles_0=C:\\v.txt\r\n");
    const std::string before = vt::ReadFileBytes(ini);
    // Switched on only after loading, so the dialog has real entries to show. The file's bytes
    // were taken before that, as the measure for both buttons.
    UseManagedSettings(TRUE);
    EXPECT_FALSE(OpensOptionsAtStart());
    for (int button : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(button == IDOK ? "OK" : "Cancel");
        HWND hDlg = OpenOptions();
        ASSERT_NE(nullptr, hDlg);
        for (int id : {IDC_PROC_ACTIVE, IDC_PROC_ADD, IDC_PROC_DELETE, IDC_FILE_ACTIVE, IDC_FILE_ADD,
                       IDC_FILE_DELETE, IDC_LANG_DEFAULT, IDC_LANG_IT, IDC_EVENTLOG_ON, IDC_SIGNIN})
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hDlg, id))) << "control " << id;
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hDlg, IDC_PROC_LIST)));
        EXPECT_EQ((std::vector<std::string>{"a.exe", "b.exe"}), Rows(hDlg, IDC_PROC_LIST));
        EXPECT_EQ((std::vector<std::string>{"C:\\v.txt"}), Rows(hDlg, IDC_FILE_LIST));
        EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(hDlg, IDC_PROC_ACTIVE));
        EXPECT_EQ("These settings are managed by your administrator and cannot be changed here.",
                  WindowText(GetDlgItem(hDlg, IDC_SETTINGS_NOTE)));
        // A programmatic change (no user can make one) is not saved either.
        SendDlgItemMessageW(hDlg, IDC_PROC_LIST, LB_ADDSTRING, 0, (LPARAM)L"c.exe");
        Command(hDlg, button);
        // Stricter than the visibility check of the other tests: here the window has to be
        // destroyed, not just hidden.
        EXPECT_FALSE(IsWindow(hDlg)) << "the window closes";
        EXPECT_EQ(before, vt::ReadFileBytes(ini));
        // The list box held three rows when the button was pressed, so a count of 2 shows that OK
        // did not copy them into the record.
        EXPECT_EQ(2, Settings.nProcessi);
    }
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

/* A file that could not be read at start: the window shows the defaults and
   says what OK would do; Cancel leaves the file as it is, OK (on purpose)
   writes over it, and the note is gone after that. A readable file has no
   note. */
TEST_F(OptionsTest, UnreadFileIsWrittenOnlyByAnOkOnPurpose)
{
    const char kNote[] = "The configuration file could not be read at start: these are the defaults. OK writes them "
                         "over the file; Cancel leaves it as it is.";
    const std::string setup = "[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nnProcessi=1\r\nlpszNomiProcessi_0=a.exe\r\n";
    vt::WriteFileBytes(ini, setup);
    // The handle shares nothing, so LoadSettings meets a sharing violation. It is closed before
    // the dialog opens, which lets the later OK write; that the file was not read is remembered
    // from the load, even though it could be read by now.
    HANDLE hHeld = CreateFileW(vt::W(ini).c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    LoadSettings();
    CloseHandle(hHeld);
    EXPECT_TRUE(IsSettingsFileUnread());
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, SettingsReadError());
    EXPECT_FALSE(OpensOptionsAtStart()) << "a setup that could not be read is no first start";

    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    EXPECT_EQ(kNote, WindowText(GetDlgItem(hDlg, IDC_SETTINGS_NOTE)));
    // The file does list a.exe, but the dialog shows the defaults and not a setup it never read.
    EXPECT_TRUE(Rows(hDlg, IDC_PROC_LIST).empty());
    Command(hDlg, IDCANCEL);
    EXPECT_EQ(setup, vt::ReadFileBytes(ini));

    hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    AddRows(hDlg, IDC_PROC_LIST, {"new.exe"});
    Command(hDlg, IDOK);
    // The new entry is at index 0, where a.exe was: OK replaces the old setup and does not merge
    // with it.
    EXPECT_EQ("new.exe", IniValue("lpszNomiProcessi_0"));
    EXPECT_FALSE(IsSettingsFileUnread());
    hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    EXPECT_EQ("", WindowText(GetDlgItem(hDlg, IDC_SETTINGS_NOTE)));
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

TEST_F(OptionsTest, InputBoxesOfTwoDialogsEachFillTheirOwn)
{
    // Box A opens first; box B opens inside A's modal loop. Either may be
    // confirmed first.
    for (bool outerFirst : {true, false}) {
        SCOPED_TRACE(outerFirst ? "outer box confirmed first" : "inner box confirmed first");
        HWND hA = OpenOptions();
        HWND hB = OpenOptions();
        ASSERT_NE(nullptr, hA);
        ASSERT_NE(nullptr, hB);
        // Steps of the exchange: 0 waits for A's box and asks B for its own, 1 waits for B's box,
        // fills both and confirms the first, 2 confirms the other. Both texts are in place before
        // either OK, so a mix-up between the dialogs would put a name into the wrong list.
        int state = 0;
        HWND hBoxA = NULL, hBoxB = NULL;
        TickDriver::Run(
            [&]() {
                switch (state) {
                case 0:
                    if ((hBoxA = FindInputBox(hA)) == NULL)
                        return false;
                    // Posted and not called through Command, which would block this tick until B's
                    // box was closed. A's modal loop dispatches the message, and B's box then runs
                    // its loop inside that one.
                    PostMessageW(hB, WM_COMMAND, MAKEWPARAM(IDC_PROC_ADD, BN_CLICKED), 0);
                    state = 1;
                    return false;
                case 1:
                    if ((hBoxB = FindInputBox(hB)) == NULL)
                        return false;
                    SetEditText(hBoxA, "alpha.exe");
                    SetEditText(hBoxB, "beta.exe");
                    // If the outer box is confirmed first, it ends while the loop of B's box still
                    // runs inside its own, so the call that opened it cannot return before the
                    // inner box is done. Its text must survive that wait.
                    PostMessageW(outerFirst ? hBoxA : hBoxB, WM_COMMAND, IDOK, 0);
                    state = 2;
                    return false;
                default:
                    PostMessageW(outerFirst ? hBoxB : hBoxA, WM_COMMAND, IDOK, 0);
                    return true;
                }
            },
            [&]() { Command(hA, IDC_PROC_ADD); });
        ASSERT_FALSE(TickDriver::fTimedOut) << "state " << state;
        EXPECT_EQ(std::vector<std::string>{"alpha.exe"}, Rows(hA, IDC_PROC_LIST));
        EXPECT_EQ(std::vector<std::string>{"beta.exe"}, Rows(hB, IDC_PROC_LIST));
    }
}

// A No answer silences the entry it asked about, found again by what it is:
// rows deleted in Options, before the answer or after it, move it without
// passing its silence on to another entry. OK keeps its text in the file.
TEST_F(OptionsTest, NoSilencesTheEntryNotItsRow)
{
    vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);   // the alarms' log goes here
    vt::InstallSnapshots();                             // which reports them
    const std::string a = dir + "a.txt", b = dir + "b.txt", c = dir + "c.txt";
    for (const std::string &f : {a, b, c})
        vt::WriteFileBytes(f, "x");
    const struct {
        const char *name;
        bool whileAsking;          // the rows are deleted while the question is open
        std::vector<int> deleted;  // rows deleted, in this order
        std::vector<std::string> left;
        // One flag for each row that is left, in its new position. The question is about row 1,
        // which is b: with row 0 deleted b moves up, giving {true, false}; with b itself deleted
        // nobody inherits the silence, giving {false, false}.
        std::vector<bool> silenced;
    } cases[] = {
        {"nothing deleted", false, {}, {a, b, c}, {false, true, false}},
        {"an earlier row deleted afterwards", false, {0}, {b, c}, {true, false}},
        {"an earlier row deleted while asking", true, {0}, {b, c}, {true, false}},
        {"the entry itself deleted while asking", true, {1}, {a, c}, {false, false}},
        {"a later row deleted afterwards", false, {2}, {a, b}, {false, true}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        Load("fFilesOn=1\r\nnFiles=3\r\nlpszNomiFiles_0=" + a + "\r\nlpszNomiFiles_1=" + b +
             "\r\nlpszNomiFiles_2=" + c + "\r\n");
        // An ASSERT inside a lambda leaves only the lambda, not the test. If the dialog does not
        // open, the test goes on and the later checks of the record have to catch it.
        auto editAndSave = [&]() {
            HWND hDlg = OpenOptions();
            ASSERT_NE(nullptr, hDlg);
            EXPECT_EQ((std::vector<std::string>{a, b, c}), Rows(hDlg, IDC_FILE_LIST))
                << "a silenced entry shows with its text";
            for (int row : k.deleted) {
                SendDlgItemMessageA(hDlg, IDC_FILE_LIST, LB_SETCURSEL, (WPARAM)row, 0);
                Command(hDlg, IDC_FILE_DELETE);
            }
            Command(hDlg, IDOK);
        };
        vt::BoxRecorder::Reset();
        // For the cases that delete while asking, the edit and its OK run from inside the
        // question, before RaiseAlarmOf returns. The row number the alarm started with may
        // therefore be out of date when No takes effect.
        vt::BoxRecorder::onBox = [&](const vt::Box &box) {
            if (k.whileAsking && (box.type & MB_TYPEMASK) == MB_YESNO)
                editAndSave();
        };
        vt::BoxRecorder::answer = [](const vt::Box &box) {
            return (box.type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
        };
        vt::RaiseAlarmOf(FILE_LIST, 1, 0);
        vt::BoxRecorder::Reset();
        if (!k.whileAsking)
            editAndSave();

        // Fatal on purpose: the loop below indexes the record by the expected number of rows and
        // would read past its entries if fewer were left.
        ASSERT_EQ(k.left.size(), (size_t)Settings.nFiles);
        std::vector<std::string> inFile;
        std::vector<bool> silenced;
        for (size_t i = 0; i < k.left.size(); i++) {
            EXPECT_EQ(k.left[i], vt::U8(Settings.lpszNomiFiles[i]));
            inFile.push_back(IniValue(("lpszNomiFiles_" + std::to_string(i)).c_str()));
            silenced.push_back(IsEntrySilenced(FILE_LIST, (UINT)i) != FALSE);
        }
        EXPECT_EQ(k.left, inFile);
        EXPECT_EQ(k.silenced, silenced);

        // The watch asks about every entry but the silenced one.
        vt::BoxRecorder::Reset();
        // All the files exist, so each entry that is not silenced gives one question. With {true,
        // false} that is 1, and with {false, false} it is 2; other kinds of boxes are not counted.
        ScanFiles(NULL);
        size_t questions = 0;
        for (const auto &box : vt::BoxRecorder::boxes)
            questions += (box.type & MB_TYPEMASK) == MB_YESNO;
        EXPECT_EQ((size_t)std::count(k.silenced.begin(), k.silenced.end(), false), questions);
    }
    vt::RemoveSnapshots();
}

}  // namespace

/* A hash entry the watch could not read is refused in the process list,
   whose box stays open for the correction; the file list takes any text. */
TEST_F(OptionsTest, MalformedHashEntryIsRefusedInTheProcessList)
{
    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    const std::string digits(64, 'c');
    // The 63 digits and the final x make 64 characters, so the length is right and only the last
    // character is wrong. The corrected entry has its prefix in capitals, which is accepted and
    // kept in the row as typed.
    const std::string malformed = "sha256:" + digits.substr(1) + "x";
    const std::string corrected = "SHA256:" + digits;
    int state = 0;
    size_t boxesAtRefusal = 0;
    TickDriver::Run(
        [&]() {
            HWND hBox = FindInputBox(hDlg);
            if (!hBox)
                return false;
            if (state == 0) {
                SetEditText(hBox, malformed);
                PostMessageW(hBox, WM_COMMAND, IDOK, 0);
                state = 1;
                return false;
            }
            boxesAtRefusal = vt::BoxRecorder::boxes.size();
            SetEditText(hBox, corrected);
            PostMessageW(hBox, WM_COMMAND, IDOK, 0);
            return true;
        },
        [&]() { EXPECT_TRUE(Command(hDlg, IDC_PROC_ADD)); });
    ASSERT_FALSE(TickDriver::fTimedOut) << "state " << state;
    ASSERT_EQ(1u, boxesAtRefusal) << "the box stayed open after the refusal";
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("A hash entry is sha256: followed by the 64 hexadecimal digits (0-9, A-F) of the SHA-256 of the "
              "program file, and nothing else. Please correct the entry.",
              vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
    EXPECT_EQ((std::vector<std::string>{corrected}), Rows(hDlg, IDC_PROC_LIST));

    // Cleared so that the file list's half counts its own boxes only. One step is enough there,
    // since no refusal is expected; if one came, the box would stay open until the time limit
    // cancelled it.
    vt::BoxRecorder::boxes.clear();
    TickDriver::Run(
        [&]() {
            HWND hBox = FindInputBox(hDlg);
            if (!hBox)
                return false;
            SetEditText(hBox, malformed);
            PostMessageW(hBox, WM_COMMAND, IDOK, 0);
            return true;
        },
        [&]() { EXPECT_TRUE(Command(hDlg, IDC_FILE_ADD)); });
    ASSERT_FALSE(TickDriver::fTimedOut);
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
    EXPECT_EQ((std::vector<std::string>{malformed}), Rows(hDlg, IDC_FILE_LIST));
}

/* An entry the Task list offers is shown, selected, in the open dialog's
   process list, once however often it is offered; nothing is saved before
   OK. */
TEST_F(OptionsTest, EntryOfferedByTheTaskListIsShownOnceAndSelected)
{
    HWND hDlg = OpenOptions();
    ASSERT_NE(nullptr, hDlg);
    hwndOptions = hDlg;
    AddRows(hDlg, IDC_PROC_LIST, {"first.exe"});
    // The first offer adds row 1, the second finds first.exe already at row 0, and the third finds
    // its entry again at row 1 without adding another. The selection follows the last offer, so it
    // has to end on 1.
    OfferProcessEntry(NULL, L"C:\\Tools\\evil.exe");
    OfferProcessEntry(NULL, L"first.exe");
    OfferProcessEntry(NULL, L"C:\\Tools\\evil.exe");
    EXPECT_EQ((std::vector<std::string>{"first.exe", "C:\\Tools\\evil.exe"}), Rows(hDlg, IDC_PROC_LIST));
    LRESULT nSel = SendDlgItemMessageW(hDlg, IDC_PROC_LIST, LB_GETCURSEL, 0, 0);
    EXPECT_EQ(1, nSel);
    // This test never calls Load, so the directory starts without a configuration file and any
    // save would create one.
    EXPECT_FALSE(vt::FileExists(dir + "VESK.ini")) << "nothing saved before OK";
    // The global must not keep a handle that TearDown is about to destroy.
    hwndOptions = NULL;
}
