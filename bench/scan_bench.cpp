// What a watch tick costs beyond the work it cannot avoid, over the emulated
// Windows NT of the unit tests: the real tray refresh, ScanProcesses and
// ScanFiles against a bare tick that only walks the same processes with an
// empty callback and makes the same file searches. Both run interleaved in
// this one run; the figures are ratios, plus the heap allocations and tray
// requests of a steady tick, and what each of the tick's three parts takes.
// The platform lists its processes in one call, so the walk takes every path
// from its cache. Last, what one window-creation event for a process that the
// walk has seen costs, against a tick. --short runs a few ticks, for CI.
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include <algorithm>
#include <vector>
#include "app/tray.h"
#include "base/globals.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "watch/watch.h"
#include "bench/bench_util.h"
#include "tests/support/fake_nt.h"

namespace {

using bench::Now;
using bench::Median;

const DWORD kFirstId = 1000;

// ---- Counting seams.

size_t nAllocs;
size_t nTrayRequests;
bool fIconShown;

void *CountingAllocName(size_t cb)
{
    nAllocs++;
    return malloc(cb);
}

void CountingFreeName(void *p)
{
    free(p);
}

LPVOID WINAPI CountingHeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T cb)
{
    nAllocs++;
    return HeapAlloc(hHeap, dwFlags, cb);
}

// The shell as it answers: an add of an icon that is there is refused.
BOOL WINAPI FakeShellNotifyIcon(DWORD dwMessage, PNOTIFYICONDATAW)
{
    nTrayRequests++;
    switch (dwMessage) {
    case NIM_ADD:
        if (fIconShown)
            return FALSE;
        fIconShown = true;
        return TRUE;
    case NIM_DELETE:
        fIconShown = false;
        return TRUE;
    default:
        return fIconShown;
    }
}

// The file search of both ticks: nothing listed exists.
HANDLE WINAPI FakeFindFirstFile(LPCWSTR, LPWIN32_FIND_DATAW)
{
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FakeFindClose(HANDLE)
{
    return TRUE;
}

// ---- The two ticks.

void VeskTick()
{
    UpdateTrayIcon(NULL);
    ScanProcesses(NULL);
    ScanFiles(NULL);
}

BOOL CALLBACK IgnoreProc(DWORD, DWORD, LPCWSTR, LPARAM)
{
    return TRUE;
}

void BareTick()
{
    EnumerateProcesses(IgnoreProc, 0);
    for (UINT i = 0; i < Settings.nFiles; i++) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FileSvc.FindFirstFileW(Settings.lpszNomiFiles[i], &fd);
        if (h != INVALID_HANDLE_VALUE)
            FileSvc.FindClose(h);
    }
}

void SetProcesses(DWORD n)
{
    vt::fakeProcesses.clear();
    for (DWORD i = 0; i < n; i++) {
        char name[MAX_PATH];
        StringCchPrintfA(name, ARRAYSIZE(name), "C:\\WINNT\\SYSTEM32\\PROGRAM%03lu.EXE", (unsigned long)i);
        vt::fakeProcesses.push_back({kFirstId + i, name});
    }
}

void FreeLists()
{
    for (int i = 0; i < MAX_PROCESSI; i++) {
        free(Settings.lpszNomiProcessi[i]);
        Settings.lpszNomiProcessi[i] = NULL;
    }
    for (int i = 0; i < MAX_FILES; i++) {
        free(Settings.lpszNomiFiles[i]);
        Settings.lpszNomiFiles[i] = NULL;
    }
    Settings.nProcessi = Settings.nFiles = 0;
}

// Both watches on; n + n entries that match nothing.
void SetLists(int n)
{
    FreeLists();
    for (int i = 0; i < n; i++) {
        Settings.lpszNomiProcessi[i] = (LPWSTR)malloc(256 * sizeof(WCHAR));
        StringCchPrintfW(Settings.lpszNomiProcessi[i], 256, L"program%03d.com", i);
        Settings.lpszNomiFiles[i] = (LPWSTR)malloc(256 * sizeof(WCHAR));
        StringCchPrintfW(Settings.lpszNomiFiles[i], 256, L"C:\\VESK-BENCH\\MISSING\\FILE%03d.TXT", i);
    }
    Settings.nProcessi = (WORD)n;
    Settings.nFiles = (WORD)n;
}

struct Row {
    DWORD nProcesses;
    int nEntries;
    double msVesk, msBare;
    double msTray, msProcesses, msFiles;   // the tick's three parts
    double allocsPerTick, trayPerTick;
};

