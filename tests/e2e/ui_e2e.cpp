/* The dialogs as the user works them: Options with its input box, the Task
   list, About, the tray icon's clicks and menu. */
#include "tests/e2e/driver.h"

#include <tlhelp32.h>

#include <algorithm>

using namespace e2e;

namespace {

// The tests use the fixture's `box`, `p`, `pid` and `hMain`. Launch sets up the last three; a test
// that starts the program without it has to fill them in itself, as the alarm test does.
class Ui : public LaunchedVeskTest {};

// Compared as a whole with ==, so the order, the number of rows and duplicates all count.
typedef std::vector<std::string> Rows;

// Keeps Options from opening by itself at start, so the first dialog is the one the test opens.
const std::string kConfigured = Ini({{"fInizializzato", "1"}});

// Compared character by character, including the \r\n between paragraphs. The About test also
// holds the length as a number, so a change of wording has to be made in both places.
const char kAboutText[] =
    "Vesk is a software that can be useful to monitor the creation of undesired files and/or "
    "processes in the PC.\r\n"
    "It can monitor a list of process names and files: as soon as a process included in the "
    "list starts running or a file included in the file list is created (for example by a virus "
    "program), Vesk issues a warning with a pop-up window.\r\n"
    "Configuration of Vesk is straightforward: just double-click on its icon in the tray area of "
    "Windows taskbar.\r\n"
    "Vesk runs on Windows 9x and NT 4.0; PLEASE NOTE: on NT, process watching is not reliable "
    "unless Vesk is run as a system service, by using SRVANY.EXE utility included in NT Resource "
    "Kit.";

/* One watch list of the Options dialog with its controls. */
struct ListGroup {
    // Appears only in failure messages and traces.
    const char *name;
    // Control IDs in the Options dialog. The two constants below fill the struct by position, so a
    // reordered or added field has to be matched in both.
    int active, add, del, list, label;
    // The caption is what the input box is found by; the prompt is then checked inside it.
    const char *inputCaption;
    const char *inputPrompt;
};

const ListGroup kProcesses = {"processes",       IDC_PROC_ACTIVE,   IDC_PROC_ADD,
                              IDC_PROC_DELETE,   IDC_PROC_LIST,     IDC_PROC_LABEL,
                              kProcInputCaption, "Name of process (without path):"};
const ListGroup kFiles = {"files",           IDC_FILE_ACTIVE,   IDC_FILE_ADD,
                          IDC_FILE_DELETE,   IDC_FILE_LIST,     IDC_FILE_LABEL,
                          kFileInputCaption, "File name (including the complete path):"};

HWND OpenDialog(DWORD pid, HWND hMain, int command, const std::string &caption)
{
    // A command that could not be given and a dialog that never came both yield null, so callers
    // need only one check.
    if (!Command(hMain, command))
        return nullptr;
    return WaitDialog(pid, caption);
}

void CloseDialog(HWND hDlg, int button)
{
    // Waiting until the window is gone lets callers read the INI or open the same dialog again
    // straight away. Without it, the next search by caption could find the dialog that is still
    // closing. A failed ASSERT leaves only this helper, hence the ASSERT_NO_FATAL_FAILURE around
    // the calls.
    ASSERT_TRUE(Press(hDlg, button));
    ASSERT_TRUE(WaitGone(hDlg));
}

/* Presses the group's Add button and waits for the input box. */
HWND OpenInputBox(DWORD pid, HWND hDlg, const ListGroup &g)
{
    // Returns null when the button cannot be pressed or when the box does not appear; callers
    // assert on it.
    if (!Press(hDlg, g.add))
        return nullptr;
    return WaitDialog(pid, g.inputCaption);
}

/* Adds a row as a user would: Add, type into the input box, OK. */
void AddRow(DWORD pid, HWND hDlg, const ListGroup &g, const std::string &text)
{
    // The rows as they stand now give the expected result: with "NoSuchApp.exe" in the list,
    // adding "CALC.EXE" must give exactly these two, the new one last.
    const Rows before = ListRows(hDlg, g.list);
    HWND hInput = OpenInputBox(pid, hDlg, g);
    ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(ItemText(hInput, IDC_INPUT_PROMPT), g.inputPrompt);
    // The box must open empty each time, with nothing left from an earlier Add.
    EXPECT_EQ(ItemText(hInput, IDC_INPUT_EDIT), "");
    ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, text));
    ASSERT_TRUE(Press(hInput, IDOK));
    ASSERT_TRUE(WaitGone(hInput));
    Rows after = before;
    after.push_back(text);
    // The dialog may take up the text only after the input box has gone, so the list is polled and
    // not read once.
    EXPECT_TRUE(WaitUntil([&] { return ListRows(hDlg, g.list) == after; })) << g.name;
}

