/* A small driver for the end-to-end tests: it runs the real VESK.EXE in a
   directory of its own and works its windows from outside, as a user would.

   Several tests run at once on one desktop, so every window is looked up by the
   id of the process that owns it. Messages that press buttons are posted, never
   sent: the target is usually inside a modal loop. Messages that read or set a
   control are sent and their answer waited for, within the same bound as every
   other wait: a read that gets no answer from a live window fails the test and
   never comes back as an empty text or -1 to be compared. */
#ifndef VESK_E2E_DRIVER_H
#define VESK_E2E_DRIVER_H

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "res/resource_ids.h"

namespace e2e {

/* A generous bound for anything the program does on its own: a cold start of a
   Wine process on a loaded machine, or a few watch ticks. */
constexpr DWORD kWaitMs = 30000;

/* Dialog and message-box window class. */
constexpr const char *kDialogClass = "#32770";

/* Texts of the built-in resources that the tests look for. */
constexpr const char *kTitle = "Vesk";
constexpr const char *kOptionsCaption = "Vesk - Options";
constexpr const char *kTaskListCaption = "Task list";
constexpr const char *kAboutCaption = "About";
constexpr const char *kProcInputCaption = "Add process to the list";
constexpr const char *kFileInputCaption = "Add file to the list";
constexpr const char *kStartRecord = "\r\n\r\n*** VESK started (<ts>)\r\n";
constexpr const char *kTerminateRecord = "\r\n*** VESK terminated (<ts>)\r\n";
constexpr const char *kRecordedText =
    "I recorded in the log file the list of active processes, both before and after this warning.";
/* A file alarm's information box while the process watch is off, which
   took no lists; and a shape for either text of a recorded report, for the
   boxes of witnesses, whose text is not what a test checks. */
constexpr const char *kRecordedNoListsText =
    "I recorded this warning in the log file. The process watch is off, so no lists of active processes were taken.";
constexpr const char *kAnyRecordedShape = "I recorded <*>";
/* What the alarm question adds to its warning line. */
constexpr const char *kAlarmQuestionTail = ".\nShall I still continue to watch for it?";

/* Shapes of the alarms' warning lines (for MatchShape): the entry as listed,
   and for a process the id it was found under. */
std::string ProcessWarningShape(const std::string &entry, DWORD pid);
std::string FileWarningShape(const std::string &entry);

/* ---- text ---- */

std::string Utf8(const std::wstring &w);
std::wstring Wide(const std::string &s);
bool EqualNoCase(const std::string &a, const std::string &b);
bool EndsWithNoCase(const std::string &text, const std::string &tail);
bool StartsWith(const std::string &text, const std::string &head);
size_t CountOf(const std::string &text, const std::string &what);
/* Text with CR, LF and tab spelled out, for failure messages. */
std::string Visible(const std::string &text);
/* Lines, one per row, each made visible, for failure messages. */
std::string Joined(const std::vector<std::string> &rows);

/* A program file name that no other test, and no other run of this test, uses
   at the same time: the process watch sees every process of the machine.
   "HLP" and the tag, then the id of the test's own process, then ".EXE". */
std::string UniqueExeName(const std::string &tag);
std::string Lower(const std::string &text);

/* Whole-text match against a shape: "<ts>" stands for a timestamp
   YYYY/MM/DD hh:mm:ss, "<n>" for a decimal number (optional minus), "<*>" for
   any text, possibly empty; every other character stands for itself. */
bool MatchShape(const std::string &text, const std::string &shape);

/* "[VESK]" followed by the given keys, CR LF lines. */
std::string Ini(std::initializer_list<std::pair<const char *, std::string>> keys);
/* The lines of a text (CR LF or LF), blank lines dropped. */
std::vector<std::string> Lines(const std::string &text);

/* ---- files ---- */

/* A log's bytes without the UTF-8 mark that begins a new log. */
std::string LogRecords(const std::string &bytes);

/* Directory of the running test program, with a trailing backslash; VESK.EXE,
   VESK_IT.DLL and VESKHELP.EXE are built beside it. */
std::string BinDir();
bool FileExists(const std::string &path);
bool ReadWholeFile(const std::string &path, std::string *pText);
bool WriteWholeFile(const std::string &path, const std::string &text);
/* Waits until the file exists and its whole content satisfies the test; the last
   content read is left in *pText (empty when the file never appeared). */
bool WaitForFile(const std::string &path, const std::function<bool(const std::string &)> &test,
                 std::string *pText, DWORD ms = kWaitMs);

/* IMAGE_FILE_MACHINE_* of a program file, or 0 when it cannot be read. */
WORD MachineOf(const std::string &exePath);

/* ---- waiting ---- */

/* Polls the condition until it holds or the time is up. */
bool WaitUntil(const std::function<bool()> &cond, DWORD ms = kWaitMs);

/* ---- windows ---- */

/* Top-level windows of a process, hidden ones included, optionally of one class. */
std::vector<HWND> TopWindows(DWORD pid, const char *lpszClass = nullptr);
std::string ClassOf(HWND hwnd);
/* Caption or text of a window, read without sending it a message. */
std::string CaptionOf(HWND hwnd);
/* Text of a control through WM_GETTEXT (edit fields keep theirs to themselves);
   empty when the window is gone. */
std::string TextOf(HWND hwnd);
std::string ItemText(HWND hDlg, int id);
/* Texts of every child window of a dialog, in z-order. */
std::vector<std::string> ChildTexts(HWND hDlg);
/* Text of a message box: its static control 0xFFFF. */
std::string BoxText(HWND hBox);
/* BM_GETCHECK of a button: BST_CHECKED, BST_UNCHECKED, or -1 when it is gone. */
int CheckState(HWND hDlg, int id);
bool ItemEnabled(HWND hDlg, int id);
std::vector<std::string> ListRows(HWND hDlg, int id);
int ListCount(HWND hDlg, int id);
bool SetItemText(HWND hDlg, int id, const std::string &text);
bool SelectRow(HWND hDlg, int id, int row);
/* Presses a control of a dialog as a click would (posted BM_CLICK). */
bool Press(HWND hDlg, int id);
/* Posts WM_COMMAND with the id, as a menu item or a button would. */
bool Command(HWND hwnd, int id);
bool PostEscape(HWND hwnd);
/* Posts a tray notification: the mouse message that happened over the icon. */
bool TrayNotify(HWND hMain, UINT uMouseMsg);
/* Posts one watch tick, as the program's own timer would deliver it. */
bool Tick(HWND hMain);
/* Posts a key press (WM_KEYDOWN) or an Alt+letter (WM_SYSCHAR), as the
   keyboard delivers them to the window with the focus. */
bool PostKey(HWND hwnd, UINT vk);
bool PostAltChar(HWND hwnd, char c);
/* The focus and the active window of the thread that owns hwnd. */
HWND FocusOf(HWND hwnd);
HWND ActiveOf(HWND hwnd);

/* The hidden main window of the process. */
HWND FindMainWindow(DWORD pid);
HWND WaitMainWindow(DWORD pid, DWORD ms = kWaitMs);
/* A visible dialog or message box of the process whose caption is the given one
   (or begins with it). */
HWND FindDialog(DWORD pid, const std::string &caption, bool prefix = false);
HWND WaitDialog(DWORD pid, const std::string &caption, bool prefix = false, DWORD ms = kWaitMs);
/* A visible message box of the process whose text matches the shape. */
HWND FindBox(DWORD pid, const std::string &shape);
HWND WaitBox(DWORD pid, const std::string &shape, DWORD ms = kWaitMs);
/* Every visible dialog of the process with exactly this caption. */
std::vector<HWND> Dialogs(DWORD pid, const std::string &caption);
/* Every visible message box whose text matches the shape. */
std::vector<HWND> Boxes(DWORD pid, const std::string &shape);
bool WaitGone(HWND hwnd, DWORD ms = kWaitMs);
/* A visible tracked pop-up menu of the process. */
HWND WaitPopupMenu(DWORD pid, DWORD ms = kWaitMs);
/* The windows of a process with their class, caption, visibility and box text:
   what a failure message should show. */
std::string DescribeWindows(DWORD pid);

/* ---- processes ---- */

/* A started program, ended by its handle when the object goes. */
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    /* args, when given, follow the quoted program path on the command line. */
    bool Start(const std::string &exePath, const std::string &workDir,
               const std::string &args = std::string());
    /* Takes over a process that someone else started. */
    bool Adopt(DWORD pid);
    bool Running() const;
    DWORD Pid() const { return dwPid; }
    /* Waits for the end; the exit code goes to *pCode. */
    bool WaitExit(DWORD *pCode, DWORD ms = kWaitMs);
    /* Ends the process if it still runs, and waits for it. */
    void Kill();

private:
    HANDLE hProcess = nullptr;
    DWORD dwPid = 0;
};

