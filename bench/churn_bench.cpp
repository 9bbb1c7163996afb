// What VESK costs while many short programs start and end, measured from
// outside, side by side with the floor: a bare program that lists the
// processes in one call every 2 seconds and whose window-creation hook only
// asks for the window's process.
//
// Under Wine, in its own session: a temporary folder gets VESK under the name
// VESKB.EXE (no heap checking is set for that name; its INI is VESKB.ini with
// 200 process entries, none matching, the process watch on, the file watch
// off), the floor (resident_bare.exe as BAREHOOK.EXE, "onecall 0 <dir> hook")
// and a couple of hundred idle helpers; then the churn: programs started at a
// steady rate (1,000 a minute by default, the rate of 10,000 in 10 minutes),
// every other one at random a brief GUI program (CHURNWIN.EXE: a window,
// ending after 0 to 500 ms) and the rest a program without a window that
// ends at once (CHURNQ.EXE). The sequence comes from a fixed seed, so every
// run and both sides of a comparison start the same programs in the same
// order. The CPU time of VESK, the floor, the prefix's wineserver and the
// shell is read from the Linux /proc of the process that runs each, over the
// same minutes of churn, and printed with their ratio.
//
// With --alone vesk|floor it runs one side of the comparison that gives each
// program a prefix of its own (and its own churn), so that the prefix's
// wineserver works for that program alone; bench/resident.sh --churn
// --prefixes runs both sides at once and prints VESK + wineserver / floor +
// wineserver.
//
//   churn_bench [--short] [--alone vesk|floor] [--rate PER_MINUTE]
//               [--seconds SAMPLED] [--helpers N] [--vesk-debug CHANNELS]
//     --short: 20 helpers, 15 s sampled (the CI run); full: 200 helpers,
//     180 s sampled. --vesk-debug: Wine's debug channels for VESK alone
//     (+server shows every request it makes); a trace to read, whose cost
//     spoils the figures
//
// What the figures depend on: the per-start costs (a window event, the naming
// of a new process) grow with the rate, the per-tick costs (the walk) with
// the process count, so the ratio follows the rate and the count, not the
// length of the run, which only makes the figure steadier. Prints figures
// only; it judges nothing. Exit code 0 when the programs ran and could be
// measured, 1 when something could not be set up.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>

#include <string>
#include <vector>
#include "bench/bench_util.h"
#include "bench/host_proc.h"
#include "tests/e2e/driver.h"

namespace {

using bench::CpuTicks;
using bench::Delta;
using bench::LinuxPid;
using bench::Now;
using bench::OwnPrefix;
using bench::ProcessList;
using bench::ServerPid;
using bench::WaitWindow;
using e2e::BinDir;

const char kVeskExe[] = "VESKB.EXE";
const char kFloorExe[] = "BAREHOOK.EXE";
const char kIdleExe[] = "VESKIDLE.EXE";
const char kWindowExe[] = "CHURNWIN.EXE";
const char kQuietExe[] = "CHURNQ.EXE";
const char kMainClass[] = "VESK";
const char kBareClass[] = "VESKBARE";
const int kEntries = 200;
const UINT kIdmExit = 105;
const DWORD kWaitMs = 60000;
const DWORD kSendTimeoutMs = 10000;
const UINT kMaxLifeMs = 500;
// More brief programs alive at once than this means the machine cannot keep
// up with the rate; the next start then waits.
const size_t kMaxLive = 64;

struct Config {
    int nHelpers;
    DWORD msWarmUp;
    DWORD msSample;
    int nPerMinute;
    std::string veskDebug;
};

// ---- the churn ----

// The programs started, in a sequence that a fixed seed makes the same in
// every run and on both sides of a comparison.
struct Churn {
    std::string dir;
    double t0 = 0.0;
    double interval = 0.0;
    long nSlot = 0;           // the next slot of the schedule
    unsigned rng = 20261221u;
    std::vector<HANDLE> live;
    long nStarted = 0, nWindowed = 0, nFailed = 0, nLate = 0;
};

unsigned NextRandom(Churn &c)
{
    c.rng = c.rng * 1103515245u + 12345u;
    return c.rng >> 8;
}

void Reap(Churn &c)
{
    size_t kept = 0;
    for (HANDLE h : c.live) {
        if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0)
            CloseHandle(h);
        else
            c.live[kept++] = h;
    }
    c.live.resize(kept);
}