/* Everything the dialog's thread had queued before this has been handled once
   an input box opened behind it; the box is cancelled again. */
void Barrier(DWORD pid, HWND hDlg, const ListGroup &g)
{
    // Used where nothing is expected to change, because there is then no new state to wait for. A
    // list read too early would look right even if a wrong change were still on its way.
    HWND hInput = OpenInputBox(pid, hDlg, g);
    ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hInput, IDCANCEL));
}

bool HasTaskRow(const Rows &rows, DWORD pid, const std::string &exeName)
{
    // A row looks like "1234 [0]: C:\dir\VESK.EXE". The process ID must open the row, and the
    // backslash put before the name makes it match a whole file name: "T1.exe" does not match
    // "C:\dir\XT1.exe".
    const std::string head = std::to_string(pid) + " [0]: ";
    return std::any_of(rows.begin(), rows.end(), [&](const std::string &r) {
        return StartsWith(r, head) && EndsWithNoCase(r, "\\" + exeName);
    });
}

/* The saved INI holds each of the lines, wherever they stand. */
void ExpectIniLines(const Sandbox &box, std::initializer_list<const char *> expected)
{
    std::string ini;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));
    // Split into lines so that only a whole line counts: "nFiles=1" is not satisfied by
    // "nFiles=10".
    const Rows lines = Lines(ini);
    // EXPECT inside the loop reports every missing line in one run.
    for (const char *line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << Visible(ini);
}

