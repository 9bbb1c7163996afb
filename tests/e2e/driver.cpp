/* The end-to-end driver: files, windows and processes of the program under test,
   seen from another process. */
#include "tests/e2e/driver.h"

#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>

namespace e2e {

namespace {

// Pause between two tries, shared by the condition polling of WaitUntil and the message retries of
// SendTimeoutW. A wait can therefore overshoot its limit by about this much.
constexpr DWORD kPollMs = 50;

// Stays 0 when hwnd is no longer a window, since the call then leaves pid as it was set here.
DWORD PidOf(HWND hwnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

/* A control is read (or set) by sending it a message, and a heap-validated
   VESK on a loaded machine can go seconds without looking at its messages:
   Wine then takes it for hung, and a send that gives up on hung windows fails
   at once. So a send waits for the answer as long as any other wait does. It
   fails at once only when the window is gone; a live window that gives no
   answer within the bound fails the test here, with the reason, so that no
   test goes on with an empty text or a -1 that it never read. */
bool SendTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *pResult)
{
    // The unsigned difference of two tick counts stays right when the counter wraps past zero, so
    // only the start is kept.
    const DWORD start = GetTickCount();
    DWORD error = 0;
    for (;;) {
        // Asked again on each pass, because the window can be destroyed between two tries. This is
        // the one failure that adds no test failure.
        if (!IsWindow(hwnd))
            return false;
        DWORD spent = GetTickCount() - start;
        if (spent >= kWaitMs)
            break;
        DWORD_PTR result = 0;
        // Each try gets only the time that is left, so the tries together stay within kWaitMs. A
        // try that uses it all up leads to the break above on the next pass; one that fails early
        // is repeated after a short sleep.
        if (SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_NORMAL, kWaitMs - spent, &result)) {
            if (pResult)
                *pResult = (LRESULT)result;
            return true;
        }
        error = GetLastError();
        Sleep(kPollMs);
    }
    char what[160];
    snprintf(what, sizeof(what), "message 0x%04X to window %p [%s] of process %lu", msg,
             (void *)hwnd, ClassOf(hwnd).c_str(), (unsigned long)PidOf(hwnd));
    // ADD_FAILURE marks the test as failed but does not leave the function, so callers still get
    // false and must return their own fallback value.
    ADD_FAILURE() << what << ": no answer within " << kWaitMs << " ms (last error " << error
                  << (IsHungAppWindow(hwnd) ? ", Wine takes the program for hung" : "") << ")";
    return false;
}

// Tells a message box from the program's other dialogs: both have the dialog class, but here a
// visible window must also have a child with id 0xFFFF, the one whose text BoxText reads.
bool IsBox(HWND hwnd)
{
    return ClassOf(hwnd) == kDialogClass && IsWindowVisible(hwnd) &&
           GetDlgItem(hwnd, 0xFFFF) != nullptr;
}

// Empties the directory depth first, then removes it. The results of the single deletions are not
// looked at: RemoveDirectoryA refuses a directory that still holds something, so the last call
// answers for the whole tree. Clean can simply call this again until it succeeds.
bool RemoveTree(const std::string &dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE hFind = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (hFind != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0)
                continue;
            std::string path = dir + "\\" + fd.cFileName;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // DeleteFileA refuses a read-only file, so the attributes are reset first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(hFind, &fd));
        // The search handle keeps the directory open, so it has to be closed before the directory
        // can be removed.
        FindClose(hFind);
    }
    return RemoveDirectoryA(dir.c_str()) != 0;
}

} // namespace

/* ---- text ---- */

std::string Utf8(const std::wstring &w)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (w.empty())
        return std::string();
    // The first call only measures, the second one fills. The length is passed explicitly, so NULs
    // inside the text survive and no terminator is counted in n.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

