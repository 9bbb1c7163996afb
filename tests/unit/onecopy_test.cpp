// One copy per folder: the key of a folder, which windows count as marks of
// the folder's copies, what only the owner of a mark can change, and what a
// start does after each kind of look.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "app/onecopy.h"

namespace {

std::wstring KeyOf(const std::wstring &path)
{
    WCHAR key[FOLDER_KEY_CCH];
    if (!ProgramFolderKey(path.c_str(), key, ARRAYSIZE(key)))
        return L"<none>";
    return key;
}

// Serves the failure messages only. Every unit from 0x80 up becomes one '?', so two different keys
// can print alike; the comparison itself is made on the wide strings.
std::string Narrow(const std::wstring &w)
{
    std::string s;
    for (WCHAR c : w)
        s += c < 0x80 ? (char)c : '?';
    return s;
}

TEST(ProgramFolderKeyTest, OneKeyPerFolder)
{
    // The longest folders a program path of MAX_PATH - 1 characters can have.
    const std::wstring longDir = L"C:\\" + std::wstring(249, L'd');
    // In the last row longDir is 3 + 249 = 252 characters and the tail adds 7, which gives 259 =
    // MAX_PATH - 1. The two paths first differ at the very end of the folder, so a key built from
    // a shortened folder would come out equal and fail the row.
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
        const std::wstring a = KeyOf(c.a), b = KeyOf(c.b);
        EXPECT_NE(L"<none>", a) << c.name;
        EXPECT_EQ(c.same, a == b) << c.name << ": " << Narrow(a) << " / " << Narrow(b);
        EXPECT_LT(a.size(), (size_t)FOLDER_KEY_CCH) << c.name;
    }
    EXPECT_EQ(L"<none>", KeyOf(L"VESK.EXE")) << "no folder";
    WCHAR small[4];
    // Either result is accepted: a refusal, or a key that fits four characters with its
    // terminator. The order of the two operands matters, because small is not initialised and may
    // be read only after a success.
    EXPECT_TRUE(ProgramFolderKey(L"C:\\Tools\\VESK\\VESK.EXE", small, ARRAYSIZE(small)) == FALSE ||
                wcslen(small) < ARRAYSIZE(small))
        << "a key is cut to no buffer";
}

/* The marks of these tests belong to the test's own process; a look "from"
   another process id sees them as another copy's. */
class CopyMarkTest : public ::testing::Test {
protected:
    // The key comes from the test program's own path, since the marks made here belong to this
    // process. A failed ASSERT in SetUp makes the test framework skip the test body.
    void SetUp() override
    {
        WCHAR exe[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(NULL, exe, ARRAYSIZE(exe)), 0u);
        ownKey = KeyOf(exe);
        ASSERT_NE(L"<none>", ownKey);
        pid = GetCurrentProcessId();
    }
    void TearDown() override
    {
        for (HWND h : made)
            DestroyWindow(h);
    }
    // Every handle goes into made, for TearDown to destroy and for the test that scans all marks.
    // EXPECT does not stop the test, so a NULL can get in there too.
    HWND Mark(LPCWSTR state)
    {
        HWND h = CreateCopyMark(state);
        EXPECT_NE(h, nullptr);
        made.push_back(h);
        return h;
    }
    // The scan has to start from zero because NoteCopyMark adds to what is already in it. This way
    // the result is the share of one window alone.
    CopyScan Look(HWND hwnd, const std::wstring &key, DWORD self)
    {
        CopyScan scan;
        ZeroMemory(&scan, sizeof(scan));
        NoteCopyMark(hwnd, key.c_str(), self, &scan);
        return scan;
    }

    std::wstring ownKey;
    DWORD pid = 0;
    std::vector<HWND> made;
};

