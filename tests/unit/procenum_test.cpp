// The process walk against a scripted platform: a fake set of process services
// that emulates Windows NT (4.0, or Vista and later with the limited query
// right), Windows 9x or neither, records every call, and keeps track of every
// open handle, loaded library and heap block so leaks show.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "procenum/procenum.h"

namespace {

// The walk reports UTF-16; the script and its reports are in UTF-8, and the
// 8-bit calls of the old platforms in the code page.
std::wstring Wide(const std::string &s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), NULL, 0);
    std::wstring w((size_t)n, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), &w[0], n);
    return w;
}

std::string Utf8(LPCWSTR w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
    std::string s(n > 0 ? (size_t)n : 1, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, NULL, NULL);
    s.resize(strlen(s.c_str()));
    return s;
}

// The tool-help record of Windows 9x, by its tag: a UNICODE build names the
// wide one PROCESSENTRY32.
typedef struct tagPROCESSENTRY32 ProcessEntryA;

const char kSystemDir[] = "C:\\windows\\system32";

#ifdef _WIN64
const LPARAM kLParam = (LPARAM)0x123456780BCDEF01LL;
#else
const LPARAM kLParam = (LPARAM)0x8BCDEF01L;
#endif

const HMODULE kPsapi = (HMODULE)(INT_PTR)0x10000;
const HMODULE kVdmDbg = (HMODULE)(INT_PTR)0x20000;
const HMODULE kKernel = (HMODULE)(INT_PTR)0x30000;          // loaded on Windows 9x
const HMODULE kKernelModule = (HMODULE)(INT_PTR)0x40000;    // resident on Windows NT
const HANDLE kHeap = (HANDLE)(INT_PTR)0xEEE0;
const size_t kSnapshot = (size_t)-1;  // marks a snapshot handle in the open set

// How a way of naming a process fails: the open is refused, the module list
// cannot be read, the name query fails (and may scribble), or it succeeds
// with an empty name.
enum Failing { kOk, kNoOpen, kNoModules, kNoName, kEmptyName };

struct FakeTask {
    WORD hTask16;
    const char *pszFile;
};

struct FakeProcess {
    DWORD dwId;
    const char *pszPath;
    Failing failing;               // the NT 4.0 way: full-access open, first module
    std::vector<FakeTask> tasks;
    Failing limited = kOk;         // the limited open and QueryFullProcessImageNameW
};

struct Report {
    DWORD dwId;
    DWORD dwTask;
    std::string name;
    LPARAM lParam;
    size_t nOpenProcesses;  // process handles open while the callback ran
};

bool operator==(const Report &a, const Report &b)
{
    return a.dwId == b.dwId && a.dwTask == b.dwTask && a.name == b.name && a.lParam == b.lParam;
}

std::ostream &operator<<(std::ostream &os, const Report &r)
{
    return os << "{" << r.dwId << ", " << r.dwTask << ", \"" << r.name << "\"}";
}

Report R(DWORD dwId, DWORD dwTask, const char *pszName)
{
    return Report{dwId, dwTask, pszName, kLParam, 0};
}

struct FakePlatform {
    // The script.
    BOOL fVersionOk = TRUE;
    DWORD dwPlatformId = VER_PLATFORM_WIN32_NT;
    bool fVista = false;  // the kernel exports QueryFullProcessImageNameW
    std::string sysDir = kSystemDir;  // empty: the directory cannot be queried
    std::vector<std::string> missing;  // library names and entry points that are not there
    std::vector<FakeProcess> processes;
    bool fEnumProcessesFails = false;
    bool fListAlwaysFull = false;     // the id list fills every array it is given
    SIZE_T cbAllocLimit = (SIZE_T)-1;  // allocations of this size or more fail
    bool fSnapshotFails = false;
    bool fFirstFails = false;
    size_t nStopAfter = 0;            // the callback returns zero on this report (1-based)
    bool fNestOnFirst = false;        // the first report runs a second walk inside it
    std::vector<FakeProcess> nestedProcesses;  // what the nested walk sees, when not empty

    // What happened.
    std::vector<std::string> calls;
    std::vector<std::string> bad;     // calls a correct walk never makes
    std::vector<std::string> loadPaths;
    std::vector<HMODULE> freed;
    std::map<HMODULE, int> libRefs;
    std::map<HANDLE, size_t> openHandles;  // handle -> process index, or kSnapshot
    std::map<HANDLE, DWORD> access;        // process handle -> the right it was opened with
    std::map<DWORD, std::vector<std::string>> trace;  // process id -> naming calls made for it
    std::map<HANDLE, size_t> cursors;      // snapshot -> entry it is at
    std::map<void *, SIZE_T> heapBlocks;
    size_t nMaxLiveBlocks = 0;
    std::vector<SIZE_T> allocSizes;
    std::vector<DWORD> enumSizes;
    std::vector<DWORD> vdmCalls;
    size_t nTasksOffered = 0;
    std::vector<Report> reports;
    std::vector<Report> nestedReports;
    size_t nBlocksInNested = 0;       // heap blocks live while the nested walk reported
    std::vector<DWORD> entrySizes;     // dwSize of every Process32 record passed
    std::vector<DWORD> snapshotArgs;
    size_t serial = 0;
    bool fInNested = false;

    bool IsMissing(const std::string &name) const
    {
        for (const std::string &m : missing)
            if (m == name)
                return true;
        return false;
    }
    size_t OpenProcessCount() const
    {
        size_t n = 0;
        for (const auto &h : openHandles)
            n += h.second != kSnapshot;
        return n;
    }
    HANDLE NewHandle(size_t index)
    {
        HANDLE h = (HANDLE)(INT_PTR)(0x400000 + 4 * ++serial);
        openHandles[h] = index;
        return h;
    }
    int Index(DWORD dwId) const
    {
        for (size_t i = 0; i < processes.size(); i++)
            if (processes[i].dwId == dwId)
                return (int)i;
        return -1;
    }
};

FakePlatform *g;

HMODULE ModuleOf(size_t index) { return (HMODULE)(INT_PTR)(0x700000 + 0x1000 * index); }

template <typename T>
FARPROC AsFarProc(T fn)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(fn));
}

BOOL WINAPI FakeGetVersionExA(LPOSVERSIONINFOA p)
{
    g->calls.push_back("GetVersionExA");
    if (p->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        g->bad.push_back("GetVersionExA with a wrong record size");
        return FALSE;
    }
    if (!g->fVersionOk)
        return FALSE;
    p->dwMajorVersion = g->fVista ? 6 : 4;
    p->dwPlatformId = g->dwPlatformId;
    return TRUE;
}

UINT WINAPI FakeGetSystemDirectoryW(LPWSTR buf, UINT cch)
{
    g->calls.push_back("GetSystemDirectoryW");
    if (g->sysDir.empty())
        return 0;
    std::wstring dir = Wide(g->sysDir);
    if (dir.size() + 1 > cch)
        return (UINT)dir.size() + 1;
    memcpy(buf, dir.c_str(), (dir.size() + 1) * sizeof(WCHAR));
    return (UINT)dir.size();
}

