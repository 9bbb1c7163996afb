// The walk over ntdll's one-call process list, against the emulated Windows NT
// of fake_nt: every process named from the list, paths cached by id and create
// time, the naming ways in their order, the list buffer kept and grown, and
// walks nested in a callback.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "procenum/procenum.h"
#include "tests/support/fake_nt.h"

namespace {

struct Seen {
    DWORD id;
    DWORD task;
    std::string name;
    std::wstring base;  // L"<none>" when the walk gave no base name
};

bool operator==(const Seen &a, const Seen &b)
{
    return a.id == b.id && a.task == b.task && a.name == b.name && a.base == b.base;
}

std::ostream &operator<<(std::ostream &os, const Seen &s)
{
    return os << "{" << s.id << ", " << s.task << ", \"" << s.name << "\", " << s.base.size()
              << " wide chars}";
}

std::vector<Seen> gSeen;
// Runs inside the first report of a walk, when set.
void (*gOnFirst)() = nullptr;

std::string Utf8(const std::wstring &w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), NULL, 0, NULL, NULL);
    std::string s((size_t)n, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, NULL, NULL);
    return s;
}

BOOL CALLBACK RecordProc(DWORD id, DWORD task, LPCWSTR name, LPCWSTR base, LPARAM)
{
    gSeen.push_back({id, task, Utf8(name), base != NULL ? base : L"<none>"});
    if (gSeen.size() == 1 && gOnFirst != nullptr)
        gOnFirst();
    return TRUE;
}

std::vector<Seen> Walk()
{
    gSeen.clear();
    EXPECT_TRUE(EnumerateProcessesWithNames(RecordProc, 0));
    return gSeen;
}

class ProcListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vt::InstallFakeNt();
        vt::fakeOneCallList = true;
        vt::fakeLimitedQuery = true;
        gOnFirst = nullptr;
    }
    void TearDown() override
    {
        gOnFirst = nullptr;
        vt::RemoveFakeNt();
        EXPECT_EQ(vt::fakeHeapAllocs, vt::fakeHeapFrees) << "blocks left behind";
        EXPECT_EQ(0u, CachedProcessPaths()) << "shutdown empties the cache";
    }
};

// One list call names every process, also those that refuse every open; a
// path is asked for once in a process's life, a process without one keeps
// its base name and is asked again, a new process under an old id is a new
// process, and ended ones leave the cache.
TEST_F(ProcListTest, EveryProcessIsNamedFromOneCallAndItsPathOnceInItsLife)
{
    vt::fakeProcesses = {{4, "C:\\W\\A.EXE"}, {8, "C:\\W\\B.EXE"}, {12, "", L"secure.exe"},
                         {16, "C:\\W\\SVC.EXE", L"", true}};
    const std::vector<Seen> expected = {{4, 0, "C:\\W\\A.EXE", L"A.EXE"},
                                        {8, 0, "C:\\W\\B.EXE", L"B.EXE"},
                                        {12, 0, "secure.exe", L"secure.exe"},
                                        {16, 0, "SVC.EXE", L"SVC.EXE"}};
    EXPECT_EQ(expected, Walk());
    EXPECT_EQ(1u, vt::fakeListCalls);
    EXPECT_EQ(0u, vt::fakeWalks) << "no id list where the one call lists them";
    EXPECT_EQ(4u, CachedProcessPaths());

    const size_t opens = vt::fakeOpens, allocs = vt::fakeHeapAllocs;
    EXPECT_EQ(expected, Walk());
    // The two without a path are asked again: a limited and a full open each.
    EXPECT_EQ(opens + 4, vt::fakeOpens);
    EXPECT_EQ(allocs, vt::fakeHeapAllocs) << "a steady walk allocates nothing";

    // Process 8 ends, id 4 is taken by a new program, and 16 can now be opened.
    vt::fakeProcesses = {{4, "C:\\W\\NEW.EXE", L"", false, false, 99}, {12, "", L"secure.exe"},
                         {16, "C:\\W\\SVC.EXE"}};
    EXPECT_EQ((std::vector<Seen>{{4, 0, "C:\\W\\NEW.EXE", L"NEW.EXE"},
                                 {12, 0, "secure.exe", L"secure.exe"},
                                 {16, 0, "C:\\W\\SVC.EXE", L"SVC.EXE"}}),
              Walk());
    EXPECT_EQ(3u, CachedProcessPaths()) << "the ended process and the old id 4 have left";
    EXPECT_TRUE(IsProcessKnown(4));
    EXPECT_FALSE(IsProcessKnown(8));
}

