// The rules of base/ that other modules stand on: the form in which a path
// of any length reaches the file functions, the program's own path, names
// compared as the file system compares them, and the longest entry watched.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "base/longpath.h"
#include "base/ordinal.h"
#include "settings/settings.h"
#include "facts_util.h"
#include "test_util.h"

namespace {

std::wstring CallPath(const std::wstring &path, size_t cchBuffer = LONG_FORM_CCH)
{
    std::vector<WCHAR> buffer(cchBuffer);
    LPCWSTR p = FileCallPath(path.c_str(), buffer.data(), buffer.size());
    return p != NULL ? std::wstring(p) : std::wstring(L"<none>");
}

// Below MAX_PATH a path goes as it is (relative, with dots, whatever it is);
// from there on as its full path in the \\?\ form, which the file functions
// take at any length but which resolves nothing itself.
TEST(LongPathTest, FileCallPathForms)
{
    WCHAR szCurrent[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(ARRAYSIZE(szCurrent), szCurrent), 0u);
    std::wstring current = szCurrent;
    if (current.back() != L'\\')
        current += L'\\';
    const std::wstring d259 = L"C:\\" + std::wstring(256, L'd');
    const std::wstring d260 = d259 + L"d";
    const std::wstring deepPath = L"C:\\" + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b') + L"\\x.txt";
    const std::wstring rel = std::wstring(150, L'r') + L"\\" + std::wstring(150, L's');
    const struct { const char *name; std::wstring path, form; } cases[] = {
        {"short, as it is", L"C:\\x\\..\\y.txt", L"C:\\x\\..\\y.txt"},
        {"259 characters, as it is", d259, d259},
        {"260 characters, the long form", d260, L"\\\\?\\" + d260},
        {"a long drive path", deepPath, L"\\\\?\\" + deepPath},
        {"dots and forward slashes resolved first",
         L"C:/" + std::wstring(200, L'a') + L"/./skip/../" + std::wstring(200, L'b') + L"/x.txt", L"\\\\?\\" + deepPath},
        {"a long share path", L"\\\\server\\share\\" + std::wstring(300, L'u'),
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'u')},
        {"a long relative path, from the current folder", rel, L"\\\\?\\" + current + rel},
        {"already in the long form", L"\\\\?\\" + deepPath, L"\\\\?\\" + deepPath},
        {"a device path", L"\\\\.\\" + std::wstring(300, L'v'), L"\\\\.\\" + std::wstring(300, L'v')},
        {"the longest path", L"C:\\" + std::wstring(PATH_CCH - 4, L'z'), L"\\\\?\\C:\\" + std::wstring(PATH_CCH - 4, L'z')},
        {"longer than any path", L"C:\\" + std::wstring(PATH_CCH - 3, L'z'), L"<none>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.form, CallPath(c.path)) << c.name;
    EXPECT_EQ(L"<none>", CallPath(deepPath, deepPath.size() + 4)) << "a buffer too small for the form";
    EXPECT_EQ(L"C:\\x.txt", CallPath(L"C:\\x.txt", 1)) << "a short path needs no buffer";
}

// The files behind the forms are the same files.
TEST(LongPathTest, JoinedFolderAndNameReachTheFileAtAnyLength)
{
    std::wstring folder = vt::MakeTempDirW(L"longpath");
    ASSERT_FALSE(folder.empty());
    const std::wstring root = folder;
    for (int i = 0; i < 6; i++) {
        folder += std::wstring(60, (wchar_t)(L'a' + i)) + L"\\";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), NULL));
    }
    ASSERT_GT(folder.size(), (size_t)MAX_PATH);
    for (const wchar_t *name : {L"x.txt", L"\x0141\x00f3" L"d\x017a.txt"}) {
        LPWSTR lpszPath = DupFileCallPath(folder.c_str(), name);
        ASSERT_NE(nullptr, lpszPath);
        EXPECT_EQ(L"\\\\?\\" + folder + name, std::wstring(lpszPath));
        HANDLE h = CreateFileW(lpszPath, GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        EXPECT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
        CloseHandle(h);
        free(lpszPath);
    }
    LPWSTR lpszShort = DupFileCallPath(L"C:\\", L"x.txt");
    ASSERT_NE(nullptr, lpszShort);
    EXPECT_STREQ(L"C:\\x.txt", lpszShort) << "a short one as it is";
    free(lpszShort);
    EXPECT_EQ(nullptr, DupFileCallPath(folder.c_str(), std::wstring(PATH_CCH, L'n').c_str()));
    vt::RemoveTreeW(root);
}