// The reverse of Utf8, with the same two passes: measure, then convert into a string of exactly
// that size.
std::wstring Wide(const std::string &s)
{
    if (s.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

// Folds only the letters a to z, independent of the locale. Bytes of multi-byte UTF-8 characters
// must be identical, so accented letters that differ in case count as different.
bool EqualNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

bool EndsWithNoCase(const std::string &text, const std::string &tail)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the tail.
    return text.size() >= tail.size() && EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

bool StartsWith(const std::string &text, const std::string &head)
{
    // compare cuts the range at the end of the text, so a text shorter than head is unequal and
    // not an error.
    return text.compare(0, head.size(), head) == 0;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa", since the search goes on behind
// each match. The search advances by the length of what, so what must hold at least one character.
size_t CountOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

// The process id keeps test runs going on side by side apart. Tag "A" in process 1234 gives
// "HLPA1234.EXE"; the same tag gives the same name again within one run.
std::string UniqueExeName(const std::string &tag)
{
    return "HLP" + tag + std::to_string(GetCurrentProcessId()) + ".EXE";
}

std::string Lower(const std::string &text)
{
    std::string out = text;
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    return out;
}

// Builds a shape for MatchShape, not a literal line: <ts> stands for any time stamp. The entry is
// inserted unchanged, so a placeholder inside it works as one too.
std::string ProcessWarningShape(const std::string &entry, DWORD pid)
{
    return "PROCESS WARNING (<ts>) Found process " + entry + " (" + std::to_string(pid) + ")";
}

std::string FileWarningShape(const std::string &entry)
{
    return "FILE WARNING (<ts>) Found file " + entry;
}

// Makes line ends and tabs readable in failure messages. Backslashes are not doubled, so the
// result is for reading and cannot be turned back reliably.
std::string Visible(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

std::string Joined(const std::vector<std::string> &rows)
{
    std::string s;
    for (const auto &r : rows)
        s += "\n  " + Visible(r);
    return s;
}

// Matches the whole of t against the shape s. Literal characters are compared one by one; <ts> and
// <n> consume a fixed form or a number, and <*> tries each possible length by recursion. Any other
// text that begins with "<" is compared literally.
static bool MatchAt(const char *t, const char *s)
{
    for (;;) {
        // The shape is used up, so the text must be as well: a shape without a closing <*> does
        // not accept trailing text.
        if (*s == '\0')
            return *t == '\0';
        if (strncmp(s, "<*>", 3) == 0) {
            // Starts with the empty match and gives <*> one more character each time. For "<*>b"
            // on "aab" the rest "b" is tried at "aab", "ab" and "b", and the last one fits. The
            // end of the text is tried too before giving up, so <*> may also close a shape.
            for (const char *u = t;; u++) {
                if (MatchAt(u, s + 3))
                    return true;
                if (*u == '\0')
                    return false;
            }
        }
        if (strncmp(s, "<ts>", 4) == 0) {
            // Each d stands for one digit, every other character for itself, so "2024/01/31
            // 08:05:09" fits. Only the form is checked, not the range. A text that ends early
            // fails at its terminator, before t can run past it.
            static const char form[] = "dddd/dd/dd dd:dd:dd";
            for (int i = 0; form[i]; i++, t++) {
                if (form[i] == 'd' ? !(*t >= '0' && *t <= '9') : *t != form[i])
                    return false;
            }
            s += 4;
            continue;
        }
        // One optional minus sign, then at least one digit. All digits that follow are taken and
        // none is given back, so a digit straight after <n> in a shape can't match.
        if (strncmp(s, "<n>", 3) == 0) {
            if (*t == '-')
                t++;
            if (!(*t >= '0' && *t <= '9'))
                return false;
            while (*t >= '0' && *t <= '9')
                t++;
            s += 3;
            continue;
        }
        if (*t != *s)
            return false;
        t++;
        s++;
    }
}

bool MatchShape(const std::string &text, const std::string &shape)
{
    /* A NUL inside the text would end the comparison early. */
    if (text.find('\0') != std::string::npos)
        return false;
    return MatchAt(text.c_str(), shape.c_str());
}

// Writes the keys in the order given, and a repeated key is written twice. {"A", "1"} gives
// "[VESK]", then "A=1", each closed by CR LF.
std::string Ini(std::initializer_list<std::pair<const char *, std::string>> keys)
{
    std::string text = "[VESK]\r\n";
    for (const auto &k : keys)
        text += std::string(k.first) + "=" + k.second + "\r\n";
    return text;
}

// Splits at LF, drops one CR before it and leaves out empty lines: "a\r\n\r\nb" gives "a" and "b".
// An index into the result is therefore not a line number of the file.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        // For a last line without LF this lands one past the size, which ends the loop.
        at = end + 1;
    }
    return lines;
}

/* ---- files ---- */

std::string BinDir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A return value equal to the buffer size means the path was cut off.
    if (n == 0 || n >= MAX_PATH)
        return std::string();
    std::string s(path, n);
    // The separator stays at the end, so callers append a file name directly.
    return s.substr(0, s.find_last_of("\\/") + 1);
}

// True for a directory as well, since only the existence of attributes is tested.
bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Replaces *pText. On a read error the bytes read so far stay in it and the result is false; a
// file that cannot be opened leaves it empty.
bool ReadWholeFile(const std::string &path, std::string *pText)
{
    pText->clear();
    /* Shared for writing too: the program may append while we read. */
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[4096];
    DWORD got = 0;
    bool ok = true;
    for (;;) {
        if (!::ReadFile(h, buf, sizeof(buf), &got, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0)
            break;
        pText->append(buf, got);
    }
    CloseHandle(h);
    return ok;
}

// Replaces an existing file. Sharing is 0, so the open fails while another process has the file
// open, and nobody else can open it until it is closed here.
bool WriteWholeFile(const std::string &path, const std::string &text)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    BOOL ok = ::WriteFile(h, text.data(), (DWORD)text.size(), &put, nullptr);
    CloseHandle(h);
    // A short write counts as a failure too.
    return ok && put == text.size();
}

// Reads the file afresh for each try. *pText receives the last text read even when the wait fails,
// so a test can show what was there instead.
bool WaitForFile(const std::string &path, const std::function<bool(const std::string &)> &test,
                 std::string *pText, DWORD ms)
{
    std::string text;
    bool ok = WaitUntil([&] { return ReadWholeFile(path, &text) && test(text); }, ms);
    if (pText)
        *pText = text;
    return ok;
}

// Returns the machine field of a PE file's header, or 0 when the file cannot be read or is no PE
// file.
WORD MachineOf(const std::string &exePath)
{
    std::string bytes;
    // At least 0x40 bytes are needed, so that the four bytes at 0x3C, the offset of the PE header,
    // can be read.
    if (!ReadWholeFile(exePath, &bytes) || bytes.size() < 0x40)
        return 0;
    DWORD peOffset = 0;
    memcpy(&peOffset, bytes.data() + 0x3C, sizeof(peOffset));
    // Four bytes of signature and two of machine type must fit behind the offset: in a file of 64
    // bytes it can be 58 at most. The signature string gets an explicit length because it contains
    // NULs.
    if (peOffset > bytes.size() - 6 || bytes.compare(peOffset, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    WORD machine = 0;
    memcpy(&machine, bytes.data() + peOffset + 4, sizeof(machine));
    return machine;
}

/* ---- waiting ---- */

bool WaitUntil(const std::function<bool()> &cond, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (cond())
            return true;
        // One last test after the limit, for a condition that came true during the last sleep or
        // while the machine was busy.
        if (GetTickCount() - start >= ms)
            return cond();
        Sleep(kPollMs);
    }
}

/* ---- windows ---- */

namespace {

// Carries the filter into the EnumWindows callback and the matches back out. A null cls accepts
// every class.
struct WindowSearch {
    DWORD pid;
    const char *cls;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lParam)
{
    WindowSearch *s = (WindowSearch *)lParam;
    if (PidOf(hwnd) == s->pid && (s->cls == nullptr || ClassOf(hwnd) == s->cls))
        s->found.push_back(hwnd);
    // TRUE keeps the enumeration going, so all matches are collected and not just the first.
    return TRUE;
}

} // namespace

// Hidden windows are included; callers that want only visible ones test for that themselves.
std::vector<HWND> TopWindows(DWORD pid, const char *lpszClass)
{
    WindowSearch search{pid, lpszClass, {}};
    EnumWindows(CollectWindow, (LPARAM)&search);
    return search.found;
}

std::string ClassOf(HWND hwnd)
{
    char cls[256];
    int n = GetClassNameA(hwnd, cls, ARRAYSIZE(cls));
    return n > 0 ? std::string(cls, n) : std::string();
}

// For a window of another process GetWindowTextW returns the caption kept by the system and sends
// no message, so this doesn't wait for a busy program. Text longer than 1023 characters is cut.
// The content of a control is read with TextOf instead.
std::string CaptionOf(HWND hwnd)
{
    WCHAR buf[1024];
    int n = GetWindowTextW(hwnd, buf, ARRAYSIZE(buf));
    return n > 0 ? Utf8(std::wstring(buf, n)) : std::string();
}

std::string TextOf(HWND hwnd)
{
    LRESULT len = 0;
    if (hwnd == nullptr || !SendTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, &len) || len <= 0)
        return std::string();
    // The text may grow between the two messages, and the terminator needs room as well, hence the
    // 64 spare characters. WM_GETTEXT gets the buffer size and can't write beyond it.
    std::vector<WCHAR> buf((size_t)len + 64);
    LRESULT got = 0;
    if (!SendTimeoutW(hwnd, WM_GETTEXT, buf.size(), (LPARAM)buf.data(), &got) || got <= 0)
        return std::string();
    return Utf8(std::wstring(buf.data(), (size_t)got));
}

std::string ItemText(HWND hDlg, int id)
{
    return TextOf(GetDlgItem(hDlg, id));
}

// Direct children only, in window order. A child without text still adds an empty string, so
// positions correspond to the controls.
std::vector<std::string> ChildTexts(HWND hDlg)
{
    std::vector<std::string> texts;
    for (HWND h = GetWindow(hDlg, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
        texts.push_back(TextOf(h));
    return texts;
}

std::string BoxText(HWND hBox)
{
    return CaptionOf(GetDlgItem(hBox, 0xFFFF));
}

// -1 means that there is no such control or no answer, which keeps it apart from BST_UNCHECKED,
// which is 0.
int CheckState(HWND hDlg, int id)
{
    HWND h = GetDlgItem(hDlg, id);
    LRESULT state = -1;
    if (h == nullptr || !SendTimeoutW(h, BM_GETCHECK, 0, 0, &state))
        return -1;
    return (int)state;
}

bool ItemEnabled(HWND hDlg, int id)
{
    HWND h = GetDlgItem(hDlg, id);
    return h != nullptr && IsWindowEnabled(h);
}

int ListCount(HWND hDlg, int id)
{
    HWND h = GetDlgItem(hDlg, id);
    LRESULT n = LB_ERR;
    if (h == nullptr || !SendTimeoutW(h, LB_GETCOUNT, 0, 0, &n))
        return -1;
    return (int)n;
}

std::vector<std::string> ListRows(HWND hDlg, int id)
{
    std::vector<std::string> rows;
    HWND h = GetDlgItem(hDlg, id);
    // A missing list gives -1 here, so the loop is skipped and the result is empty.
    int n = ListCount(hDlg, id);
    for (int i = 0; i < n; i++) {
        LRESULT len = 0;
        if (!SendTimeoutW(h, LB_GETTEXTLEN, i, 0, &len) || len < 0) {
            // The placeholder keeps the row numbers in step with the list when one row cannot be
            // read.
            rows.push_back("<unreadable>");
            continue;
        }
        /* The A form of LB_GETTEXT comes back as UTF-16 across processes. */
        std::vector<WCHAR> buf((size_t)len + 64);
        LRESULT got = 0;
        if (!SendTimeoutW(h, LB_GETTEXT, i, (LPARAM)buf.data(), &got) || got < 0) {
            rows.push_back("<unreadable>");
            continue;
        }
        rows.push_back(Utf8(std::wstring(buf.data(), (size_t)got)));
    }
    return rows;
}

bool SetItemText(HWND hDlg, int id, const std::string &text)
{
    HWND h = GetDlgItem(hDlg, id);
    std::wstring w = Wide(text);
    LRESULT ok = 0;
    return h != nullptr && SendTimeoutW(h, WM_SETTEXT, 0, (LPARAM)w.c_str(), &ok) && ok;
}

// LB_SETCURSEL answers with the row now selected, so a row outside the list shows up as a
// different value. The list sends its parent no selection notice for this message.
bool SelectRow(HWND hDlg, int id, int row)
{
    HWND h = GetDlgItem(hDlg, id);
    LRESULT r = LB_ERR;
    return h != nullptr && SendTimeoutW(h, LB_SETCURSEL, row, 0, &r) && r == row;
}

// Posted, not sent: a click may open a modal dialog, and a send would not return before that
// closes. True means only that the click was queued, so the test has to wait for its effect.
bool Press(HWND hDlg, int id)
{
    HWND h = GetDlgItem(hDlg, id);
    return h != nullptr && PostMessageW(h, BM_CLICK, 0, 0);
}

bool Command(HWND hwnd, int id)
{
    // A high word and an lParam of 0 are what a menu choice carries, so the window procedure sees
    // the command as coming from a menu.
    return PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0) != 0;
}

bool PostEscape(HWND hwnd)
{
    // The 1 in lParam is the repeat count of a key message.
    return PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 1) != 0;
}

// Plays the part of the shell: the mouse message travels in lParam of the tray callback message.
bool TrayNotify(HWND hMain, UINT uMouseMsg)
{
    return PostMessageW(hMain, WM_TRAYNOTIFY, 1, (LPARAM)uMouseMsg) != 0;
}

bool Tick(HWND hMain)
{
    /* No timer procedure: the window procedure gets the tick. */
    return PostMessageW(hMain, WM_TIMER, IDT_WATCH, 0) != 0;
}

bool PostKey(HWND hwnd, UINT vk)
{
    return PostMessageW(hwnd, WM_KEYDOWN, vk, 1) != 0;
}

bool PostAltChar(HWND hwnd, char c)
{
    /* Bit 29: the Alt key is down. */
    return PostMessageW(hwnd, WM_SYSCHAR, (WPARAM)(unsigned char)c, 0x20000001) != 0;
}

namespace {

bool ThreadInfoOf(HWND hwnd, GUITHREADINFO *pInfo)
{
    ZeroMemory(pInfo, sizeof(*pInfo));
    // GetGUIThreadInfo fails unless the size is filled in beforehand.
    pInfo->cbSize = sizeof(*pInfo);
    DWORD tid = GetWindowThreadProcessId(hwnd, nullptr);
    // A window that is gone gives thread id 0, which GetGUIThreadInfo would take as the foreground
    // thread, so it is refused here.
    return tid != 0 && GetGUIThreadInfo(tid, pInfo);
}

} // namespace

// Focus belongs to a thread's input state, so GetFocus in the test process would not see it. This
// asks the thread that owns hwnd.
HWND FocusOf(HWND hwnd)
{
    GUITHREADINFO info;
    return ThreadInfoOf(hwnd, &info) ? info.hwndFocus : nullptr;
}

HWND ActiveOf(HWND hwnd)
{
    GUITHREADINFO info;
    return ThreadInfoOf(hwnd, &info) ? info.hwndActive : nullptr;
}

// Visibility is not tested, so the main window is found while it is hidden as well.
HWND FindMainWindow(DWORD pid)
{
    std::vector<HWND> w = TopWindows(pid, "VESK");
    return w.empty() ? nullptr : w.front();
}

HWND WaitMainWindow(DWORD pid, DWORD ms)
{
    HWND found = nullptr;
    // The condition stores each search result in found, so after a timeout it holds the null of
    // the last try.
    WaitUntil([&] { return (found = FindMainWindow(pid)) != nullptr; }, ms);
    return found;
}

// Returns the first visible dialog that fits. With prefix set, the caption only has to begin with
// the given text, for captions whose end varies.
HWND FindDialog(DWORD pid, const std::string &caption, bool prefix)
{
    for (HWND h : TopWindows(pid, kDialogClass)) {
        if (!IsWindowVisible(h))
            continue;
        std::string c = CaptionOf(h);
        if (prefix ? StartsWith(c, caption) : c == caption)
            return h;
    }
    return nullptr;
}

HWND WaitDialog(DWORD pid, const std::string &caption, bool prefix, DWORD ms)
{
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindDialog(pid, caption, prefix)) != nullptr; }, ms);
    return found;
}

