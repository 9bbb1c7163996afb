// Times the process watch's tick on an unchanging system: 998 processes (the most
// a tick records) against a full list of 200 entries, none of which matches.
// Prints figures only.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <vector>
#include "app/app.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "watch/watch.h"

namespace {

const DWORD kProcesses = 998;
const DWORD kFirstId = 1000;
const ULONG_PTR kHandleBase = 0x100000;
HMODULE const kFakeLib = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x7100));

char gNames[kProcesses][MAX_PATH];

BOOL WINAPI FakeGetVersionEx(LPOSVERSIONINFOA p)
{
    p->dwMajorVersion = 4;
    p->dwMinorVersion = 0;
    p->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return TRUE;
}

HMODULE WINAPI FakeLoadLibrary(LPCSTR) { return kFakeLib; }
BOOL WINAPI FakeFreeLibrary(HMODULE) { return TRUE; }

BOOL WINAPI FakeEnumProcesses(DWORD *ids, DWORD cb, DWORD *pcbWritten)
{
    DWORD n = 0;
    for (; n < kProcesses && (n + 1) * sizeof(DWORD) <= cb; n++)
        ids[n] = kFirstId + n;
    *pcbWritten = n * sizeof(DWORD);
    return TRUE;
}

HANDLE WINAPI FakeOpenProcess(DWORD, BOOL, DWORD id)
{
    return reinterpret_cast<HANDLE>(kHandleBase + 4 * (id - kFirstId));
}

BOOL WINAPI FakeCloseHandle(HANDLE) { return TRUE; }

BOOL WINAPI FakeEnumProcessModules(HANDLE h, HMODULE *mods, DWORD cb, LPDWORD pcbNeeded)
{
    if (cb >= sizeof(HMODULE))
        mods[0] = reinterpret_cast<HMODULE>(h);
    *pcbNeeded = sizeof(HMODULE);
    return TRUE;
}

DWORD WINAPI FakeGetModuleFileNameEx(HANDLE h, HMODULE, LPSTR buf, DWORD cch)
{
    lstrcpynA(buf, gNames[(reinterpret_cast<ULONG_PTR>(h) - kHandleBase) / 4], (int)cch);
    return (DWORD)strlen(buf);
}

INT WINAPI FakeVdmEnumTaskWOWEx(DWORD, void *, LPARAM) { return 0; }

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
    return NULL;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER freq)
{
    return double(to.QuadPart - from.QuadPart) / double(freq.QuadPart);
}

}  // namespace

int main()
{
    for (DWORD i = 0; i < kProcesses; i++)
        wsprintfA(gNames[i], "C:\\WINNT\\SYSTEM32\\PROGRAM%03lu.EXE", (unsigned long)i);

    ProcSvc = RealProcSvc;
    ProcSvc.GetVersionExA = FakeGetVersionEx;
    ProcSvc.LoadLibraryA = FakeLoadLibrary;
    ProcSvc.FreeLibrary = FakeFreeLibrary;
    ProcSvc.GetProcAddress = FakeGetProcAddress;
    ProcSvc.OpenProcess = FakeOpenProcess;
    ProcSvc.CloseHandle = FakeCloseHandle;
    hProcessLib = hVdmDbgLib = kFakeLib;

    pSnapCurrent = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    pSnapPrevious = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    ZeroMemory(&Settings, sizeof(Settings));
    Settings.fProcessiOn = 1;
    for (int i = 0; i < MAX_PROCESSI; i++) {
        Settings.lpszNomiProcessi[i] = (LPSTR)malloc(256);
        wsprintfA(Settings.lpszNomiProcessi[i], "program%03d.com", i);
    }
    Settings.nProcessi = MAX_PROCESSI;

    // Two ticks fill both snapshots; from then on nothing changes.
    ScanProcesses(NULL);
    ScanProcesses(NULL);

    const int kTicks = 200;
    std::vector<double> ticks;
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    for (int i = 0; i < kTicks; i++) {
        QueryPerformanceCounter(&t0);
        ScanProcesses(NULL);
        QueryPerformanceCounter(&t1);
        ticks.push_back(Seconds(t0, t1, freq));
    }
    std::sort(ticks.begin(), ticks.end());
    double total = 0;
    for (double t : ticks)
        total += t;

    printf("ScanProcesses: %lu processes, %d list entries, %d ticks, %ld recorded per tick\n",
           (unsigned long)kProcesses, MAX_PROCESSI, kTicks, (long)pSnapCurrent->nProcesses);
    printf("  per tick: min %.3f ms, median %.3f ms, mean %.3f ms, max %.3f ms\n",
           ticks.front() * 1e3, ticks[ticks.size() / 2] * 1e3, total / kTicks * 1e3, ticks.back() * 1e3);

    FreeSnapshotNames(pSnapCurrent);
    FreeSnapshotNames(pSnapPrevious);
    free(pSnapCurrent);
    free(pSnapPrevious);
    for (int i = 0; i < MAX_PROCESSI; i++)
        free(Settings.lpszNomiProcessi[i]);
    ProcSvc = RealProcSvc;
    hProcessLib = hVdmDbgLib = NULL;
    return 0;
}