void StartOne(Churn &c)
{
    unsigned r = NextRandom(c);
    bool fWindow = (r & 1) != 0;
    UINT msLife = (r >> 1) % (kMaxLifeMs + 1);
    std::string exe = c.dir + "\\" + (fWindow ? kWindowExe : kQuietExe);
    std::string cmd = "\"" + exe + "\"" + (fWindow ? " " + std::to_string(msLife) : std::string());
    std::vector<char> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back('\0');
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(exe.c_str(), cmdBuf.data(), NULL, NULL, FALSE, 0, NULL, c.dir.c_str(), &si, &pi)) {
        c.nFailed++;
        return;
    }
    CloseHandle(pi.hThread);
    c.live.push_back(pi.hProcess);
    c.nStarted++;
    if (fWindow)
        c.nWindowed++;
}

// Starts the programs that the schedule has due until the time given. A slow
// moment is made up for at once, so that both sides of a comparison start the
// same programs in the same minutes; more than a second behind counts as a
// late start.
void ChurnUntil(Churn &c, double tEnd)
{
    if (c.t0 == 0.0)
        c.t0 = Now();
    for (;;) {
        double now = Now();
        if (now >= tEnd)
            return;
        double due = c.t0 + c.nSlot * c.interval;
        Reap(c);
        if (now < due) {
            double wait = (due < tEnd ? due : tEnd) - now;
            Sleep((DWORD)(wait * 1000.0) + 1);
            continue;
        }
        if (c.live.size() >= kMaxLive) {
            Sleep(5);
            continue;
        }
        if (now - due > 1.0)
            c.nLate++;
        StartOne(c);
        c.nSlot++;
    }
}

void EndChurn(Churn &c)
{
    for (HANDLE h : c.live) {
        if (WaitForSingleObject(h, kWaitMs) != WAIT_OBJECT_0)
            TerminateProcess(h, 99);
        CloseHandle(h);
    }
    c.live.clear();
}

// ---- the programs beside the churn ----


std::string IniText()
{
    std::string ini = "[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nfFilesOn=0\r\nnFiles=0\r\n";
    char line[MAX_PATH + 64];
    StringCchPrintfA(line, ARRAYSIZE(line), "nProcessi=%d\r\n", kEntries);
    ini += line;
    for (int i = 0; i < kEntries; i++) {
        StringCchPrintfA(line, ARRAYSIZE(line), "lpszNomiProcessi_%d=absent%03d.exe\r\n", i, i);
        ini += line;
    }
    return ini;
}

// The floor's count of window events (WM_APP) or of those whose window was
// already gone (WM_APP + 1); -1 when it does not answer.
long FloorCount(HWND hFloor, UINT uMsg)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(hFloor, uMsg, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result))
        return -1;
    return (long)result;
}

void PrintCpu(const char *lpszWhat, long long ticks, double seconds)
{
    if (ticks < 0)
        printf("  %-26s n/a\n", lpszWhat);
    else
        printf("  %-26s %7.2f %%\n", lpszWhat, 100.0 * (double(ticks) / 100.0) / seconds);
}

void PrintRatio(const char *lpszWhat, long long a, long long b)
{
    if (a < 0 || b <= 0)
        printf("  %-26s n/a\n", lpszWhat);
    else
        printf("  %-26s %7.3f\n", lpszWhat, double(a) / double(b));
}

