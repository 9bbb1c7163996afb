// How often the window event of a brief program is taken only after the
// program has ended, when nothing but that event can name it: brief listed
// GUI programs started one after another beside VESK, each counted as caught
// when its alarm's report is in the log.
//
// Under Wine, in its own session: VESK as VESKB.EXE (no heap checking) lists
// LATEBRF.EXE (the churn benchmark's windowed program, which shows a window
// and ends after the milliseconds of its command line; 0: the window is
// destroyed as soon as it is made) and LATELONG.EXE (an idle program that
// lives until this one ends). For each life of the brief program, two ways:
//   free: no question open; each alarm is answered at once (Yes, then OK), and
//         the next run starts when the program has taken every message queued
//         before the helper's end. A miss here is either a late event or a
//         walk that met the program during its start (the end-to-end test
//         BriefPrograms tells that case apart).
//   held: VESK holds a question open (the alarm of LATELONG.EXE) while the
//         brief programs of a batch run; no walk runs meanwhile, so the window
//         event is the only way to the program: it is held and its alarm comes
//         once the question is answered, unless the event was taken after the
//         program had ended. A miss here is a late event and nothing else.
// With --hogs N, N threads of this program spin at normal priority beside
// them; bench/late.sh --loaded runs the whole session on two cores with
// them, a heavily loaded machine.
//
//   late_bench [--short] [--runs N] [--hogs N]
//     runs per life and way: 60, --short 6
//
// Prints figures only; it judges nothing. Exit code 0 when everything could
// be measured, 1 when something could not be set up or a box could not be
// answered.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>

#include <functional>
#include <string>
#include <vector>
#include "bench/bench_util.h"
#include "tests/e2e/driver.h"

namespace {

using bench::Now;

const char kVeskExe[] = "VESKB.EXE";
const char kBriefExe[] = "LATEBRF.EXE";
const char kLongExe[] = "LATELONG.EXE";
const DWORD kWaitMs = 60000;
// The held processes that VESK keeps at most are 16; two batches may be
// waiting at once.
const int kBatch = 6;
const UINT kLives[] = {0, 50, 300};

struct Config {
    int nRuns;
    int nHogs;
};

volatile LONG fStopHogs;

DWORD WINAPI HogThread(LPVOID lpParam)
{
    (void)lpParam;
    volatile unsigned n = 0;
    while (!fStopHogs)
        n = n + 1;
    return 0;
}

bool Poll(const std::function<bool()> &cond, DWORD ms = kWaitMs)
{
    double start = Now();
    for (;;) {
        if (cond())
            return true;
        if ((Now() - start) * 1000.0 >= ms)
            return cond();
        Sleep(5);
    }
}

bool CaughtUp(HWND hMain)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(hMain, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &result) != 0;
}

std::string Question(const std::string &exe, const std::string &pid)
{
    return "PROCESS WARNING (<ts>) Found process " + exe + " (" + pid + ")" + e2e::kAlarmQuestionTail;
}

// Answers one question with the given answer and closes its information box.
bool Answer(DWORD pid, HWND hAsk, int id)
{
    if (!e2e::Press(hAsk, id) || !Poll([&] { return !IsWindow(hAsk); }))
        return false;
    HWND hInfo = NULL;
    return Poll([&] { return (hInfo = e2e::FindBox(pid, e2e::kRecordedText)) != NULL; }) &&
           e2e::Press(hInfo, IDOK) && Poll([&] { return !IsWindow(hInfo); });
}

// Answers every open question about the brief program with Yes.
bool AnswerBrief(DWORD pid)
{
    for (HWND h : e2e::Boxes(pid, Question(kBriefExe, "<n>"))) {
        if (!Answer(pid, h, IDYES))
            return false;
    }
    return true;
}

std::string ReportOf(DWORD helperPid)
{
    return std::string("Found process ") + kBriefExe + " (" + std::to_string(helperPid) + ")";
}

