// Facts about running processes, with real helper processes of both
// bitnesses started with known command lines: the program's path, the
// parent (while it is still the one that started the process) and the
// command line; the service table stands in for Windows 8.1's command-line
// query (Wine 8 lacks it), for refused rights and failed reads, and edits
// the real process list to show a reused parent id.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>
#include <string.h>

#include <string>
#include <vector>

#include "facts_util.h"
#include "procenum/procfacts.h"
#include "procenum/imagefacts.h"

using namespace vt;

namespace {

const DWORD kWaitMs = 60 * 1000;

bool RunsUnderWow64()
{
    typedef BOOL (WINAPI *IsWow64ProcessProc)(HANDLE, PBOOL);
    IsWow64ProcessProc pfn = reinterpret_cast<IsWow64ProcessProc>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "IsWow64Process")));
    BOOL fWow64 = FALSE;
    return pfn != nullptr && pfn(GetCurrentProcess(), &fWow64) && fWow64;
}

// The helper of this build's bitness and the other one.
std::wstring Helper()
{
    return ExeDirW() + L"VESKHELP.EXE";
}
std::wstring OtherHelper()
{
    return ExeDirW() + L"VESKHELPX.EXE";
}
bool IsOther64Bit()
{
    return sizeof(void *) == 4;
}