TEST_F(CopyMarkTest, OnlyMarksOfTheFolderCount)
{
    // Only the order relative to pid matters; neither id has to belong to a process. With pid
    // 1000, a look from 1004 sees a claim under a lower id, while a look from 996 sees the same
    // claim under a higher one.
    const DWORD higher = pid + 4, lower = pid - 4;
    HWND claiming = Mark(MARK_CLAIMING), running = Mark(MARK_RUNNING), ending = Mark(MARK_ENDING);
    HWND unread = Mark(L"");
    HWND other = CreateWindowExW(0, L"STATIC", MARK_RUNNING, WS_POPUP, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    ASSERT_NE(other, nullptr);
    made.push_back(other);

    const struct {
        const char *name;
        HWND hwnd;
        std::wstring key;
        DWORD self;
        int nMarks;
        bool running, ending, lowerClaim;
    } cases[] = {
        {"a running copy", running, ownKey, higher, 1, true, false, false},
        {"a copy that is ending", ending, ownKey, higher, 1, false, true, false},
        {"a claim under a lower id", claiming, ownKey, higher, 1, false, false, true},
        {"a claim under a higher id", claiming, ownKey, lower, 1, false, false, false},
        {"a mark whose state is not read: a claim", unread, ownKey, higher, 1, false, false, true},
        {"the start's own mark", running, ownKey, pid, 0, false, false, false},
        {"a mark of a program in another folder", running, L"C:\\ELSEWHERE\\", higher, 0, false, false, false},
        {"a window of another class with a mark's text", other, ownKey, higher, 0, false, false, false},
    };
    for (const auto &c : cases) {
        CopyScan scan = Look(c.hwnd, c.key, c.self);
        EXPECT_EQ(c.nMarks, scan.nMarks) << c.name;
        EXPECT_EQ(c.running ? c.hwnd : nullptr, scan.hwndRunning) << c.name;
        EXPECT_EQ(c.running ? pid : 0u, scan.dwRunningPid) << c.name;
        EXPECT_EQ(c.ending, scan.fEnding != FALSE) << c.name;
        EXPECT_EQ(c.lowerClaim, scan.fLowerClaim != FALSE) << c.name;
    }

    // One scan over several marks of one process adds them all up.
    CopyScan scan;
    ZeroMemory(&scan, sizeof(scan));
    for (HWND h : made)
        NoteCopyMark(h, ownKey.c_str(), higher, &scan);
    // made holds five windows, but the STATIC one adds nothing, so four marks are counted. The
    // running mark gives the handle, and the other marks set the two flags in the same scan.
    EXPECT_EQ(4, scan.nMarks);
    EXPECT_EQ(running, scan.hwndRunning);
    EXPECT_TRUE(scan.fEnding && scan.fLowerClaim);
}

TEST_F(CopyMarkTest, OnlyItsOwnCopyChangesOrRemovesAMark)
{
    HWND h = Mark(MARK_RUNNING);
    WCHAR text[32];
    SendMessageW(h, WM_SETTEXT, 0, (LPARAM)MARK_ENDING);
    SetWindowTextW(h, MARK_CLAIMING);
    // InternalGetWindowText reads the stored title without sending WM_GETTEXT, so the window
    // procedure has no say in what the test sees.
    ASSERT_GT(InternalGetWindowText(h, text, ARRAYSIZE(text)), 0);
    EXPECT_STREQ(MARK_RUNNING, text) << "another program's text taken";
    // By default WM_CLOSE destroys a window, and SC_CLOSE leads to WM_CLOSE. Both are sent, not
    // posted, so they have been handled by the time IsWindow asks.
    SendMessageW(h, WM_CLOSE, 0, 0);
    SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(h)) << "closed from outside";
    EXPECT_FALSE(IsWindowVisible(h));

    SetCopyMarkState(h, MARK_ENDING);
    ASSERT_GT(InternalGetWindowText(h, text, ARRAYSIZE(text)), 0);
    EXPECT_STREQ(MARK_ENDING, text);
    EXPECT_TRUE(Look(h, ownKey, pid + 4).fEnding);
}

TEST(CopyStepTest, WhatAStartDoesAfterALook)
{
    // An invented handle that the test never uses as a window; in this table it only has to differ
    // from NULL.
    const HWND someone = (HWND)(ULONG_PTR)0x1234;
    // The rows fix an order of precedence: a running copy, then an ending one, then a lower claim,
    // then other marks. If 100 and 200 both hold claims, 200 sees the lower one and yields, while
    // 100 sees only a higher one and waits; once no mark but its own is left, 100 takes over.
    const struct {
        const char *name;
        int nMarks;
        HWND running;
        bool ending, lowerClaim;
        CopyStep claiming, notClaiming;
    } cases[] = {
        {"nobody else", 0, nullptr, false, false, COPY_TAKE, COPY_CLAIM},
        {"a running copy", 1, someone, false, false, COPY_HAND_OVER, COPY_HAND_OVER},
        {"a running copy beside others that claim", 3, someone, false, true, COPY_HAND_OVER, COPY_HAND_OVER},
        {"a copy that is ending", 1, nullptr, true, false, COPY_WAIT, COPY_WAIT},
        {"a copy that is ending, a lower claim too", 2, nullptr, true, true, COPY_WAIT, COPY_WAIT},
        {"a claim under a lower id", 1, nullptr, false, true, COPY_YIELD, COPY_WAIT},
        {"claims under higher ids only", 2, nullptr, false, false, COPY_WAIT, COPY_CLAIM},
    };
    for (const auto &c : cases) {
        CopyScan scan;
        ZeroMemory(&scan, sizeof(scan));
        scan.nMarks = c.nMarks;
        scan.hwndRunning = c.running;
        scan.fEnding = c.ending;
        scan.fLowerClaim = c.lowerClaim;
        EXPECT_EQ(c.claiming, NextCopyStep(&scan, TRUE)) << c.name << ", holding a claim";
        EXPECT_EQ(c.notClaiming, NextCopyStep(&scan, FALSE)) << c.name << ", without a claim";
    }
}

}  // namespace
