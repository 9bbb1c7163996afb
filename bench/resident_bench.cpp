// The resident cost of VESK, measured from outside, side by side with bare
// programs that do only the platform's walk and the file searches.
//
// Under Wine, in its own session: a temporary folder gets VESK under the name
// VESKB.EXE (no heap checking is set for that name; its INI is VESKB.ini, with
// 200 process and 200 file entries, none matching, both watches on, already
// initialised), two copies of the bare program (the NT 4.0 walk and the
// limited-query walk, each with the same 200 searches) and a couple of hundred
// idle helpers. The CPU time of each program, of the prefix's wineserver and of
// the shell is read from the Linux /proc of the process that runs it, over the
// same minutes, and printed with the ratios. Then the helpers and the bare
// programs go and ticks are driven through VESK's window in batches: handles
// (the system's process list) and resident memory (/proc status) before,
// after the first checkpoint and after the last.
//
// With --alone vesk|floor it runs one side of the comparison that gives each
// program a prefix of its own, so that the prefix's wineserver works for that
// program alone: the helpers and either VESK or the floor (the bare program
// of one process-list call and the same searches); it prints the CPU of the
// program and of its wineserver, and bench/resident.sh --prefixes runs both
// sides at once and prints their ratio.
//
//   resident_bench [--short] [--batch TICKS] [--alone vesk|floor]
//     --short: tens of helpers, seconds, a few hundred ticks; --batch: ticks
//     posted before each marker (100; 20 in the short run); --ticks: driven
//     ticks in all (10,000; 200 in the short run; 0: none), with a checkpoint
//     at a tenth of them
//
// Prints figures only; it judges nothing. Exit code 0 when the programs ran and
// VESK could be measured, 1 when something could not be set up.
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
using bench::HandleCount;
using bench::LinuxPid;
using bench::Now;
using bench::OwnPrefix;
using bench::ProcessList;
using bench::RssKb;
using bench::ServerPid;
using bench::WaitWindow;
using e2e::BinDir;

const char kVeskExe[] = "VESKB.EXE";
const char kBareNt4Exe[] = "BARENT4.EXE";
const char kBareLimitedExe[] = "BARELIM.EXE";
const char kBareOneExe[] = "BAREONE.EXE";
const char kIdleExe[] = "VESKIDLE.EXE";
const char kMainClass[] = "VESK";
const char kBareClass[] = "VESKBARE";
const int kEntries = 200;
const UINT kIdmAbout = 104;
const UINT kIdmExit = 105;
const DWORD kWaitMs = 60000;
const DWORD kSendTimeoutMs = 10000;

struct Config {
    bool fShort;
    int nHelpers;
    DWORD msWarmUp;
    DWORD msSample;
    int nTicksFirst;   // first checkpoint of the driven ticks
    int nTicksLast;
    int nBatch;
};

// ---- small helpers ----

// ---- processes the benchmark starts ----


// ---- driving ticks through VESK's window ----

struct WindowList {
    DWORD dwPid;
    std::string text;
};

BOOL CALLBACK DescribeWindowProc(HWND hwnd, LPARAM lParam)
{
    WindowList *w = reinterpret_cast<WindowList *>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != w->dwPid)
        return TRUE;
    char cls[64] = "", caption[128] = "", line[256];
    GetClassNameA(hwnd, cls, ARRAYSIZE(cls));
    GetWindowTextA(hwnd, caption, ARRAYSIZE(caption));
    StringCchPrintfA(line, ARRAYSIZE(line), "    window %p class \"%s\" caption \"%s\"%s\n",
                     (void *)hwnd, cls, caption, IsWindowVisible(hwnd) ? " visible" : "");
    w->text += line;
    return TRUE;
}

// The windows of a process, for a failure message.
std::string DescribeWindows(DWORD dwPid)
{
    WindowList w = {dwPid, std::string()};
    EnumWindows(DescribeWindowProc, reinterpret_cast<LPARAM>(&w));
    return w.text;
}