// A process started by the test, ended with the test whatever happens.
class Started {
public:
    Started(const std::wstring &exe, const std::wstring &line)
    {
        STARTUPINFOW si;
        ZeroMemory(&si, sizeof(si));
        si.cb = sizeof(si);
        std::vector<wchar_t> buf(line.begin(), line.end());
        buf.push_back(L'\0');
        if (CreateProcessW(exe.c_str(), buf.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            CloseHandle(pi.hThread);
        else
            ZeroMemory(&pi, sizeof(pi));
    }
    ~Started()
    {
        if (pi.hProcess != NULL) {
            TerminateProcess(pi.hProcess, 0);
            WaitForSingleObject(pi.hProcess, kWaitMs);
            CloseHandle(pi.hProcess);
        }
    }
    bool Ok() const { return pi.hProcess != NULL; }
    DWORD Id() const { return pi.dwProcessId; }
    HANDLE Handle() const { return pi.hProcess; }
    PROCESS_INFORMATION pi;
};

// Ends a process known only by its id.
class Adopted {
public:
    explicit Adopted(DWORD id) : h(id != 0 ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id) : NULL) {}
    ~Adopted()
    {
        if (h != NULL) {
            TerminateProcess(h, 0);
            WaitForSingleObject(h, kWaitMs);
            CloseHandle(h);
        }
    }
    HANDLE h;
};

std::wstring Quoted(const std::wstring &path)
{
    return L"\"" + path + L"\"";
}

// A process's facts once it has started up. A fresh process under Wine
// writes its own parameters, and on the way replaces their first block by
// another that it fills afterwards; its create time is not known until it
// has started. So the facts count once they have stood still for three
// gatherings in a row; waits with a generous bound.
void GatherWhenStarted(DWORD id, DWORD cchCut, ProcessFacts *pFacts)
{
    DWORD start = GetTickCount();
    std::wstring last;
    int nSame = 0;
    for (;;) {
        GatherProcessFacts(id, 0, cchCut, pFacts);
        bool fSettled = pFacts->process == PROCESS_FACT_KNOWN && pFacts->llCreateTime != 0 &&
                        pFacts->commandLine.outcome != PROCESS_FACT_CANNOT_READ;
        std::wstring now = fSettled && pFacts->commandLine.lpszText != nullptr ? pFacts->commandLine.lpszText : L"-";
        nSame = fSettled && now == last ? nSame + 1 : 0;
        last = now;
        if (pFacts->process != PROCESS_FACT_KNOWN || nSame >= 2 || GetTickCount() - start > kWaitMs)
            return;
        FreeProcessFacts(pFacts);
        Sleep(10);
    }
}

std::wstring Text(const ProcessText &t)
{
    return t.lpszText != nullptr ? std::wstring(t.lpszText, t.cchText) : std::wstring();
}

class ProcessFactsTest : public ::testing::Test {
protected:
    void SetUp() override { ProcFactSvc = RealProcFactSvc; }
    void TearDown() override { ProcFactSvc = RealProcFactSvc; }
};

TEST_F(ProcessFactsTest, HelpersOfBothBitnesses)
{
    std::wstring longArgs;
    while (longArgs.size() < 3000)
        longArgs += L" argument-" + std::to_wstring(longArgs.size());
    struct Case {
        const char *name;
        std::wstring exe;
        std::wstring args;
        bool fOther;
    } cases[] = {
        {"plain", Helper(), L" plain arguments", false},
        {"any script, quotes", Helper(), L" \x0141\x00F3" L"d\x017A \x5DE5\x5177 \"a quoted arg\" \\\"x\\\"", false},
        {"longer than the cut", Helper(), longArgs, false},
        {"other bitness, plain", OtherHelper(), L" plain arguments", true},
        {"other bitness, any script", OtherHelper(), L" \x0410\x0411\x0412 \xD83D\xDE00", true},
        {"other bitness, longer than the cut", OtherHelper(), longArgs, true},
    };
    for (const Case &c : cases) {
        std::wstring line = Quoted(c.exe) + c.args;
        Started helper(c.exe, line);
        ASSERT_TRUE(helper.Ok()) << c.name;
        ProcessFacts facts;
        GatherWhenStarted(helper.Id(), PROCESS_COMMAND_LINE_CHARS, &facts);
        ASSERT_EQ(PROCESS_FACT_KNOWN, facts.process) << c.name;
        EXPECT_EQ(helper.Id(), facts.dwProcessId) << c.name;
        EXPECT_NE(0, facts.llCreateTime) << c.name;

        ASSERT_EQ(PROCESS_FACT_KNOWN, facts.imagePath.outcome) << c.name << " " << facts.imagePath.dwError;
        EXPECT_TRUE(SameImagePath(c.exe.c_str(), facts.imagePath.lpszText))
            << c.name << ": " << Narrow(Text(facts.imagePath));

        ASSERT_EQ(PROCESS_FACT_KNOWN, facts.parent) << c.name;
        EXPECT_EQ(GetCurrentProcessId(), facts.dwParentId) << c.name;
        ASSERT_EQ(PROCESS_FACT_KNOWN, facts.parentPath.outcome) << c.name;
        EXPECT_TRUE(SameImagePath(ExePathW().c_str(), facts.parentPath.lpszText))
            << c.name << ": " << Narrow(Text(facts.parentPath));

        if (c.fOther && IsOther64Bit() && RunsUnderWow64()) {
            // The i686 build cannot reach a 64-bit process's PEB.
            EXPECT_EQ(PROCESS_FACT_NOT_AVAILABLE, facts.commandLine.outcome) << c.name;
            EXPECT_EQ(nullptr, facts.commandLine.lpszText) << c.name;
        } else {
            ASSERT_EQ(PROCESS_FACT_KNOWN, facts.commandLine.outcome) << c.name << " " << facts.commandLine.dwError;
            EXPECT_EQ(line.size(), facts.commandLine.cchWhole) << c.name;
            EXPECT_EQ(line.substr(0, PROCESS_COMMAND_LINE_CHARS), Text(facts.commandLine)) << c.name;
            EXPECT_EQ(line.size() > PROCESS_COMMAND_LINE_CHARS, facts.commandLine.cchWhole > facts.commandLine.cchText)
                << c.name;
            EXPECT_EQ(L'\0', facts.commandLine.lpszText[facts.commandLine.cchText]) << c.name;
        }
        FreeProcessFacts(&facts);
        EXPECT_EQ(nullptr, facts.commandLine.lpszText);
    }
}

TEST_F(ProcessFactsTest, CutKeepsASurrogatePairWhole)
{
    // U+1F600, a surrogate pair, right after the program's quoted name.
    std::wstring exe = Helper();
    std::wstring line = Quoted(exe) + L" \xD83D\xDE00 tail";
    const DWORD cchPair = (DWORD)(Quoted(exe).size() + 1);  // where the pair begins
    Started helper(exe, line);
    ASSERT_TRUE(helper.Ok());
    struct Case {
        DWORD cchCut;
        DWORD cchKept;
    } cases[] = {
        {cchPair, cchPair},            // cut just before the pair
        {cchPair + 1, cchPair},        // cut inside the pair: it goes whole
        {cchPair + 2, cchPair + 2},    // cut just after it
        {(DWORD)line.size(), (DWORD)line.size()},
        {1, 1},
    };
    for (const Case &c : cases) {
        ProcessFacts facts;
        GatherWhenStarted(helper.Id(), c.cchCut, &facts);
        ASSERT_EQ(PROCESS_FACT_KNOWN, facts.commandLine.outcome) << c.cchCut;
        EXPECT_EQ(c.cchKept, facts.commandLine.cchText) << c.cchCut;
        EXPECT_EQ(line.size(), facts.commandLine.cchWhole) << c.cchCut;
        EXPECT_EQ(line.substr(0, c.cchKept), Text(facts.commandLine)) << c.cchCut;
        FreeProcessFacts(&facts);
    }
}

DWORD WaitForExitCode(HANDLE hProcess)
{
    DWORD code = 0;
    if (WaitForSingleObject(hProcess, kWaitMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(hProcess, &code))
        return 0;
    return code;
}

TEST_F(ProcessFactsTest, ParentThatEndedIsUnknown)
{
    // The other-bitness helper starts one of this build's and ends at once.
    std::wstring childLine = Quoted(Helper()) + L" orphan";
    Started spawner(OtherHelper(), Quoted(OtherHelper()) + L" spawn 0 " + childLine);
    ASSERT_TRUE(spawner.Ok());
    DWORD childId = WaitForExitCode(spawner.Handle());
    ASSERT_NE(0u, childId) << "the helper did not start its child";
    Adopted child(childId);
    ProcessFacts facts;
    GatherWhenStarted(childId, PROCESS_COMMAND_LINE_CHARS, &facts);
    ASSERT_EQ(PROCESS_FACT_KNOWN, facts.process);
    EXPECT_EQ(PROCESS_FACT_GONE, facts.parent);
    EXPECT_EQ(spawner.Id(), facts.dwParentId) << "the id it had";
    EXPECT_EQ(PROCESS_FACT_KNOWN, facts.commandLine.outcome);
    EXPECT_EQ(childLine, Text(facts.commandLine));
    EXPECT_EQ(nullptr, facts.parentPath.lpszText);
    FreeProcessFacts(&facts);
}

DWORD FindChildOf(DWORD parentId)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < kWaitMs) {
        HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W pe;
        pe.dwSize = sizeof(pe);
        DWORD found = 0;
        for (BOOL more = Process32FirstW(hSnap, &pe); more && found == 0; more = Process32NextW(hSnap, &pe)) {
            if (pe.th32ParentProcessID == parentId)
                found = pe.th32ProcessID;
        }
        CloseHandle(hSnap);
        if (found != 0)
            return found;
        Sleep(20);
    }
    return 0;
}

