// The emulated Windows NT of fake_nt.h. A process handle is a made-up value
// that names the process's row in the table, so the module calls can find the
// name again without any state of their own.
#include "tests/support/fake_nt.h"

#include <string.h>
#include <wchar.h>
#include <winternl.h>
#include "procenum/procenum.h"

namespace vt {

// Stands in for the Windows process calls by serving them from fakeProcesses. InstallFakeNt puts
// the fakes into ProcSvc, and FakeGetProcAddress hands out the ones that are looked up by name. A
// walk then gets its ids from FakeEnumProcesses or whole records from FakeProcessList, and the
// handle from FakeOpenProcess leads the later calls back to the row. Handles encode row positions,
// so rows must not be moved or removed while one is in use. Counters and flags are plain globals
// without locking.
std::vector<FakeProcess> fakeProcesses;
size_t fakeWalks;
size_t fakeOpens;
size_t fakeTimesCalls;
bool fakeLimitedQuery;
bool fakeOneCallList;
bool fakeIdImageQuery;
size_t fakeListCalls;
size_t fakeTooSmallAnswers;
size_t fakeIdQueries;
size_t fakeFullOpens;
size_t fakeHeapAllocs;
size_t fakeHeapFrees;

std::wstring WideOf(const std::string &utf8)
{
    // MultiByteToWideChar fails on a length of 0, so the empty text is answered before it.
    if (utf8.empty())
        return std::wstring();
    // The first call only measures. The length is given explicitly, so n counts no terminator.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

std::wstring BaseNameOf(const FakeProcess &p)
{
    if (!p.baseName.empty())
        return p.baseName;
    // "C:\dir\a.exe" gives "a.exe"; a name without a backslash is taken whole.
    size_t at = p.name.find_last_of('\\');
    return WideOf(at == std::string::npos ? p.name : p.name.substr(at + 1));
}

namespace {

const wchar_t kVolume[] = L"\\Device\\HarddiskVolume2";

HMODULE const kFakePsapi = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7100));
HMODULE const kFakeVdmDbg = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7200));
// Row 3 has the handle 0x10000C; subtracting the base and dividing by 4 gives the row back.
const ULONG_PTR kHandleBase = 0x100000;  // a process handle is base + 4 * row

// Where the next OpenProcess starts looking: a walk opens the rows in order,
// so one over a thousand processes stays linear.
size_t openHint;

// The version stays 4.0 even with fakeLimitedQuery set; the newer abilities show only through what
// FakeGetProcAddress finds.
BOOL WINAPI FakeGetVersionEx(LPOSVERSIONINFOA p)
{
    p->dwMajorVersion = 4;
    p->dwMinorVersion = 0;
    p->dwBuildNumber = 1381;
    p->dwPlatformId = VER_PLATFORM_WIN32_NT;
    p->szCSDVersion[0] = '\0';
    return TRUE;
}

HMODULE WINAPI FakeLoadLibrary(LPCWSTR name)
{
    // The match is case-sensitive, and a name without "VDMDBG" gets the PSAPI value, so a load
    // never fails here.
    return wcsstr(name, L"VDMDBG") ? kFakeVdmDbg : kFakePsapi;
}

BOOL WINAPI FakeFreeLibrary(HMODULE) { return TRUE; }

// Like the real call, it succeeds with a cut list when the buffer is short: 10 bytes take two ids
// and report 8. A full buffer is the caller's only hint that there may be more.
BOOL WINAPI FakeEnumProcesses(DWORD *ids, DWORD cb, DWORD *pcbWritten)
{
    fakeWalks++;
    DWORD n = 0;
    for (size_t i = 0; i < fakeProcesses.size() && (n + 1) * sizeof(DWORD) <= cb; i++) {
        if (!fakeProcesses[i].ended)
            ids[n++] = fakeProcesses[i].id;
    }
    *pcbWritten = n * sizeof(DWORD);
    return TRUE;
}

const NTSTATUS kInfoLengthMismatch = (NTSTATUS)0xC0000004L;
const NTSTATUS kInvalidInfoClass = (NTSTATUS)0xC0000003L;
const NTSTATUS kNotFound = (NTSTATUS)0xC000000BL;  // STATUS_INVALID_CID

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t Aligned(size_t cb) { return (cb + 7) & ~(size_t)7; }

