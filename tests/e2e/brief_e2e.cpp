/* Brief listed GUI programs, started one after another many times: every run
   must raise its alarm. A program of 300 ms lives for a fraction of a tick,
   so it is caught as its window appears or not at all.

   While its parent is still inside CreateProcess, a new process is already
   in the system's list, without a base name, and refuses to be named, for
   some tens of milliseconds. A walk in that moment must not leave the
   program unnamed for the window events that follow. The program's own
   timer lands there in about one start in a hundred, so those runs go by the
   hundred; the runs that post a tick into that moment meet it nearly every
   time.

   A run is over when the helper has ended and the program has taken every
   window event queued before that end (a message sent to its main window
   after the end comes behind them); its alarm's report is in the log by then,
   since the report is written before the question is asked. Every question
   is answered at once (Yes, so the watch goes on), and every run starts with
   no question open. The verdict is the log's reports, counted by process id
   from where the log stood when the run started. */
#include <stdlib.h>

#include <functional>
#include <iostream>

#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

const char kAsk[] = ".\nShall I still continue to watch for it?";
const UINT kLifeMs = 300;

class BriefPrograms : public LaunchedVeskTest {
protected:
    void RunMany(int nRuns, bool fTickAtStart);
};

/* How many runs: the variable when set (a longer hunt for a rare miss), the
   given count otherwise. */
int RunCount(const char *lpszVariable, int nDefault)
{
    const char *text = getenv(lpszVariable);
    int n = text != nullptr ? atoi(text) : 0;
    return n > 0 ? n : nDefault;
}

std::string ReportOf(const std::string &exe, DWORD helperPid)
{
    return "Found process " + exe + " (" + std::to_string(helperPid) + ")";
}

/* WaitUntil with a finer step: a run takes about a second, and the usual step
   would stretch each of its few waits. */
bool Poll(const std::function<bool()> &cond, DWORD ms = kWaitMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (cond())
            return true;
        if (GetTickCount() - start >= ms)
            return cond();
        Sleep(5);
    }
}

/* Answers the questions that are open, each with Yes and its information box
   with OK. False when a box could not be answered. */
bool AnswerQuestions(DWORD pid, int *pnQuestions)
{
    for (HWND hAsk : Boxes(pid, "<*>" + std::string(kAsk))) {
        if (!Press(hAsk, IDYES) || !Poll([&] { return !IsWindow(hAsk); }))
            return false;
        HWND hInfo = nullptr;
        if (!Poll([&] { return (hInfo = FindBox(pid, kRecordedText)) != nullptr; }) || !Press(hInfo, IDOK) ||
            !Poll([&] { return !IsWindow(hInfo); }))
            return false;
        (*pnQuestions)++;
    }
    return true;
}

/* Whether the program has taken every message queued before now: a sent
   message is answered after the window events queued before it. */
bool CaughtUp(HWND hMain)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(hMain, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &result) != 0;
}

/* Answers every question until the program has none open and has taken
   every message queued meanwhile, so that none is about to open. */
bool NoQuestionOpen(DWORD pid, HWND hMain, int *pnQuestions)
{
    return Poll([&] { return AnswerQuestions(pid, pnQuestions) && CaughtUp(hMain) && Boxes(pid, "<*>").empty(); });
}

/* A watch tick posted a few milliseconds after the go, from a thread of its
   own: the go comes just before CreateProcess, so the tick's walk falls
   inside it. */
struct StartTick {
    HWND hMain;
    DWORD msDelay;
    HANDLE hGo;
};

DWORD WINAPI StartTickThread(LPVOID lpParam)
{
    StartTick *t = static_cast<StartTick *>(lpParam);
    if (WaitForSingleObject(t->hGo, kWaitMs) != WAIT_OBJECT_0)
        return 1;
    Sleep(t->msDelay);
    return Tick(t->hMain) ? 0 : 1;
}

struct Miss {
    int run;
    DWORD helperPid;
    DWORD msLived;
};