// The visible dialog of the process among the desktop's dialogs alone: a
// poll costs a few calls, not one per window of the desktop.
HWND FindDialogOf(DWORD dwPid)
{
    for (HWND h = FindWindowExA(NULL, NULL, "#32770", NULL); h != NULL;
         h = FindWindowExA(NULL, h, "#32770", NULL)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid == dwPid && IsWindowVisible(h))
            return h;
    }
    return NULL;
}

// Posts the ticks, then the About command as the batch's marker: it is handled
// in queue order, after every tick posted before it, and its window shows that
// it was. (A sent message would overtake the posted ticks and prove nothing.)
// The About window is modeless; the batch ends when it has been closed again.
bool RunBatch(HWND hMain, DWORD dwPid, int nTicks)
{
    for (int i = 0; i < nTicks; i++) {
        if (!PostMessageA(hMain, WM_TIMER, 1, 0))
            return false;
    }
    if (!PostMessageA(hMain, WM_COMMAND, kIdmAbout, 0))
        return false;
    double start = Now();
    HWND hBox = NULL;
    while ((hBox = FindDialogOf(dwPid)) == NULL) {
        if ((Now() - start) * 1000.0 > 10.0 * kWaitMs)
            return false;
        Sleep(10);
    }
    PostMessageA(hBox, WM_COMMAND, IDOK, 0);
    while (IsWindow(hBox)) {
        if ((Now() - start) * 1000.0 > 10.0 * kWaitMs)
            return false;
        Sleep(10);
    }
    return true;
}

// ---- the whole run ----

std::string IniText(const std::string &filesDir)
{
    std::string ini = "[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nfFilesOn=1\r\n";
    char line[MAX_PATH + 64];
    StringCchPrintfA(line, ARRAYSIZE(line), "nProcessi=%d\r\nnFiles=%d\r\n", kEntries, kEntries);
    ini += line;
    for (int i = 0; i < kEntries; i++) {
        StringCchPrintfA(line, ARRAYSIZE(line), "lpszNomiProcessi_%d=absent%03d.exe\r\n", i, i);
        ini += line;
    }
    for (int i = 0; i < kEntries; i++) {
        StringCchPrintfA(line, ARRAYSIZE(line), "lpszNomiFiles_%d=%s\\absent%03d.txt\r\n", i,
                         filesDir.c_str(), i);
        ini += line;
    }
    return ini;
}

void PrintCpu(const char *lpszWhat, long long ticks, double seconds)
{
    if (ticks < 0)
        printf("  %-22s n/a\n", lpszWhat);
    else
        printf("  %-22s %7.2f %%\n", lpszWhat, 100.0 * (double(ticks) / 100.0) / seconds);
}

void PrintRatio(const char *lpszWhat, long long a, long long b)
{
    if (a < 0 || b <= 0)
        printf("  %-22s n/a\n", lpszWhat);
    else
        printf("  %-22s %7.3f\n", lpszWhat, double(a) / double(b));
}

struct Sample {
    long long vesk, bareNt4, bareLimited, bareOne, server, shell;
};

Sample TakeSample(long pVesk, long pNt4, long pLimited, long pOne, long pServer, long pShell)
{
    Sample s = {CpuTicks(pVesk), CpuTicks(pNt4), CpuTicks(pLimited), CpuTicks(pOne),
                CpuTicks(pServer), CpuTicks(pShell)};
    return s;
}