bool Topmost(HWND hwnd)
{
    // The style is read from the live window, so the box must still be open when this is called.
    return (GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

/* The full paths of the modules loaded in a process. */
Rows ModulePaths(DWORD pid)
{
    Rows paths;
    // The snapshot shows the modules loaded at this moment, so whatever should load them has to
    // happen first.
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    // A failed snapshot gives an empty list. The caller then finds no module, and its check fails.
    if (hSnap == INVALID_HANDLE_VALUE)
        return paths;
    MODULEENTRY32 me;
    // Module32First fails unless the size is filled in beforehand.
    me.dwSize = sizeof(me);
    for (BOOL ok = Module32First(hSnap, &me); ok; ok = Module32Next(hSnap, &me))
        paths.push_back(me.szExePath);
    CloseHandle(hSnap);
    return paths;
}

} // namespace

TEST_F(Ui, OptionsAddsRowsThroughTheInputBoxAndSavesEveryKeyInOrder)
{
    // An empty INI text makes this a first start, which opens Options without a command.
    ASSERT_NO_FATAL_FAILURE(Launch(""));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << "first start without Options; " << DescribeWindows(pid);
    EXPECT_EQ(CheckState(hDlg, IDC_LANG_DEFAULT), BST_CHECKED);
    EXPECT_EQ(CheckState(hDlg, IDC_LANG_IT), BST_UNCHECKED);
    EXPECT_EQ(CheckState(hDlg, IDC_PROC_ACTIVE), BST_UNCHECKED);
    EXPECT_EQ(CheckState(hDlg, IDC_FILE_ACTIVE), BST_UNCHECKED);
    EXPECT_EQ(CheckState(hDlg, IDC_EVENTLOG_ON), BST_CHECKED) << "the event log is on by default";
    EXPECT_EQ(CheckState(hDlg, IDC_SIGNIN), BST_UNCHECKED) << "no start at sign-in by default";

    // Entered against alphabetical order, so a list or file that sorted its rows would show up
    // below.
    ASSERT_NO_FATAL_FAILURE(AddRow(pid, hDlg, kProcesses, "NoSuchApp.exe"));
    ASSERT_NO_FATAL_FAILURE(AddRow(pid, hDlg, kProcesses, "CALC.EXE"));
    // The blanks check that a path is stored whole and not cut at the first space.
    ASSERT_NO_FATAL_FAILURE(AddRow(pid, hDlg, kFiles, "C:\\dir with blanks\\file.txt"));
    ASSERT_TRUE(Press(hDlg, IDC_PROC_ACTIVE));
    ASSERT_TRUE(Press(hDlg, IDC_FILE_ACTIVE));
    // The clicks are handled in the other process, so both boxes are awaited before OK saves their
    // state.
    EXPECT_TRUE(WaitUntil([&] {
        return CheckState(hDlg, IDC_PROC_ACTIVE) == BST_CHECKED &&
               CheckState(hDlg, IDC_FILE_ACTIVE) == BST_CHECKED;
    }));
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDOK));

    std::string ini;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));
    // The full file in its order: an extra, missing or moved key fails. Each count comes before
    // its rows, which are numbered from 0, so nProcessi=2 is followed by _0 and _1. An empty
    // lpszIntlDll means the built-in language.
    const Rows expected = {"[VESK]",
                           "fInizializzato=1",
                           "fProcessiOn=1",
                           "fFilesOn=1",
                           "fEventLogOn=1",
                           "lpszIntlDll=",
                           "nProcessi=2",
                           "lpszNomiProcessi_0=NoSuchApp.exe",
                           "lpszNomiProcessi_1=CALC.EXE",
                           "nFiles=1",
                           "lpszNomiFiles_0=C:\\dir with blanks\\file.txt"};
    EXPECT_EQ(Lines(ini), expected) << Visible(ini);

    /* The record took the same values. */
    hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    // A reopened dialog is filled from the values held by the running program, so OK must have
    // updated those as well as the file.
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), (Rows{"NoSuchApp.exe", "CALC.EXE"}));
    EXPECT_EQ(ListRows(hDlg, IDC_FILE_LIST), (Rows{"C:\\dir with blanks\\file.txt"}));
    EXPECT_EQ(CheckState(hDlg, IDC_PROC_ACTIVE), BST_CHECKED);
    EXPECT_EQ(CheckState(hDlg, IDC_FILE_ACTIVE), BST_CHECKED);
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDCANCEL));
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Ui, CancelLeavesTheFileAndTheRecordAsTheyWere)
{
    ASSERT_NO_FATAL_FAILURE(Launch(""));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    // One row in each list gives the cancel below something to throw away.
    ASSERT_NO_FATAL_FAILURE(AddRow(pid, hDlg, kProcesses, "A.EXE"));
    ASSERT_NO_FATAL_FAILURE(AddRow(pid, hDlg, kFiles, "C:\\a.txt"));

    /* Text typed into an input box that is then cancelled adds nothing. */
    HWND hInput = OpenInputBox(pid, hDlg, kProcesses);
    ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(SetItemText(hInput, IDC_INPUT_EDIT, "B.EXE"));
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hInput, IDCANCEL));
    // A row that must not appear gives nothing to wait for, so the barrier makes sure that a late
    // one would be there by now.
    ASSERT_NO_FATAL_FAILURE(Barrier(pid, hDlg, kProcesses));
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), Rows{"A.EXE"});

    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDCANCEL));
    EXPECT_FALSE(FileExists(box.Path("VESK.ini")));
    hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    // Empty lists show that the cancelled rows did not stay in memory either, which the missing
    // file alone would not prove.
    EXPECT_EQ(ListCount(hDlg, IDC_PROC_LIST), 0);
    EXPECT_EQ(ListCount(hDlg, IDC_FILE_LIST), 0);
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDCANCEL));
    EXPECT_FALSE(FileExists(box.Path("VESK.ini")));
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Ui, UncheckedActiveDisablesItsListWhichOkStillSaves)
{
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"fFilesOn", "1"},
                                        {"nProcessi", "1"},
                                        {"lpszNomiProcessi_0", "P.EXE"},
                                        {"nFiles", "1"},
                                        {"lpszNomiFiles_0", "C:\\f.txt"}})));
    HWND hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);

    // Takes hDlg by reference: after hDlg is assigned again below, the same checks look at the
    // reopened dialog.
    auto groupEnabled = [&](const ListGroup &g) {
        return ItemEnabled(hDlg, g.add) && ItemEnabled(hDlg, g.del) && ItemEnabled(hDlg, g.list) &&
               ItemEnabled(hDlg, g.label);
    };
    // Not simply the opposite of groupEnabled: with only some of the four controls disabled, both
    // are false, so a half-switched group fails either check.
    auto groupDisabled = [&](const ListGroup &g) {
        return !ItemEnabled(hDlg, g.add) && !ItemEnabled(hDlg, g.del) &&
               !ItemEnabled(hDlg, g.list) && !ItemEnabled(hDlg, g.label);
    };
    EXPECT_TRUE(groupEnabled(kProcesses));
    EXPECT_TRUE(groupEnabled(kFiles));

    // Pressing toggles the box. The INI started it checked, so this press switches the group off.
    ASSERT_TRUE(Press(hDlg, IDC_PROC_ACTIVE));
    EXPECT_TRUE(WaitUntil([&] { return groupDisabled(kProcesses); }));
    // The other group must stay as it was, since each box governs only its own list.
    EXPECT_TRUE(groupEnabled(kFiles));
    ASSERT_TRUE(Press(hDlg, IDC_FILE_ACTIVE));
    EXPECT_TRUE(WaitUntil([&] { return groupDisabled(kFiles); }));
    // These must stay usable whatever the lists do, or a user could not switch a list on again or
    // leave the dialog.
    for (int id : {IDC_PROC_ACTIVE, IDC_FILE_ACTIVE, IDC_LANG_DEFAULT, IDC_LANG_IT, IDOK, IDCANCEL})
        EXPECT_TRUE(ItemEnabled(hDlg, id)) << "control " << id;
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDOK));

    // Switching a list off changes only its flag to 0; the count and the rows are saved as before.
    ASSERT_NO_FATAL_FAILURE(ExpectIniLines(box, {"fProcessiOn=0", "fFilesOn=0", "nProcessi=1",
                                                 "lpszNomiProcessi_0=P.EXE", "nFiles=1",
                                                 "lpszNomiFiles_0=C:\\f.txt"}));

    /* Opened again, the lists come disabled, rows and all. */
    hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(groupDisabled(kProcesses));
    EXPECT_TRUE(groupDisabled(kFiles));
    EXPECT_EQ(ListRows(hDlg, IDC_PROC_LIST), Rows{"P.EXE"});
    EXPECT_EQ(ListRows(hDlg, IDC_FILE_LIST), Rows{"C:\\f.txt"});
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDCANCEL));
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Ui, DeleteRemovesTheSelectedRowAndNothingWithoutSelection)
{
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"fFilesOn", "1"},
                                        {"nProcessi", "2"},
                                        {"lpszNomiProcessi_0", "A.EXE"},
                                        {"lpszNomiProcessi_1", "B.EXE"},
                                        {"nFiles", "2"},
                                        {"lpszNomiFiles_0", "C:\\a.txt"},
                                        {"lpszNomiFiles_1", "C:\\b.txt"}})));
    HWND hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);

    // Holds a reference to the group, which is valid because both groups are constants that live
    // as long as the program. The rows repeat what the INI above puts into each list.
    const struct {
        const ListGroup &g;
        Rows rows;
    } cases[] = {{kProcesses, {"A.EXE", "B.EXE"}}, {kFiles, {"C:\\a.txt", "C:\\b.txt"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.g.name);
        ASSERT_EQ(ListRows(hDlg, c.g.list), c.rows);
        // Nothing is selected yet, so this press must have no effect; the barrier makes sure it
        // was handled before the list is read again.
        ASSERT_TRUE(Press(hDlg, c.g.del));
        ASSERT_NO_FATAL_FAILURE(Barrier(pid, hDlg, c.g));
        EXPECT_EQ(ListRows(hDlg, c.g.list), c.rows);

        // With the first row selected, Delete must leave exactly the second: of A.EXE and B.EXE,
        // only B.EXE remains.
        ASSERT_TRUE(SelectRow(hDlg, c.g.list, 0));
        ASSERT_TRUE(Press(hDlg, c.g.del));
        EXPECT_TRUE(WaitUntil([&] { return ListRows(hDlg, c.g.list) == Rows{c.rows[1]}; }))
            << Joined(ListRows(hDlg, c.g.list));
    }
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDOK));

    // The remaining rows are numbered anew: B.EXE came in as _1 and is saved as _0, with the count
    // down to 1.
    ASSERT_NO_FATAL_FAILURE(ExpectIniLines(box, {"nProcessi=1", "lpszNomiProcessi_0=B.EXE", "nFiles=1",
                                                 "lpszNomiFiles_0=C:\\b.txt"}));
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Ui, ChosenLanguageAppliesToTheDialogsOpenedAfterOk)
{
    // Must come before the language is chosen, as the dialogs opened after OK take their texts
    // from this file.
    ASSERT_TRUE(box.CopyLanguageModule());
    // Ties each menu command to the dialog's resource ID, used to read its Italian caption from
    // the module, and to its built-in caption.
    const struct {
        int command;
        UINT dialog;
        const char *english;
    } dialogs[] = {{IDM_OPTIONS, IDD_OPTIONS, kOptionsCaption},
                   {IDM_TASKLIST, IDD_TASKLIST, kTaskListCaption},
                   {IDM_ABOUT, IDD_ABOUT, kAboutCaption}};
    ASSERT_NO_FATAL_FAILURE(Launch(kConfigured));

    HWND hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    EXPECT_EQ(CheckState(hDlg, IDC_LANG_DEFAULT), BST_CHECKED);
    ASSERT_TRUE(Press(hDlg, IDC_LANG_IT));
    // Both buttons are checked, since choosing one language has to clear the other.
    EXPECT_TRUE(WaitUntil([&] {
        return CheckState(hDlg, IDC_LANG_IT) == BST_CHECKED &&
               CheckState(hDlg, IDC_LANG_DEFAULT) == BST_UNCHECKED;
    }));
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDOK));
    std::string ini;
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));
    // The line end belongs to the search: it proves that the value is exactly "IT". In the same
    // way, the search at the end for the key followed directly by a line end proves an empty
    // value.
    EXPECT_NE(ini.find("lpszIntlDll=IT\r\n"), std::string::npos) << Visible(ini);

    for (const auto &d : dialogs) {
        const std::string italian = ModuleDialogCaption("VESK_IT.DLL", d.dialog);
        SCOPED_TRACE(italian);
        ASSERT_FALSE(italian.empty());
        // If the captions were the same, finding the dialog would say nothing about its language.
        EXPECT_NE(italian, d.english);
        // The dialog is looked up by its Italian caption, so one still in the built-in language is
        // not found and the test fails.
        hDlg = OpenDialog(pid, hMain, d.command, italian);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        if (d.command == IDM_OPTIONS) {
            EXPECT_EQ(CheckState(hDlg, IDC_LANG_IT), BST_CHECKED);
        }
        // Options is cancelled so that this pass saves nothing; the other two are closed with OK.
        ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, d.command == IDM_OPTIONS ? IDCANCEL : IDOK));
    }
    /* The title was loaded at start-up and stays. */
    EXPECT_EQ(CaptionOf(hMain), kTitle);

    /* And back to the built-in texts. */
    hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, ModuleDialogCaption("VESK_IT.DLL", IDD_OPTIONS));
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hDlg, IDC_LANG_DEFAULT));
    EXPECT_TRUE(WaitUntil([&] { return CheckState(hDlg, IDC_LANG_DEFAULT) == BST_CHECKED; }));
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDOK));
    // Found by its built-in caption, so the switch back worked without a restart.
    hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDCANCEL));
    ASSERT_TRUE(box.ReadFile("VESK.ini", &ini));
    EXPECT_NE(ini.find("lpszIntlDll=\r\n"), std::string::npos) << Visible(ini);
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Ui, TaskListShowsEveryProcessAndFollowsChanges)
{
    // Names made for this run keep the rows apart from those of other processes on the machine.
    const std::string first = UniqueExeName("T"), second = UniqueExeName("U");
    ASSERT_TRUE(box.CopyHelper(first));
    ASSERT_TRUE(box.CopyHelper(second));
    // Started before Vesk, so the list must show a process that was already running; the second
    // helper starts only once the list is open.
    Process *helper = box.Start(first);
    ASSERT_NE(helper, nullptr);
    ASSERT_NO_FATAL_FAILURE(Launch(kConfigured));
    HWND hDlg = OpenDialog(pid, hMain, IDM_TASKLIST, kTaskListCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);

    Rows rows;
    EXPECT_TRUE(WaitUntil([&] {
        // Stored outside the lambda so that a failure can print the rows of the last look.
        rows = ListRows(hDlg, IDC_LIST1);
        return HasTaskRow(rows, pid, "VESK.EXE") && HasTaskRow(rows, helper->Pid(), first);
    })) << Joined(rows);

    /* The list refreshes itself while it is open. */
    Process *later = box.Start(second);
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(WaitUntil([&] {
        rows = ListRows(hDlg, IDC_LIST1);
        return HasTaskRow(rows, later->Pid(), second);
    })) << Joined(rows);
    // Read before Kill, so the check below does not depend on what the object reports once the
    // process has ended.
    const DWORD gonePid = helper->Pid();
    helper->Kill();
    EXPECT_TRUE(WaitUntil([&] {
        rows = ListRows(hDlg, IDC_LIST1);
        // The row must match both ID and name, so a new process that is given the same ID does not
        // count as the old one.
        return !HasTaskRow(rows, gonePid, first);
    })) << Joined(rows);

    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDOK));
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Ui, AboutShowsVersionAndDescription)
{
    ASSERT_NO_FATAL_FAILURE(Launch(kConfigured));
    HWND hDlg = OpenDialog(pid, hMain, IDM_ABOUT, kAboutCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    const std::string text = ItemText(hDlg, IDC_ABOUT_TEXT);
    // A shortened text shows up here as a wrong length. Each \r\n counts as two characters.
    EXPECT_EQ(text.size(), 638u);
    EXPECT_EQ(text, kAboutText);
    // The version stands in a control of its own, so the texts of all the dialog's children are
    // searched for it.
    const Rows texts = ChildTexts(hDlg);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "VESK Version 1.1"), texts.end()) << Joined(texts);
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDOK));
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Ui, EscapeClosesEveryDialog)
{
    ASSERT_NO_FATAL_FAILURE(Launch(kConfigured));
    const struct {
        int command;
        const char *caption;
    } dialogs[] = {{IDM_OPTIONS, kOptionsCaption}, {IDM_TASKLIST, kTaskListCaption}, {IDM_ABOUT, kAboutCaption}};
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.caption);
        HWND hDlg = OpenDialog(pid, hMain, d.command, d.caption);
        ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(PostEscape(hDlg));
        // Each dialog has to be gone before the next one opens, so that no Escape can reach an
        // earlier one.
        EXPECT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    }

    /* The input box goes alone; the Options dialog under it stays. */
    HWND hDlg = OpenDialog(pid, hMain, IDM_OPTIONS, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    HWND hInput = OpenInputBox(pid, hDlg, kFiles);
    ASSERT_NE(hInput, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(PostEscape(hInput));
    EXPECT_TRUE(WaitGone(hInput)) << DescribeWindows(pid);
    // Checked while Options should still be open. The Escape posted next then shows that it still
    // answers the key itself.
    EXPECT_TRUE(IsWindow(hDlg));
    ASSERT_TRUE(PostEscape(hDlg));
    EXPECT_TRUE(WaitGone(hDlg)) << DescribeWindows(pid);
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Ui, TrayIconOpensOptionsOnDoubleClickAndTheMenuOnRightClick)
{
    ASSERT_NO_FATAL_FAILURE(Launch(kConfigured));

    /* Presses and single clicks do nothing; the double-click opens Options.
       The About posted after it proves everything before has been handled. */
    for (UINT msg : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_MOUSEMOVE})
        ASSERT_TRUE(TrayNotify(hMain, msg));
    // The four messages before this one should open nothing, so the Options dialog awaited next
    // must come from the double-click.
    ASSERT_TRUE(TrayNotify(hMain, WM_LBUTTONDBLCLK));
    HWND hDlg = WaitDialog(pid, kOptionsCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    HWND hAbout = OpenDialog(pid, hMain, IDM_ABOUT, kAboutCaption);
    ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
    int options = 0;
    // Each visible dialog with the Options caption adds 1. A total of 2 would mean that one of the
    // earlier messages had opened Options as well.
    for (HWND h : TopWindows(pid, kDialogClass))
        options += IsWindowVisible(h) && CaptionOf(h) == kOptionsCaption;
    EXPECT_EQ(options, 1) << DescribeWindows(pid);
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hAbout, IDOK));
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDCANCEL));

    /* The right button's release opens the menu; its About item's mnemonic
       chooses it. */
    ASSERT_TRUE(TrayNotify(hMain, WM_RBUTTONUP));
    // The menu is a window of its own, and the key is posted straight to it, so the choice does
    // not depend on which window has the keyboard. The 1 is the message's repeat count.
    HWND hMenu = WaitPopupMenu(pid);
    ASSERT_NE(hMenu, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(PostMessageW(hMenu, WM_CHAR, 'a', 1));
    hAbout = WaitDialog(pid, kAboutCaption);
    ASSERT_NE(hAbout, nullptr) << DescribeWindows(pid);
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hAbout, IDOK));
    ExpectCleanExit(box, p, hMain);
}