void PrintChurn(const Churn &c, double seconds, long nFrom, long nWindowedFrom)
{
    long n = c.nStarted - nFrom;
    printf("  churn: %ld programs started in %.1f s (%.0f a minute), %ld of them with a window; "
           "%ld failed to start, %ld more than 1 s late\n",
           n, seconds, 60.0 * n / seconds, c.nWindowed - nWindowedFrom, c.nFailed, c.nLate);
}

void PrintFloorEvents(long nEvents, long nGone)
{
    if (nEvents < 0 || nGone < 0)
        printf("  the floor's window events: n/a\n");
    else
        printf("  the floor's window events: %ld, of which %ld (%.1f %%) with the window already gone\n",
               nEvents, nGone, nEvents > 0 ? 100.0 * nGone / nEvents : 0.0);
}

bool CopyPrograms(e2e::Sandbox &box, bool fVesk, bool fFloor)
{
    std::string bin = BinDir();
    return (!fVesk || (box.CopyProgram(kVeskExe) && box.WriteFile("VESKB.ini", IniText()))) &&
           (!fFloor ||
            CopyFileA((bin + "resident_bare.exe").c_str(), box.Path(kFloorExe).c_str(), FALSE)) &&
           CopyFileA((bin + "resident_idle.exe").c_str(), box.Path(kIdleExe).c_str(), FALSE) &&
           CopyFileA((bin + "churn_window.exe").c_str(), box.Path(kWindowExe).c_str(), FALSE) &&
           CopyFileA((bin + "churn_quiet.exe").c_str(), box.Path(kQuietExe).c_str(), FALSE);
}

bool StartHelpers(e2e::Sandbox &box, int nHelpers)
{
    char pidText[32];
    StringCchPrintfA(pidText, ARRAYSIZE(pidText), "%lu", GetCurrentProcessId());
    for (int i = 0; i < nHelpers; i++) {
        if (box.Start(kIdleExe, pidText) == NULL) {
            printf("cannot start helper %d\n", i);
            return false;
        }
    }
    return true;
}

// VESK, with Wine's debug channels of --vesk-debug when given: they reach
// VESK alone, through the environment it inherits, and its trace comes out on
// this program's stderr.
e2e::Process *StartVesk(e2e::Sandbox &box, const Config &cfg)
{
    if (cfg.veskDebug.empty())
        return box.Start(kVeskExe);
    char szOld[256] = "";
    DWORD cchOld = GetEnvironmentVariableA("WINEDEBUG", szOld, ARRAYSIZE(szOld));
    SetEnvironmentVariableA("WINEDEBUG", cfg.veskDebug.c_str());
    e2e::Process *vesk = box.Start(kVeskExe);
    SetEnvironmentVariableA("WINEDEBUG", cchOld > 0 && cchOld < ARRAYSIZE(szOld) ? szOld : NULL);
    return vesk;
}

void ExitVesk(e2e::Process *vesk, HWND hMain)
{
    if (hMain != NULL)
        PostMessageA(hMain, WM_COMMAND, kIdmExit, 0);
    vesk->WaitExit(NULL, kWaitMs);
}

void PrintSetting(const Config &cfg, const char *lpszWhat)
{
    printf("churn benchmark, %s: %d process entries, none matching; %d idle helpers; %d programs a "
           "minute, half of them with a window living 0-%u ms\n",
           lpszWhat, kEntries, cfg.nHelpers, cfg.nPerMinute, kMaxLifeMs);
}