// A process not yet cached is named the first way that gives a path: by id
// without an open (the NT path in its drive form), the limited query, the NT
// 4.0 way; none: its base name. A name beyond the code page comes exactly
// from every way but NT 4.0's, whose 8-bit call gives a question mark for
// each character the code page lacks (its base name is exact all the same).
TEST_F(ProcListTest, NewProcessIsNamedTheFirstWayThatGivesAPath)
{
    const std::wstring zhe = L"\x0436\x0436.exe";
    const std::string zhePath = "C:\\W\\\xd0\xb6\xd0\xb6.exe";
    const struct {
        const char *name;
        bool fIdImage, fLimited, fRefused;
        std::string path;
        std::wstring base;
        size_t opens, fullOpens;
        std::string reported;
    } cases[] = {
        {"by id, no open", true, true, false, "C:\\W\\A.EXE", L"", 0, 0, "C:\\W\\A.EXE"},
        {"by id, opens refused", true, true, true, "C:\\W\\A.EXE", L"", 0, 0, "C:\\W\\A.EXE"},
        {"by id not implemented: limited query", false, true, false, "C:\\W\\A.EXE", L"", 1, 0, "C:\\W\\A.EXE"},
        {"no limited query: NT 4.0 way", false, false, false, "C:\\W\\A.EXE", L"", 1, 1, "C:\\W\\A.EXE"},
        {"every open refused: base name", false, true, true, "C:\\W\\A.EXE", L"", 2, 1, "A.EXE"},
        {"beyond the code page, by id", true, true, false, zhePath, zhe, 0, 0, zhePath},
        {"beyond the code page, limited query", false, true, false, zhePath, zhe, 1, 0, zhePath},
        {"beyond the code page, NT 4.0 way", false, false, false, zhePath, zhe, 1, 1, "C:\\W\\??.exe"},
        {"beyond the code page, refused", false, true, true, zhePath, zhe, 2, 1, "\xd0\xb6\xd0\xb6.exe"},
    };
    for (const auto &c : cases) {
        vt::InstallFakeNt();
        vt::fakeOneCallList = true;
        vt::fakeIdImageQuery = c.fIdImage;
        vt::fakeLimitedQuery = c.fLimited;
        vt::FakeProcess p = {40, c.path, c.base, c.fRefused};
        vt::fakeProcesses = {p};
        std::vector<Seen> seen = Walk();
        ASSERT_EQ(1u, seen.size()) << c.name;
        EXPECT_EQ(c.reported, seen[0].name) << c.name;
        EXPECT_EQ(vt::BaseNameOf(p), seen[0].base) << c.name;
        EXPECT_EQ(1u, vt::fakeIdQueries) << c.name << ": asked by id first";
        EXPECT_EQ(c.opens, vt::fakeOpens) << c.name;
        EXPECT_EQ(c.fullOpens, vt::fakeFullOpens) << c.name;
    }
}