std::vector<HWND> Dialogs(DWORD pid, const std::string &caption)
{
    std::vector<HWND> found;
    for (HWND h : TopWindows(pid, kDialogClass)) {
        if (IsWindowVisible(h) && CaptionOf(h) == caption)
            found.push_back(h);
    }
    return found;
}

// The shape must fit the whole message text, with the placeholders of MatchAt; the box's caption
// plays no part.
std::vector<HWND> Boxes(DWORD pid, const std::string &shape)
{
    std::vector<HWND> found;
    for (HWND h : TopWindows(pid, kDialogClass)) {
        if (IsBox(h) && MatchShape(BoxText(h), shape))
            found.push_back(h);
    }
    return found;
}

HWND FindBox(DWORD pid, const std::string &shape)
{
    std::vector<HWND> found = Boxes(pid, shape);
    return found.empty() ? nullptr : found.front();
}

HWND WaitBox(DWORD pid, const std::string &shape, DWORD ms)
{
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindBox(pid, shape)) != nullptr; }, ms);
    return found;
}

// Waits for the window to be destroyed. One that is merely hidden doesn't count as gone.
bool WaitGone(HWND hwnd, DWORD ms)
{
    return WaitUntil([&] { return !IsWindow(hwnd); }, ms);
}

HWND WaitPopupMenu(DWORD pid, DWORD ms)
{
    HWND found = nullptr;
    WaitUntil([&] {
        // #32768 is the system's class for popup menus.
        for (HWND h : TopWindows(pid, "#32768"))
            if (IsWindowVisible(h))
                return (found = h) != nullptr;
        return false;
    }, ms);
    return found;
}