Row Measure(DWORD nProcesses, int nEntries, int nTicks)
{
    SetProcesses(nProcesses);
    SetLists(nEntries);

    // Two ticks fill both snapshots; from then on nothing changes.
    VeskTick();
    VeskTick();
    BareTick();

    // Steady ticks, counted on their own.
    size_t allocs0 = nAllocs, tray0 = nTrayRequests;
    const int kCounted = 20;
    for (int i = 0; i < kCounted; i++)
        VeskTick();
    Row row;
    row.nProcesses = nProcesses;
    row.nEntries = nEntries;
    row.allocsPerTick = double(nAllocs - allocs0) / kCounted;
    row.trayPerTick = double(nTrayRequests - tray0) / kCounted;

    // Interleaved in small batches, so that both see the same machine.
    const int kBatch = 5;
    std::vector<double> vesk, bare, tray, procs, files;
    for (int done = 0; done < nTicks; done += kBatch) {
        double tTray = 0, tProcs = 0, tFiles = 0;
        for (int i = 0; i < kBatch; i++) {
            double t0 = Now();
            UpdateTrayIcon(NULL);
            double t1 = Now();
            ScanProcesses(NULL);
            double t2 = Now();
            ScanFiles(NULL);
            double t3 = Now();
            tTray += t1 - t0;
            tProcs += t2 - t1;
            tFiles += t3 - t2;
        }
        double t4 = Now();
        for (int i = 0; i < kBatch; i++)
            BareTick();
        double t5 = Now();
        vesk.push_back((tTray + tProcs + tFiles) / kBatch);
        tray.push_back(tTray / kBatch);
        procs.push_back(tProcs / kBatch);
        files.push_back(tFiles / kBatch);
        bare.push_back((t5 - t4) / kBatch);
    }
    row.msVesk = Median(vesk) * 1e3;
    row.msBare = Median(bare) * 1e3;
    row.msTray = Median(tray) * 1e3;
    row.msProcesses = Median(procs) * 1e3;
    row.msFiles = Median(files) * 1e3;
    return row;
}

// One window event for a known process, the first and the last of the walk,
// in microseconds; the process watch has filled the cache.
double MeasureKnownEvent(DWORD nProcesses, int nEvents, size_t *pCalls)
{
    SetProcesses(nProcesses);
    SetLists(MAX_PROCESSI);
    VeskTick();
    VeskTick();
    const size_t calls = vt::fakeListCalls + vt::fakeOpens + vt::fakeIdQueries + nAllocs;
    double t0 = Now();
    for (int i = 0; i < nEvents; i++) {
        OnWindowCreated(NULL, kFirstId);
        OnWindowCreated(NULL, kFirstId + nProcesses - 1);
    }
    double t1 = Now();
    *pCalls = vt::fakeListCalls + vt::fakeOpens + vt::fakeIdQueries + nAllocs - calls;
    return (t1 - t0) * 1e6 / (2.0 * nEvents);
}

}  // namespace

int main(int argc, char **argv)
{
    bool fShort = argc > 1 && strcmp(argv[1], "--short") == 0;
    const int nTicks = fShort ? 20 : 400;

    vt::InstallFakeNt();
    vt::fakeOneCallList = true;
    vt::fakeLimitedQuery = true;
    ProcSvc.HeapAlloc = CountingHeapAlloc;
    pfnAllocName = CountingAllocName;
    pfnFreeName = CountingFreeName;
    pfnShellNotifyIcon = FakeShellNotifyIcon;
    FileSvc.FindFirstFileW = FakeFindFirstFile;
    FileSvc.FindClose = FakeFindClose;
    // The program's own icons, from the resources linked into this program.
    hInstance = GetModuleHandleA(NULL);
    StringCchCopyW(szAppTitle, ARRAYSIZE(szAppTitle), L"Vesk");

    pSnapCurrent = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    pSnapPrevious = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    ZeroMemory(&Settings, sizeof(Settings));
    Settings.fProcessiOn = 1;
    Settings.fFilesOn = 1;

    printf("tick bench (%s): tray refresh + ScanProcesses + ScanFiles against the bare walk\n"
           "and the same file searches, emulated platform, medians of %d interleaved ticks\n",
           fShort ? "short" : "full", nTicks);
    printf("  processes  entries   tick ms   bare ms   ratio  allocs/tick  tray requests/tick"
           "   tray ms  process ms  file ms\n");
    const DWORD counts[] = {100, 500, 998};
    const int entries[] = {0, MAX_PROCESSI};
    for (DWORD n : counts) {
        for (int e : entries) {
            Row r = Measure(n, e, nTicks);
            printf("  %9lu  %3d+%-3d  %8.3f  %8.3f  %6.2f  %11.2f  %18.2f  %8.3f  %10.3f  %7.3f\n",
                   (unsigned long)r.nProcesses, r.nEntries, r.nEntries, r.msVesk, r.msBare,
                   r.msBare > 0 ? r.msVesk / r.msBare : 0.0, r.allocsPerTick, r.trayPerTick, r.msTray,
                   r.msProcesses, r.msFiles);
        }
    }

    printf("window-creation event of a process the walk has seen (200 entries), against a tick\n");
    printf("  processes  event us  tick ms  tick / event  platform calls and allocations\n");
    for (DWORD n : counts) {
        size_t calls = 0;
        double us = MeasureKnownEvent(n, fShort ? 100 : 10000, &calls);
        Row r = Measure(n, MAX_PROCESSI, fShort ? 5 : 50);
        printf("  %9lu  %8.3f  %7.3f  %12.0f  %zu\n", (unsigned long)n, us, r.msVesk,
               us > 0 ? r.msVesk * 1e3 / us : 0.0, calls);
    }

    FreeSnapshotNames(pSnapCurrent);
    FreeSnapshotNames(pSnapPrevious);
    free(pSnapCurrent);
    free(pSnapPrevious);
    FreeLists();
    vt::RemoveFakeNt();
    return 0;
}