// The listed processes as the platform lays them out: a record each, its base
// name right after it, the next record 8-byte aligned.
NTSTATUS FakeProcessList(BYTE *buf, ULONG cb, PULONG pcbNeeded)
{
    fakeListCalls++;
    // This sum must use the same record size as the filling loop below, which writes without
    // checking the space again.
    size_t needed = 0;
    for (const FakeProcess &p : fakeProcesses)
        if (!p.ended)
            needed += Aligned(sizeof(SYSTEM_PROCESS_INFORMATION) +
                              ((p.starting ? 0 : BaseNameOf(p).size()) + 1) * sizeof(WCHAR));
    // Written on success too, not only when the buffer is too small.
    if (pcbNeeded)
        *pcbNeeded = (ULONG)needed;
    if (needed > cb) {
        fakeTooSmallAnswers++;
        return kInfoLengthMismatch;
    }
    SYSTEM_PROCESS_INFORMATION *last = NULL;
    size_t at = 0;
    for (const FakeProcess &p : fakeProcesses) {
        if (p.ended)
            continue;
        std::wstring base = p.starting ? std::wstring() : BaseNameOf(p);
        SYSTEM_PROCESS_INFORMATION *r = reinterpret_cast<SYSTEM_PROCESS_INFORMATION *>(buf + at);
        // The zeroing also leaves NextEntryOffset at 0, which marks the end of the list unless a
        // later record sets it.
        ZeroMemory(r, sizeof(*r));
        WCHAR *name = reinterpret_cast<WCHAR *>(r + 1);
        memcpy(name, base.c_str(), (base.size() + 1) * sizeof(WCHAR));
        r->ImageName.Length = (USHORT)(base.size() * sizeof(WCHAR));
        r->ImageName.MaximumLength = (USHORT)((base.size() + 1) * sizeof(WCHAR));
        // A starting process has a NULL buffer and length 0, though its record still has room for
        // the terminator.
        r->ImageName.Buffer = base.empty() ? NULL : name;
        r->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(p.id));
        // The same rule as in FakeGetProcessTimes, so both ways give one process the same time: id
        // 8 without a time of its own gets 1008.
        r->CreateTime.QuadPart = p.createTime != 0 ? p.createTime : 1000 + p.id;
        size_t size = Aligned(sizeof(SYSTEM_PROCESS_INFORMATION) + (base.size() + 1) * sizeof(WCHAR));
        if (last != NULL)
            last->NextEntryOffset = (ULONG)(reinterpret_cast<BYTE *>(r) - reinterpret_cast<BYTE *>(last));
        last = r;
        at += size;
    }
    return 0;
}

// Class 88: the NT path of a listed process by its id, whether or not it may
// be opened; its base name as the system spells it.
struct IdImageQuery {
    HANDLE ProcessId;
    // The caller supplies Buffer and MaximumLength; the answer fills in the text and Length, both
    // sizes in bytes.
    UNICODE_STRING ImageName;
};