// VESK and the floor in this prefix, beside the same churn.
int Run(const Config &cfg)
{
    e2e::Sandbox box;
    if (BinDir().empty() || !box.Create())
        return 1;
    if (!CopyPrograms(box, true, true)) {
        printf("cannot copy the programs into %s\n", box.Dir().c_str());
        return 1;
    }
    PrintSetting(cfg, "VESK and the floor in one prefix");
    if (!StartHelpers(box, cfg.nHelpers))
        return 1;
    e2e::Process *vesk = StartVesk(box, cfg);
    e2e::Process *floor = box.Start(kFloorExe, "onecall 0 " + box.Dir() + " hook");
    HWND hMain = vesk != NULL ? WaitWindow(vesk->Pid(), kMainClass, kWaitMs) : NULL;
    HWND hFloor = floor != NULL ? WaitWindow(floor->Pid(), kBareClass, kWaitMs) : NULL;
    if (hMain == NULL || hFloor == NULL) {
        printf("VESK or the floor shows no window\n");
        return 1;
    }
    std::string prefix = OwnPrefix();
    long pVesk = LinuxPid(prefix, kVeskExe);
    long pFloor = LinuxPid(prefix, kFloorExe);
    long pServer = ServerPid(prefix);
    long pShell = LinuxPid(prefix, "explorer.exe");
    if (pVesk < 0 || pFloor < 0) {
        printf("the Linux processes of VESK or the floor cannot be found (prefix \"%s\")\n", prefix.c_str());
        return 1;
    }

    Churn churn;
    churn.dir = box.Dir();
    churn.interval = 60.0 / cfg.nPerMinute;
    ChurnUntil(churn, Now() + cfg.msWarmUp / 1000.0);
    unsigned nProcesses = (unsigned)ProcessList().size();
    long nFrom = churn.nStarted, nWindowedFrom = churn.nWindowed;
    long e0 = FloorCount(hFloor, WM_APP), g0 = FloorCount(hFloor, WM_APP + 1);
    long long v0 = CpuTicks(pVesk), f0 = CpuTicks(pFloor), s0 = CpuTicks(pServer), x0 = CpuTicks(pShell);
    double t0 = Now();
    ChurnUntil(churn, t0 + cfg.msSample / 1000.0);
    long long v1 = CpuTicks(pVesk), f1 = CpuTicks(pFloor), s1 = CpuTicks(pServer), x1 = CpuTicks(pShell);
    double seconds = Now() - t0;
    long e1 = FloorCount(hFloor, WM_APP), g1 = FloorCount(hFloor, WM_APP + 1);
    EndChurn(churn);

    printf("CPU over %.1f s of churn, side by side (%% of one core; %u processes at its start):\n", seconds,
           nProcesses);
    PrintChurn(churn, seconds, nFrom, nWindowedFrom);
    PrintCpu("VESK", Delta(v0, v1), seconds);
    PrintCpu("floor (one call + hook)", Delta(f0, f1), seconds);
    PrintCpu("wineserver (all)", Delta(s0, s1), seconds);
    PrintCpu("shell (explorer)", Delta(x0, x1), seconds);
    PrintFloorEvents(e0 < 0 || e1 < 0 ? -1 : e1 - e0, g0 < 0 || g1 < 0 ? -1 : g1 - g0);
    printf("ratio:\n");
    PrintRatio("VESK / floor", Delta(v0, v1), Delta(f0, f1));
    printf("  (one prefix: the wineserver works for both and for the churn; bench/resident.sh\n"
           "  --churn --prefixes gives each its own)\n");
    ExitVesk(vesk, hMain);
    return 0;
}

