// The name that marks a folder's running copy: one per folder, whatever the
// spelling of its path, and no folder name can leave the session's namespace.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "app/onecopy.h"

namespace {

std::wstring NameOf(const std::wstring &path)
{
    WCHAR name[FOLDER_OBJECT_NAME_CCH];
    if (!FolderObjectName(path.c_str(), name, ARRAYSIZE(name)))
        return L"<none>";
    return name;
}

std::string Narrow(const std::wstring &w)
{
    std::string s;
    for (WCHAR c : w)
        s += c < 0x80 ? (char)c : '?';
    return s;
}

TEST(FolderObjectNameTest, OneNamePerFolder)
{
    // The longest folders a program path of MAX_PATH - 1 characters can have.
    const std::wstring longDir = L"C:\\" + std::wstring(249, L'd');
    const struct {
        const char *name;
        std::wstring a, b;
        bool same;
    } cases[] = {
        {"another program file in the folder", L"C:\\Tools\\VESK\\VESK.EXE", L"C:\\Tools\\VESK\\OTHER.EXE", true},
        {"the folder in other case", L"C:\\Tools\\VESK\\VESK.EXE", L"c:\\tools\\vesk\\vesk.exe", true},
        {"letters beyond ASCII in other case", L"C:\\\u00c4rger\\VESK.EXE", L"C:\\\u00e4rger\\VESK.EXE", true},
        {"a slash for a backslash", L"C:\\Tools\\VESK\\VESK.EXE", L"C:\\Tools/VESK\\VESK.EXE", true},
        {"another folder", L"C:\\Tools\\VESK\\VESK.EXE", L"C:\\Tools\\VESK2\\VESK.EXE", false},
        {"a folder inside it", L"C:\\Tools\\VESK\\VESK.EXE", L"C:\\Tools\\VESK\\x\\VESK.EXE", false},
        {"long folders that differ in their last letter", longDir + L"1\\V.EXE", longDir + L"2\\V.EXE", false},
    };
    for (const auto &c : cases) {
        const std::wstring a = NameOf(c.a), b = NameOf(c.b);
        EXPECT_NE(L"<none>", a) << c.name;
        EXPECT_EQ(c.same, a == b) << c.name << ": " << Narrow(a) << " / " << Narrow(b);
    }
}

TEST(FolderObjectNameTest, EveryNameStaysInTheSessionNamespace)
{
    const std::wstring paths[] = {
        L"C:\\Tools\\VESK\\VESK.EXE",
        L"C:\\x\\Global\\y\\VESK.EXE",
        L"\\\\server\\share\\Global\\VESK.EXE",
        L"C:\\" + std::wstring(250, L'd') + L"\\V.EXE",
    };
    for (const std::wstring &p : paths) {
        const std::wstring n = NameOf(p);
        EXPECT_EQ(0u, n.find(L"Local\\")) << Narrow(n);
        EXPECT_EQ(n.find(L'\\'), n.rfind(L'\\')) << "one separator, the namespace's: " << Narrow(n);
        EXPECT_LT(n.size(), (size_t)FOLDER_OBJECT_NAME_CCH) << Narrow(n);
    }
    EXPECT_EQ(L"<none>", NameOf(L"VESK.EXE")) << "no folder";
}

}  // namespace
