// Small helpers shared by the unit tests: temp directories, whole-file reads,
// and a recorder that stands in for the message boxes.
#ifndef VESK_TEST_UTIL_H
#define VESK_TEST_UTIL_H

#include <windows.h>
#include <stdlib.h>
#include <strsafe.h>
#include <wchar.h>
#include <string>
#include <vector>
#include <functional>
#include "settings/settings.h"

namespace vt {

// The program's text is UTF-16; the tests compare and print UTF-8.
inline std::wstring W(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

inline std::string U8(const wchar_t *wide, size_t cch)
{
    if (cch == 0)
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, (int)cch, NULL, 0, NULL, NULL);
    std::string s((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, (int)cch, &s[0], n, NULL, NULL);
    return s;
}

inline std::string U8(const wchar_t *wide)
{
    return wide != NULL ? U8(wide, wcslen(wide)) : std::string();
}

inline std::string U8(const std::wstring &wide)
{
    return U8(wide.data(), wide.size());
}

// A list entry (or language code) of the settings record, in a block of at
// least 256 characters that the test may write over with SetEntry; the
// record frees it.
inline LPWSTR Entry(const std::string &utf8)
{
    std::wstring w = W(utf8);
    size_t cch = w.size() + 1 > 256 ? w.size() + 1 : 256;
    LPWSTR p = (LPWSTR)malloc(cch * sizeof(WCHAR));
    StringCchCopyW(p, cch, w.c_str());
    return p;
}

inline void SetEntry(LPWSTR p, const std::string &utf8)
{
    StringCchCopyW(p, 256, W(utf8).c_str());
}

// A path into one of the program's path globals (szIniFile, szProgramDir).
inline void SetPath(WCHAR *pszGlobal, size_t cchGlobal, const std::string &path)
{
    StringCchCopyW(pszGlobal, cchGlobal, W(path).c_str());
}

// A new empty directory under the temp path; the result ends in a backslash.
inline std::string MakeTempDir(const char *tag = "vesk")
{
    static unsigned counter;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (;;) {
        char dir[MAX_PATH];
        StringCchPrintfA(dir, ARRAYSIZE(dir), "%s%s_%lu_%u\\", base, tag, GetCurrentProcessId(), ++counter);
        if (CreateDirectoryA(dir, NULL))
            return dir;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::string();
    }
}

inline void RemoveTree(const std::string &dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..")
                continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(dir + name + "\\");
            else
                DeleteFileA((dir + name).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

inline bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string ReadFileBytes(const std::string &path)
{
    std::string out;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    char buf[4096];
    DWORD got;
    while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got > 0)
        out.append(buf, got);
    CloseHandle(h);
    return out;
}

inline void WriteFileBytes(const std::string &path, const std::string &bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD put;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, NULL);
    CloseHandle(h);
}

// Directory of the running test executable, with a trailing backslash.
inline std::string ExeDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.find_last_of("\\/") + 1);
}

// A program directory whose VESK.LOG opens and refuses every write, as on a
// full disk; empty when the build host could not provide one.
inline std::string FullDiskDir()
{
    std::string dir = ExeDir() + "fulldisk\\";
    // The device itself has no attributes to read under Wine: the directory
    // is made only beside the link.
    return GetFileAttributesA(dir.c_str()) != INVALID_FILE_ATTRIBUTES ? dir : std::string();
}

struct Box {
    std::string text;
    std::string caption;
    UINT type;
};

// Stands in for MessageBoxW: records each box (its texts in UTF-8) and answers
// it. OnBox, when set, runs inside the "modal loop" of the box, as a nested
// tick would.
struct BoxRecorder {
    static std::vector<Box> boxes;
    static std::function<int(const Box &)> answer;
    static std::function<void(const Box &)> onBox;
    static void Reset()
    {
        boxes.clear();
        answer = nullptr;
        onBox = nullptr;
    }
    static int WINAPI Show(HWND, LPCWSTR text, LPCWSTR caption, UINT type)
    {
        Box b{U8(text), U8(caption), type};
        boxes.push_back(b);
        if (onBox)
            onBox(b);
        if (answer)
            return answer(b);
        return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    }
};

// The program's own module as hInstance and as the resource module, "Vesk"
// as the title, and every message box recorded and answered by BoxRecorder;
// StopRecordingBoxes gives the boxes back to the platform.
void UseBuiltInTextsAndRecordBoxes();
void StopRecordingBoxes();

// A window with just the controls that the Options save reads, standing in
// for the dialog: the language, both Active boxes, both lists with their
// rows, and the event-log box in that state (kNoBox: none, as in a language
// module without it). The caller destroys it.
const int kNoBox = -1;
HWND MakeOptionsControls(bool italian, bool procOn, bool fileOn, const std::vector<std::string> &procs,
                         const std::vector<std::string> &files, int eventLogBox = BST_CHECKED);

// Two zero-filled snapshots as start-up makes them, in pSnapCurrent and
// pSnapPrevious; RemoveSnapshots frees them with their name copies.
void InstallSnapshots();
void RemoveSnapshots();

// The alarm of entry i of a list of the settings record, as a watch raises it.
void RaiseAlarmOf(WatchList list, int i, DWORD dwProcessId);

}  // namespace vt

#endif
