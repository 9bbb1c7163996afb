/* Wide forms of the driver's helpers: files, folders and processes of any name
   and length. */
#include "tests/e2e/driver_w.h"

#include <commctrl.h>

#include <algorithm>
#include <string.h>

namespace e2e {

/* ---- text in the files' encodings ---- */

std::string Utf16LeOf(const std::wstring &text)
{
    // Low byte first and no byte-order mark, so a caller that wants one puts it in front. U+20AC
    // becomes the bytes AC 20; a surrogate pair passes through as two units.
    std::string bytes;
    for (wchar_t c : text) {
        bytes += (char)(c & 0xFF);
        bytes += (char)((c >> 8) & 0xFF);
    }
    return bytes;
}

// False when some character has no place in code page 1252; *pBytes then holds a substitute for
// it. WC_NO_BEST_FIT_CHARS matters here: without it a look-alike letter would be put in and the
// text would pass as representable.
bool Cp1252Of(const std::wstring &text, std::string *pBytes)
{
    pBytes->clear();
    // The conversion call treats a length of 0 as an error, so an empty text is answered before
    // it.
    if (text.empty())
        return true;
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text.data(), (int)text.size(), nullptr, 0,
                                nullptr, &usedDefault);
    pBytes->assign((size_t)n, '\0');
    WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text.data(), (int)text.size(), &(*pBytes)[0], n,
                        nullptr, &usedDefault);
    return !usedDefault;
}

// The conversion is asked only for a length; MB_ERR_INVALID_CHARS makes it return 0 at the first
// malformed sequence. It returns 0 for empty input as well, hence the separate test.
bool IsValidUtf8(const std::string &bytes)
{
    return bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                (int)bytes.size(), nullptr, 0) > 0;
}

std::wstring DecodeText(const std::string &bytes)
{
    // The marks are tried before any guess at the content, since they settle the encoding. The
    // loop starts behind the two mark bytes and drops an odd last byte: of 7 bytes it reads the
    // pairs 2-3 and 4-5. The casts to unsigned char keep a byte above 7F from being sign-extended
    // into the high half.
    if (StartsWith(bytes, kUtf16LeBom)) {
        std::wstring text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += (wchar_t)((unsigned char)bytes[i] | ((unsigned char)bytes[i + 1] << 8));
        return text;
    }
    if (StartsWith(bytes, kUtf8Bom))
        return Wide(bytes.substr(3));
    // Without a mark, strict UTF-8 goes first because text in code page 1252 with accented letters
    // seldom passes it: a lone E9 before a line end is malformed and falls through to 1252 below.
    // Plain ASCII reads the same either way.
    if (IsValidUtf8(bytes))
        return Wide(bytes);
    std::wstring text;
    int n = MultiByteToWideChar(1252, 0, bytes.data(), (int)bytes.size(), nullptr, 0);
    text.assign((size_t)n, L'\0');
    MultiByteToWideChar(1252, 0, bytes.data(), (int)bytes.size(), &text[0], n);
    return text;
}

std::wstring IniW(std::initializer_list<std::pair<const wchar_t *, std::wstring>> keys)
{
    // Keys keep the order given, and values are written as they are, with no quoting or escaping.
    std::wstring text = L"[VESK]\r\n";
    for (const auto &k : keys)
        text += std::wstring(k.first) + L"=" + k.second + L"\r\n";
    return text;
}

/* ---- files ---- */

std::wstring LongForm(const std::wstring &path)
{
    // The prefix lifts the MAX_PATH limit, but it also turns off the system's path clean-up, so a
    // drive path must come with backslashes only and without "." or ".." parts. Relative, network
    // and already prefixed paths do not have the colon at index 1 followed by a backslash, and
    // come back unchanged.
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return L"\\\\?\\" + path;
    return path;
}