void BriefPrograms::RunMany(int nRuns, bool fTickAtStart)
{
    const std::string exe = UniqueExeName(fTickAtStart ? "T" : "R");
    ASSERT_TRUE(box.CopyHelper(exe));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"nProcessi", "1"},
                                        {"lpszNomiProcessi_0", exe}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);

    std::vector<Miss> misses;
    std::vector<size_t> runStarts;
    std::vector<DWORD> helperPids;
    int nQuestions = 0;
    const DWORD msStart = GetTickCount();
    for (int run = 0; run < nRuns; run++) {
        ASSERT_TRUE(NoQuestionOpen(pid, hMain, &nQuestions))
            << "run " << run << ": a box stays open; " << DescribeWindows(pid);
        runStarts.push_back(box.Log().size());
        HANDLE hTicker = nullptr;
        /* From 5 to 40 ms: the walk's own list call comes a little later,
           and the moment moves with the machine's load. */
        StartTick tick = {hMain, 5 + 5 * (DWORD)(run % 8), nullptr};
        if (fTickAtStart) {
            tick.hGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            ASSERT_NE(tick.hGo, nullptr);
            hTicker = CreateThread(nullptr, 0, StartTickThread, &tick, 0, nullptr);
            ASSERT_NE(hTicker, nullptr);
            SetEvent(tick.hGo);
        }
        Process helper;
        const DWORD msHelperStart = GetTickCount();
        const bool fStarted = helper.Start(box.Path(exe), box.Dir(), "window " + std::to_string(kLifeMs));
        if (hTicker != nullptr) {
            DWORD code = 1;
            WaitForSingleObject(hTicker, kWaitMs);
            GetExitCodeThread(hTicker, &code);
            CloseHandle(hTicker);
            CloseHandle(tick.hGo);
            ASSERT_EQ(code, 0u) << "run " << run << ": the tick could not be posted";
        }
        ASSERT_TRUE(fStarted) << "run " << run;
        const DWORD helperPid = helper.Pid();
        helperPids.push_back(helperPid);
        /* Questions are answered as they come, the helper's own included. */
        bool fAnswered = true;
        ASSERT_TRUE(Poll([&] {
            fAnswered = fAnswered && AnswerQuestions(pid, &nQuestions);
            return !fAnswered || !helper.Running();
        })) << "run " << run << ": the helper did not end by itself";
        ASSERT_TRUE(fAnswered) << "run " << run << ": a question could not be answered; " << DescribeWindows(pid);
        const DWORD msLived = GetTickCount() - msHelperStart;
        DWORD code = 1;
        ASSERT_TRUE(helper.WaitExit(&code));
        ASSERT_EQ(code, 0u) << "run " << run << ": the helper failed";
        ASSERT_TRUE(CaughtUp(hMain)) << "run " << run << "; " << DescribeWindows(pid);
        if (box.Log().find(ReportOf(exe, helperPid), runStarts.back()) == std::string::npos)
            misses.push_back({run, helperPid, msLived});
    }
    ASSERT_TRUE(NoQuestionOpen(pid, hMain, &nQuestions)) << DescribeWindows(pid);
    const DWORD msAll = GetTickCount() - msStart;
    ExpectCleanExit(box, p, hMain);

    /* The whole log once more: a report that came after its run was judged
       would show a run judged too early, not one that was missed. */
    log = box.Log();
    std::string missed;
    int nLate = 0;
    for (const Miss &m : misses) {
        /* Up to the next run under the same id, should the system give it again. */
        size_t end = std::string::npos;
        for (size_t later = (size_t)m.run + 1; later < helperPids.size() && end == std::string::npos; later++) {
            if (helperPids[later] == m.helperPid)
                end = runStarts[later];
        }
        size_t at = log.find(ReportOf(exe, m.helperPid), runStarts[m.run]);
        bool fLate = at != std::string::npos && (end == std::string::npos || at < end);
        if (fLate)
            nLate++;
        missed += "\n  run " + std::to_string(m.run) + ", process " + std::to_string(m.helperPid) +
                  " (ended " + std::to_string(m.msLived) + " ms after its start)" +
                  (fTickAtStart ? ", tick posted after " + std::to_string(5 + 5 * (m.run % 8)) + " ms" : "") +
                  (fLate ? ": its report came only after the run was over" : ": no report");
    }
    std::cout << "[ brief    ] " << nRuns << " runs of a " << kLifeMs << " ms program"
              << (fTickAtStart ? ", a tick posted into each start," : "") << " in " << msAll / 1000.0 << " s: "
              << nRuns - (int)misses.size() << " alarms raised, " << misses.size() << " missed; " << nQuestions
              << " questions answered" << std::endl;
    EXPECT_EQ(nLate, 0) << "runs judged before their alarm came:" << missed;
    EXPECT_TRUE(misses.empty()) << misses.size() << " of " << nRuns
                                << " runs of the listed program raised no alarm:" << missed;
}

} // namespace

/* Only the program's own timer: the issue's 200 runs. */
TEST_F(BriefPrograms, EveryRunOfAListedProgramOf300MsRaisesItsAlarm)
{
    RunMany(RunCount("VESK_BRIEF_RUNS", 200), false);
}

