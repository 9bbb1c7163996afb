// What the forms of a process entry cost a tick, over the emulated Windows NT
// of the unit tests with 200 processes whose program files exist: ScanProcesses
// with 200 name entries, against 100 name and 100 path entries (wildcards and
// a variable among them), and against 190 name and 10 hash entries once the
// worker has hashed every program (the steady state). The three run
// interleaved in this one run; the figures are ratios of medians and of
// floors. Last, the first sight of a new program while hash entries are
// listed: the tick that sees it against a steady tick, and the worker's time
// until its facts are there, per MB of its image. --short runs a few ticks.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include <string>
#include <vector>
#include "base/globals.h"
#include "procenum/imagework.h"
#include "procenum/procenum.h"
#include "settings/settings.h"
#include "watch/entryform.h"
#include "watch/imagewatch.h"
#include "watch/watch.h"
#include "bench/bench_util.h"
#include "tests/support/fake_nt.h"

namespace {

using bench::Least;
using bench::Median;
using bench::Now;

const DWORD kFirstId = 1000;
const int kProcesses = 200;

std::string Narrow(const std::wstring &w)
{
    std::string s;
    for (wchar_t c : w)
        s += (char)c;
    return s;
}

bool WriteFileOf(const std::wstring &path, size_t cb, unsigned seed)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::vector<char> buf(65536);
    bool ok = true;
    for (size_t done = 0; done < cb && ok;) {
        size_t n = cb - done < buf.size() ? cb - done : buf.size();
        for (size_t i = 0; i < n; i++)
            buf[i] = (char)((done + i) * 131 + seed);
        DWORD written = 0;
        ok = WriteFile(h, buf.data(), (DWORD)n, &written, NULL) && written == n;
        done += n;
    }
    CloseHandle(h);
    return ok;
}

void SetList(const std::vector<std::wstring> &entries)
{
    for (int i = 0; i < MAX_PROCESSI; i++) {
        free(Settings.lpszNomiProcessi[i]);
        Settings.lpszNomiProcessi[i] = NULL;
    }
    for (size_t i = 0; i < entries.size(); i++)
        Settings.lpszNomiProcessi[i] = _wcsdup(entries[i].c_str());
    Settings.nProcessi = (WORD)entries.size();
    ClearEntryMarks();
}

double TimeTicks(int n, std::vector<double> *pEach)
{
    for (int i = 0; i < n; i++) {
        double t0 = Now();
        ScanProcesses(NULL);
        pEach->push_back((Now() - t0) * 1e3);
    }
    return 0;
}