// The list buffer starts small, grows when the call says it is too small,
// and is kept: a steady walk makes one call and allocates nothing; a larger
// system grows it again. Shutdown frees it (checked in TearDown).
TEST_F(ProcListTest, ListBufferGrowsWhenTooSmallAndIsKept)
{
    std::vector<vt::FakeProcess> many;
    for (DWORD i = 0; i < 600; i++)
        many.push_back({100 + 4 * i, "C:\\P\\PROGRAM" + std::to_string(i) + ".EXE"});
    const struct {
        const char *name;
        size_t processes;
        size_t calls, tooSmall;
        bool fAllocates;
    } walks[] = {
        {"few", 10, 1, 0, true},
        {"few again", 10, 1, 0, false},
        {"many", 600, 2, 1, true},
        {"many again", 600, 1, 0, false},
        {"few after many", 10, 1, 0, false},
    };
    for (const auto &w : walks) {
        vt::fakeProcesses.assign(many.begin(), many.begin() + w.processes);
        const size_t calls = vt::fakeListCalls, tooSmall = vt::fakeTooSmallAnswers;
        const size_t allocs = vt::fakeHeapAllocs;
        EXPECT_EQ(w.processes, Walk().size()) << w.name;
        EXPECT_EQ(w.calls, vt::fakeListCalls - calls) << w.name;
        EXPECT_EQ(w.tooSmall, vt::fakeTooSmallAnswers - tooSmall) << w.name;
        EXPECT_EQ(w.fAllocates, vt::fakeHeapAllocs != allocs) << w.name;
    }
}

// A walk started from inside another walk's callback sees the system as it is
// by then in a list buffer of its own, which it gives back; the outer walk
// goes on with its own list and keeps its buffer. A process of the outer list
// that ended meanwhile has left the cache and no way names it any more: it is
// reported with its base name.
TEST_F(ProcListTest, NestedWalkHasAListOfItsOwn)
{
    vt::fakeProcesses = {{10, "C:\\ONE.EXE"}, {20, "C:\\TWO.EXE"}, {30, "C:\\THREE.EXE"}};
    Walk();
    static std::vector<Seen> nested;
    static size_t nestedAllocs, nestedFrees;
    gOnFirst = [] {
        gOnFirst = nullptr;
        std::vector<Seen> outer = gSeen;
        vt::fakeProcesses = {{20, "C:\\TWO.EXE"}, {40, "C:\\FOUR.EXE"}};
        const size_t allocs = vt::fakeHeapAllocs, frees = vt::fakeHeapFrees;
        nested = Walk();
        nestedAllocs = vt::fakeHeapAllocs - allocs;
        nestedFrees = vt::fakeHeapFrees - frees;
        gSeen = outer;
    };
    std::vector<Seen> seen = Walk();
    EXPECT_EQ((std::vector<Seen>{{10, 0, "C:\\ONE.EXE", L"ONE.EXE"}, {20, 0, "C:\\TWO.EXE", L"TWO.EXE"},
                                 {30, 0, "THREE.EXE", L"THREE.EXE"}}),
              seen);
    EXPECT_EQ((std::vector<Seen>{{20, 0, "C:\\TWO.EXE", L"TWO.EXE"}, {40, 0, "C:\\FOUR.EXE", L"FOUR.EXE"}}),
              nested);
    EXPECT_EQ(1u, nestedAllocs) << "a list buffer of its own";
    EXPECT_EQ(1u, nestedFrees) << "given back";
    const size_t allocs = vt::fakeHeapAllocs;
    Walk();
    Walk();
    EXPECT_EQ(allocs, vt::fakeHeapAllocs) << "the outer walk's buffer is the one kept";
}

