// What the tests of program and process facts share: UTF-16 paths, files of
// a known pattern, the signed helpers made at build time and their digests.
#ifndef VESK_FACTS_UTIL_H
#define VESK_FACTS_UTIL_H

#include <windows.h>
#include <strsafe.h>
#include <string>

#include "procenum/imagefacts.h"

namespace vt {

// Directory of the running test executable, with a trailing backslash.
inline std::wstring ExeDirW()
{
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.find_last_of(L"\\/") + 1);
}

inline std::wstring ExePathW()
{
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    return std::wstring(path, n);
}

// The signed, unsigned and altered helpers (cmake/sign-helpers.cmake).
inline std::wstring FactsFile(const wchar_t *name)
{
    return ExeDirW() + L"facts\\" + name;
}

// The signer of SIGNED.EXE, as cmake/sign-helpers.cmake names it.
const wchar_t kTestSigner[] = L"VESK Test Publisher \x0141\x00F3" L"d\x017A";

// The SHA-256 that the build computed for a file of bin/facts, or "".
std::string BuildDigestOf(const char *name);

// A new empty directory under the temp path, ending in a backslash; and its
// removal with everything in it (any path length).
std::wstring MakeTempDirW(const wchar_t *tag);
void RemoveTreeW(const std::wstring &dir);

// The byte at offset i of the pattern files (a period long enough that no
// chunk of a hash looks like another).
inline BYTE PatternByte(ULONGLONG i)
{
    return (BYTE)(i * 131 + (i >> 13));
}

// Writes cb bytes of the pattern; false when the file could not be written.
bool WritePatternFile(const std::wstring &path, ULONGLONG cb);
bool WriteBytesW(const std::wstring &path, const std::string &bytes);

inline std::string HexOf(const BYTE *digest)
{
    WCHAR hex[IMAGE_SHA256_CHARS];
    FormatImageSha256(digest, hex, ARRAYSIZE(hex));
    std::string s;
    for (const WCHAR *p = hex; *p; p++)
        s += (char)*p;
    return s;
}

inline std::string Narrow(const std::wstring &w)
{
    std::string s;
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), NULL, 0, NULL, NULL);
    s.resize(n);
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, NULL, NULL);
    return s;
}

}  // namespace vt

#endif