// One side of the comparison in prefixes of their own: the helpers, one
// program and the churn; the CPU of the program and of its wineserver.
int RunAlone(const Config &cfg, bool fVesk)
{
    e2e::Sandbox box;
    if (BinDir().empty() || !box.Create())
        return 1;
    const char *lpszExe = fVesk ? kVeskExe : kFloorExe;
    const char *lpszWhich = fVesk ? "vesk" : "floor";
    if (!CopyPrograms(box, fVesk, !fVesk)) {
        printf("cannot copy the programs into %s\n", box.Dir().c_str());
        return 1;
    }
    PrintSetting(cfg, fVesk ? "VESK alone in its prefix" : "the floor alone in its prefix");
    if (!StartHelpers(box, cfg.nHelpers))
        return 1;
    e2e::Process *program = fVesk ? StartVesk(box, cfg) : box.Start(kFloorExe, "onecall 0 " + box.Dir() + " hook");
    HWND hWindow = program != NULL ? WaitWindow(program->Pid(), fVesk ? kMainClass : kBareClass, kWaitMs) : NULL;
    if (hWindow == NULL) {
        printf("%s shows no window\n", lpszExe);
        return 1;
    }
    std::string prefix = OwnPrefix();
    long pProgram = LinuxPid(prefix, lpszExe);
    long pServer = ServerPid(prefix);
    if (pProgram < 0 || pServer < 0) {
        printf("the Linux processes of %s or of the wineserver cannot be found\n", lpszExe);
        return 1;
    }

    Churn churn;
    churn.dir = box.Dir();
    churn.interval = 60.0 / cfg.nPerMinute;
    ChurnUntil(churn, Now() + cfg.msWarmUp / 1000.0);
    unsigned nProcesses = (unsigned)ProcessList().size();
    long nFrom = churn.nStarted, nWindowedFrom = churn.nWindowed;
    long e0 = fVesk ? -1 : FloorCount(hWindow, WM_APP), g0 = fVesk ? -1 : FloorCount(hWindow, WM_APP + 1);
    long long p0 = CpuTicks(pProgram), s0 = CpuTicks(pServer);
    double t0 = Now();
    ChurnUntil(churn, t0 + cfg.msSample / 1000.0);
    long long p1 = CpuTicks(pProgram), s1 = CpuTicks(pServer);
    double seconds = Now() - t0;
    long e1 = fVesk ? -1 : FloorCount(hWindow, WM_APP), g1 = fVesk ? -1 : FloorCount(hWindow, WM_APP + 1);
    EndChurn(churn);

    printf("alone %s: %u processes at the start of the churn, %.1f s sampled\n", lpszWhich, nProcesses,
           seconds);
    PrintChurn(churn, seconds, nFrom, nWindowedFrom);
    PrintCpu(lpszExe, Delta(p0, p1), seconds);
    PrintCpu("its wineserver", Delta(s0, s1), seconds);
    if (!fVesk)
        PrintFloorEvents(e0 < 0 || e1 < 0 ? -1 : e1 - e0, g0 < 0 || g1 < 0 ? -1 : g1 - g0);
    printf("RESULT %s %lld %lld %.3f %u %ld\n", lpszWhich, Delta(p0, p1), Delta(s0, s1), seconds, nProcesses,
           churn.nStarted - nFrom);
    if (fVesk)
        ExitVesk(program, hWindow);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Config cfg = {200, 6000, 180000, 1000, std::string()};
    int nAlone = -1;  // 1: VESK, 0: the floor
    int nRate = 0, nSeconds = 0, nHelpers = -1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0) {
            cfg = {20, 4000, 15000, 1000, cfg.veskDebug};
        } else if (strcmp(argv[i], "--alone") == 0 && i + 1 < argc &&
                   (strcmp(argv[i + 1], "vesk") == 0 || strcmp(argv[i + 1], "floor") == 0)) {
            nAlone = strcmp(argv[++i], "vesk") == 0 ? 1 : 0;
        } else if (strcmp(argv[i], "--rate") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            nRate = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            nSeconds = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--vesk-debug") == 0 && i + 1 < argc) {
            cfg.veskDebug = argv[++i];
        } else if (strcmp(argv[i], "--helpers") == 0 && i + 1 < argc && atoi(argv[i + 1]) >= 0) {
            nHelpers = atoi(argv[++i]);
        } else {
            printf("usage: churn_bench [--short] [--alone vesk|floor] [--rate PER_MINUTE] [--seconds SAMPLED] "
                   "[--helpers N] [--vesk-debug CHANNELS]\n");
            return 2;
        }
    }
    if (nRate > 0)
        cfg.nPerMinute = nRate;
    if (nSeconds > 0)
        cfg.msSample = (DWORD)nSeconds * 1000;
    if (nHelpers >= 0)
        cfg.nHelpers = nHelpers;
    setvbuf(stdout, NULL, _IONBF, 0);
    if (nAlone >= 0)
        return RunAlone(cfg, nAlone == 1);
    return Run(cfg);
}
