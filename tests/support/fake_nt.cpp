// The emulated Windows NT of fake_nt.h. A process handle is a made-up value
// that names the process's row in the table, so the module calls can find the
// name again without any state of their own.
#include "tests/support/fake_nt.h"

#include <string.h>
#include "procenum/procenum.h"

namespace vt {

std::vector<FakeProcess> fakeProcesses;
size_t fakeWalks;
size_t fakeOpens;
bool fakeLimitedQuery;
size_t fakeFullOpens;
size_t fakeHeapAllocs;
size_t fakeHeapFrees;

namespace {

HMODULE const kFakePsapi = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7100));
HMODULE const kFakeVdmDbg = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7200));
const ULONG_PTR kHandleBase = 0x100000;  // a process handle is base + 4 * row

// Where the next OpenProcess starts looking: a walk opens the rows in order,
// so one over a thousand processes stays linear.
size_t openHint;

BOOL WINAPI FakeGetVersionEx(LPOSVERSIONINFOA p)
{
    p->dwMajorVersion = 4;
    p->dwMinorVersion = 0;
    p->dwBuildNumber = 1381;
    p->dwPlatformId = VER_PLATFORM_WIN32_NT;
    p->szCSDVersion[0] = '\0';
    return TRUE;
}

HMODULE WINAPI FakeLoadLibrary(LPCSTR name)
{
    return strstr(name, "VDMDBG") ? kFakeVdmDbg : kFakePsapi;
}

BOOL WINAPI FakeFreeLibrary(HMODULE) { return TRUE; }

BOOL WINAPI FakeEnumProcesses(DWORD *ids, DWORD cb, DWORD *pcbWritten)
{
    fakeWalks++;
    DWORD n = 0;
    for (; n < fakeProcesses.size() && (n + 1) * sizeof(DWORD) <= cb; n++)
        ids[n] = fakeProcesses[n].id;
    *pcbWritten = n * sizeof(DWORD);
    return TRUE;
}

HANDLE WINAPI FakeOpenProcess(DWORD dwAccess, BOOL, DWORD id)
{
    fakeOpens++;
    if (dwAccess == 0x1F0FFF)
        fakeFullOpens++;
    size_t i = openHint < fakeProcesses.size() && fakeProcesses[openHint].id == id ? openHint : 0;
    for (; i < fakeProcesses.size() && fakeProcesses[i].id != id; i++) {
    }
    openHint = i + 1;
    if (i == fakeProcesses.size() || fakeProcesses[i].name.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return reinterpret_cast<HANDLE>(kHandleBase + 4 * i);
}

bool IsFakeHandle(HANDLE h)
{
    ULONG_PTR v = reinterpret_cast<ULONG_PTR>(h);
    return v >= kHandleBase && v < kHandleBase + 4 * fakeProcesses.size();
}

// Anything else the program closes is a real handle.
BOOL WINAPI FakeCloseHandle(HANDLE h)
{
    return IsFakeHandle(h) ? TRUE : CloseHandle(h);
}

BOOL WINAPI FakeEnumProcessModules(HANDLE h, HMODULE *mods, DWORD cb, LPDWORD pcbNeeded)
{
    if (cb >= sizeof(HMODULE))
        mods[0] = reinterpret_cast<HMODULE>(h);
    *pcbNeeded = sizeof(HMODULE);
    return IsFakeHandle(h);
}

DWORD WINAPI FakeGetModuleFileNameEx(HANDLE h, HMODULE, LPSTR buf, DWORD cch)
{
    if (!IsFakeHandle(h) || cch == 0)
        return 0;
    const std::string &name = fakeProcesses[(reinterpret_cast<ULONG_PTR>(h) - kHandleBase) / 4].name;
    lstrcpynA(buf, name.c_str(), (int)cch);
    return (DWORD)strlen(buf);
}

BOOL WINAPI FakeQueryFullProcessImageName(HANDLE h, DWORD, LPSTR buf, PDWORD pcch)
{
    if (!IsFakeHandle(h) || *pcch == 0)
        return FALSE;
    const std::string &name = fakeProcesses[(reinterpret_cast<ULONG_PTR>(h) - kHandleBase) / 4].name;
    if (name.size() >= *pcch) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buf, name.c_str(), name.size() + 1);
    *pcch = (DWORD)name.size();
    return TRUE;
}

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

template <typename F>
FARPROC AsFarProc(F f)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(f));
}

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
    if (strcmp(name, "QueryFullProcessImageNameA") == 0 && fakeLimitedQuery)
        return AsFarProc(FakeQueryFullProcessImageName);
    return NULL;
}

}  // namespace

void InstallFakeNt()
{
    FreeProcessHelpers();
    fakeProcesses.clear();
    fakeWalks = fakeOpens = openHint = 0;
    fakeLimitedQuery = false;
    fakeFullOpens = fakeHeapAllocs = fakeHeapFrees = 0;
    ProcSvc = RealProcSvc;
    ProcSvc.GetVersionExA = FakeGetVersionEx;
    ProcSvc.LoadLibraryA = FakeLoadLibrary;
    ProcSvc.FreeLibrary = FakeFreeLibrary;
    ProcSvc.GetProcAddress = FakeGetProcAddress;
    ProcSvc.OpenProcess = FakeOpenProcess;
    ProcSvc.CloseHandle = FakeCloseHandle;
    ProcSvc.HeapAlloc = CountingHeapAlloc;
    ProcSvc.HeapFree = CountingHeapFree;
    hProcessLib = kFakePsapi;
    hVdmDbgLib = kFakeVdmDbg;
}

void RemoveFakeNt()
{
    FreeProcessHelpers();
    ProcSvc = RealProcSvc;
    hProcessLib = hVdmDbgLib = NULL;
    fakeProcesses.clear();
}

}  // namespace vt