// Naming one process outside a walk, through the cache. Where the kernel has
// the limited query, one open names it, listed or not, and no process list is
// read; otherwise a listed one is named from the list, with its base name, and
// one that has left the list by the ways that need none. Either is known
// afterwards, until a walk has missed it. A process in its first moments (no
// base name yet, every open refused) is not named and stays unknown.
TEST_F(ProcListTest, NameProcessUsesTheCacheAndNamesAnEndedProcess)
{
    const struct {
        const char *way;
        bool fLimited;
        size_t nListCalls;         // read by the three namings
        std::wstring endedBase;    // the base name of the one gone from the list
    } rows[] = {
        {"limited query", true, 1, L"GONE.EXE"},  // only for the one that refuses the open
        {"NT 4.0 way", false, 3, L""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.way);
        vt::InstallFakeNt();
        vt::fakeOneCallList = true;
        vt::fakeLimitedQuery = r.fLimited;
        vt::fakeProcesses = {{4, "C:\\W\\A.EXE"}, {8, "C:\\W\\GONE.EXE", L"", false, true}};
        WCHAR name[MAX_PATH];
        WCHAR base[MAX_PATH];
        EXPECT_FALSE(IsProcessKnown(4));
        ASSERT_TRUE(NameProcess(4, name, base));
        EXPECT_STREQ(L"C:\\W\\A.EXE", name);
        EXPECT_EQ(std::wstring(L"A.EXE"), base);
        EXPECT_TRUE(IsProcessKnown(4));
        const size_t opens = vt::fakeOpens;
        EXPECT_EQ((std::vector<Seen>{{4, 0, "C:\\W\\A.EXE", L"A.EXE"}}), Walk());
        EXPECT_EQ(opens, vt::fakeOpens) << "the walk took the path from the cache";

        ASSERT_TRUE(NameProcess(8, name, base));
        EXPECT_STREQ(L"C:\\W\\GONE.EXE", name);
        EXPECT_EQ(r.endedBase, base);
        EXPECT_TRUE(IsProcessKnown(8));

        vt::fakeProcesses.push_back({12, "C:\\W\\NEW.EXE"});
        vt::fakeProcesses.back().starting = true;
        EXPECT_FALSE(NameProcess(12, name, base)) << "a process in its first moments";
        EXPECT_FALSE(IsProcessKnown(12));
        EXPECT_EQ(r.nListCalls, vt::fakeListCalls - 1) << "process lists read by the namings";

        Walk();
        EXPECT_TRUE(IsProcessKnown(8)) << "kept through the walk that follows the naming";
        EXPECT_FALSE(IsProcessKnown(12)) << "met by a walk in its first moments: still unknown";
        vt::fakeProcesses.back().starting = false;
        ASSERT_TRUE(NameProcess(12, name, base));
        EXPECT_STREQ(L"C:\\W\\NEW.EXE", name);
        EXPECT_TRUE(IsProcessKnown(12));
        Walk();
        EXPECT_FALSE(IsProcessKnown(8));
        EXPECT_FALSE(NameProcess(99, name, base)) << "a process no way names";
    }
}

// Wine lists a process in its first moments with a create time not known
// yet, the same for every such process: no path is kept under it, so a
// later process that gets the id in its own first moments is never given the
// first one's path. From its real time on, the path is kept as for any other.
TEST_F(ProcListTest, ProcessWithoutItsCreateTimeYetIsNamedAfreshUntilItHasOne)
{
    const LONGLONG kNotYet = (LONGLONG)0x5555555555555555LL;
    vt::fakeProcesses = {{4, "C:\\W\\EARLY.EXE", L"", false, false, kNotYet}};
    EXPECT_EQ((std::vector<Seen>{{4, 0, "C:\\W\\EARLY.EXE", L"EARLY.EXE"}}), Walk());
    EXPECT_EQ(0u, CachedProcessPaths());
    vt::fakeProcesses = {{4, "C:\\W\\LATER.EXE", L"", false, false, kNotYet}};
    EXPECT_EQ((std::vector<Seen>{{4, 0, "C:\\W\\LATER.EXE", L"LATER.EXE"}}), Walk());
    WCHAR name[MAX_PATH], base[MAX_PATH];
    ASSERT_TRUE(NameProcess(4, name, base));
    EXPECT_STREQ(L"C:\\W\\LATER.EXE", name);
    EXPECT_EQ(0u, CachedProcessPaths());

    vt::fakeProcesses = {{4, "C:\\W\\LATER.EXE", L"", false, false, 5000}};
    Walk();
    EXPECT_EQ(1u, CachedProcessPaths());
    const size_t opens = vt::fakeOpens;
    EXPECT_EQ((std::vector<Seen>{{4, 0, "C:\\W\\LATER.EXE", L"LATER.EXE"}}), Walk());
    EXPECT_EQ(opens, vt::fakeOpens) << "named from the cache once its time is known";
}

}  // namespace