// Starts the brief program and waits for its end, answering its questions
// when asked to; its process id, or 0.
DWORD RunBrief(e2e::Sandbox &box, UINT msLife, DWORD pid, bool fAnswer)
{
    e2e::Process helper;
    if (!helper.Start(box.Path(kBriefExe), box.Dir(), std::to_string(msLife)))
        return 0;
    bool fOk = true;
    if (!Poll([&] {
            fOk = fOk && (!fAnswer || AnswerBrief(pid));
            return !fOk || !helper.Running();
        }) || !fOk)
        return 0;
    return helper.Pid();
}

struct Tally {
    int nRuns = 0;
    int nCaught = 0;
};

// Free runs: no question open at any start.
bool RunFree(e2e::Sandbox &box, DWORD pid, HWND hMain, UINT msLife, int nRuns, Tally *pTally)
{
    for (int run = 0; run < nRuns; run++) {
        if (!Poll([&] { return AnswerBrief(pid) && CaughtUp(hMain) && e2e::Boxes(pid, "<*>").empty(); })) {
            printf("  a box stays open before a free run\n%s", e2e::DescribeWindows(pid).c_str());
            return false;
        }
        size_t from = box.Log().size();
        DWORD helperPid = RunBrief(box, msLife, pid, true);
        if (helperPid == 0 || !CaughtUp(hMain)) {
            printf("  the brief program did not run, or VESK does not answer\n");
            return false;
        }
        pTally->nRuns++;
        if (box.Log().find(ReportOf(helperPid), from) != std::string::npos)
            pTally->nCaught++;
    }
    return true;
}

// Held runs: batches of brief programs while the question about the long one
// stays open. Once it is answered, the walk that follows asks about the long
// program again and then raises the held alarms of the batch; the last batch
// is answered with the long program gone, so that the end comes without it.
bool RunHeld(e2e::Sandbox &box, DWORD pid, HWND hMain, UINT msLife, int nRuns, Tally *pTally)
{
    char pidText[32];
    StringCchPrintfA(pidText, ARRAYSIZE(pidText), "%lu", GetCurrentProcessId());
    e2e::Process *longOne = box.Start(kLongExe, pidText);
    if (longOne == NULL) {
        printf("  cannot start %s\n", kLongExe);
        return false;
    }
    std::vector<DWORD> helperPids;
    size_t from = box.Log().size();
    const std::string longQuestion = Question(kLongExe, "<n>");
    for (int done = 0; done < nRuns;) {
        // The long program's question, and no other box: its tick comes at
        // most 2 s after the last one was answered.
        HWND hLong = NULL;
        if (!Poll([&] {
                if (!AnswerBrief(pid))
                    return false;
                std::vector<HWND> boxes = e2e::Boxes(pid, "<*>");
                hLong = boxes.size() == 1 && !e2e::Boxes(pid, longQuestion).empty() ? boxes[0] : NULL;
                return hLong != NULL;
            })) {
            printf("  no question about %s to hold VESK\n%s", kLongExe, e2e::DescribeWindows(pid).c_str());
            return false;
        }
        for (int i = 0; i < kBatch && done < nRuns; i++, done++) {
            DWORD helperPid = RunBrief(box, msLife, pid, false);
            if (helperPid == 0) {
                printf("  the brief program did not run\n");
                return false;
            }
            helperPids.push_back(helperPid);
        }
        if (done == nRuns)
            longOne->Kill();
        if (!CaughtUp(hMain) || !Answer(pid, hLong, IDYES)) {
            printf("  the held question could not be answered\n%s", e2e::DescribeWindows(pid).c_str());
            return false;
        }
    }
    if (!Poll([&] { return AnswerBrief(pid) && CaughtUp(hMain) && e2e::Boxes(pid, "<*>").empty(); })) {
        printf("  the held alarms did not end\n%s", e2e::DescribeWindows(pid).c_str());
        return false;
    }
    std::string log = box.Log();
    for (DWORD helperPid : helperPids) {
        pTally->nRuns++;
        if (log.find(ReportOf(helperPid), from) != std::string::npos)
            pTally->nCaught++;
    }
    return true;
}