/* Processes whose parent is the given one, as (pid, file name) pairs. */
std::vector<std::pair<DWORD, std::string>> ChildProcesses(DWORD parentPid);

/* ---- the sandbox ---- */

/* A fresh directory under the temporary directory with the programs the test
   copies into it, and the processes it starts there. Going out of scope ends
   every process and removes the directory, whatever the test's outcome. */
class Sandbox {
public:
    Sandbox() = default;
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    /* A directory with blanks in its name when asked for. */
    bool Create(bool withBlanks = false);
    /* The directory, without a trailing backslash. */
    const std::string &Dir() const { return dir; }
    std::string Path(const std::string &name) const { return dir + "\\" + name; }

    /* The program of the build folder named sourceName, as asName. */
    bool CopyProgram(const std::string &asName = "VESK.EXE",
                     const std::string &sourceName = "VESK.EXE");
    bool CopyLanguageModule();
    bool CopyHelper(const std::string &asName);
    /* The helper built for the other bitness: 32-bit beside an x86_64 build,
       64-bit beside an i686 build. */
    bool CopyOtherBitnessHelper(const std::string &asName);
    bool WriteFile(const std::string &name, const std::string &text);
    bool ReadFile(const std::string &name, std::string *pText) const;

    /* Starts a program of the directory, with the directory as working
       directory; null when it cannot be started. */
    Process *Start(const std::string &exeName, const std::string &args = std::string());