TEST_F(ProcessFactsTest, ParentOfTheOtherBitness)
{
    Started spawner(OtherHelper(), Quoted(OtherHelper()) + L" spawn 600000 " + Quoted(Helper()) + L" kid");
    ASSERT_TRUE(spawner.Ok());
    DWORD childId = FindChildOf(spawner.Id());
    ASSERT_NE(0u, childId);
    Adopted child(childId);
    ProcessFacts facts;
    GatherWhenStarted(childId, PROCESS_COMMAND_LINE_CHARS, &facts);
    ASSERT_EQ(PROCESS_FACT_KNOWN, facts.process) << childId;
    ASSERT_EQ(PROCESS_FACT_KNOWN, facts.parent);
    EXPECT_EQ(spawner.Id(), facts.dwParentId);
    ASSERT_EQ(PROCESS_FACT_KNOWN, facts.parentPath.outcome) << facts.parentPath.dwError;
    EXPECT_TRUE(SameImagePath(OtherHelper().c_str(), facts.parentPath.lpszText)) << Narrow(Text(facts.parentPath));
    FreeProcessFacts(&facts);
}

TEST_F(ProcessFactsTest, EndedProcessOrAnotherCreateTimeIsGone)
{
    Started helper(Helper(), Quoted(Helper()) + L" short-lived");
    ASSERT_TRUE(helper.Ok());
    ProcessFacts facts;
    GatherWhenStarted(helper.Id(), PROCESS_COMMAND_LINE_CHARS, &facts);
    ASSERT_EQ(PROCESS_FACT_KNOWN, facts.process);
    const LONGLONG llCreateTime = facts.llCreateTime;
    FreeProcessFacts(&facts);

    // The same process asked by its create time; a later one under its id
    // would have another.
    EXPECT_TRUE(GatherProcessFacts(helper.Id(), llCreateTime, PROCESS_COMMAND_LINE_CHARS, &facts));
    FreeProcessFacts(&facts);
    EXPECT_FALSE(GatherProcessFacts(helper.Id(), llCreateTime + 1, PROCESS_COMMAND_LINE_CHARS, &facts));
    EXPECT_EQ(PROCESS_FACT_GONE, facts.process);
    EXPECT_EQ(nullptr, facts.imagePath.lpszText);
    FreeProcessFacts(&facts);

    TerminateProcess(helper.Handle(), 0);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(helper.Handle(), kWaitMs));
    // Its handle is still open here: the list no longer shows it all the same.
    DWORD start = GetTickCount();
    do {
        FreeProcessFacts(&facts);
        GatherProcessFacts(helper.Id(), llCreateTime, PROCESS_COMMAND_LINE_CHARS, &facts);
    } while (facts.process == PROCESS_FACT_KNOWN && GetTickCount() - start < kWaitMs && (Sleep(20), true));
    EXPECT_EQ(PROCESS_FACT_GONE, facts.process);
    FreeProcessFacts(&facts);
}