int Run(const Config &cfg)
{
    std::string bin = BinDir();
    e2e::Sandbox box;
    if (bin.empty() || !box.Create())
        return 1;
    std::string filesDir = box.Path("files");
    if (!CreateDirectoryA(filesDir.c_str(), NULL)) {
        printf("cannot create %s\n", filesDir.c_str());
        return 1;
    }

    int rc = 1;
    std::vector<e2e::Process *> helpers;
    e2e::Process *vesk = NULL, *bareNt4 = NULL, *bareLimited = NULL, *bareOne = NULL;
    char pidText[32];
    StringCchPrintfA(pidText, ARRAYSIZE(pidText), "%lu", GetCurrentProcessId());
    std::string bareArgs = std::to_string(kEntries) + " " + filesDir;
    std::string prefix = OwnPrefix();

    do {
        if (!box.CopyProgram(kVeskExe) ||
            !CopyFileA((bin + "resident_bare.exe").c_str(), box.Path(kBareNt4Exe).c_str(), FALSE) ||
            !CopyFileA((bin + "resident_bare.exe").c_str(), box.Path(kBareLimitedExe).c_str(), FALSE) ||
            !CopyFileA((bin + "resident_bare.exe").c_str(), box.Path(kBareOneExe).c_str(), FALSE) ||
            !CopyFileA((bin + "resident_idle.exe").c_str(), box.Path(kIdleExe).c_str(), FALSE) ||
            !box.WriteFile("VESKB.ini", IniText(filesDir))) {
            printf("cannot copy the programs into %s\n", box.Dir().c_str());
            break;
        }

        printf("resident benchmark%s: %d process entries + %d file entries, none matching\n",
               cfg.fShort ? " (short)" : "", kEntries, kEntries);
        double t0 = Now();
        for (int i = 0; i < cfg.nHelpers; i++) {
            e2e::Process *h = box.Start(kIdleExe, pidText);
            if (h == NULL) {
                printf("cannot start helper %d\n", i);
                break;
            }
            helpers.push_back(h);
        }
        if ((int)helpers.size() != cfg.nHelpers)
            break;
        printf("  %d idle helpers started in %.1f s\n", cfg.nHelpers, Now() - t0);

        if ((vesk = box.Start(kVeskExe)) == NULL ||
            (bareNt4 = box.Start(kBareNt4Exe, "nt4 " + bareArgs)) == NULL ||
            (bareLimited = box.Start(kBareLimitedExe, "limited " + bareArgs)) == NULL ||
            (bareOne = box.Start(kBareOneExe, "onecall " + bareArgs)) == NULL) {
            printf("cannot start VESK or the bare programs\n");
            break;
        }
        HWND hMain = WaitWindow(vesk->Pid(), kMainClass, kWaitMs);
        if (hMain == NULL || WaitWindow(bareNt4->Pid(), kBareClass, kWaitMs) == NULL ||
            WaitWindow(bareLimited->Pid(), kBareClass, kWaitMs) == NULL ||
            WaitWindow(bareOne->Pid(), kBareClass, kWaitMs) == NULL) {
            printf("VESK or a bare program shows no window\n");
            break;
        }

        // Let every program settle and tick a few times before the sample.
        Sleep(cfg.msWarmUp);
        long pVesk = LinuxPid(prefix, kVeskExe);
        long pNt4 = LinuxPid(prefix, kBareNt4Exe);
        long pLimited = LinuxPid(prefix, kBareLimitedExe);
        long pOne = LinuxPid(prefix, kBareOneExe);
        long pServer = ServerPid(prefix);
        long pShell = LinuxPid(prefix, "explorer.exe");
        if (prefix.empty() || pVesk < 0) {
            printf("  VESK's Linux process cannot be found (prefix \"%s\"): no figures\n",
                   prefix.c_str());
            break;
        }
        printf("  processes in the system: %u\n", (unsigned)ProcessList().size());
        printf("  Linux pids: VESK %ld, bare NT 4.0 %ld, bare limited %ld, bare one call %ld, "
               "wineserver %ld, shell %ld\n", pVesk, pNt4, pLimited, pOne, pServer, pShell);

        Sample a = TakeSample(pVesk, pNt4, pLimited, pOne, pServer, pShell);
        double ta = Now();
        Sleep(cfg.msSample);
        Sample b = TakeSample(pVesk, pNt4, pLimited, pOne, pServer, pShell);
        double seconds = Now() - ta;
        long long vs = Delta(a.vesk, b.vesk), nt = Delta(a.bareNt4, b.bareNt4);
        long long li = Delta(a.bareLimited, b.bareLimited);
        long long on = Delta(a.bareOne, b.bareOne);

        printf("CPU over %.1f s, side by side (%% of one core):\n", seconds);
        PrintCpu("VESK", vs, seconds);
        PrintCpu("bare, NT 4.0 walk", nt, seconds);
        PrintCpu("bare, limited walk", li, seconds);
        PrintCpu("bare, one call (floor)", on, seconds);
        PrintCpu("wineserver (all)", Delta(a.server, b.server), seconds);
        PrintCpu("shell (explorer)", Delta(a.shell, b.shell), seconds);
        printf("ratios:\n");
        PrintRatio("VESK / bare NT 4.0", vs, nt);
        PrintRatio("VESK / bare limited", vs, li);
        PrintRatio("bare NT 4.0 / limited", nt, li);
        PrintRatio("VESK / floor", vs, on);
        printf("  (one prefix: the wineserver works for all of them; bench/resident.sh --prefixes\n"
               "  gives each its own)\n");

        // The ticks are driven with VESK alone beside the usual processes.
        bareNt4->Kill();
        bareLimited->Kill();
        bareOne->Kill();
        for (e2e::Process *h : helpers)
            h->Kill();
        Sleep(2500);

        printf("driven ticks, batches of %d, each followed by the About box as its marker\n"
               "(VESK alone beside the usual %u processes):\n", cfg.nBatch,
               (unsigned)ProcessList().size());
        printf("  %8s %9s %11s %13s\n", "ticks", "handles", "VmRSS kB", "ms per tick");
        printf("  %8d %9ld %11ld\n", 0, HandleCount(vesk->Pid()), RssKb(pVesk));
        int nDone = 0;
        bool fOk = true;
        const int checkpoints[2] = {cfg.nTicksFirst, cfg.nTicksLast};
        for (int c = 0; c < 2 && fOk; c++) {
            if (checkpoints[c] <= nDone)
                continue;
            double tFrom = Now();
            int nFrom = nDone;
            while (nDone < checkpoints[c]) {
                int n = checkpoints[c] - nDone < cfg.nBatch ? checkpoints[c] - nDone : cfg.nBatch;
                if (!RunBatch(hMain, vesk->Pid(), n)) {
                    printf("  the batch after %d ticks did not finish\n%s", nDone, DescribeWindows(vesk->Pid()).c_str());
                    fOk = false;
                    break;
                }
                nDone += n;
            }
            if (!fOk)
                break;
            double ms = (Now() - tFrom) * 1000.0 / (nDone - nFrom);
            printf("  %8d %9ld %11ld %13.2f\n", nDone, HandleCount(vesk->Pid()), RssKb(pVesk), ms);
        }
        if (!fOk)
            break;
        rc = 0;

        PostMessageA(hMain, WM_COMMAND, kIdmExit, 0);
        vesk->WaitExit(NULL, kWaitMs);
    } while (false);

    /* The sandbox ends whatever still runs and removes the folder. */
    return rc;
}