    std::string LogPath() const { return Path("VESK.LOG"); }
    /* The log's records: the UTF-8 mark that begins a new log is left out
       (tests/e2e/encodings_e2e.cpp checks it). */
    std::string Log() const;
    bool WaitLog(const std::function<bool(const std::string &)> &test, std::string *pText,
                 DWORD ms = kWaitMs) const;

    /* Ends every process started here, then removes the directory. */
    void Clean();

private:
    std::string dir;
    std::vector<std::unique_ptr<Process>> processes;
};

/* ---- resources of the built modules ---- */

/* A string of a module, read from its file (VESK.EXE or VESK_IT.DLL of BinDir). */
std::string ModuleString(const std::string &moduleName, UINT id);
/* The caption of a dialog template of a module. */
std::string ModuleDialogCaption(const std::string &moduleName, UINT id);

/* ---- steps most tests share ---- */

/* Copies the program (under the given name) into the sandbox, writes the INI
   text beside it under the program's base name unless it is empty, starts it
   and waits for its main window. Null, after a failure is recorded, when any
   step fails. sourceName is the program file of the build folder. */
Process *LaunchVesk(Sandbox &box, const std::string &iniText,
                    const std::string &exeName = "VESK.EXE",
                    const std::string &sourceName = "VESK.EXE");
/* Waits until the log ends with a start record and nothing after it: the latest
   run is up and has logged its start. Earlier runs' records may stand before. */
bool WaitStartRecord(const Sandbox &box, std::string *pLog,
                     const std::string &shape = kStartRecord);
/* The shape of a log record from its message text: "%s" in turn stands for the
   program name and the timestamp, and each line feed becomes CR LF. */
std::string RecordShape(const std::string &format);
/* Exit command, exit code 0, and one terminate record as the end of the log. */
void ExpectCleanExit(const Sandbox &box, Process *p, HWND hMain,
                     const std::string &terminateShape = kTerminateRecord);
/* The same without the command: the program ends by itself. */
void ExpectCleanEnd(const Sandbox &box, Process *p,
                    const std::string &terminateShape = kTerminateRecord);

/* A sandbox per test, cleaned up in TearDown, which gtest runs also after a
   failed assertion. */
class VeskTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Sandbox box;
};

/* A VeskTest that starts the program with Launch; p, pid and hMain are then
   its process, the process id and its main window. */
class LaunchedVeskTest : public VeskTest {
protected:
    /* LaunchVesk with the INI text; a fatal failure when the program does not
       come up. */
    void Launch(const std::string &iniText);

    Process *p = nullptr;
    DWORD pid = 0;
    HWND hMain = nullptr;
};

} // namespace e2e

#endif
