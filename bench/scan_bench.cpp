// Times the process watch's tick on an unchanging system: 998 processes (the most
// a tick records) against a full list of 200 entries, none of which matches.
// Prints figures only.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <strsafe.h>
#include <algorithm>
#include <vector>
#include "app/app.h"
#include "settings/settings.h"
#include "watch/watch.h"
#include "tests/support/fake_nt.h"

namespace {

const DWORD kProcesses = 998;
const DWORD kFirstId = 1000;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER freq)
{
    return double(to.QuadPart - from.QuadPart) / double(freq.QuadPart);
}

}  // namespace

int main()
{
    vt::InstallFakeNt();
    for (DWORD i = 0; i < kProcesses; i++) {
        char name[MAX_PATH];
        StringCchPrintfA(name, ARRAYSIZE(name), "C:\\WINNT\\SYSTEM32\\PROGRAM%03lu.EXE", (unsigned long)i);
        vt::fakeProcesses.push_back({kFirstId + i, name});
    }

    pSnapCurrent = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    pSnapPrevious = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    ZeroMemory(&Settings, sizeof(Settings));
    Settings.fProcessiOn = 1;
    for (int i = 0; i < MAX_PROCESSI; i++) {
        Settings.lpszNomiProcessi[i] = (LPSTR)malloc(256);
        StringCchPrintfA(Settings.lpszNomiProcessi[i], 256, "program%03d.com", i);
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
    vt::RemoveFakeNt();
    return 0;
}