NTSTATUS FakeIdImage(IdImageQuery *q)
{
    fakeIdQueries++;
    if (!fakeIdImageQuery)
        return kInvalidInfoClass;
    DWORD id = (DWORD)reinterpret_cast<ULONG_PTR>(q->ProcessId);
    for (const FakeProcess &p : fakeProcesses) {
        // Only paths on C: can be turned into a device path, as kVolume is the one volume there
        // is; other rows end as not found.
        if (p.id != id || p.ended || p.name.size() < 3 || p.name.compare(0, 2, "C:") != 0)
            continue;
        size_t at = p.name.find_last_of('\\');
        // For "C:\dir\a.exe" the last backslash is at 6, so substr(2, 5) yields "\dir\", and the
        // base name follows in the system's spelling.
        std::wstring path = kVolume + WideOf(p.name.substr(2, at - 1)) + BaseNameOf(p);
        if ((path.size() + 1) * sizeof(WCHAR) > q->ImageName.MaximumLength)
            return kInfoLengthMismatch;
        memcpy(q->ImageName.Buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
        q->ImageName.Length = (USHORT)(path.size() * sizeof(WCHAR));
        return 0;
    }
    return kNotFound;
}

NTSTATUS NTAPI FakeNtQuerySystemInformation(ULONG cls, PVOID buf, ULONG cb, PULONG pcbNeeded)
{
    if (cls == 5)
        return FakeProcessList(static_cast<BYTE *>(buf), cb, pcbNeeded);
    // The exact size is required because the buffer is used as an IdImageQuery.
    if (cls == 88 && cb == sizeof(IdImageQuery))
        return FakeIdImage(static_cast<IdImageQuery *>(buf));
    return kInvalidInfoClass;
}

DWORD WINAPI FakeQueryDosDevice(LPCWSTR device, LPWSTR target, DWORD cch)
{
    // ARRAYSIZE counts the terminator, and one more place is needed for the second one below.
    if (lstrcmpiW(device, L"C:") != 0 || cch < ARRAYSIZE(kVolume) + 1)
        return 0;
    memcpy(target, kVolume, sizeof(kVolume));
    // QueryDosDevice returns a list of strings closed by an extra null; the returned length counts
    // both nulls.
    target[ARRAYSIZE(kVolume)] = L'\0';
    return ARRAYSIZE(kVolume) + 1;
}

HANDLE WINAPI FakeOpenProcess(DWORD dwAccess, BOOL, DWORD id)
{
    // Refused opens count too.
    fakeOpens++;
    if (dwAccess == 0x1F0FFF)
        fakeFullOpens++;
    // The hint holds only if the row there has this id; otherwise the search starts again at the
    // first row.
    size_t i = openHint < fakeProcesses.size() && fakeProcesses[openHint].id == id ? openHint : 0;
    for (; i < fakeProcesses.size() && fakeProcesses[i].id != id; i++) {
    }
    // After a miss this lies past the end of the table, and the bounds check above discards it.
    openHint = i + 1;
    // An ended process is not refused here: only the lists leave it out.
    if (i == fakeProcesses.size() || fakeProcesses[i].name.empty() || fakeProcesses[i].refuseOpens ||
        fakeProcesses[i].starting) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return reinterpret_cast<HANDLE>(kHandleBase + 4 * i);
}

bool IsFakeHandle(HANDLE h)
{
    ULONG_PTR v = reinterpret_cast<ULONG_PTR>(h);
    // The range follows the table's present size, so clearing the table makes earlier handles
    // count as real ones in FakeCloseHandle.
    return v >= kHandleBase && v < kHandleBase + 4 * fakeProcesses.size();
}

// Anything else the program closes is a real handle.
BOOL WINAPI FakeCloseHandle(HANDLE h)
{
    return IsFakeHandle(h) ? TRUE : CloseHandle(h);
}

BOOL WINAPI FakeEnumProcessModules(HANDLE h, HMODULE *mods, DWORD cb, LPDWORD pcbNeeded)
{
    // The process handle doubles as its single module; FakeGetModuleFileNameEx ignores the module
    // and goes by the process.
    if (cb >= sizeof(HMODULE))
        mods[0] = reinterpret_cast<HMODULE>(h);
    *pcbNeeded = sizeof(HMODULE);
    return IsFakeHandle(h);
}

// NT 4.0 names in the code page, as its 8-bit call does: a character beyond
// it comes as a question mark.
DWORD WINAPI FakeGetModuleFileNameEx(HANDLE h, HMODULE, LPSTR buf, DWORD cch)
{
    if (!IsFakeHandle(h) || cch == 0)
        return 0;
    std::wstring name = WideOf(fakeProcesses[(reinterpret_cast<ULONG_PTR>(h) - kHandleBase) / 4].name);
    // Room for two bytes per UTF-16 unit, as a double-byte code page may need.
    std::string bytes(name.size() * 2 + 1, '\0');
    int n = name.empty() ? 0 : WideCharToMultiByte(CP_ACP, 0, name.c_str(), (int)name.size(), &bytes[0],
                                                   (int)bytes.size(), NULL, NULL);
    bytes.resize((size_t)n);
    // Cuts a long name to cch - 1 bytes and terminates it; the result is the length after the cut.
    lstrcpynA(buf, bytes.c_str(), (int)cch);
    return (DWORD)strlen(buf);
}

BOOL WINAPI FakeQueryFullProcessImageName(HANDLE h, DWORD, LPWSTR buf, PDWORD pcch)
{
    if (!IsFakeHandle(h) || *pcch == 0)
        return FALSE;
    std::wstring name = WideOf(fakeProcesses[(reinterpret_cast<ULONG_PTR>(h) - kHandleBase) / 4].name);
    // The terminator needs a place as well: a name of 10 characters fails with *pcch at 10 and
    // fits with 11.
    if (name.size() >= *pcch) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buf, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *pcch = (DWORD)name.size();
    return TRUE;
}

BOOL WINAPI FakeGetProcessTimes(HANDLE h, LPFILETIME pCreate, LPFILETIME pExit, LPFILETIME pKernel, LPFILETIME pUser)
{
    fakeTimesCalls++;
    if (!IsFakeHandle(h))
        return FALSE;
    const FakeProcess &p = fakeProcesses[(reinterpret_cast<ULONG_PTR>(h) - kHandleBase) / 4];
    ULONGLONG t = (ULONGLONG)(p.createTime != 0 ? p.createTime : 1000 + p.id);
    pCreate->dwLowDateTime = (DWORD)t;
    pCreate->dwHighDateTime = (DWORD)(t >> 32);
    ZeroMemory(pExit, sizeof(*pExit));
    ZeroMemory(pKernel, sizeof(*pKernel));
    ZeroMemory(pUser, sizeof(*pUser));
    return TRUE;
}

// Returns without calling the callback, which is how the table has no 16-bit tasks.
INT WINAPI FakeVdmEnumTaskWOWEx(DWORD, void *, LPARAM) { return 0; }

LPVOID WINAPI CountingHeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T cb)
{
    fakeHeapAllocs++;
    return HeapAlloc(hHeap, dwFlags, cb);
}