// Text for failure messages: what the process was showing when a wait ran out.
std::string DescribeWindows(DWORD pid)
{
    std::string out = "windows of process " + std::to_string(pid) + ":";
    std::vector<HWND> all = TopWindows(pid);
    if (all.empty()) {
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
        // A zero timeout only asks for the state. A process that can't be opened is reported as
        // ended too.
        bool alive = h != nullptr && WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
        if (h)
            CloseHandle(h);
        out += alive ? " none" : " none, the process has ended";
    }
    for (HWND h : all) {
        out += "\n  [" + ClassOf(h) + "] \"" + Visible(CaptionOf(h)) + "\"";
        out += IsWindowVisible(h) ? " visible" : " hidden";
        if (GetDlgItem(h, 0xFFFF))
            out += " text \"" + Visible(BoxText(h)) + "\"";
    }
    return out;
}

/* ---- processes ---- */

Process::~Process()
{
    Kill();
    if (hProcess)
        CloseHandle(hProcess);
}

bool Process::Start(const std::string &exePath, const std::string &workDir,
                    const std::string &args)
{
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    // The path is quoted so that blanks in it don't split the first argument, as in a sandbox
    // created with blanks. CreateProcessA takes a writable command line, hence the copy into a
    // buffer with its own terminator.
    std::string cmd = "\"" + exePath + "\"" + (args.empty() ? "" : " " + args);
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back('\0');
    if (!CreateProcessA(exePath.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workDir.c_str(), &si, &pi))
        return false;
    // Only the process handle is used later. It stays open, so the waits and the exit code work
    // even after the process has ended.
    CloseHandle(pi.hThread);
    hProcess = pi.hProcess;
    dwPid = pi.dwProcessId;
    return true;
}