// ---- Through the service table ----

// The real list, with the entries of one process edited.
struct ListEdit {
    DWORD dwChildId = 0;
    bool fParentZero = false;
    DWORD dwParentId = 0;        // nonzero: the child names this parent
    DWORD dwLaterId = 0;         // nonzero: this process is shown created after the child
    DWORD dwShiftedId = 0;       // nonzero: this process is shown created earlier than it was
    LONG lFailWith = 0;          // nonzero: the list call fails with this
    int nTooSmall = 0;           // answers of "too small" before the list
    int nCalls = 0;
};
ListEdit edit;

const SYSTEM_PROCESS_INFORMATION *FindIn(BYTE *pList, DWORD id)
{
    for (SYSTEM_PROCESS_INFORMATION *p = (SYSTEM_PROCESS_INFORMATION *)pList;;
         p = (SYSTEM_PROCESS_INFORMATION *)((BYTE *)p + p->NextEntryOffset)) {
        if ((DWORD)(ULONG_PTR)p->UniqueProcessId == id)
            return p;
        if (p->NextEntryOffset == 0)
            return nullptr;
    }
}

LONG NTAPI EditedList(ULONG cls, PVOID pv, ULONG cb, PULONG pcbNeeded)
{
    edit.nCalls++;
    if (edit.lFailWith != 0)
        return edit.lFailWith;
    if (edit.nTooSmall > 0) {
        edit.nTooSmall--;
        *pcbNeeded = cb + 1;
        return (LONG)0xC0000004L;
    }
    LONG status = RealProcFactSvc.NtQuerySystemInformation(cls, pv, cb, pcbNeeded);
    if (status < 0)
        return status;
    BYTE *pList = static_cast<BYTE *>(pv);
    SYSTEM_PROCESS_INFORMATION *pChild = (SYSTEM_PROCESS_INFORMATION *)FindIn(pList, edit.dwChildId);
    if (pChild == nullptr)
        return status;
    if (edit.fParentZero)
        pChild->InheritedFromUniqueProcessId = NULL;
    if (edit.dwParentId != 0)
        pChild->InheritedFromUniqueProcessId = (HANDLE)(ULONG_PTR)edit.dwParentId;
    if (edit.dwLaterId != 0) {
        SYSTEM_PROCESS_INFORMATION *p = (SYSTEM_PROCESS_INFORMATION *)FindIn(pList, edit.dwLaterId);
        if (p != nullptr)
            p->CreateTime.QuadPart = pChild->CreateTime.QuadPart + 1;
    }
    if (edit.dwShiftedId != 0) {
        SYSTEM_PROCESS_INFORMATION *p = (SYSTEM_PROCESS_INFORMATION *)FindIn(pList, edit.dwShiftedId);
        if (p != nullptr)
            p->CreateTime.QuadPart -= 10000;
    }
    return status;
}

