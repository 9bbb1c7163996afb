// Choosing the resource module and loading message texts from it.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "base/globals.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "resmod_fixture.h"
#include "facts_util.h"
#include "test_util.h"

namespace {

using ResModTest = ResModFixture;

// The text of an id as a caller loads it into a buffer of its own.
std::string Text(UINT id)
{
    WCHAR sz[1024];
    LoadResStringTo(id, sz, ARRAYSIZE(sz));
    return vt::U8(sz);
}

// A text of the Italian module beside the tests.
std::string ItalianText(UINT id)
{
    HMODULE h = LoadLibraryExW(vt::W(vt::ExeDir() + "VESK_IT.DLL").c_str(), NULL,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    WCHAR sz[1024] = L"";
    if (h != NULL) {
        LoadStringW(h, id, sz, ARRAYSIZE(sz));
        FreeLibrary(h);
    }
    return vt::U8(sz);
}

TEST_F(ResModTest, EmptyCodeUsesBuiltInResources)
{
    Load("");
    EXPECT_EQ(hInstance, hResModule);
    EXPECT_NE(nullptr, hTrayMenu);
    EXPECT_EQ("Vesk", Text(IDS_TITLE));
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

TEST_F(ResModTest, ItalianModuleReplacesTextsAndMenu)
{
    Load("IT");
    ASSERT_NE(hInstance, hResModule);
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
    ASSERT_NE(nullptr, hTrayMenu);
    WCHAR item[64] = L"";
    GetMenuStringW(GetSubMenu(hTrayMenu, 0), IDM_OPTIONS, item, ARRAYSIZE(item), MF_BYCOMMAND);
    EXPECT_STRNE(L"&Options...", item);
    EXPECT_NE("I recorded in the log file the list of active processes, both before and after "
              "this warning.", Text(IDS_RECORDED));

    // Back to the default language: the module goes, the built-in menu returns.
    Load("");
    EXPECT_EQ(hInstance, hResModule);
    GetMenuStringW(GetSubMenu(hTrayMenu, 0), IDM_OPTIONS, item, ARRAYSIZE(item), MF_BYCOMMAND);
    EXPECT_STREQ(L"&Options...", item);
}

TEST_F(ResModTest, MissingOrUnsafeModuleFallsBackWithMessage)
{
    const char *codes[] = {"FR", "..\\IT", "C:IT", "x/IT", ".."};
    for (const char *c : codes) {
        vt::BoxRecorder::Reset();
        Load(c);
        EXPECT_EQ(hInstance, hResModule) << c;
        ASSERT_EQ(1u, vt::BoxRecorder::boxes.size()) << c;
        EXPECT_EQ(vt::U8(szProgramDir) + "VESK_" + c + ".DLL: not found. Using default language.",
                  vt::BoxRecorder::boxes[0].text) << c;
        EXPECT_EQ("", vt::BoxRecorder::boxes[0].caption) << c << ": the title is not loaded yet";
        EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type) << c;
        EXPECT_EQ("Vesk", Text(IDS_TITLE)) << c;
        EXPECT_EQ(c, vt::U8(Settings.lpszIntlDll)) << "the code stays as set";
    }
}

// A code with a separator or a ".." in it would name another file than
// VESK_<code>.DLL of the program folder. Each of these leads, as a path, to a
// real copy of the Italian module, which the platform would load; the
// program loads none of them.
TEST_F(ResModTest, CodeThatLeadsToARealModuleElsewhereIsNotLoaded)
{
    const std::string folder = vt::MakeTempDir("codes");
    ASSERT_FALSE(folder.empty());
    const std::string it = vt::ExeDir() + "VESK_IT.DLL";
    for (const char *sub : {"VESK_sub\\", "sub\\"}) {
        ASSERT_TRUE(CreateDirectoryA((folder + sub).c_str(), NULL)) << sub;
        ASSERT_TRUE(CopyFileA(it.c_str(), (folder + sub + "VESK_IT.DLL").c_str(), FALSE)) << sub;
    }
    vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), folder);
    const char *codes[] = {"sub\\VESK_IT", "sub/VESK_IT", "X\\..\\sub\\VESK_IT", "X/../sub/VESK_IT"};
    for (const char *c : codes) {
        const std::string path = folder + "VESK_" + c + ".DLL";
        HMODULE hReal = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(nullptr, hReal) << path << ": the code must lead to a module";
        FreeLibrary(hReal);

        vt::BoxRecorder::Reset();
        Load(c);
        EXPECT_EQ(hInstance, hResModule) << c;
        ASSERT_EQ(1u, vt::BoxRecorder::boxes.size()) << c;
        EXPECT_EQ(path + ": not found. Using default language.", vt::BoxRecorder::boxes[0].text) << c;
        EXPECT_EQ("Vesk", Text(IDS_TITLE)) << c;
    }
    vt::RemoveTree(folder);
}

/* A code of any length forms a path of its own length, named whole. */
TEST_F(ResModTest, OverlongCodeNeverOverrunsThePath)
{
    for (size_t cch : {255, 1000, 40000}) {
        vt::BoxRecorder::Reset();
        Load(std::string(cch, 'L').c_str());
        EXPECT_EQ(hInstance, hResModule) << cch;
        ASSERT_EQ(1u, vt::BoxRecorder::boxes.size()) << cch;
        EXPECT_EQ(vt::U8(szProgramDir) + "VESK_" + std::string(cch, 'L') + ".DLL: not found. Using default language.",
                  vt::BoxRecorder::boxes[0].text) << cch;
    }
}