// True for a folder as well as for a file.
bool FileExistsW(const std::wstring &path)
{
    return GetFileAttributesW(LongForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// *pBytes is emptied first, so a file that cannot be opened leaves it empty; a read that fails
// midway returns false with the bytes got so far.
bool ReadBytesW(const std::wstring &path, std::string *pBytes)
{
    pBytes->clear();
    /* Shared for writing too: the program may append while we read. */
    HANDLE h = CreateFileW(LongForm(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[65536];
    DWORD got = 0;
    bool ok = true;
    for (;;) {
        if (!::ReadFile(h, buf, sizeof(buf), &got, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of 0 bytes is the end of the file.
        if (got == 0)
            break;
        pBytes->append(buf, got);
    }
    CloseHandle(h);
    return ok;
}

// Replaces the whole file. The share mode 0 makes it fail while another handle is open on the
// file, and a short write counts as failure too.
bool WriteBytesW(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    BOOL ok = ::WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, nullptr);
    CloseHandle(h);
    return ok && put == bytes.size();
}

bool MakeDirsW(const std::wstring &path)
{
    // Starts at 3 to step over the drive and its backslash, so the path must be a full drive path.
    // For C:\a\b it creates C:\a at i = 4 and C:\a\b at i = 6, the end of the text. A level that
    // already exists is no error, so the call may be repeated.
    for (size_t i = 3; i <= path.size(); i++) {
        if (i < path.size() && path[i] != L'\\')
            continue;
        std::wstring part = LongForm(path.substr(0, i));
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return true;
}

// Deletes depth first, since only an empty folder can be removed, and leaves dir itself in place.
// One failure does not stop the rest, so a repeated call has less left to do.
bool RemoveContentsW(const std::wstring &dir)
{
    bool ok = true;
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW(LongForm(dir + L"\\*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring path = dir + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The call stands left of && on purpose: with ok first, an earlier failure would skip
            // the removal.
            ok = RemoveContentsW(path) && ok;
            ok = RemoveDirectoryW(LongForm(path).c_str()) && ok;
        } else {
            // DeleteFileW refuses a read-only file, so the attributes are reset first.
            SetFileAttributesW(LongForm(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            ok = DeleteFileW(LongForm(path).c_str()) && ok;
        }
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    return ok;
}

// Files and folders alike, sorted so that tests can compare the list whatever order the file
// system gives. A folder that cannot be listed gives the same empty result as an empty one.
std::vector<std::wstring> NamesInW(const std::wstring &dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE hFind = FindFirstFileW(LongForm(dir + L"\\*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    std::sort(names.begin(), names.end());
    return names;
}

// An existing file at destPath is overwritten (the last argument, FALSE).
bool CopyFromBinW(const std::string &sourceName, const std::wstring &destPath)
{
    return CopyFileW(LongForm(Wide(BinDir() + sourceName)).c_str(), LongForm(destPath).c_str(), FALSE) != 0;
}

bool WaitForFileW(const std::wstring &path, const std::function<bool(const std::string &)> &test,
                  std::string *pBytes, DWORD ms)
{
    // A file that cannot be read yet counts as not ready and is tried again. The last bytes read
    // go out on a timeout too, so that a failure message can show them; pBytes may be null.
    std::string bytes;
    bool ok = WaitUntil([&] { return ReadBytesW(path, &bytes) && test(bytes); }, ms);
    if (pBytes)
        *pBytes = bytes;
    return ok;
}

std::wstring PathOfLength(const std::wstring &base, size_t cch, wchar_t fill)
{
    // Extends base to exactly cch characters with folder names of at most 60. From 10 to 100, left
    // is 90: one part of 60 plus its backslash leaves 29, filled by a backslash and 28 characters.
    // With left at 62 the part shrinks to 59, leaving 2. If just 1 is missing, or base is already
    // long enough, base comes back as it is.
    std::wstring path = base;
    size_t left = cch > base.size() ? cch - base.size() : 0;
    while (left > 61) {
        /* Never leaves less than a backslash and one character for the last. */
        size_t part = std::min<size_t>(60, left - 3);
        path += L"\\" + std::wstring(part, fill);
        left -= part + 1;
    }
    if (left >= 2)
        path += L"\\" + std::wstring(left - 1, fill);
    return path;
}

// The result has no trailing backslash, and is empty when the path holds none.
std::wstring FolderOf(const std::wstring &path)
{
    size_t at = path.find_last_of(L'\\');
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

/* ---- processes ---- */

bool StartW(Process *p, const std::wstring &exePath, const std::wstring &workDir,
            const std::wstring &args)
{
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    // The quotes keep a path with blanks together as the first argument.
    std::wstring cmd = L"\"" + exePath + L"\"" + (args.empty() ? L"" : L" " + args);
    // CreateProcessW may write into its command line, so it gets a writable, terminated copy.
    std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(L'\0');
    if (!CreateProcessW(exePath.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workDir.empty() ? nullptr : workDir.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    /* Our handle keeps the id from being reused until the Process holds its own. */
    bool adopted = p->Adopt(pi.dwProcessId);
    CloseHandle(pi.hProcess);
    return adopted;
}

/* ---- the sandbox ---- */

WideSandbox::~WideSandbox()
{
    // Runs before the members are destroyed, so the long-named contents are gone by the time root
    // cleans up.
    Clean();
}

bool WideSandbox::Create()
{
    if (!root.Create())
        return false;
    dir = Wide(root.Dir());
    return true;
}

// The sandbox owns the returned Process; the pointer is good until Clean. Null when the program
// cannot be started, and nothing is kept then.
Process *WideSandbox::Start(const std::wstring &exePath, const std::wstring &args)
{
    std::wstring folder = FolderOf(exePath);
    /* A working directory needs room for a backslash and the terminator. */
    std::wstring workDir = folder.size() + 2 < MAX_PATH ? folder : dir;
    std::unique_ptr<Process> p(new Process);
    if (!StartW(p.get(), exePath, workDir, args))
        return nullptr;
    processes.push_back(std::move(p));
    return processes.back().get();
}

void WideSandbox::Clean()
{
    // Processes end first, the latest one first, because Windows will not delete the file of a
    // running program.
    while (!processes.empty()) {
        processes.back()->Kill();
        processes.pop_back();
    }
    if (!dir.empty()) {
        /* A process that just ended may keep its files a moment longer. The
           emptied directory itself goes with the Sandbox. */
        WaitUntil([&] { return RemoveContentsW(dir); }, 10000);
        // With dir empty, a second call, such as the destructor's after an explicit Clean, skips
        // the removal.
        dir.clear();
    }
    root.Clean();
}

/* ---- windows ---- */

std::string WholeBoxText(HWND hBox)
{
    // For a window of another process GetWindowTextW reads the stored caption and sends no
    // message, so a busy program cannot block it. The 64 spare characters hold the terminator and
    // some growth between the two calls. Empty when the box or its text control is gone.
    HWND hText = GetDlgItem(hBox, 0xFFFF);
    int cch = hText ? GetWindowTextLengthW(hText) : 0;
    if (cch <= 0)
        return std::string();
    std::vector<WCHAR> buf((size_t)cch + 64);
    int got = GetWindowTextW(hText, buf.data(), (int)buf.size());
    return got > 0 ? Utf8(std::wstring(buf.data(), (size_t)got)) : std::string();
}

std::vector<HWND> WholeBoxes(DWORD pid, const std::string &shape)
{
    std::vector<HWND> found;
    // The check for control 0xFFFF tells message boxes from other dialogs of the same class;
    // without it such a dialog would count as empty text and match a shape like "<*>".
    for (HWND h : TopWindows(pid, kDialogClass)) {
        if (IsWindowVisible(h) && GetDlgItem(h, 0xFFFF) != nullptr && MatchShape(WholeBoxText(h), shape))
            found.push_back(h);
    }
    return found;
}

HWND WaitWholeBox(DWORD pid, const std::string &shape, DWORD ms)
{
    HWND found = nullptr;
    WaitUntil([&] {
        std::vector<HWND> boxes = WholeBoxes(pid, shape);
        // Assigns and tests in one go, so found holds the first match when the wait succeeds and
        // null when time runs out.
        return (found = boxes.empty() ? nullptr : boxes.front()) != nullptr;
    }, ms);
    return found;
}

namespace {

/* The offsets of TOOLINFOW's fields in the taskbar's process, whose pointers
   may be of another size than ours. */
struct ToolInfoLayout {
    // cbSize is the size of the whole record, lpszText the offset of that pointer.
    size_t cbSize, lpszText;
};

// With 8-byte pointers: two 4-byte fields, window and id (8 each), a 16-byte rectangle and the
// instance handle put lpszText at 48; three pointer-sized fields from there end at 72. With 4-byte
// pointers the same sum gives 36 and 48.
const ToolInfoLayout kToolInfo64 = {72, 48};
const ToolInfoLayout kToolInfo32 = {48, 36};

bool IsProcess32(HANDLE hProcess)
{
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    // On 32-bit Windows every process is 32-bit, yet IsWow64Process answers no there, so this case
    // comes first. The native call is needed because the plain one reports a 32-bit system to a
    // 32-bit test on 64-bit Windows.
    if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
        return true;
    BOOL wow = FALSE;
    return IsWow64Process(hProcess, &wow) && wow;
}

// Writes a pointer in the target's width, 4 or 8 bytes. Cutting to a DWORD loses nothing when the
// address belongs to a 32-bit process.
void PutPointer(std::vector<char> *pRecord, size_t at, bool narrow, ULONG64 value)
{
    if (narrow) {
        DWORD v = (DWORD)value;
        memcpy(pRecord->data() + at, &v, sizeof(v));
    } else {
        memcpy(pRecord->data() + at, &value, sizeof(value));
    }
}

} // namespace

std::vector<std::string> TrayTips()
{
    // The system does not carry the structures of tooltip messages across processes. So a block is
    // allocated inside the taskbar's process, and each record is written there, the message sent
    // with the remote address, and the answer read back. Any failure before the loop gives an
    // empty list.
    std::vector<std::string> tips;
    HWND hTray = FindWindowW(L"Shell_TrayWnd", nullptr);
    DWORD pid = 0;
    if (hTray == nullptr || GetWindowThreadProcessId(hTray, &pid) == 0)
        return tips;
    HANDLE hProcess = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                      PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (hProcess == nullptr)
        return tips;
    const bool narrow = IsProcess32(hProcess);
    const ToolInfoLayout &layout = narrow ? kToolInfo32 : kToolInfo64;
    // The record (72 bytes at most) sits at the start of the block and the text at 256, so the two
    // never overlap.
    const size_t textOffset = 256, textChars = 1024;
    char *remote = (char *)VirtualAllocEx(hProcess, nullptr, textOffset + textChars * sizeof(WCHAR),
                                          MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr) {
        CloseHandle(hProcess);
        return tips;
    }
    for (HWND hTip : TopWindows(pid, "tooltips_class32")) {
        DWORD_PTR count = 0;
        // The time limit keeps a hung taskbar from hanging the test; that tooltip window is passed
        // over.
        if (!SendMessageTimeoutW(hTip, TTM_GETTOOLCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count))
            continue;
        for (DWORD_PTR i = 0; i < count; i++) {
            std::vector<char> record(layout.cbSize, 0);
            DWORD cb = (DWORD)layout.cbSize;
            // The control goes by the size in the record's first field to recognise the structure,
            // so it is filled in before the first message.
            memcpy(record.data(), &cb, sizeof(cb));
            DWORD_PTR ok = 0;
            if (!WriteProcessMemory(hProcess, remote, record.data(), record.size(), nullptr) ||
                !SendMessageTimeoutW(hTip, TTM_ENUMTOOLSW, i, (LPARAM)remote, SMTO_ABORTIFHUNG, 5000, &ok) || !ok ||
                !ReadProcessMemory(hProcess, remote, record.data(), record.size(), nullptr))
                continue;
            /* The tool as it came, its text asked for into our buffer. */
            PutPointer(&record, layout.lpszText, narrow, (ULONG64)(ULONG_PTR)(remote + textOffset));
            // Zeros are written over the remote text before each request, so a tool without text
            // cannot show the text of the one before.
            std::vector<WCHAR> text(textChars, L'\0');
            if (!WriteProcessMemory(hProcess, remote, record.data(), record.size(), nullptr) ||
                !WriteProcessMemory(hProcess, remote + textOffset, text.data(), text.size() * sizeof(WCHAR), nullptr) ||
                !SendMessageTimeoutW(hTip, TTM_GETTEXTW, textChars, (LPARAM)remote, SMTO_ABORTIFHUNG, 5000, &ok) ||
                !ReadProcessMemory(hProcess, remote + textOffset, text.data(), text.size() * sizeof(WCHAR), nullptr))
                continue;
            // Ends the text even if the answer filled the whole buffer.
            text.back() = L'\0';
            tips.push_back(Utf8(std::wstring(text.data())));
        }
    }
    VirtualFreeEx(hProcess, remote, 0, MEM_RELEASE);
    CloseHandle(hProcess);
    return tips;
}

/* ---- steps most tests share ---- */

Process *StartVeskW(WideSandbox &box, const std::wstring &folder, const std::string &iniBytes,
                    const std::wstring &exeName)
{
    // Each step that fails records a failure and returns null, so a caller need only check the
    // pointer. The INI file is in place before the program starts.
    if (!MakeDirsW(folder)) {
        ADD_FAILURE() << "cannot create " << Utf8(folder) << " (error " << GetLastError()
                      << "; Wine needs a UTF-8 locale such as LANG=C.UTF-8 for such names)";
        return nullptr;
    }
    const std::wstring exePath = folder + L"\\" + exeName;
    if (!CopyFromBinW("VESK.EXE", exePath)) {
        ADD_FAILURE() << "cannot copy VESK.EXE as " << Utf8(exePath) << " (error " << GetLastError() << ")";
        return nullptr;
    }
    if (!iniBytes.empty()) {
        // Only the last extension is replaced: a program named My.Prog.exe gets My.Prog.ini.
        std::wstring ini = folder + L"\\" + exeName.substr(0, exeName.find_last_of(L'.')) + L".ini";
        if (!WriteBytesW(ini, iniBytes)) {
            ADD_FAILURE() << "cannot write " << Utf8(ini);
            return nullptr;
        }
    }
    Process *p = box.Start(exePath);
    if (p == nullptr)
        ADD_FAILURE() << "cannot start " << Utf8(exePath) << " (" << exePath.size()
                      << " characters; error " << GetLastError() << ")";
    return p;
}

Process *LaunchVeskW(WideSandbox &box, const std::wstring &folder, const std::string &iniBytes,
                     const std::wstring &exeName)
{
    Process *p = StartVeskW(box, folder, iniBytes, exeName);
    if (p == nullptr)
        return nullptr;
    // After a null from here the process may still be running; box ends it in Clean.
    if (WaitMainWindow(p->Pid()) == nullptr) {
        ADD_FAILURE() << "no main window; " << DescribeWindows(p->Pid());
        return nullptr;
    }
    return p;
}

bool WaitStartRecordW(const std::wstring &logPath, std::string *pLog, const std::string &shape)
{
    /* A start record begins with a blank line and holds none: the log's last
       blank line begins the latest one, in any language. */
    auto latest = [](const std::string &t) {
        // After an earlier run the log has three line ends in a row: the old record's own and the
        // two that open the new one. rfind takes the last two, which is where kStartRecord begins.
        // Anything logged after the start record, a terminate record included, makes the match
        // fail and the wait go on. The cut also drops a mark at the head of a new log.
        size_t at = t.rfind("\r\n\r\n");
        return at == std::string::npos ? t : t.substr(at);
    };
    return WaitForFileW(logPath, [&](const std::string &t) { return MatchShape(latest(t), shape); },
                        pLog);
}

void ExpectCleanExitW(const std::wstring &logPath, Process *p, HWND hMain, const std::string &terminateShape)
{
    std::string before, after;
    // Taken before the command, so that what this exit adds can be told from earlier runs'
    // records.
    ReadBytesW(logPath, &before);
    ASSERT_TRUE(Command(hMain, IDM_EXIT));
    // Not 0, so a code that was never filled in cannot pass for a clean exit.
    DWORD code = 12345;
    ASSERT_TRUE(p->WaitExit(&code)) << "still running; " << DescribeWindows(p->Pid());
    EXPECT_EQ(code, 0u);
    ReadBytesW(logPath, &after);
    ASSERT_TRUE(StartsWith(after, before)) << "the log was rewritten:\n" << Visible(after);
    const std::string added = after.substr(before.size());
    EXPECT_TRUE(MatchShape(added, "<*>" + terminateShape)) << Visible(added);
    // The "<*>" above would also swallow an extra terminate record, so the fixed text before the
    // first placeholder is counted: it must occur once.
    EXPECT_EQ(CountOf(added, terminateShape.substr(0, terminateShape.find('<'))), 1u) << Visible(added);
}

void AnswerAlarm(DWORD pid, const std::string &warningShape, int answer, const char *lpszInfo)
{
    // The question must be answered and gone before the information box is looked for. A failed
    // ASSERT leaves only this function, so the caller has to check for a fatal failure itself.
    HWND hAsk = WaitWholeBox(pid, warningShape + kAlarmQuestionTail);
    ASSERT_NE(hAsk, nullptr) << "no question \"" << Visible(warningShape) << "\"; " << DescribeWindows(pid);
    EXPECT_EQ(CaptionOf(hAsk), kTitle);
    ASSERT_TRUE(Press(hAsk, answer));
    ASSERT_TRUE(WaitGone(hAsk)) << DescribeWindows(pid);
    HWND hInfo = WaitBox(pid, lpszInfo);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo)) << DescribeWindows(pid);
}

namespace {

/* An open alarm question other than the witness's: answered No and its
   information box closed; its text goes to *pSeen. */
bool AnswerStrayQuestion(DWORD pid, const std::string &witnessQuestion, std::string *pSeen)
{
    // Handles one question per call and returns true; the list of windows is out of date after the
    // waits, so the caller's next poll takes a fresh one.
    for (HWND h : WholeBoxes(pid, "<*>" + std::string(kAlarmQuestionTail))) {
        const std::string text = WholeBoxText(h);
        if (MatchShape(text, witnessQuestion))
            continue;
        *pSeen = text;
        // No declines further watching. The results of these waits are not checked, as the caller
        // reports the stray question anyway.
        Press(h, IDNO);
        WaitGone(h);
        HWND hInfo = WaitBox(pid, kAnyRecordedShape);
        if (hInfo != nullptr && Press(hInfo, IDOK))
            WaitGone(hInfo);
        return true;
    }
    return false;
}

} // namespace

void ExpectNoOtherQuestion(DWORD pid, const std::wstring &witness)
{
    // The witness must already be on the program's file list: its alarm shows that the watch is
    // running, so the absence of others means something.
    const std::string witnessQuestion = FileWarningShape(Utf8(witness)) + kAlarmQuestionTail;
    ASSERT_TRUE(WriteBytesW(witness, "witness"));
    // Yes keeps the witness watched, and as the file still exists it must raise a second question.
    // Other alarms that come up while either question is awaited are caught by the polling.
    for (int round = 0; round < 2; round++) {
        HWND hAsk = nullptr;
        std::string stray;
        ASSERT_TRUE(WaitUntil([&] {
            // A non-fatal failure: the stray alarm is recorded, and the wait for the witness goes
            // on within the same time limit.
            if (AnswerStrayQuestion(pid, witnessQuestion, &stray))
                ADD_FAILURE() << "an alarm that must not come: " << Visible(stray);
            std::vector<HWND> asks = WholeBoxes(pid, witnessQuestion);
            return (hAsk = asks.empty() ? nullptr : asks.front()) != nullptr;
        })) << "no question about the witness; " << DescribeWindows(pid);
        if (round == 1) {
            // Deleted while its question is still open, before Yes lets the watch look for it
            // again, so that no third question follows.
            ASSERT_TRUE(DeleteFileW(LongForm(witness).c_str()));
        }
        ASSERT_TRUE(Press(hAsk, IDYES));
        ASSERT_TRUE(WaitGone(hAsk)) << DescribeWindows(pid);
        HWND hInfo = WaitBox(pid, kAnyRecordedShape);
        ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
        ASSERT_TRUE(Press(hInfo, IDOK));
        ASSERT_TRUE(WaitGone(hInfo)) << DescribeWindows(pid);
    }
}

} // namespace e2e
