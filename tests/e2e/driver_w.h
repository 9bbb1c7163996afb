/* Wide forms of the driver's file and launch helpers, for names beyond the
   code page and paths beyond MAX_PATH: everything here goes through the W
   functions, and a path reaches the file functions in its \\?\ form, so
   neither a character nor a length stops it on the way. Texts the tests
   compare stay UTF-8 std::string, as in the rest of the driver. */
#ifndef VESK_E2E_DRIVER_W_H
#define VESK_E2E_DRIVER_W_H

#include "tests/e2e/driver.h"

namespace e2e {

/* ---- text in the files' encodings ---- */

constexpr const char *kUtf8Bom = "\xEF\xBB\xBF";
constexpr const char *kUtf16LeBom = "\xFF\xFE";

/* UTF-16 LE bytes of the text, without a byte-order mark. */
std::string Utf16LeOf(const std::wstring &text);
/* Code page 1252 bytes of the text; false when a character does not fit. */
bool Cp1252Of(const std::wstring &text, std::string *pBytes);
/* The text of a file as an editor would take it: a byte-order mark (UTF-8 or
   UTF-16 LE) decides, else valid UTF-8 is UTF-8, else code page 1252. */
std::wstring DecodeText(const std::string &bytes);
bool IsValidUtf8(const std::string &bytes);
/* "[VESK]" followed by the given keys, CR LF lines. */
std::wstring IniW(std::initializer_list<std::pair<const wchar_t *, std::wstring>> keys);

/* ---- files ---- */

/* The \\?\ form of a full drive path (C:\...), which the file functions take
   at any length; any other path unchanged. */
std::wstring LongForm(const std::wstring &path);
bool FileExistsW(const std::wstring &path);
bool ReadBytesW(const std::wstring &path, std::string *pBytes);
bool WriteBytesW(const std::wstring &path, const std::string &bytes);
/* Creates the folder and every missing one above it. */
bool MakeDirsW(const std::wstring &path);
/* Removes everything inside the folder, leaving it empty. */
bool RemoveContentsW(const std::wstring &dir);
/* The names in a folder, sorted, "." and ".." left out. */
std::vector<std::wstring> NamesInW(const std::wstring &dir);
/* A file of the build folder (VESK.EXE, VESKHELP.EXE, ...) copied to destPath. */
bool CopyFromBinW(const std::string &sourceName, const std::wstring &destPath);
bool WaitForFileW(const std::wstring &path, const std::function<bool(const std::string &)> &test,
                  std::string *pBytes, DWORD ms = kWaitMs);

/* A path of exactly cch characters that begins with base and a backslash:
   folders of at most 60 characters (Unix allows 255 bytes a name), the last
   one filled up with fill. base must leave room for at least two more. */
std::wstring PathOfLength(const std::wstring &base, size_t cch, wchar_t fill = L'x');
/* The folder part of a path, without the trailing backslash. */
std::wstring FolderOf(const std::wstring &path);

/* ---- processes ---- */

/* Starts the program by its wide path (quoted on the command line, args
   after it); p takes it over. */
bool StartW(Process *p, const std::wstring &exePath, const std::wstring &workDir,
            const std::wstring &args = std::wstring());

/* ---- the sandbox ---- */

/* A Sandbox's directory worked with the W functions: its folders and files
   may have any name and any length, and going out of scope ends its
   processes and removes them whatever the test's outcome. */
class WideSandbox {
public:
    WideSandbox() = default;
    ~WideSandbox();
    WideSandbox(const WideSandbox &) = delete;
    WideSandbox &operator=(const WideSandbox &) = delete;

    bool Create();
    /* The directory, without a trailing backslash (its own name is ASCII). */
    const std::wstring &Dir() const { return dir; }
    std::wstring Path(const std::wstring &rel) const { return dir + L"\\" + rel; }

    /* Starts a program; the working directory is the program's folder where
       the platform takes it as one (below MAX_PATH), else the sandbox. */
    Process *Start(const std::wstring &exePath, const std::wstring &args = std::wstring());

    /* Ends every process started here, then removes everything. */
    void Clean();

private:
    Sandbox root;
    std::wstring dir;
    std::vector<std::unique_ptr<Process>> processes;
};

/* ---- windows ---- */

/* The whole text of a message box, however long (BoxText reads at most
   1,023 characters). */
std::string WholeBoxText(HWND hBox);
/* Every visible message box of the process whose whole text matches the shape. */
std::vector<HWND> WholeBoxes(DWORD pid, const std::string &shape);
HWND WaitWholeBox(DWORD pid, const std::string &shape, DWORD ms = kWaitMs);

/* The tips of every icon of the notification area, as the taskbar's tooltips
   hold them, read from the taskbar's process. */
std::vector<std::string> TrayTips();

/* ---- steps most tests share ---- */

/* Copies VESK.EXE into the folder (created as needed) as exeName, writes the
   INI bytes beside it under the program's base name unless they are empty,
   and starts it. Null, after a failure is recorded, when a step fails. The
   main window is not waited for: a box at start-up may come first. */
Process *StartVeskW(WideSandbox &box, const std::wstring &folder, const std::string &iniBytes,
                    const std::wstring &exeName = L"VESK.EXE");
/* The same, then waits for the main window. */
Process *LaunchVeskW(WideSandbox &box, const std::wstring &folder, const std::string &iniBytes,
                     const std::wstring &exeName = L"VESK.EXE");
/* Waits until the log ends with a start record of the given shape and
   nothing after it; the whole log (bytes) in *pLog. */
bool WaitStartRecordW(const std::wstring &logPath, std::string *pLog,
                      const std::string &shape = kStartRecord);
/* Exit command, exit code 0, and one terminate record as the end of the log. */
void ExpectCleanExitW(const std::wstring &logPath, Process *p, HWND hMain,
                      const std::string &terminateShape = kTerminateRecord);

/* Waits for the alarm's question (the warning's shape and the question's
   tail), answers it and closes the information box that follows. */
void AnswerAlarm(DWORD pid, const std::string &warningShape, int answer, const char *lpszInfo = kRecordedText);
/* Proves that a whole tick of both watches goes by without any alarm question
   but the witness's: the witness file, an entry of the file list, is created
   and its question answered Yes; when it asks again, the rest of the first
   tick and the next one up to the witness have run, every entry once. The
   witness is removed before the second answer, so it stays watched. Every
   other question on the way is a failure (answered No, so the proof can go
   on). */
void ExpectNoOtherQuestion(DWORD pid, const std::wstring &witness);

} // namespace e2e

#endif