/* The loader takes no path of MAX_PATH characters or more: a module there is
   loaded by its short path, and where even that is too long (folders nested
   too deep) the box says so under the module's whole path. Every folder name
   is long, so that its short name differs from it. */
TEST_F(ResModTest, ModuleInALongFolderLoadsByItsShortPathOrIsReportedAsTooLong)
{
    const std::string base = vt::MakeTempDir("longmodule");
    ASSERT_FALSE(base.empty());
    std::wstring folder = vt::W(base);
    folder.pop_back();
    const std::wstring it = vt::W(vt::ExeDir() + "VESK_IT.DLL");
    const struct { int depth; bool loads; } cases[] = {{5, true}, {25, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " folders");
        std::wstring dir = folder;
        for (int i = 0; i < c.depth; i++) {
            dir += L"\\" + std::to_wstring(c.depth) + std::wstring(60, (wchar_t)(L'a' + i)) + L".folder";
            ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + dir).c_str(), NULL)) << GetLastError();
        }
        const std::wstring module = dir + L"\\VESK_IT.DLL";
        ASSERT_GE(module.size(), (size_t)MAX_PATH);
        ASSERT_TRUE(CopyFileW(it.c_str(), (L"\\\\?\\" + module).c_str(), FALSE));
        StringCchCopyW(szProgramDir, ARRAYSIZE(szProgramDir), (dir + L"\\").c_str());
        vt::BoxRecorder::Reset();
        Load("IT");
        if (c.loads) {
            EXPECT_NE(hInstance, hResModule);
            EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << vt::BoxRecorder::boxes[0].text;
            EXPECT_EQ(ItalianText(IDS_RECORDED), Text(IDS_RECORDED));
        } else {
            EXPECT_EQ(hInstance, hResModule);
            ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
            EXPECT_EQ(vt::U8(module) + ": not found at a path this long. Windows loads a language module only "
                      "from a path of at most 259 characters, and this folder has no short name that fits. "
                      "Using default language.", vt::BoxRecorder::boxes[0].text);
        }
        FreeLanguageModule();
    }
    vt::RemoveTreeW(folder + L"\\");
}

TEST_F(ResModTest, FaultyModuleTitleCutMissingAndEmptyStrings)
{
    Load("XX");
    ASSERT_NE(hInstance, hResModule);
    EXPECT_EQ(nullptr, hTrayMenu) << "a module without menu 109 leaves no menu";

    LoadResStringTo(IDS_TITLE, szAppTitle, ARRAYSIZE(szAppTitle));
    EXPECT_EQ(99u, wcslen(szAppTitle));
    EXPECT_EQ(std::string("XXXXXXXXX1XXXXXXXXX2XXXXXXXXX3XXXXXXXXX4XXXXXXXXX5XXXXXXXXX6XXXXXXXXX7"
                          "XXXXXXXXX8XXXXXXXXX9XXXXXXXX1"), vt::U8(szAppTitle));

    struct Case { UINT id; const char *why; } cases[] = {
        {IDS_TIP_WARNING, "missing"}, {IDS_RECORDED, "present but empty"}};
    for (const auto &c : cases) {
        vt::BoxRecorder::Reset();
        WCHAR sz[64] = L"stale";
        LoadResStringTo(c.id, sz, ARRAYSIZE(sz));
        EXPECT_STREQ(L"", sz) << c.why;
        ASSERT_EQ(1u, vt::BoxRecorder::boxes.size()) << c.why;
        EXPECT_EQ("Error loading resource string #" + std::to_string(c.id) + ".",
                  vt::BoxRecorder::boxes[0].text) << c.why;
        EXPECT_EQ(vt::U8(szAppTitle), vt::BoxRecorder::boxes[0].caption) << c.why;
    }
    // Each text is reported once for the loaded module, however often it is used;
    // loading the module again reports it again.
    vt::BoxRecorder::Reset();
    Text(IDS_TIP_WARNING);
    Text(IDS_TIP_WARNING);
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << "reported above already";
    Load("XX");
    Text(IDS_TIP_WARNING);
    Text(IDS_TIP_WARNING);
    EXPECT_EQ(1u, vt::BoxRecorder::boxes.size());

    // The report's box dispatches ticks, which may load into the same buffer
    // (the title is one that ticks read): the missing text still comes back
    // empty.
    Load("XX");
    WCHAR sz[100] = L"";
    vt::BoxRecorder::onBox = [&](const vt::Box &) { LoadResStringTo(IDS_TITLE, sz, ARRAYSIZE(sz)); };
    LoadResStringTo(IDS_TIP_WARNING, sz, ARRAYSIZE(sz));
    EXPECT_STREQ(L"", sz);
    vt::BoxRecorder::onBox = nullptr;
}

TEST_F(ResModTest, EachCallerKeepsItsOwnTextCutToItsRoom)
{
    WCHAR prompt[120], title[120], cut[8];
    LoadResStringTo(IDS_PROC_PROMPT, prompt, ARRAYSIZE(prompt));
    LoadResStringTo(IDS_PROC_TITLE, title, ARRAYSIZE(title));
    LoadResStringTo(IDS_PROC_TITLE, cut, ARRAYSIZE(cut));
    EXPECT_STREQ(L"Name of process (without path):", prompt);
    EXPECT_STREQ(L"Add process to the list", title);
    EXPECT_STREQ(L"Add pro", cut);
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << "a cut text is no missing one";
}

TEST_F(ResModTest, SystemErrorBoxNamesTheLastError)
{
    SetLastError(1400);
    SystemErrorBox(L"GetDlgItem(hDlg, IDC_LIST1)");
    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("Windows error 1400 in GetDlgItem(hDlg, IDC_LIST1).", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
}

}  // namespace
