#include "facts_util.h"

#include <stdio.h>
#include <string.h>
#include <vector>

namespace vt {

std::string BuildDigestOf(const char *name)
{
    std::wstring path = FactsFile(L"DIGESTS.TXT");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    char text[4096];
    DWORD got = 0;
    ReadFile(h, text, sizeof(text) - 1, &got, NULL);
    CloseHandle(h);
    text[got] = '\0';
    // Splitting at either character accepts both line endings and skips blank lines. A line "ab12
    // SIGNED.EXE" yields "ab12" for the name SIGNED.EXE, matched with case.
    for (char *line = strtok(text, "\r\n"); line != NULL; line = strtok(NULL, "\r\n")) {
        const char *space = strchr(line, ' ');
        if (space != NULL && strcmp(space + 1, name) == 0)
            return std::string(line, space - line);
    }
    return "";
}

std::wstring MakeTempDirW(const wchar_t *tag)
{
    static unsigned counter;
    WCHAR base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    for (;;) {
        WCHAR dir[MAX_PATH];
        StringCchPrintfW(dir, ARRAYSIZE(dir), L"%s%s_%lu_%u\\", base, tag, GetCurrentProcessId(), ++counter);
        if (CreateDirectoryW(dir, NULL))
            return dir;
        // Only a taken name is worth another turn, with the next counter value; any other error
        // would repeat forever.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::wstring();
    }
}

// Long paths are reached through the \\?\ form.
static std::wstring Long(const std::wstring &path)
{
    // The prefix turns off path normalization, so callers must pass absolute paths with
    // backslashes.
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path : L"\\\\?\\" + path;
}

void RemoveTreeW(const std::wstring &dir)
{
    // An empty string is what a failed MakeTempDirW returns, so cleanup after it does nothing.
    if (dir.empty())
        return;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Long(dir + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTreeW(dir + name + L"\\");
            else
                DeleteFileW(Long(dir + name).c_str());
        } while (FindNextFileW(h, &fd));
        // The search handle must be closed first, as it can keep the directory from being removed.
        FindClose(h);
    }
    RemoveDirectoryW(Long(dir).c_str());
}

bool WritePatternFile(const std::wstring &path, ULONGLONG cb)
{
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<BYTE> block(1 << 20);
    bool ok = true;
    for (ULONGLONG at = 0; at < cb && ok;) {
        // For 2.5 MiB the writes are 1048576, 1048576 and 524288 bytes; for zero the loop is
        // skipped and an empty file counts as success.
        DWORD n = (DWORD)(cb - at < block.size() ? cb - at : block.size());
        for (DWORD i = 0; i < n; i++)
            block[i] = PatternByte(at + i);
        DWORD put = 0;
        ok = WriteFile(h, block.data(), n, &put, NULL) && put == n;
        at += n;
    }
    CloseHandle(h);
    return ok;
}

bool WriteBytesW(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    bool ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, NULL) && put == bytes.size();
    CloseHandle(h);
    return ok;
}

}  // namespace vt