TEST_F(ProcessFactsTest, ParentRuleOverTheList)
{
    Started helper(Helper(), Quoted(Helper()) + L" listed");
    ASSERT_TRUE(helper.Ok());
    ProcessFacts facts;
    GatherWhenStarted(helper.Id(), PROCESS_COMMAND_LINE_CHARS, &facts);
    FreeProcessFacts(&facts);
    const DWORD self = GetCurrentProcessId();
    struct Case {
        const char *name;
        ListEdit edit;
        ProcessFactOutcome process;
        ProcessFactOutcome parent;
    } cases[] = {
        {"as listed", ListEdit(), PROCESS_FACT_KNOWN, PROCESS_FACT_KNOWN},
        {"the list answers too small first", [] { ListEdit e; e.nTooSmall = 2; return e; }(), PROCESS_FACT_KNOWN,
         PROCESS_FACT_KNOWN},
        // The id now belongs to a process created after the child.
        {"parent id reused", [self] { ListEdit e; e.dwLaterId = self; return e; }(), PROCESS_FACT_KNOWN,
         PROCESS_FACT_GONE},
        // Between the list and the open the parent ended and its id went to
        // another process: the opened one has another create time.
        {"parent id reused after the list", [self] { ListEdit e; e.dwShiftedId = self; return e; }(),
         PROCESS_FACT_KNOWN, PROCESS_FACT_GONE},
        {"parent not listed", [] { ListEdit e; e.dwParentId = 0xFFFFFFF0; return e; }(), PROCESS_FACT_KNOWN,
         PROCESS_FACT_GONE},
        {"started by the system", [] { ListEdit e; e.fParentZero = true; return e; }(), PROCESS_FACT_KNOWN,
         PROCESS_FACT_NONE},
        {"no list", [] { ListEdit e; e.lFailWith = (LONG)0xC0000022L; return e; }(), PROCESS_FACT_NOT_AVAILABLE,
         PROCESS_FACT_KNOWN /* not filled */},
    };
    for (const Case &c : cases) {
        edit = c.edit;
        edit.dwChildId = helper.Id();
        ProcFactSvc.NtQuerySystemInformation = EditedList;
        GatherProcessFacts(helper.Id(), 0, PROCESS_COMMAND_LINE_CHARS, &facts);
        EXPECT_EQ(c.process, facts.process) << c.name;
        if (c.process == PROCESS_FACT_KNOWN) {
            EXPECT_EQ(c.parent, facts.parent) << c.name;
            EXPECT_EQ(c.parent == PROCESS_FACT_KNOWN, facts.parentPath.lpszText != nullptr) << c.name;
            EXPECT_EQ(PROCESS_FACT_KNOWN, facts.commandLine.outcome) << c.name;
        } else {
            EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, facts.dwError) << c.name;
        }
        FreeProcessFacts(&facts);
    }
}

// Windows 8.1's answer to the command-line query, with the limited right.
std::wstring queryText;
int nQueries = 0;
int nMemoryReads = 0;

LONG NTAPI QueryLikeWindows81(HANDLE h, ULONG cls, PVOID pv, ULONG cb, PULONG pcbNeeded)
{
    if (cls != 60)
        return RealProcFactSvc.NtQueryInformationProcess(h, cls, pv, cb, pcbNeeded);
    nQueries++;
    ULONG cbNeeded = (ULONG)(sizeof(UNICODE_STRING) + (queryText.size() + 1) * sizeof(WCHAR));
    if (pcbNeeded != NULL)
        *pcbNeeded = cbNeeded;
    if (cb < cbNeeded)
        return (LONG)0xC0000004L;
    UNICODE_STRING *pLine = static_cast<UNICODE_STRING *>(pv);
    pLine->Buffer = (PWSTR)(pLine + 1);
    pLine->Length = (USHORT)(queryText.size() * sizeof(WCHAR));
    pLine->MaximumLength = (USHORT)(pLine->Length + sizeof(WCHAR));
    memcpy(pLine->Buffer, queryText.c_str(), (queryText.size() + 1) * sizeof(WCHAR));
    return 0;
}

BOOL WINAPI CountedReads(HANDLE h, LPCVOID base, LPVOID buf, SIZE_T cb, SIZE_T *pcb)
{
    nMemoryReads++;
    return ReadProcessMemory(h, base, buf, cb, pcb);
}

BOOL WINAPI FailingReads(HANDLE, LPCVOID, LPVOID, SIZE_T, SIZE_T *pcb)
{
    if (pcb != NULL)
        *pcb = 0;
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
}