// Takes over a process that the test did not start, such as a child of the program. The rights
// asked for match the other methods: waiting, killing and reading the exit code.
bool Process::Adopt(DWORD pid)
{
    hProcess = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (hProcess == nullptr)
        return false;
    dwPid = pid;
    return true;
}

bool Process::Running() const
{
    return hProcess != nullptr && WaitForSingleObject(hProcess, 0) == WAIT_TIMEOUT;
}

// False leaves *pCode untouched, whether the time ran out or no process was started.
bool Process::WaitExit(DWORD *pCode, DWORD ms)
{
    if (hProcess == nullptr || WaitForSingleObject(hProcess, ms) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(hProcess, &code);
    if (pCode)
        *pCode = code;
    return true;
}

void Process::Kill()
{
    if (Running()) {
        // The exit code 99 keeps a killed process apart from one that ended with 0.
        // TerminateProcess only starts the end, so the wait follows: files of the process can't be
        // deleted before it is gone.
        TerminateProcess(hProcess, 99);
        WaitForSingleObject(hProcess, kWaitMs);
    }
}

std::vector<std::pair<DWORD, std::string>> ChildProcesses(DWORD parentPid)
{
    std::vector<std::pair<DWORD, std::string>> found;
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnap == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W pe;
    // Process32FirstW fails unless the size is set first.
    pe.dwSize = sizeof(pe);
    for (BOOL ok = Process32FirstW(hSnap, &pe); ok; ok = Process32NextW(hSnap, &pe)) {
        if (pe.th32ParentProcessID == parentPid)
            found.emplace_back(pe.th32ProcessID, Utf8(pe.szExeFile));
    }
    CloseHandle(hSnap);
    return found;
}

/* ---- the sandbox ---- */

Sandbox::~Sandbox()
{
    Clean();
}

bool Sandbox::Create(bool withBlanks)
{
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH)
        return false;
    /* The long form, as the program will see its own path. */
    char longTemp[MAX_PATH];
    n = GetLongPathNameA(temp, longTemp, MAX_PATH);
    // If the long form can't be had or doesn't fit, the path is used as it came.
    std::string base = (n > 0 && n < MAX_PATH) ? longTemp : temp;
    if (!base.empty() && base.back() != '\\')
        base += '\\';
    // Shared by all sandboxes of this process and counted up on each attempt, so two of them never
    // get the same name. Process 1234 starts with "vesk-e2e-1234-0".
    static unsigned serial;
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[80];
        snprintf(name, sizeof(name), withBlanks ? "vesk e2e %lu %u" : "vesk-e2e-%lu-%u",
                 (unsigned long)GetCurrentProcessId(), serial++);
        std::string path = base + name;
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            dir = path;
            return true;
        }
        // Only a name already taken, say by a directory left from an earlier process with the same
        // id, is worth another number. Any other error would come back each time.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