// Ticks until the worker has answered every process the list needs.
bool Settle(DWORD msMax)
{
    DWORD start = GetTickCount();
    do {
        ScanProcesses(NULL);
        if (!IsImageWatchWaiting())
            return true;
        Sleep(5);
    } while (GetTickCount() - start < msMax);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    bool fShort = argc > 1 && strcmp(argv[1], "--short") == 0;
    const int nRounds = fShort ? 4 : 40;
    const int nTicksPerRound = fShort ? 5 : 20;

    WCHAR szTemp[MAX_PATH];
    GetTempPathW(ARRAYSIZE(szTemp), szTemp);
    std::wstring dir = std::wstring(szTemp) + L"vesk-forms-bench-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(dir.c_str(), NULL);

    vt::InstallFakeNt();
    vt::fakeOneCallList = true;
    vt::fakeLimitedQuery = true;
    vt::fakeProcesses.clear();
    for (int i = 0; i < kProcesses; i++) {
        std::wstring path = dir + L"P" + std::to_wstring(i) + L".EXE";
        if (!WriteFileOf(path, 64 * 1024, (unsigned)i)) {
            printf("cannot write %s\n", Narrow(path).c_str());
            return 1;
        }
        vt::fakeProcesses.push_back({kFirstId + 4 * (DWORD)i, Narrow(path)});
    }
    pSnapCurrent = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    pSnapPrevious = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    ZeroMemory(&Settings, sizeof(Settings));
    Settings.fProcessiOn = 1;
    StartImageWorker(NULL, 0);
    SetEnvironmentVariableW(L"VESK_BENCH_DIR", dir.substr(0, dir.size() - 1).c_str());

    // None of the entries matches a process: every tick compares them all.
    std::vector<std::wstring> names, namesAndPaths, namesAndHashes;
    for (int i = 0; i < MAX_PROCESSI; i++)
        names.push_back(L"absent" + std::to_wstring(i) + L".exe");
    for (int i = 0; i < 100; i++)
        namesAndPaths.push_back(names[i]);
    for (int i = 0; i < 100; i++) {
        switch (i % 4) {
        case 0: namesAndPaths.push_back(dir + L"absent" + std::to_wstring(i) + L".exe"); break;
        case 1: namesAndPaths.push_back(L"C:\\Program Files\\Vendor" + std::to_wstring(i) + L"\\*.exe"); break;
        case 2: namesAndPaths.push_back(L"%VESK_BENCH_DIR%\\sub\\P" + std::to_wstring(i) + L".EXE"); break;
        default: namesAndPaths.push_back(L"*\\Q" + std::to_wstring(i) + L"?.EXE"); break;
        }
    }
    for (int i = 0; i < MAX_PROCESSI - 10; i++)
        namesAndHashes.push_back(names[i]);
    for (int i = 0; i < 10; i++) {
        std::wstring hex(64, L'0');
        hex[i] = L'f';
        namesAndHashes.push_back(L"sha256:" + hex);
    }

    // The first sight of every program costs the worker once: done here.
    SetList(namesAndHashes);
    if (!Settle(120000)) {
        printf("the worker did not answer within two minutes\n");
        return 1;
    }

    const std::vector<std::wstring> *lists[3] = {&names, &namesAndPaths, &namesAndHashes};
    std::vector<double> each[3];
    for (int r = 0; r < nRounds; r++) {
        for (int k = 0; k < 3; k++) {
            SetList(*lists[k]);
            ScanProcesses(NULL);  // reads the changed list once
            TimeTicks(nTicksPerRound, &each[k]);
        }
    }
    ImageWorkCounts counts;
    GetImageWorkCounts(&counts);
    printf("forms bench (%s): ScanProcesses over %d processes, medians and floors of %d interleaved ticks each\n",
           fShort ? "short" : "full", kProcesses, nRounds * nTicksPerRound);
    printf("  entries                  median ms  floor ms  median ratio  floor ratio\n");
    const char *labels[3] = {"200 names", "100 names + 100 paths", "190 names + 10 hashes"};
    double medianBase = Median(each[0]), floorBase = Least(each[0]);
    for (int k = 0; k < 3; k++) {
        double m = Median(each[k]), f = Least(each[k]);
        printf("  %-23s  %9.4f  %8.4f  %12.3f  %11.3f\n", labels[k], m, f, medianBase > 0 ? m / medianBase : 0.0,
               floorBase > 0 ? f / floorBase : 0.0);
    }
    printf("  files hashed by the worker in all: %lu (one per program)\n", (unsigned long)counts.nHashes);

    // A new program appears while hash entries are listed.
    printf("first sight of a new program, hash entries listed\n");
    printf("  image MB  first tick / steady tick  worker ms until its facts  ms per MB  steady ticks per MB\n");
    const size_t sizes[] = {1, 8, fShort ? (size_t)8 : (size_t)32};
    double steady = Median(each[2]);
    for (size_t i = 0; i < ARRAYSIZE(sizes); i++) {
        std::wstring path = dir + L"NEW" + std::to_wstring(i) + L".EXE";
        WriteFileOf(path, sizes[i] << 20, 7 + (unsigned)i);
        vt::fakeProcesses.push_back({kFirstId + 4 * (DWORD)(kProcesses + i), Narrow(path)});
        double t0 = Now();
        ScanProcesses(NULL);
        double tFirst = (Now() - t0) * 1e3;
        Settle(120000);
        double tFacts = (Now() - t0) * 1e3;
        printf("  %8zu  %24.2f  %25.1f  %9.1f  %19.0f\n", sizes[i], steady > 0 ? tFirst / steady : 0.0, tFacts,
               tFacts / (double)sizes[i], steady > 0 ? tFacts / (double)sizes[i] / steady : 0.0);
        vt::fakeProcesses.pop_back();
        DeleteFileW(path.c_str());
    }

    StopImageWorker(IMAGE_WORK_STOP_WAIT_MS);
    ForgetImageWatch();
    ForgetEntryForms();
    FreeSnapshotNames(pSnapCurrent);
    FreeSnapshotNames(pSnapPrevious);
    free(pSnapCurrent);
    free(pSnapPrevious);
    SetList({});
    vt::RemoveFakeNt();
    for (int i = 0; i < kProcesses; i++)
        DeleteFileW((dir + L"P" + std::to_wstring(i) + L".EXE").c_str());
    RemoveDirectoryW(dir.c_str());
    return 0;
}