// A protected or elevated process grants the limited query right only.
HANDLE WINAPI OpenWithoutMemoryReads(DWORD dwAccess, BOOL fInherit, DWORD id)
{
    if ((dwAccess & (PROCESS_VM_READ | PROCESS_QUERY_INFORMATION)) != 0 && id != GetCurrentProcessId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return OpenProcess(dwAccess, fInherit, id);
}

HANDLE WINAPI OpenNothing(DWORD, BOOL, DWORD id)
{
    (void)id;
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

TEST_F(ProcessFactsTest, CommandLineThroughTheQueryOfWindows81)
{
    std::wstring longText;
    while (longText.size() < 3000)
        longText += L"\x5DE5\x5177 ";
    struct Case {
        const char *name;
        std::wstring exe;
        std::wstring text;
        bool fLimitedOnly;
    } cases[] = {
        {"short", Helper(), L"as the query gives it", false},
        {"longer than the first guess", Helper(), longText, false},
        {"the limited right only", Helper(), L"limited", true},
        // Through the query the i686 build also reads 64-bit processes.
        {"other bitness", OtherHelper(), L"other", false},
    };
    for (const Case &c : cases) {
        Started helper(c.exe, Quoted(c.exe) + L" queried");
        ASSERT_TRUE(helper.Ok()) << c.name;
        queryText = c.text;
        nQueries = nMemoryReads = 0;
        ProcFactSvc.NtQueryInformationProcess = QueryLikeWindows81;
        ProcFactSvc.ReadProcessMemory = CountedReads;
        ProcFactSvc.OpenProcess = c.fLimitedOnly ? OpenWithoutMemoryReads : RealProcFactSvc.OpenProcess;
        ProcessFacts facts;
        GatherProcessFacts(helper.Id(), 0, PROCESS_COMMAND_LINE_CHARS, &facts);
        ASSERT_EQ(PROCESS_FACT_KNOWN, facts.commandLine.outcome) << c.name << " " << facts.commandLine.dwError;
        EXPECT_EQ(c.text.substr(0, PROCESS_COMMAND_LINE_CHARS), Text(facts.commandLine)) << c.name;
        EXPECT_EQ(c.text.size(), facts.commandLine.cchWhole) << c.name;
        EXPECT_EQ(0, nMemoryReads) << c.name << ": the PEB is not read where the query answers";
        // A text longer than the cut does not fit the first room: asked again.
        EXPECT_EQ(c.text.size() > PROCESS_COMMAND_LINE_CHARS ? 2 : 1, nQueries) << c.name;
        EXPECT_EQ(PROCESS_FACT_KNOWN, facts.imagePath.outcome) << c.name;
        FreeProcessFacts(&facts);
        ProcFactSvc = RealProcFactSvc;
    }
}

TEST_F(ProcessFactsTest, RefusedRightsAndFailedReads)
{
    Started helper(Helper(), Quoted(Helper()) + L" refused");
    ASSERT_TRUE(helper.Ok());
    ProcessFacts facts;
    GatherWhenStarted(helper.Id(), PROCESS_COMMAND_LINE_CHARS, &facts);
    FreeProcessFacts(&facts);
    struct Case {
        const char *name;
        decltype(ProcessFactServices::OpenProcess) open;
        decltype(ProcessFactServices::ReadProcessMemory) read;
        ProcessFactOutcome imagePath;
        DWORD dwLineError;
    } cases[] = {
        // Without Windows 8.1's query the command line needs memory reads.
        {"memory reads refused", OpenWithoutMemoryReads, ReadProcessMemory, PROCESS_FACT_KNOWN, ERROR_ACCESS_DENIED},
        {"memory reads fail", OpenProcess, FailingReads, PROCESS_FACT_KNOWN, ERROR_PARTIAL_COPY},
        {"every open refused", OpenNothing, ReadProcessMemory, PROCESS_FACT_CANNOT_READ, ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        ProcFactSvc.OpenProcess = c.open;
        ProcFactSvc.ReadProcessMemory = c.read;
        EXPECT_TRUE(GatherProcessFacts(helper.Id(), 0, PROCESS_COMMAND_LINE_CHARS, &facts)) << c.name;
        EXPECT_EQ(PROCESS_FACT_KNOWN, facts.process) << c.name;
        EXPECT_EQ(c.imagePath, facts.imagePath.outcome) << c.name;
        EXPECT_EQ(PROCESS_FACT_CANNOT_READ, facts.commandLine.outcome) << c.name;
        EXPECT_EQ(c.dwLineError, facts.commandLine.dwError) << c.name;
        EXPECT_EQ(nullptr, facts.commandLine.lpszText) << c.name;
        // The parent is this test, which opens as ever.
        EXPECT_EQ(PROCESS_FACT_KNOWN, facts.parent) << c.name;
        FreeProcessFacts(&facts);
        ProcFactSvc = RealProcFactSvc;
    }
}

}  // namespace