// One side of the comparison in prefixes of their own: the helpers and one
// program, whose CPU and that of this prefix's wineserver are sampled.
int RunAlone(const Config &cfg, bool fVesk)
{
    std::string bin = BinDir();
    e2e::Sandbox box;
    if (bin.empty() || !box.Create())
        return 1;
    std::string filesDir = box.Path("files");
    if (!CreateDirectoryA(filesDir.c_str(), NULL))
        return 1;
    const char *lpszExe = fVesk ? kVeskExe : kBareOneExe;
    const char *lpszWhich = fVesk ? "vesk" : "floor";
    bool fCopied = fVesk ? box.CopyProgram(kVeskExe) && box.WriteFile("VESKB.ini", IniText(filesDir))
                         : CopyFileA((bin + "resident_bare.exe").c_str(), box.Path(kBareOneExe).c_str(),
                                     FALSE) != FALSE;
    if (!fCopied || !CopyFileA((bin + "resident_idle.exe").c_str(), box.Path(kIdleExe).c_str(), FALSE)) {
        printf("cannot copy the programs into %s\n", box.Dir().c_str());
        return 1;
    }
    char pidText[32];
    StringCchPrintfA(pidText, ARRAYSIZE(pidText), "%lu", GetCurrentProcessId());
    for (int i = 0; i < cfg.nHelpers; i++) {
        if (box.Start(kIdleExe, pidText) == NULL) {
            printf("cannot start helper %d\n", i);
            return 1;
        }
    }
    e2e::Process *program =
        fVesk ? box.Start(kVeskExe) : box.Start(kBareOneExe, "onecall " + std::to_string(kEntries) + " " + filesDir);
    if (program == NULL || WaitWindow(program->Pid(), fVesk ? kMainClass : kBareClass, kWaitMs) == NULL) {
        printf("%s shows no window\n", lpszExe);
        return 1;
    }
    Sleep(cfg.msWarmUp);
    std::string prefix = OwnPrefix();
    long pProgram = LinuxPid(prefix, lpszExe);
    long pServer = ServerPid(prefix);
    if (pProgram < 0 || pServer < 0) {
        printf("the Linux processes of %s or of the wineserver cannot be found\n", lpszExe);
        return 1;
    }
    unsigned nProcesses = (unsigned)ProcessList().size();
    long long p0 = CpuTicks(pProgram), s0 = CpuTicks(pServer);
    double t0 = Now();
    Sleep(cfg.msSample);
    long long p1 = CpuTicks(pProgram), s1 = CpuTicks(pServer);
    double seconds = Now() - t0;
    printf("alone %s: %u processes, %.1f s sampled\n", lpszWhich, nProcesses, seconds);
    PrintCpu(lpszExe, Delta(p0, p1), seconds);
    PrintCpu("its wineserver", Delta(s0, s1), seconds);
    printf("RESULT %s %lld %lld %.3f %u\n", lpszWhich, Delta(p0, p1), Delta(s0, s1), seconds, nProcesses);
    if (fVesk) {
        HWND hMain = WaitWindow(program->Pid(), kMainClass, kWaitMs);
        if (hMain != NULL)
            PostMessageA(hMain, WM_COMMAND, kIdmExit, 0);
        program->WaitExit(NULL, kWaitMs);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Config cfg = {false, 200, 6000, 180000, 1000, 10000, 100};
    int nBatch = 0;
    int nTicks = -1;
    int nAlone = -1;  // 1: VESK, 0: the floor
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0) {
            cfg = {true, 20, 4500, 10000, 20, 200, 20};
        } else if (strcmp(argv[i], "--batch") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            nBatch = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--ticks") == 0 && i + 1 < argc && atoi(argv[i + 1]) >= 0) {
            nTicks = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--alone") == 0 && i + 1 < argc &&
                   (strcmp(argv[i + 1], "vesk") == 0 || strcmp(argv[i + 1], "floor") == 0)) {
            nAlone = strcmp(argv[++i], "vesk") == 0 ? 1 : 0;
        } else {
            printf("usage: resident_bench [--short] [--batch TICKS] [--ticks TICKS] [--alone vesk|floor]\n");
            return 2;
        }
    }
    if (nBatch > 0)
        cfg.nBatch = nBatch;
    if (nTicks >= 0) {
        cfg.nTicksLast = nTicks;
        cfg.nTicksFirst = nTicks / 10;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    if (nAlone >= 0)
        return RunAlone(cfg, nAlone == 1);
    return Run(cfg);
}