// Copies from the directory of the test binary into the sandbox and replaces a file of that name.
// Like the other copies here, it needs the sandbox created first.
bool Sandbox::CopyProgram(const std::string &asName, const std::string &sourceName)
{
    return CopyFileA((BinDir() + sourceName).c_str(), Path(asName).c_str(), FALSE) != 0;
}

bool Sandbox::CopyLanguageModule()
{
    return CopyFileA((BinDir() + "VESK_IT.DLL").c_str(), Path("VESK_IT.DLL").c_str(), FALSE) != 0;
}

bool Sandbox::CopyHelper(const std::string &asName)
{
    return CopyFileA((BinDir() + "VESKHELP.EXE").c_str(), Path(asName).c_str(), FALSE) != 0;
}

bool Sandbox::CopyOtherBitnessHelper(const std::string &asName)
{
    return CopyFileA((BinDir() + "VESKHELPX.EXE").c_str(), Path(asName).c_str(), FALSE) != 0;
}

bool Sandbox::WriteFile(const std::string &name, const std::string &text)
{
    return WriteWholeFile(Path(name), text);
}

bool Sandbox::ReadFile(const std::string &name, std::string *pText) const
{
    return ReadWholeFile(Path(name), pText);
}

// Runs the program with the sandbox as its working directory. The sandbox owns the returned
// object: the pointer stays valid while further processes are added, until Clean destroys it.
Process *Sandbox::Start(const std::string &exeName, const std::string &args)
{
    std::unique_ptr<Process> p(new Process);
    if (!p->Start(Path(exeName), dir, args))
        return nullptr;
    processes.push_back(std::move(p));
    return processes.back().get();
}