// The program's path, whole, whatever the buffer it begins with.
TEST(LongPathTest, ModulePathIsWhole)
{
    LPWSTR lpszPath = DupModulePath(NULL);
    ASSERT_NE(nullptr, lpszPath);
    WCHAR szExpected[MAX_PATH];
    GetModuleFileNameW(NULL, szExpected, ARRAYSIZE(szExpected));
    EXPECT_STREQ(szExpected, lpszPath);
    free(lpszPath);
}

// Names compare as the file system compares them: ordinal, without case, in
// every alphabet, never a look-alike of another letter.
TEST(OrdinalTest, EqualNoCaseTable)
{
    const struct { const char *a, *b; bool equal; } cases[] = {
        {"NOTEPAD.EXE", "notepad.exe", true},
        {"notepad.exe", "notepad.ex", false},
        {"", "", true},
        {"x[1]@.exe", "X{1}`.EXE", false},   // only letters have a case
        {"\u0141\u00f3d\u017a.exe", "\u0142\u00d3D\u0179.EXE", true},
        {"\u0141\u00f3d\u017a.exe", "L\u00f3dz.exe", false},
        {"L\u00f3dz.exe", "\u0141\u00f3d\u017a.exe", false},
        {"caf\u00e9.exe", "CAF\u00c9.EXE", true},
        {"caf\u00e9.exe", "cafe.exe", false},
        {"\u0412\u0438\u0440\u0443\u0441.txt", "\u0432\u0418\u0420\u0423\u0421.TXT", true},
        {"\u0412\u0438\u0440\u0443\u0441.txt", "\u0427\u0435\u0440\u0432\u044c.txt", false},
        {"\u8bb0\u4e8b\u672c.exe", "\u8bb0\u4e8b\u672c.EXE", true},
        {"\u8bb0\u4e8b\u672c.exe", "???.exe", false},
        {"\U0001F512.exe", "\U0001F512.EXE", true},
        {"\U0001F512.exe", "\U0001F513.exe", false},
        {"a.exe", "\u00e0.exe", false},
    };
    for (const auto &c : cases) {
        const std::wstring a = vt::W(c.a), b = vt::W(c.b);
        EXPECT_EQ(c.equal, EqualNoCaseOrdinal(a.c_str(), -1, b.c_str(), -1) != FALSE) << c.a << " / " << c.b;
        EXPECT_EQ(c.equal, EqualNoCaseOrdinal(b.c_str(), (int)b.size(), a.c_str(), (int)a.size()) != FALSE)
            << c.b << " / " << c.a;
    }
    EXPECT_TRUE(EqualNoCaseOrdinal(L"abcdef", 3, L"ABCxyz", 3)) << "lengths given, not terminators";
}

// The longest entry that is watched, at its limit and one beyond.
TEST(EntryLimitTest, LongestEntryWatched)
{
    EXPECT_FALSE(IsEntryTooLong(L""));
    EXPECT_FALSE(IsEntryTooLong(std::wstring(ENTRY_MAX_CCH, L'e').c_str()));
    EXPECT_TRUE(IsEntryTooLong(std::wstring(ENTRY_MAX_CCH + 1, L'e').c_str()));
    EXPECT_TRUE(IsEntryTooLong(std::wstring(100000, L'e').c_str()));
}

}  // namespace