/* A tick posted into every start, so that a walk meets the program while it
   is listed without a name. */
TEST_F(BriefPrograms, EveryRunRaisesItsAlarmWhenAWalkMeetsItsStart)
{
    RunMany(RunCount("VESK_BRIEF_TICKED_RUNS", 50), true);
}

namespace {

/* The previous and the NOW list of the first report in the log whose banner
   holds the text; false when there is none. */
bool ReportLists(const std::string &log, const std::string &banner, std::string *pPrevious, std::string *pNow)
{
    const std::string previousHead = "----- PREVIOUS list of processes in the system:\r\n";
    const std::string nowHead = "----- List of processes NOW running in the system: \r\n";
    size_t at = log.find(banner);
    if (at == std::string::npos)
        return false;
    size_t previous = log.find(previousHead, at), now = log.find(nowHead, at);
    if (previous == std::string::npos || now == std::string::npos || now < previous)
        return false;
    previous += previousHead.size();
    *pPrevious = log.substr(previous, now - previous);
    now += nowHead.size();
    /* The list's lines begin with two blanks; what follows it (the facts of
       the process found, the next record's empty lines) does not. */
    size_t end = now;
    while (end < log.size() && log.compare(end, 2, "  ") == 0) {
        size_t next = log.find("\r\n", end);
        end = next == std::string::npos ? log.size() : next + 2;
    }
    *pNow = log.substr(now, end - now);
    return true;
}

} // namespace

/* A listed program that runs and ends while another alarm's question is open
   is caught by its window all the same. Its report, once the question is
   answered, is that of the moment of its window: the previous list is the
   one the open alarm's report shows (the last whole walk before the window,
   not the walk that was open then and ended only after the answer), and the
   NOW list ends with the program and its path. */
TEST_F(BriefPrograms, ProgramThatEndedWhileAQuestionWasOpenIsReportedAsOfItsWindow)
{
    const std::string longExe = UniqueExeName("L"), briefExe = UniqueExeName("H");
    ASSERT_TRUE(box.CopyHelper(longExe));
    ASSERT_TRUE(box.CopyHelper(briefExe));
    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"nProcessi", "2"},
                                        {"lpszNomiProcessi_0", longExe},
                                        {"lpszNomiProcessi_1", briefExe}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);

    Process *longOne = box.Start(longExe);
    ASSERT_NE(longOne, nullptr);
    const std::string longBanner = "Found process " + longExe + " (" + std::to_string(longOne->Pid()) + ")";
    ASSERT_NE(WaitBox(pid, "PROCESS WARNING (<ts>) " + longBanner + kAsk), nullptr) << DescribeWindows(pid);

    Process brief;
    ASSERT_TRUE(brief.Start(box.Path(briefExe), box.Dir(), "window " + std::to_string(kLifeMs)));
    DWORD code = 1;
    ASSERT_TRUE(brief.WaitExit(&code));
    ASSERT_EQ(code, 0u);
    ASSERT_TRUE(CaughtUp(hMain)) << "the window's event is taken while the question is open";
    EXPECT_EQ(Boxes(pid, "<*>").size(), 1u) << "only held meanwhile; " << DescribeWindows(pid);
    longOne->Kill();

    const std::string briefBanner = "Found process " + briefExe + " (" + std::to_string(brief.Pid()) + ")";
    int nQuestions = 0;
    ASSERT_TRUE(Poll([&] {
        return AnswerQuestions(pid, &nQuestions) && box.Log().find(briefBanner) != std::string::npos;
    })) << "no alarm for the brief program; " << DescribeWindows(pid) << Visible(box.Log());
    ASSERT_TRUE(NoQuestionOpen(pid, hMain, &nQuestions)) << DescribeWindows(pid);
    ExpectCleanExit(box, p, hMain);

    log = box.Log();
    std::string longPrevious, longNow, briefPrevious, briefNow;
    ASSERT_TRUE(ReportLists(log, longBanner, &longPrevious, &longNow)) << Visible(log);
    ASSERT_TRUE(ReportLists(log, briefBanner, &briefPrevious, &briefNow)) << Visible(log);
    EXPECT_EQ(briefPrevious, longPrevious) << Visible(log);
    const std::string lastLine = "  [" + std::to_string(brief.Pid()) + "]\t" + box.Path(briefExe) + "\r\n";
    EXPECT_TRUE(EndsWithNoCase(briefNow, lastLine)) << Visible(briefNow);
}