// Drops the UTF-8 byte order mark, three bytes, if there is one, so that shapes can begin with the
// first record.
std::string LogRecords(const std::string &bytes)
{
    return StartsWith(bytes, "\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// A log that does not exist yet reads as empty text.
std::string Sandbox::Log() const
{
    std::string text;
    ReadWholeFile(LogPath(), &text);
    return LogRecords(text);
}

bool Sandbox::WaitLog(const std::function<bool(const std::string &)> &test, std::string *pText,
                      DWORD ms) const
{
    std::string bytes;
    bool ok = WaitForFile(LogPath(), [&](const std::string &t) { return test(LogRecords(t)); }, &bytes, ms);
    if (pText)
        *pText = LogRecords(bytes);
    return ok;
}

// Ends the processes first, because Windows does not delete the file of a running program. Both
// TearDown and the destructor call this; the second call finds no processes and an empty dir and
// does nothing.
void Sandbox::Clean()
{
    /* Later processes first: a child started by the program goes before it. */
    while (!processes.empty()) {
        processes.back()->Kill();
        processes.pop_back();
    }
    if (!dir.empty()) {
        /* A process that just ended may keep its files a moment longer. */
        WaitUntil([&] { return RemoveTree(dir); }, 10000);
        dir.clear();
    }
}

/* ---- resources of the built modules ---- */

namespace {

// Mapped as data, none of the module's code runs, and a module of the other bitness loads too. The
// caller frees the handle.
HMODULE LoadModuleData(const std::string &moduleName)
{
    return LoadLibraryExA((BinDir() + moduleName).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

/* Skips a menu or class field of a dialog template: none, an ordinal, or a string. */
const WORD *SkipSzOrOrd(const WORD *p)
{
    if (*p == 0x0000)
        return p + 1;
    if (*p == 0xFFFF)
        return p + 2;
    while (*p)
        p++;
    return p + 1;
}

} // namespace

// Empty for a missing module or a missing string alike. The text is copied into buf, so the module
// can be freed before the conversion.
std::string ModuleString(const std::string &moduleName, UINT id)
{
    HMODULE h = LoadModuleData(moduleName);
    if (h == nullptr)
        return std::string();
    WCHAR buf[2048];
    int n = LoadStringW(h, id, buf, ARRAYSIZE(buf));
    FreeLibrary(h);
    return n > 0 ? Utf8(std::wstring(buf, n)) : std::string();
}

std::string ModuleDialogCaption(const std::string &moduleName, UINT id)
{
    HMODULE h = LoadModuleData(moduleName);
    if (h == nullptr)
        return std::string();
    std::string caption;
    HRSRC hRes = FindResourceA(h, MAKEINTRESOURCEA(id), (LPCSTR)RT_DIALOG);
    const WORD *p = hRes ? (const WORD *)LockResource(LoadResource(h, hRes)) : nullptr;
    if (p != nullptr) {
        /* DLGTEMPLATEEX starts with version 1 and signature 0xFFFF; its fixed part
           is 26 bytes, that of DLGTEMPLATE 18. */
        bool ex = p[0] == 1 && p[1] == 0xFFFF;
        p = (const WORD *)((const BYTE *)p + (ex ? 26 : 18));
        // Behind the fixed part come menu, class and caption in that order, so two fields are
        // skipped.
        p = SkipSzOrOrd(SkipSzOrOrd(p));
        // Copied here because p points into the module's memory, which is gone after FreeLibrary.
        caption = Utf8(std::wstring((const WCHAR *)p));
    }
    FreeLibrary(h);
    return caption;
}

/* ---- steps most tests share ---- */

Process *LaunchVesk(Sandbox &box, const std::string &iniText, const std::string &exeName,
                    const std::string &sourceName)
{
    if (!box.CopyProgram(exeName, sourceName)) {
        ADD_FAILURE() << "cannot copy " << sourceName << " from " << BinDir() << " as " << exeName;
        return nullptr;
    }
    if (!iniText.empty()) {
        // The ini file takes the name of the program copy, so "VESK.EXE" gets "VESK.ini". It is
        // written before the start, so the program finds it from the beginning. Empty text writes
        // no file.
        std::string base = exeName.substr(0, exeName.find_last_of('.'));
        if (!box.WriteFile(base + ".ini", iniText)) {
            ADD_FAILURE() << "cannot write " << base << ".ini";
            return nullptr;
        }
    }
    Process *p = box.Start(exeName);
    if (p == nullptr) {
        ADD_FAILURE() << "cannot start " << box.Path(exeName);
        return nullptr;
    }
    if (WaitMainWindow(p->Pid()) == nullptr) {
        ADD_FAILURE() << "no main window; " << DescribeWindows(p->Pid());
        return nullptr;
    }
    return p;
}

namespace {

/* The log from the latest start record on. */
std::string LatestRun(const std::string &log)
{
    // The result begins with the line breaks before the record, so a shape for it has to begin
    // with them too. Without such a record the whole log is returned.
    size_t at = log.rfind("\r\n\r\n*** VESK started (");
    return at == std::string::npos ? log : log.substr(at);
}

} // namespace

// Only the latest run is compared with the shape, so records of earlier runs in the same log can't
// satisfy the wait. *pLog still receives the whole log.
bool WaitStartRecord(const Sandbox &box, std::string *pLog, const std::string &shape)
{
    std::string log;
    bool ok = box.WaitLog([&](const std::string &t) { return MatchShape(LatestRun(t), shape); },
                          &log);
    if (pLog)
        *pLog = log;
    return ok;
}

// Turns a printf format of a log record into a shape: the first %s becomes VESK, each later one
// <ts>, and LF becomes CR LF. "%s at %s\n" gives "VESK at <ts>\r\n".
std::string RecordShape(const std::string &format)
{
    std::string shape;
    int args = 0;
    for (size_t i = 0; i < format.size(); i++) {
        if (format.compare(i, 2, "%s") == 0) {
            shape += args++ == 0 ? "VESK" : "<ts>";
            // Steps over the s as well; the loop itself steps over the percent sign.
            i++;
        } else if (format[i] == '\n') {
            shape += "\r\n";
        } else {
            shape += format[i];
        }
    }
    return shape;
}

// Asks the program to exit through its menu command, then leaves the checks to ExpectCleanEnd.
void ExpectCleanExit(const Sandbox &box, Process *p, HWND hMain, const std::string &terminateShape)
{
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    ExpectCleanEnd(box, p, terminateShape);
}

void ExpectCleanEnd(const Sandbox &box, Process *p, const std::string &terminateShape)
{
    // A value other than 0, so that an exit code that was never filled in can't pass for success.
    DWORD code = 12345;
    ASSERT_TRUE(p->WaitExit(&code)) << "still running; " << DescribeWindows(p->Pid());
    EXPECT_EQ(code, 0u);
    // Read only after the process has ended, so nothing more can be added by it.
    std::string run = LatestRun(box.Log());
    // The leading <*> lets anything stand before the end record, but nothing may follow it.
    EXPECT_TRUE(MatchShape(run, "<*>" + terminateShape)) << Visible(run);
    // The literal part before the first placeholder is searched for as plain text, to prove that
    // the end record was written exactly once. The shape must therefore begin with literal text.
    const std::string head = terminateShape.substr(0, terminateShape.find('<'));
    EXPECT_EQ(CountOf(run, head), 1u) << Visible(run);
}

/* ---- the fixture ---- */

void VeskTest::SetUp()
{
    ASSERT_TRUE(box.Create()) << "no temporary directory";
}

void VeskTest::TearDown()
{
    box.Clean();
}

// ASSERT_NE leaves only this method, not the test that called it. pid and hMain are set only after
// a successful launch, when the main window has already been seen.
void LaunchedVeskTest::Launch(const std::string &iniText)
{
    p = LaunchVesk(box, iniText);
    ASSERT_NE(p, nullptr);
    pid = p->Pid();
    hMain = FindMainWindow(pid);
}

} // namespace e2e