BOOL WINAPI CountingHeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID p)
{
    fakeHeapFrees++;
    return HeapFree(hHeap, dwFlags, p);
}

// The step through void (*)(void) keeps GCC's -Wcast-function-type from warning about the unlike
// signatures.
template <typename F>
FARPROC AsFarProc(F f)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(f));
}

// The module is ignored. A function whose flag is off gives NULL, as on a system that does not
// export it.
FARPROC WINAPI FakeGetProcAddress(HMODULE, LPCSTR name)
{
    if (strcmp(name, "EnumProcesses") == 0)
        return AsFarProc(FakeEnumProcesses);
    if (strcmp(name, "EnumProcessModules") == 0)
        return AsFarProc(FakeEnumProcessModules);
    if (strcmp(name, "GetModuleFileNameExA") == 0)
        return AsFarProc(FakeGetModuleFileNameEx);
    if (strcmp(name, "VDMEnumTaskWOWEx") == 0)
        return AsFarProc(FakeVdmEnumTaskWOWEx);
    if (strcmp(name, "QueryFullProcessImageNameW") == 0 && fakeLimitedQuery)
        return AsFarProc(FakeQueryFullProcessImageName);
    if (strcmp(name, "NtQuerySystemInformation") == 0 && fakeOneCallList)
        return AsFarProc(FakeNtQuerySystemInformation);
    return NULL;
}

}  // namespace

void InstallFakeNt()
{
    // Comes before the counters are zeroed, so that frees it makes through an earlier
    // installation's CountingHeapFree are not counted for the new test.
    FreeProcessHelpers();
    fakeProcesses.clear();
    fakeWalks = fakeOpens = fakeTimesCalls = openHint = 0;
    fakeLimitedQuery = false;
    fakeOneCallList = fakeIdImageQuery = false;
    fakeListCalls = fakeTooSmallAnswers = fakeIdQueries = 0;
    fakeFullOpens = fakeHeapAllocs = fakeHeapFrees = 0;
    // Starts from the real table, so entries not replaced below still reach the system.
    ProcSvc = RealProcSvc;
    ProcSvc.GetVersionExA = FakeGetVersionEx;
    ProcSvc.LoadLibraryW = FakeLoadLibrary;
    ProcSvc.FreeLibrary = FakeFreeLibrary;
    ProcSvc.GetProcAddress = FakeGetProcAddress;
    ProcSvc.OpenProcess = FakeOpenProcess;
    ProcSvc.CloseHandle = FakeCloseHandle;
    ProcSvc.HeapAlloc = CountingHeapAlloc;
    ProcSvc.HeapFree = CountingHeapFree;
    ProcSvc.QueryDosDeviceW = FakeQueryDosDevice;
    ProcSvc.GetProcessTimes = FakeGetProcessTimes;
    hProcessLib = kFakePsapi;
    hVdmDbgLib = kFakeVdmDbg;
}

void RemoveFakeNt()
{
    // Must run while the fakes are in place and the table is filled: the made-up library and
    // process handles mean nothing to the real FreeLibrary and CloseHandle.
    FreeProcessHelpers();
    ProcSvc = RealProcSvc;
    // Clears the made-up values, so that later code does not take the libraries as loaded.
    hProcessLib = hVdmDbgLib = NULL;
    fakeProcesses.clear();
}

}  // namespace vt