void PrintTally(UINT msLife, const char *lpszWay, const Tally &t)
{
    int nMissed = t.nRuns - t.nCaught;
    printf("  %4u ms %-5s %6d %7d %7d  (%.1f %%)\n", msLife, lpszWay, t.nRuns, t.nCaught, nMissed,
           t.nRuns > 0 ? 100.0 * nMissed / t.nRuns : 0.0);
}

int Run(const Config &cfg)
{
    e2e::Sandbox box;
    std::string bin = e2e::BinDir();
    if (bin.empty() || !box.Create())
        return 1;
    std::string ini = e2e::Ini({{"fInizializzato", "1"},
                                {"fProcessiOn", "1"},
                                {"nProcessi", "2"},
                                {"lpszNomiProcessi_0", kBriefExe},
                                {"lpszNomiProcessi_1", kLongExe}});
    if (!box.CopyProgram(kVeskExe) || !box.WriteFile("VESKB.ini", ini) ||
        !CopyFileA((bin + "churn_window.exe").c_str(), box.Path(kBriefExe).c_str(), FALSE) ||
        !CopyFileA((bin + "resident_idle.exe").c_str(), box.Path(kLongExe).c_str(), FALSE)) {
        printf("cannot copy the programs into %s\n", box.Dir().c_str());
        return 1;
    }
    std::vector<HANDLE> hogs;
    for (int i = 0; i < cfg.nHogs; i++)
        hogs.push_back(CreateThread(NULL, 0, HogThread, NULL, 0, NULL));
    printf("late window events: brief listed GUI programs, %d runs for each life and way%s\n", cfg.nRuns,
           cfg.nHogs > 0 ? (", beside " + std::to_string(cfg.nHogs) + " spinning threads").c_str() : "");
    int rc = 1;
    do {
        e2e::Process *vesk = box.Start(kVeskExe);
        HWND hMain = vesk != NULL ? e2e::WaitMainWindow(vesk->Pid(), kWaitMs) : NULL;
        if (hMain == NULL) {
            printf("VESK shows no window\n");
            break;
        }
        const DWORD pid = vesk->Pid();
        printf("  %7s %-5s %6s %7s %7s\n", "life", "way", "runs", "caught", "missed");
        bool fOk = true;
        double t0 = Now();
        for (UINT msLife : kLives) {
            Tally free;
            if (!RunFree(box, pid, hMain, msLife, cfg.nRuns, &free)) {
                fOk = false;
                break;
            }
            PrintTally(msLife, "free", free);
            Tally held;
            if (!RunHeld(box, pid, hMain, msLife, cfg.nRuns, &held)) {
                fOk = false;
                break;
            }
            PrintTally(msLife, "held", held);
        }
        if (!fOk)
            break;
        printf("  (%.0f s)\n", Now() - t0);
        rc = 0;
        e2e::Command(hMain, IDM_EXIT);
        vesk->WaitExit(NULL, kWaitMs);
    } while (false);
    fStopHogs = TRUE;
    for (HANDLE h : hogs) {
        if (h != NULL) {
            WaitForSingleObject(h, kWaitMs);
            CloseHandle(h);
        }
    }
    return rc;
}

}  // namespace

int main(int argc, char **argv)
{
    Config cfg = {60, 0};
    int nRuns = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0) {
            cfg.nRuns = 6;
        } else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            nRuns = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--hogs") == 0 && i + 1 < argc && atoi(argv[i + 1]) >= 0) {
            cfg.nHogs = atoi(argv[++i]);
        } else {
            printf("usage: late_bench [--short] [--runs N] [--hogs N]\n");
            return 2;
        }
    }
    if (nRuns > 0)
        cfg.nRuns = nRuns;
    setvbuf(stdout, NULL, _IONBF, 0);
    return Run(cfg);
}