HMODULE WINAPI FakeLoadLibraryW(LPCWSTR pathW)
{
    const std::string path = Utf8(pathW);
    g->calls.push_back("LoadLibraryW " + path);
    g->loadPaths.push_back(path);
    static const struct { const char *name; HMODULE h; } libs[] = {
        {"PSAPI.DLL", kPsapi}, {"VDMDBG.DLL", kVdmDbg}, {"Kernel32.DLL", kKernel}};
    for (const auto &lib : libs) {
        // Only a full path into the system directory finds the library.
        if (g->sysDir + "\\" + lib.name == path && !g->IsMissing(lib.name)) {
            g->libRefs[lib.h]++;
            return lib.h;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return NULL;
}

BOOL WINAPI FakeFreeLibrary(HMODULE h)
{
    g->calls.push_back("FreeLibrary");
    g->freed.push_back(h);
    if (g->libRefs[h] <= 0) {
        g->bad.push_back("FreeLibrary of a library not loaded");
        return FALSE;
    }
    g->libRefs[h]--;
    return TRUE;
}

const DWORD kFullAccess = 0x1F0FFF;
const DWORD kLimitedAccess = 0x1000;

HANDLE WINAPI FakeOpenProcess(DWORD dwAccess, BOOL fInherit, DWORD dwId)
{
    g->calls.push_back("OpenProcess " + std::to_string(dwId));
    const bool fLimited = dwAccess == kLimitedAccess;
    if ((dwAccess != kFullAccess && !fLimited) || fInherit)
        g->bad.push_back("OpenProcess with access " + std::to_string(dwAccess));
    if (fLimited && !g->fVista)
        g->bad.push_back("a limited open on a system without the limited query");
    if (g->OpenProcessCount() != 0)
        g->bad.push_back("a second process handle opened while one is open");
    g->trace[dwId].push_back(fLimited ? "open limited" : "open full");
    int i = g->Index(dwId);
    if (i < 0 || (fLimited ? g->processes[i].limited : g->processes[i].failing) == kNoOpen) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    HANDLE h = g->NewHandle((size_t)i);
    g->access[h] = dwAccess;
    return h;
}

BOOL WINAPI FakeCloseHandle(HANDLE h)
{
    g->calls.push_back("CloseHandle");
    auto it = g->openHandles.find(h);
    if (it == g->openHandles.end()) {
        g->bad.push_back("CloseHandle of a handle not open");
        return FALSE;
    }
    if (it->second != kSnapshot)
        g->trace[g->processes[it->second].dwId].push_back("close");
    g->openHandles.erase(it);
    g->access.erase(h);
    return TRUE;
}

// The process row of an open process handle, or -1; a handle opened with
// another right than the call needs is refused, as the platform does.
int ProcessOfHandle(HANDLE h, DWORD dwNeeded, const char *call)
{
    auto it = g->openHandles.find(h);
    if (it == g->openHandles.end() || it->second == kSnapshot)
        return -1;
    g->trace[g->processes[it->second].dwId].push_back(call);
    if (g->access[h] != dwNeeded) {
        g->bad.push_back(std::string(call) + " on a handle opened with another right");
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return (int)it->second;
}

HANDLE WINAPI FakeGetProcessHeap(void) { return kHeap; }

LPVOID WINAPI FakeHeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T cb)
{
    g->calls.push_back("HeapAlloc " + std::to_string(cb));
    g->allocSizes.push_back(cb);
    if (hHeap != kHeap || dwFlags != 0)
        g->bad.push_back("HeapAlloc on another heap or with flags");
    if (cb >= g->cbAllocLimit)
        return NULL;
    // Huge blocks are only ever asked for by lists that write nothing.
    void *p = malloc(cb < 0x100000 ? (cb ? cb : 1) : 16);
    g->heapBlocks[p] = cb;
    if (g->heapBlocks.size() > g->nMaxLiveBlocks)
        g->nMaxLiveBlocks = g->heapBlocks.size();
    return p;
}

BOOL WINAPI FakeHeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID p)
{
    g->calls.push_back("HeapFree");
    if (hHeap != kHeap || dwFlags != 0 || g->heapBlocks.erase(p) == 0) {
        g->bad.push_back("HeapFree of a block not allocated");
        return FALSE;
    }
    free(p);
    return TRUE;
}

BOOL WINAPI FakeEnumProcesses(DWORD *ids, DWORD cb, LPDWORD pcbWritten)
{
    g->calls.push_back("EnumProcesses " + std::to_string(cb));
    g->enumSizes.push_back(cb);
    if (g->fEnumProcessesFails)
        return FALSE;
    if (g->fListAlwaysFull) {
        *pcbWritten = cb;
        return TRUE;
    }
    DWORD n = 0;
    for (; n < g->processes.size() && (n + 1) * sizeof(DWORD) <= cb; n++)
        ids[n] = g->processes[n].dwId;
    *pcbWritten = n * sizeof(DWORD);
    return TRUE;
}

BOOL WINAPI FakeEnumProcessModules(HANDLE h, HMODULE *mods, DWORD cb, LPDWORD pcbNeeded)
{
    g->calls.push_back("EnumProcessModules");
    if (cb != sizeof(HMODULE))
        g->bad.push_back("EnumProcessModules with room for " + std::to_string(cb) + " bytes");
    int row = ProcessOfHandle(h, kFullAccess, "modules");
    if (row < 0 || g->processes[row].failing == kNoModules)
        return FALSE;
    // Three modules, as many written as there is room for.
    for (DWORD i = 0; i < 3 && (i + 1) * sizeof(HMODULE) <= cb; i++)
        mods[i] = (HMODULE)((char *)ModuleOf(row) + 0x10 * i);
    *pcbNeeded = 3 * sizeof(HMODULE);
    return TRUE;
}

DWORD WINAPI FakeGetModuleFileNameExA(HANDLE h, HMODULE hMod, LPSTR buf, DWORD cch)
{
    g->calls.push_back("GetModuleFileNameExA");
    if (cch != MAX_PATH)
        g->bad.push_back("GetModuleFileNameExA with size " + std::to_string(cch));
    int row = ProcessOfHandle(h, kFullAccess, "name");
    if (row < 0 || hMod != ModuleOf(row))
        return 0;
    const FakeProcess &p = g->processes[row];
    const char *src = p.failing == kNoName ? "garbage" : p.pszPath;  // a failure may scribble
    size_t n = strlen(src) < cch ? strlen(src) : cch - 1;
    memcpy(buf, src, n);
    buf[n] = '\0';
    return p.failing == kNoName ? 0 : (DWORD)n;
}

BOOL WINAPI FakeQueryFullProcessImageNameW(HANDLE h, DWORD dwFlags, LPWSTR buf, PDWORD pcch)
{
    g->calls.push_back("QueryFullProcessImageNameW");
    if (dwFlags != 0 || *pcch != MAX_PATH)
        g->bad.push_back("QueryFullProcessImageNameW with flags " + std::to_string(dwFlags) +
                         " and room " + std::to_string(*pcch));
    int row = ProcessOfHandle(h, kLimitedAccess, "query");
    if (row < 0)
        return FALSE;
    const FakeProcess &p = g->processes[row];
    const std::wstring src = Wide(p.limited == kOk ? p.pszPath : p.limited == kEmptyName ? "" : "garbage");
    size_t n = src.size() < *pcch ? src.size() : *pcch - 1;
    memcpy(buf, src.c_str(), n * sizeof(WCHAR));
    buf[n] = L'\0';
    if (p.limited != kOk && p.limited != kEmptyName) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *pcch = (DWORD)n;
    return TRUE;
}

HMODULE WINAPI FakeGetModuleHandleA(LPCSTR name)
{
    g->calls.push_back(std::string("GetModuleHandleA ") + name);
    return lstrcmpiA(name, "KERNEL32.DLL") == 0 || lstrcmpiA(name, "KERNEL32") == 0 ? kKernelModule
                                                                                   : NULL;
}

typedef BOOL (WINAPI *TaskProc)(DWORD, WORD, WORD, PSZ, PSZ, LPARAM);

INT WINAPI FakeVDMEnumTaskWOWEx(DWORD dwId, TaskProc fp, LPARAM lParam)
{
    g->calls.push_back("VDMEnumTaskWOWEx " + std::to_string(dwId));
    g->vdmCalls.push_back(dwId);
    int i = g->Index(dwId);
    if (i < 0)
        return 0;
    int n = 0;
    for (const FakeTask &t : g->processes[i].tasks) {
        char szMod[] = "WOWTASK";
        char szFile[MAX_PATH];
        strncpy(szFile, t.pszFile, MAX_PATH - 1);
        szFile[MAX_PATH - 1] = '\0';
        g->nTasksOffered++;
        n++;
        if (fp(0x300 + n, (WORD)(0x4000 + n), t.hTask16, szMod, szFile, lParam))
            break;
    }
    return n;
}

HANDLE WINAPI FakeCreateToolhelp32Snapshot(DWORD dwFlags, DWORD dwId)
{
    g->calls.push_back("CreateToolhelp32Snapshot");
    g->snapshotArgs.push_back(dwFlags);
    g->snapshotArgs.push_back(dwId);
    if (g->fSnapshotFails)
        return INVALID_HANDLE_VALUE;
    return g->NewHandle(kSnapshot);
}

BOOL FillEntry(HANDLE h, ProcessEntryA *pe, bool fFirst)
{
    g->entrySizes.push_back(pe->dwSize);
    auto it = g->openHandles.find(h);
    if (it == g->openHandles.end() || it->second != kSnapshot || pe->dwSize != sizeof(ProcessEntryA))
        return FALSE;
    size_t &cursor = g->cursors[h];
    cursor = fFirst ? 0 : cursor + 1;
    if ((fFirst && g->fFirstFails) || cursor >= g->processes.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const FakeProcess &p = g->processes[cursor];
    ZeroMemory(pe, sizeof(*pe));
    pe->th32ProcessID = p.dwId;
    strncpy(pe->szExeFile, p.pszPath, MAX_PATH - 1);
    // Cleared so that a walk which sets the size only once is caught.
    pe->dwSize = 0;
    return TRUE;
}

BOOL WINAPI FakeProcess32First(HANDLE h, ProcessEntryA *pe)
{
    g->calls.push_back("Process32First");
    return FillEntry(h, pe, true);
}

BOOL WINAPI FakeProcess32Next(HANDLE h, ProcessEntryA *pe)
{
    g->calls.push_back("Process32Next");
    return FillEntry(h, pe, false);
}

FARPROC WINAPI FakeGetProcAddress(HMODULE h, LPCSTR name)
{
    g->calls.push_back(std::string("GetProcAddress ") + name);
    static const struct { HMODULE h; const char *name; FARPROC fn; } entries[] = {
        {kPsapi, "EnumProcesses", AsFarProc(FakeEnumProcesses)},
        {kPsapi, "EnumProcessModules", AsFarProc(FakeEnumProcessModules)},
        {kPsapi, "GetModuleFileNameExA", AsFarProc(FakeGetModuleFileNameExA)},
        {kVdmDbg, "VDMEnumTaskWOWEx", AsFarProc(FakeVDMEnumTaskWOWEx)},
        {kKernel, "CreateToolhelp32Snapshot", AsFarProc(FakeCreateToolhelp32Snapshot)},
        {kKernel, "Process32First", AsFarProc(FakeProcess32First)},
        {kKernel, "Process32Next", AsFarProc(FakeProcess32Next)},
        {kKernelModule, "QueryFullProcessImageNameW", AsFarProc(FakeQueryFullProcessImageNameW)},
    };
    if (h != kKernelModule && g->libRefs[h] <= 0)
        g->bad.push_back(std::string("GetProcAddress in a library not loaded: ") + name);
    if (h == kKernelModule && strcmp(name, "QueryFullProcessImageNameW") == 0 && !g->fVista)
        return NULL;
    for (const auto &e : entries)
        if (e.h == h && strcmp(e.name, name) == 0 && !g->IsMissing(name))
            return e.fn;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NULL;
}

const ProcessServices kFakeSvc = {
    FakeGetVersionExA, FakeLoadLibraryW, FakeFreeLibrary, FakeGetProcAddress, FakeOpenProcess,
    FakeCloseHandle, FakeGetProcessHeap, FakeHeapAlloc, FakeHeapFree, FakeGetSystemDirectoryW,
    FakeGetModuleHandleA, QueryDosDeviceW, GetProcessTimes,
};

BOOL CALLBACK NestedProc(DWORD dwId, DWORD dwTask, LPCWSTR name, LPARAM lParam)
{
    g->nestedReports.push_back(Report{dwId, dwTask, Utf8(name), lParam, 0});
    g->nBlocksInNested = std::max(g->nBlocksInNested, g->heapBlocks.size());
    return TRUE;
}

BOOL CALLBACK RecordProc(DWORD dwId, DWORD dwTask, LPCWSTR name, LPARAM lParam)
{
    g->reports.push_back(Report{dwId, dwTask, Utf8(name), lParam, g->OpenProcessCount()});
    if (g->fNestOnFirst && g->reports.size() == 1) {
        std::wstring before = name;
        // The system the nested walk sees may have changed meanwhile.
        if (!g->nestedProcesses.empty())
            g->processes.swap(g->nestedProcesses);
        EXPECT_TRUE(EnumerateProcesses(NestedProc, 0));
        if (!g->nestedProcesses.empty())
            g->processes.swap(g->nestedProcesses);
        EXPECT_EQ(before, name) << "the nested walk overwrote the outer walk's name";
    }
    return g->reports.size() != g->nStopAfter;
}

std::string PathOf(const char *name) { return std::string(kSystemDir) + "\\" + name; }

class ProcEnumTest : public ::testing::Test {
protected:
    FakePlatform fake;

    void SetUp() override
    {
        // Whatever earlier tests' walks kept goes back to the heap it came from.
        FreeProcessHelpers();
        g = &fake;
        ProcSvc = kFakeSvc;
        hProcessLib = NULL;
        hVdmDbgLib = NULL;
    }
    void TearDown() override
    {
        ExpectClean("");
        for (auto &b : fake.heapBlocks)
            free(b.first);
        ProcSvc = RealProcSvc;
        hProcessLib = NULL;
        hVdmDbgLib = NULL;
        g = nullptr;
    }
    // Starts a fresh script, as a new test would.
    void Reset()
    {
        FreeProcessHelpers();
        for (auto &b : fake.heapBlocks)
            free(b.first);
        fake = FakePlatform();
        hProcessLib = NULL;
        hVdmDbgLib = NULL;
    }
    // Shuts the helpers down as the program's end does, then checks that
    // nothing is left open or allocated.
    void ExpectClean(const std::string &where)
    {
        FreeProcessHelpers();
        EXPECT_TRUE(fake.openHandles.empty()) << where << ": " << fake.openHandles.size()
                                              << " handle(s) left open";
        EXPECT_TRUE(fake.heapBlocks.empty()) << where << ": " << fake.heapBlocks.size()
                                             << " heap block(s) not freed";
        for (const std::string &b : fake.bad)
            ADD_FAILURE() << where << ": " << b;
        fake.bad.clear();
    }
    BOOL LoadAndWalk()
    {
        EXPECT_TRUE(LoadProcessHelpers());
        return EnumerateProcesses(RecordProc, kLParam);
    }
    size_t CountCalls(const std::string &prefix) const
    {
        size_t n = 0;
        for (const std::string &c : fake.calls)
            n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

std::vector<FakeProcess> Numbered(size_t n)
{
    std::vector<FakeProcess> v;
    for (size_t i = 0; i < n; i++)
        v.push_back(FakeProcess{DWORD(8 + 4 * i), "C:\\APP.EXE", kOk, {}});
    return v;
}

// The id array starts at 1024 bytes and doubles whenever a list fills it; the
// walk reports nothing before it holds the whole list.
TEST_F(ProcEnumTest, NtIdArrayGrowsUntilTheListFitsBeforeAnyCall)
{
    const struct {
        size_t nProcesses;
        std::vector<DWORD> sizes;
    } cases[] = {
        {0, {1024}},
        {255, {1024}},
        {256, {1024, 2048}},
        {600, {1024, 2048, 4096}},
    };
    for (const auto &c : cases) {
        Reset();
        fake.processes = Numbered(c.nProcesses);
        std::string where = std::to_string(c.nProcesses) + " processes";
        EXPECT_TRUE(LoadAndWalk()) << where;
        EXPECT_EQ(c.sizes, fake.enumSizes) << where;
        EXPECT_EQ(c.nProcesses, fake.reports.size()) << where;
        EXPECT_EQ(1u, fake.nMaxLiveBlocks) << where << ": a smaller array was kept while growing";
        // No process is opened before the last list call.
        size_t lastList = 0, firstOpen = fake.calls.size();
        for (size_t i = 0; i < fake.calls.size(); i++) {
            if (fake.calls[i].compare(0, 13, "EnumProcesses") == 0)
                lastList = i;
            if (fake.calls[i].compare(0, 11, "OpenProcess") == 0 && firstOpen == fake.calls.size())
                firstOpen = i;
        }
        EXPECT_LT(lastList, firstOpen) << where;
        ExpectClean(where);
    }
}

// Every process is reported, in list order, with task 0 and the caller's value;
// one that cannot be opened or whose module steps fail gets an empty name, even
// right after a named one. No process handle is open while the callback runs.
TEST_F(ProcEnumTest, NtReportsEveryProcessWithItsFileName)
{
    fake.processes = {
        {0, "", kNoOpen, {}},
        {4, "C:\\WINNT\\system32\\smss.exe", kOk, {}},
        {8, "C:\\WINNT\\system32\\csrss.exe", kNoModules, {}},
        {12, "C:\\Program Files\\Long Name\\app.exe", kOk, {}},
        {16, "C:\\WINNT\\system32\\lsass.exe", kNoName, {}},
    };
    EXPECT_TRUE(LoadAndWalk());
    std::vector<Report> expected = {
        R(0, 0, ""), R(4, 0, "C:\\WINNT\\system32\\smss.exe"), R(8, 0, ""),
        R(12, 0, "C:\\Program Files\\Long Name\\app.exe"), R(16, 0, ""),
    };
    EXPECT_EQ(expected, fake.reports);
    for (const Report &r : fake.reports)
        EXPECT_EQ(0u, r.nOpenProcesses) << "process " << r.dwId << " still open during its call";
    EXPECT_EQ(5u, CountCalls("OpenProcess"));
    EXPECT_EQ(4u, CountCalls("CloseHandle"));
    EXPECT_TRUE(fake.vdmCalls.empty());
}

// A virtual DOS machine is reported itself, then each of its tasks under the
// machine's id with the task's handle and file name; the walk then goes on.
TEST_F(ProcEnumTest, NtVdmTasksFollowTheirMachine)
{
    fake.processes = {
        {100, "C:\\A\\ONE.EXE", kOk, {}},
        {200, "C:\\WINNT\\system32\\NTVDM.EXE", kOk,
         {{0x1111, "C:\\WIN16\\CLOCK.EXE"}, {0xFFFE, "C:\\WIN16\\WRITE.EXE"}}},
        {300, "C:\\A\\TWO.EXE", kOk, {}},
    };
    EXPECT_TRUE(LoadAndWalk());
    std::vector<Report> expected = {
        R(100, 0, "C:\\A\\ONE.EXE"),
        R(200, 0, "C:\\WINNT\\system32\\NTVDM.EXE"),
        R(200, 0x1111, "C:\\WIN16\\CLOCK.EXE"),
        R(200, 0xFFFE, "C:\\WIN16\\WRITE.EXE"),
        R(300, 0, "C:\\A\\TWO.EXE"),
    };
    EXPECT_EQ(expected, fake.reports);
    EXPECT_EQ(std::vector<DWORD>{200}, fake.vdmCalls);
}

// A zero from any call ends the whole walk at once, and the walk still counts
// as run: from a process, from the machine itself (its tasks are not walked),
// and from a task (no further task nor process follows).
TEST_F(ProcEnumTest, NtZeroFromTheCallbackEndsTheWholeWalk)
{
    const struct {
        const char *name;
        size_t nStopAfter;
        size_t nVdmCalls;
        size_t nTasksOffered;
    } cases[] = {
        {"first process", 1, 0, 0},
        {"machine's own call", 2, 0, 0},
        {"first task", 3, 1, 1},
        {"last task", 4, 1, 2},
    };
    for (const auto &c : cases) {
        Reset();
        fake.processes = {
            {100, "C:\\A\\ONE.EXE", kOk, {}},
            {200, "C:\\WINNT\\system32\\ntvdm.exe", kOk, {{1, "C:\\W\\A.EXE"}, {2, "C:\\W\\B.EXE"}}},
            {300, "C:\\A\\TWO.EXE", kOk, {}},
        };
        fake.nStopAfter = c.nStopAfter;
        EXPECT_TRUE(LoadAndWalk()) << c.name;
        EXPECT_EQ(c.nStopAfter, fake.reports.size()) << c.name;
        EXPECT_EQ(c.nVdmCalls, fake.vdmCalls.size()) << c.name;
        EXPECT_EQ(c.nTasksOffered, fake.nTasksOffered) << c.name;
        ExpectClean(c.name);
    }
}

// Only the last nine characters of the file name decide, in any case of the
// letters; shorter names, the empty one included, never count.
TEST_F(ProcEnumTest, NtVdmIsRecognisedByTheEndOfItsFileName)
{
    const struct {
        const char *path;
        Failing failing;
        bool fVdm;
    } cases[] = {
        {"C:\\WINNT\\system32\\NTVDM.EXE", kOk, true},
        {"C:\\WINNT\\system32\\ntvdm.exe", kOk, true},
        {"C:\\WINNT\\system32\\NtVdM.eXe", kOk, true},
        {"C:\\X\\XNTVDM.EXE", kOk, true},
        {"NTVDM.EXE", kOk, true},
        {"TVDM.EXE", kOk, false},
        {"C:\\X\\NTVDM.EXE2", kOk, false},
        {"C:\\X\\NTVDM_EXE", kOk, false},
        {"C:\\X\\NTVDM.COM", kOk, false},
        {"C:\\WINNT\\system32\\NTVDM.EXE", kNoOpen, false},
    };
    for (const auto &c : cases) {
        Reset();
        fake.processes = {{50, c.path, c.failing, {{7, "C:\\W\\T.EXE"}}}};
        std::string where = std::string(c.path) + (c.failing == kNoOpen ? " (not opened)" : "");
        EXPECT_TRUE(LoadAndWalk()) << where;
        EXPECT_EQ(c.fVdm ? 1u : 0u, fake.vdmCalls.size()) << where;
        EXPECT_EQ(c.fVdm ? 2u : 1u, fake.reports.size()) << where;
        ExpectClean(where);
    }
}

typedef std::vector<std::string> Trace;

// Each process is named the first way that gives a name: the limited query
// where the kernel has it, else (or when it gives none) the NT 4.0 way; a name
// neither way gives stays empty and the walk goes on with the next process.
// Every handle is closed before the process is reported, and a virtual DOS
// machine is recognised by whichever name it got.
TEST_F(ProcEnumTest, NtNamesEachProcessTheFirstWayThatGivesAName)
{
    const char kApp[] = "C:\\Program Files\\Elevated\\SERVICE.EXE";
    const char kVdm[] = "C:\\WINNT\\system32\\NTVDM.EXE";
    const char kVdmLower[] = "c:\\winnt\\system32\\ntvdm.exe";
    const Trace kLimited = {"open limited", "query", "close"};
    const Trace kNt4 = {"open full", "modules", "name", "close"};
    const Trace kRefusedThenNt4 = {"open limited", "open full", "modules", "name", "close"};
    const Trace kNoNameThenNt4 = {"open limited", "query", "close", "open full", "modules", "name", "close"};
    const struct {
        const char *name;
        bool fVista;
        Failing limited;
        Failing full;
        const char *path;
        Trace trace;
        bool fNamed;
    } cases[] = {
        {"limited way names it", true, kOk, kOk, kApp, kLimited, true},
        {"limited way names it, full open refused", true, kOk, kNoOpen, kApp, kLimited, true},
        {"limited open refused, NT 4.0 way names it", true, kNoOpen, kOk, kApp, kRefusedThenNt4, true},
        {"limited query fails, NT 4.0 way names it", true, kNoName, kOk, kApp, kNoNameThenNt4, true},
        {"limited query empty, NT 4.0 way names it", true, kEmptyName, kOk, kApp, kNoNameThenNt4, true},
        {"both opens refused", true, kNoOpen, kNoOpen, kApp, {"open limited", "open full"}, false},
        {"query fails, no modules", true, kNoName, kNoModules, kApp,
         {"open limited", "query", "close", "open full", "modules", "close"}, false},
        {"query and module name fail", true, kNoName, kNoName, kApp, kNoNameThenNt4, false},
        {"refused, module name fails", true, kNoOpen, kNoName, kApp, kRefusedThenNt4, false},
        {"no entry point: NT 4.0 way", false, kOk, kOk, kApp, kNt4, true},
        {"no entry point, open refused", false, kOk, kNoOpen, kApp, {"open full"}, false},
        {"no entry point, no modules", false, kOk, kNoModules, kApp, {"open full", "modules", "close"}, false},
        {"VDM named by the limited way", true, kOk, kNoOpen, kVdm, kLimited, true},
        {"VDM named by the NT 4.0 way", true, kNoOpen, kOk, kVdmLower, kRefusedThenNt4, true},
        {"VDM named after an empty query", true, kEmptyName, kOk, kVdm, kNoNameThenNt4, true},
        {"VDM without the entry point", false, kNoOpen, kOk, kVdm, kNt4, true},
        {"VDM named neither way", true, kNoOpen, kNoOpen, kVdm, {"open limited", "open full"}, false},
    };
    for (const auto &c : cases) {
        Reset();
        fake.fVista = c.fVista;
        FakeProcess listed = {40, c.path, c.full, {{0x2222, "C:\\WIN16\\CLOCK.EXE"}}};
        listed.limited = c.limited;
        fake.processes = {listed, {44, "C:\\NEXT.EXE", kOk, {}}};
        EXPECT_TRUE(LoadAndWalk()) << c.name;

        const bool fVdm = c.fNamed && c.path != kApp;
        std::vector<Report> expected = {R(40, 0, c.fNamed ? c.path : "")};
        if (fVdm)
            expected.push_back(R(40, 0x2222, "C:\\WIN16\\CLOCK.EXE"));
        expected.push_back(R(44, 0, "C:\\NEXT.EXE"));
        EXPECT_EQ(expected, fake.reports) << c.name;
        EXPECT_EQ(fVdm ? std::vector<DWORD>{40} : std::vector<DWORD>{}, fake.vdmCalls) << c.name;
        EXPECT_EQ(c.trace, fake.trace[40]) << c.name;
        EXPECT_EQ(c.fVista ? kLimited : kNt4, fake.trace[44]) << c.name;
        for (const Report &r : fake.reports)
            EXPECT_EQ(0u, r.nOpenProcesses) << c.name << ": process " << r.dwId << " open during its call";
        EXPECT_EQ(1u, CountCalls("GetProcAddress QueryFullProcessImageNameW")) << c.name;
        ExpectClean(c.name);
    }
}

// The entry point is asked for at every walk: a system that loses or gains
// it between two walks is named the way it now offers.
TEST_F(ProcEnumTest, NtAsksForTheLimitedQueryAtEveryWalk)
{
    fake.fVista = true;
    fake.processes = {{40, "C:\\A.EXE", kOk, {}}};
    ASSERT_TRUE(LoadAndWalk());
    EXPECT_EQ((Trace{"open limited", "query", "close"}), fake.trace[40]);
    fake.trace.clear();
    fake.fVista = false;
    ASSERT_TRUE(EnumerateProcesses(RecordProc, kLParam));
    EXPECT_EQ((Trace{"open full", "modules", "name", "close"}), fake.trace[40]);
    fake.trace.clear();
    fake.fVista = true;
    ASSERT_TRUE(EnumerateProcesses(RecordProc, kLParam));
    EXPECT_EQ((Trace{"open limited", "query", "close"}), fake.trace[40]);
    EXPECT_EQ(3u, CountCalls("GetModuleHandleA KERNEL32.DLL"));
    EXPECT_EQ(3u, fake.reports.size());
}

// The id array is kept from one walk to the next: a steady walk allocates
// nothing, and the array grows (by the same doubling) only when the system
// has more processes than it holds; it never shrinks. Shutdown frees it.
TEST_F(ProcEnumTest, NtIdArrayIsKeptBetweenWalks)
{
    typedef std::vector<DWORD> Sizes;
    const struct {
        const char *name;
        std::vector<size_t> counts;             // processes at each walk
        std::vector<Sizes> lists;               // list calls of each walk
        std::vector<std::vector<SIZE_T>> allocs;  // allocations of each walk
    } cases[] = {
        {"steady", {3, 3, 3}, {{1024}, {1024}, {1024}}, {{1024}, {}, {}}},
        {"grown once, then kept", {300, 300}, {{1024, 2048}, {2048}}, {{1024, 2048}, {}}},
        {"never shrinks", {300, 3, 300}, {{1024, 2048}, {2048}, {2048}}, {{1024, 2048}, {}, {}}},
        {"grows when the system does", {3, 600}, {{1024}, {1024, 2048, 4096}}, {{1024}, {2048, 4096}}},
        {"filled exactly", {255, 256}, {{1024}, {1024, 2048}}, {{1024}, {2048}}},
        {"no processes", {0, 0}, {{1024}, {1024}}, {{1024}, {}}},
    };
    for (const auto &c : cases) {
        Reset();
        ASSERT_TRUE(LoadProcessHelpers());
        for (size_t w = 0; w < c.counts.size(); w++) {
            std::string where = std::string(c.name) + ", walk " + std::to_string(w + 1);
            fake.processes = Numbered(c.counts[w]);
            fake.enumSizes.clear();
            fake.allocSizes.clear();
            fake.reports.clear();
            EXPECT_TRUE(EnumerateProcesses(RecordProc, kLParam)) << where;
            EXPECT_EQ(c.counts[w], fake.reports.size()) << where;
            EXPECT_EQ(c.lists[w], fake.enumSizes) << where;
            EXPECT_EQ(c.allocs[w], fake.allocSizes) << where;
            EXPECT_EQ(1u, fake.heapBlocks.size()) << where << ": the array is kept, and only it";
        }
        ExpectClean(c.name);
    }
}

// A walk that fails leaves the array in a state the next walk can use: after
// a failed growth it starts again from 1024 bytes; after a failed list call
// it takes the kept array as it is.
TEST_F(ProcEnumTest, NtWalkAfterAFailureStartsFromWhatIsLeft)
{
    ASSERT_TRUE(LoadProcessHelpers());
    fake.processes = Numbered(3);
    ASSERT_TRUE(EnumerateProcesses(RecordProc, kLParam));

    fake.processes = Numbered(600);
    fake.cbAllocLimit = 4096;
    fake.allocSizes.clear();
    EXPECT_FALSE(EnumerateProcesses(RecordProc, kLParam)) << "a failed allocation ends the walk";
    EXPECT_EQ(3u, fake.reports.size()) << "no callback";
    EXPECT_EQ((std::vector<SIZE_T>{2048, 4096}), fake.allocSizes);
    EXPECT_TRUE(fake.heapBlocks.empty()) << "every smaller array already given back";

    fake.cbAllocLimit = (SIZE_T)-1;
    fake.processes = Numbered(3);
    fake.allocSizes.clear();
    EXPECT_TRUE(EnumerateProcesses(RecordProc, kLParam));
    EXPECT_EQ((std::vector<SIZE_T>{1024}), fake.allocSizes);

    fake.fEnumProcessesFails = true;
    EXPECT_FALSE(EnumerateProcesses(RecordProc, kLParam));
    EXPECT_EQ(6u, fake.reports.size()) << "no callback";
    EXPECT_EQ(1u, fake.heapBlocks.size());
    fake.fEnumProcessesFails = false;
    fake.enumSizes.clear();
    EXPECT_TRUE(EnumerateProcesses(RecordProc, kLParam));
    EXPECT_EQ((std::vector<SIZE_T>{1024}), fake.allocSizes) << "the kept array was taken again";
    EXPECT_EQ(std::vector<DWORD>{1024}, fake.enumSizes);
    EXPECT_EQ(9u, fake.reports.size());
}

void NoPsapi(FakePlatform &f) { f.missing = {"PSAPI.DLL"}; }
void NoVdmDbg(FakePlatform &f) { f.missing = {"VDMDBG.DLL"}; }
void NoKernel(FakePlatform &f) { f.missing = {"Kernel32.DLL"}; }
void NoVersion(FakePlatform &f) { f.fVersionOk = FALSE; }
void NoSysDir(FakePlatform &f) { f.sysDir.clear(); }
void SysDirTooLong(FakePlatform &f) { f.sysDir = "C:\\" + std::string(300, 'd'); }
void PathTooLong(FakePlatform &f) { f.sysDir = "C:\\" + std::string(250, 'd'); }
void NoEnumProcesses(FakePlatform &f) { f.missing = {"EnumProcesses"}; }
void NoEnumModules(FakePlatform &f) { f.missing = {"EnumProcessModules"}; }
void NoModuleFileName(FakePlatform &f) { f.missing = {"GetModuleFileNameExA"}; }
void NoVdmEnum(FakePlatform &f) { f.missing = {"VDMEnumTaskWOWEx"}; }
void NoFirstArray(FakePlatform &f) { f.cbAllocLimit = 1024; }
void NoLargerArray(FakePlatform &f) { f.processes = Numbered(256); f.cbAllocLimit = 2048; }
void ListFails(FakePlatform &f) { f.fEnumProcessesFails = true; }
void ListAlwaysFull(FakePlatform &f) { f.fListAlwaysFull = true; }
void NoSnapshotEntry(FakePlatform &f) { f.missing = {"CreateToolhelp32Snapshot"}; }
void NoFirstEntry(FakePlatform &f) { f.missing = {"Process32First"}; }
void NoNextEntry(FakePlatform &f) { f.missing = {"Process32Next"}; }
void NoSnapshot(FakePlatform &f) { f.fSnapshotFails = true; }
void FirstFails(FakePlatform &f) { f.fFirstFails = true; }
void OtherPlatform(FakePlatform &f) { f.dwPlatformId = VER_PLATFORM_WIN32s; }

// Every failure: what loading gives and records, and that the walk then gives
// its result without a single call and leaves nothing open or allocated.
TEST_F(ProcEnumTest, FailuresGiveTheirResultsWithoutCalls)
{
    const DWORD NT = VER_PLATFORM_WIN32_NT, W9X = VER_PLATFORM_WIN32_WINDOWS;
    const struct {
        const char *name;
        DWORD dwPlatformId;
        void (*script)(FakePlatform &);
        BOOL fLoad;
        HMODULE hProcess;
        HMODULE hVdm;
        BOOL fWalk;
    } cases[] = {
        {"NT, version query fails", NT, NoVersion, FALSE, NULL, NULL, FALSE},
        {"9x, version query fails", W9X, NoVersion, FALSE, NULL, NULL, FALSE},
        {"neither platform", NT, OtherPlatform, TRUE, NULL, NULL, FALSE},
        {"PSAPI.DLL cannot be loaded", NT, NoPsapi, FALSE, NULL, NULL, FALSE},
        {"VDMDBG.DLL cannot be loaded", NT, NoVdmDbg, FALSE, kPsapi, NULL, FALSE},
        {"NT, no system directory", NT, NoSysDir, FALSE, NULL, NULL, FALSE},
        {"NT, system directory too long", NT, SysDirTooLong, FALSE, NULL, NULL, FALSE},
        {"NT, library path too long", NT, PathTooLong, FALSE, NULL, NULL, FALSE},
        {"EnumProcesses missing", NT, NoEnumProcesses, TRUE, kPsapi, kVdmDbg, FALSE},
        {"EnumProcessModules missing", NT, NoEnumModules, TRUE, kPsapi, kVdmDbg, FALSE},
        {"GetModuleFileNameExA missing", NT, NoModuleFileName, TRUE, kPsapi, kVdmDbg, FALSE},
        {"VDMEnumTaskWOWEx missing", NT, NoVdmEnum, TRUE, kPsapi, kVdmDbg, FALSE},
        {"first id array cannot be allocated", NT, NoFirstArray, TRUE, kPsapi, kVdmDbg, FALSE},
        {"larger id array cannot be allocated", NT, NoLargerArray, TRUE, kPsapi, kVdmDbg, FALSE},
        {"EnumProcesses fails", NT, ListFails, TRUE, kPsapi, kVdmDbg, FALSE},
        {"the list fills every array", NT, ListAlwaysFull, TRUE, kPsapi, kVdmDbg, FALSE},
        {"Kernel32.DLL cannot be loaded", W9X, NoKernel, FALSE, NULL, NULL, FALSE},
        {"9x, no system directory", W9X, NoSysDir, FALSE, NULL, NULL, FALSE},
        {"CreateToolhelp32Snapshot missing", W9X, NoSnapshotEntry, TRUE, kKernel, NULL, FALSE},
        {"Process32First missing", W9X, NoFirstEntry, TRUE, kKernel, NULL, FALSE},
        {"Process32Next missing", W9X, NoNextEntry, TRUE, kKernel, NULL, FALSE},
        {"snapshot cannot be taken", W9X, NoSnapshot, TRUE, kKernel, NULL, FALSE},
        {"Process32First fails", W9X, FirstFails, TRUE, kKernel, NULL, TRUE},
    };
    for (const auto &c : cases) {
        Reset();
        fake.dwPlatformId = c.dwPlatformId;
        fake.processes = Numbered(3);
        c.script(fake);
        EXPECT_EQ(c.fLoad, LoadProcessHelpers()) << c.name;
        EXPECT_EQ(c.hProcess, hProcessLib) << c.name;
        EXPECT_EQ(c.hVdm, hVdmDbgLib) << c.name;
        EXPECT_EQ(c.fWalk, EnumerateProcesses(RecordProc, kLParam)) << c.name;
        EXPECT_TRUE(fake.reports.empty()) << c.name;
        ExpectClean(c.name);
    }
    // The larger array's failure comes after the smaller one was given back.
    Reset();
    NoLargerArray(fake);
    EXPECT_FALSE(LoadAndWalk());
    EXPECT_EQ((std::vector<SIZE_T>{1024, 2048}), fake.allocSizes);
}

// Loading takes each library by full path from the system directory, never
// through the search path; releasing gives back exactly what was recorded,
// also after a load that stopped half way, and clears both handles.
TEST_F(ProcEnumTest, LibrariesComeFromTheSystemDirectoryAndAreReleased)
{
    const struct {
        const char *name;
        DWORD dwPlatformId;
        void (*script)(FakePlatform &);
        std::vector<std::string> paths;
        std::vector<HMODULE> freed;
    } cases[] = {
        {"NT", VER_PLATFORM_WIN32_NT, nullptr,
         {PathOf("PSAPI.DLL"), PathOf("VDMDBG.DLL")}, {kPsapi, kVdmDbg}},
        {"NT, stopped at VDMDBG.DLL", VER_PLATFORM_WIN32_NT, NoVdmDbg,
         {PathOf("PSAPI.DLL"), PathOf("VDMDBG.DLL")}, {kPsapi}},
        {"NT, stopped at PSAPI.DLL", VER_PLATFORM_WIN32_NT, NoPsapi, {PathOf("PSAPI.DLL")}, {}},
        {"9x", VER_PLATFORM_WIN32_WINDOWS, nullptr, {PathOf("Kernel32.DLL")}, {kKernel}},
        {"neither", VER_PLATFORM_WIN32s, nullptr, {}, {}},
    };
    for (const auto &c : cases) {
        Reset();
        fake.dwPlatformId = c.dwPlatformId;
        if (c.script)
            c.script(fake);
        LoadProcessHelpers();
        EXPECT_EQ(c.paths, fake.loadPaths) << c.name;
        FreeProcessHelpers();
        EXPECT_EQ(c.freed, fake.freed) << c.name;
        EXPECT_EQ(nullptr, hProcessLib) << c.name;
        EXPECT_EQ(nullptr, hVdmDbgLib) << c.name;
        for (const auto &lib : fake.libRefs)
            EXPECT_EQ(0, lib.second) << c.name << ": a library is still loaded";
        ExpectClean(c.name);
    }
}

// Windows 9x: every entry reported in order with task 0 and its szExeFile; the
// record's size is set before every call; nothing is opened per process.
TEST_F(ProcEnumTest, Win9xReportsEveryEntryWithTaskZero)
{
    fake.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    fake.processes = {
        {0xFFF1A2B3, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL", kOk, {}},
        {0xFFF2C4D5, "C:\\WINDOWS\\EXPLORER.EXE", kOk, {}},
        {0xFFF3E6F7, "C:\\WINDOWS\\NTVDM.EXE", kOk, {{1, "C:\\W\\A.EXE"}}},
        {0xFFF40001, "C:\\CAF\xC9\\CAF\xC9.EXE", kOk, {}},   // 8-bit, code page 1252
    };
    EXPECT_TRUE(LoadAndWalk());
    std::vector<Report> expected = {
        R(0xFFF1A2B3, 0, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"),
        R(0xFFF2C4D5, 0, "C:\\WINDOWS\\EXPLORER.EXE"),
        R(0xFFF3E6F7, 0, "C:\\WINDOWS\\NTVDM.EXE"),
        R(0xFFF40001, 0, "C:\\CAF\xC3\x89\\CAF\xC3\x89.EXE"),
    };
    EXPECT_EQ(expected, fake.reports);
    EXPECT_EQ((std::vector<DWORD>{TH32CS_SNAPPROCESS, 0}), fake.snapshotArgs);
    EXPECT_EQ(std::vector<DWORD>(5, sizeof(ProcessEntryA)), fake.entrySizes);
    EXPECT_EQ(0u, CountCalls("OpenProcess"));
    EXPECT_TRUE(fake.vdmCalls.empty());
}

// The snapshot is released on every path once it was taken.
TEST_F(ProcEnumTest, Win9xSnapshotIsReleasedOnEveryPath)
{
    const struct {
        const char *name;
        size_t nProcesses;
        bool fFirstFails;
        size_t nStopAfter;
        size_t nReports;
    } cases[] = {
        {"end of the list", 3, false, 0, 3},
        {"callback stops", 3, false, 2, 2},
        {"callback stops at the last", 3, false, 3, 3},
        {"Process32First fails", 3, true, 0, 0},
        {"empty list", 0, false, 0, 0},
    };
    for (const auto &c : cases) {
        Reset();
        fake.dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
        fake.processes = Numbered(c.nProcesses);
        fake.fFirstFails = c.fFirstFails;
        fake.nStopAfter = c.nStopAfter;
        EXPECT_TRUE(LoadAndWalk()) << c.name;
        EXPECT_EQ(c.nReports, fake.reports.size()) << c.name;
        EXPECT_EQ(1u, CountCalls("CreateToolhelp32Snapshot")) << c.name;
        EXPECT_EQ(1u, CountCalls("CloseHandle")) << c.name;
        ExpectClean(c.name);
    }
}

// A walk started from inside another walk's callback (a modal loop's timer
// does this) leaves the outer walk's state alone: it sees the system as it is
// by then, takes an id array of its own (growing it as it needs) and gives it
// back, so the outer walk goes on with its own ids and keeps its array.
TEST_F(ProcEnumTest, NestedWalkLeavesTheOuterWalkAlone)
{
    const DWORD platforms[] = {VER_PLATFORM_WIN32_NT, VER_PLATFORM_WIN32_WINDOWS};
    for (DWORD dwPlatformId : platforms) {
        Reset();
        const bool fNt = dwPlatformId == VER_PLATFORM_WIN32_NT;
        fake.dwPlatformId = dwPlatformId;
        fake.processes = {
            {10, "C:\\FIRST\\ONE.EXE", kOk, {}},
            {20, "C:\\SECOND\\TWO.EXE", kOk, {}},
            {30, "C:\\THIRD\\THREE.EXE", kOk, {}},
        };
        fake.nestedProcesses = Numbered(300);
        fake.fNestOnFirst = true;
        std::string where = "platform " + std::to_string(dwPlatformId);
        EXPECT_TRUE(LoadAndWalk()) << where;
        std::vector<Report> expected = {
            R(10, 0, "C:\\FIRST\\ONE.EXE"), R(20, 0, "C:\\SECOND\\TWO.EXE"),
            R(30, 0, "C:\\THIRD\\THREE.EXE"),
        };
        EXPECT_EQ(expected, fake.reports) << where;
        ASSERT_EQ(300u, fake.nestedReports.size()) << where;
        EXPECT_EQ(DWORD(8 + 4 * 299), fake.nestedReports.back().dwId) << where;
        if (fNt) {
            EXPECT_EQ((std::vector<SIZE_T>{1024, 1024, 2048}), fake.allocSizes) << where;
            EXPECT_EQ(2u, fake.nBlocksInNested) << where << ": the outer array and the nested one";
            EXPECT_EQ(1u, fake.heapBlocks.size()) << where << ": only the outer array is kept";
            // The kept array is the outer walk's own: the next walk needs nothing new.
            fake.fNestOnFirst = false;
            fake.allocSizes.clear();
            fake.reports.clear();
            EXPECT_TRUE(EnumerateProcesses(RecordProc, kLParam)) << where;
            EXPECT_EQ(expected, fake.reports) << where;
            EXPECT_TRUE(fake.allocSizes.empty()) << where;
        }
        ExpectClean(where);
    }
}

// The real services under Wine: the helpers load, the walk finds this very
// process with its full program path, and releasing clears both handles.
class ProcEnumRealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcSvc = RealProcSvc;
        hProcessLib = NULL;
        hVdmDbgLib = NULL;
    }
    void TearDown() override
    {
        FreeProcessHelpers();
        ProcSvc = RealProcSvc;
    }
};

struct OwnProcess {
    DWORD dwId;
    size_t nReports;
    size_t nFound;
    std::string name;
};

BOOL CALLBACK FindOwnProc(DWORD dwId, DWORD dwTask, LPCWSTR name, LPARAM lParam)
{
    OwnProcess *p = reinterpret_cast<OwnProcess *>(lParam);
    p->nReports++;
    if (dwId == p->dwId && dwTask == 0) {
        p->nFound++;
        p->name = Utf8(name);
    }
    return TRUE;
}

TEST_F(ProcEnumRealTest, WalkListsThisProcessWithItsFullPath)
{
    ASSERT_TRUE(LoadProcessHelpers());
    EXPECT_NE(nullptr, hProcessLib);

    WCHAR szOwn[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(NULL, szOwn, ARRAYSIZE(szOwn)));
    OwnProcess own = {GetCurrentProcessId(), 0, 0, ""};
    EXPECT_TRUE(EnumerateProcesses(FindOwnProc, reinterpret_cast<LPARAM>(&own)));
    EXPECT_GT(own.nReports, 1u);
    ASSERT_EQ(1u, own.nFound);
    EXPECT_EQ(0, lstrcmpiW(szOwn, Wide(own.name).c_str())) << own.name << " is not " << Utf8(szOwn);

    FreeProcessHelpers();
    EXPECT_EQ(nullptr, hProcessLib);
    EXPECT_EQ(nullptr, hVdmDbgLib);
}

}  // namespace