/* The alarm is raised by a timer while the user works in another window: its
   question and the note after it come up in front of every window. A box of
   another kind (here the missing language module's) does not. */
TEST_F(Ui, AlarmBoxesComeUpInFrontOfEveryWindowOtherBoxesDoNot)
{
    // The INI lists this full path, and the file exists before the start, so the watch finds it
    // without the test having to create it later.
    const std::string watched = box.Path("dropped.vbs");
    ASSERT_TRUE(box.CopyProgram());
    ASSERT_TRUE(box.WriteFile("dropped.vbs", "x"));
    // "XX" names a language module that was never copied. It makes start-up show the other kind of
    // box before the alarm.
    ASSERT_TRUE(box.WriteFile("VESK.ini", Ini({{"fInizializzato", "1"},
                                               {"lpszIntlDll", "XX"},
                                               {"fFilesOn", "1"},
                                               {"nFiles", "1"},
                                               {"lpszNomiFiles_0", watched}})));
    // Started by hand because the error box comes before the main window; the fixture's fields are
    // therefore filled in here.
    p = box.Start("VESK.EXE");
    ASSERT_NE(p, nullptr);
    pid = p->Pid();

    HWND hError = WaitDialog(pid, "");
    ASSERT_NE(hError, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(EndsWithNoCase(BoxText(hError), ": not found. Using default language.")) << BoxText(hError);
    // Must be read while the box is open, before OK closes it.
    EXPECT_FALSE(Topmost(hError));
    ASSERT_TRUE(Press(hError, IDOK));
    // The main window is waited for only after the error box has been answered, since start-up
    // stands still until then.
    hMain = WaitMainWindow(pid);
    ASSERT_NE(hMain, nullptr) << DescribeWindows(pid);

    // Found by its text, which includes the watched path, so no other box can be taken for the
    // alarm.
    HWND hAsk = WaitBox(pid, "FILE WARNING (<ts>) Found file " + watched + "<*>");
    ASSERT_NE(hAsk, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(Topmost(hAsk));
    // Answering No leads to the note, the second box that must come up in front.
    ASSERT_TRUE(Press(hAsk, IDNO));
    HWND hInfo = WaitBox(pid, kRecordedNoListsText);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    EXPECT_TRUE(Topmost(hInfo));
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo));
    ExpectCleanExit(box, p, hMain);
}

/* The program's manifest brings the version 6 common controls: the dialog
   manager takes them from the side-by-side store. */
TEST_F(Ui, DialogsComeFromTheVersion6CommonControls)
{
    ASSERT_NO_FATAL_FAILURE(Launch(kConfigured));
    HWND hDlg = OpenDialog(pid, hMain, IDM_ABOUT, kAboutCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    // Listed while the dialog is open, when the controls it uses are sure to be loaded.
    const Rows modules = ModulePaths(pid);
    std::string comctl;
    for (const std::string &m : modules)
        if (EndsWithNoCase(m, "\\comctl32.dll"))
            comctl = m;
    // The version 6 library is loaded from a folder under C:\Windows\WinSxS, the older one from
    // the system directory. The path is lowered first because its case can vary. If no comctl32
    // was found, the string is empty and this fails too.
    EXPECT_NE(Lower(comctl).find("\\winsxs\\"), std::string::npos) << "comctl32: '" << comctl << "'" << Joined(modules);
    ASSERT_NO_FATAL_FAILURE(CloseDialog(hDlg, IDOK));
    ExpectCleanExit(box, p, hMain);
}
