// Soak run of the real program: both watches on for some minutes while helper
// programs with listed names start and end at random and listed files appear
// and vanish. Every question is answered (Yes, so the watch goes on), every
// other box closed. Prints figures, and fails (exit code 1, the reason
// printed) when the program does not start, a question has no report in the
// log, the program's handles grow, or it does not end cleanly: exit code 0
// and the terminate record last.
//
//   soak [minutes] [--short] [--heap-check] [--seed N] [--program FILE]
//
// --short runs 20 seconds (the CI run). The program is copied as VESKSOAK.EXE,
// an exe name without the tests' heap validation; --heap-check runs it as
// VESK.EXE with it. --program takes another file of the build folder than
// VESK.EXE.
#include "tests/e2e/driver.h"

#include "procenum/ntapi.h"

#include <iterator>
#include <set>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace e2e;

namespace {

const char kAskTail[] = "Shall I still continue to watch for it?";

// One life of a helper, from its start to its kill, in GetTickCount milliseconds. The same name
// runs many times, so the process id is what ties a run to its own report in the log.
struct Run {
    std::string name;
    DWORD pid;
    DWORD startMs;
    DWORD endMs;
};

// A figure stays at -1 until it has been read. Kb prints an unread memory figure as n/a, while an
// unread handle count fails the run.
struct Usage {
    long handles = -1;          // from the system's process list
    long long rssKb = -1;       // from the host's /proc, when it can be read
    long long vmKb = -1;
};

unsigned rngState = 1;
// Draws a number from 0 to below - 1. The state wraps at 32 bits, and its low eight bits, the
// least random of such a generator, are dropped. With --seed 1 the first state is 1103527590,
// shifted 4310654, and modulo 7 that gives 5.
unsigned Random(unsigned below)
{
    rngState = rngState * 1103515245u + 12345u;
    return below ? (rngState >> 8) % below : 0;
}

// Leaves u->handles as it was when the query is missing or fails, or when the process is not in
// the list.
void NtUsage(DWORD pid, Usage *u)
{
    NtQuerySystemInformationProc query = (NtQuerySystemInformationProc)(void *)GetProcAddress(
        GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    if (query == nullptr)
        return;
    // One attempt with 1 MB: a list that does not fit makes the query fail, and the sample then
    // counts as unread.
    std::vector<BYTE> buf(1 << 20);
    ULONG got = 0;
    if (query(PROCESS_LIST_CLASS, buf.data(), (ULONG)buf.size(), &got) != 0)
        return;
    // The entries differ in length, so each step goes by the byte offset that the entry itself
    // gives; an offset of 0 marks the last one.
    for (BYTE *p = buf.data();;) {
        SYSTEM_PROCESS_INFORMATION *spi = (SYSTEM_PROCESS_INFORMATION *)p;
        if ((DWORD)(ULONG_PTR)spi->UniqueProcessId == pid) {
            u->handles = (long)spi->HandleCount;
            return;
        }
        if (spi->NextEntryOffset == 0)
            return;
        p += spi->NextEntryOffset;
    }
}

bool ReadHostFile(const std::string &path, std::string *pText)
{
    return ReadWholeFile(path, pText);
}

// The field is passed with its colon. atoll skips the blanks after it and stops at the unit, so
// "VmRSS:   5120 kB" gives 5120.
long long StatusKb(const std::string &status, const char *field)
{
    size_t at = status.find(field);
    if (at == std::string::npos)
        return -1;
    return atoll(status.c_str() + at + strlen(field));
}

/* The host process that runs the exe: its command line names the sandbox. */
void HostUsage(const std::string &marker, Usage *u)
{
    WIN32_FIND_DATAA fd;
    // Where the host's root is not reachable as drive Z: the search fails and both memory figures
    // stay at -1.
    HANDLE h = FindFirstFileA("Z:\\proc\\*", &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        // Only the folders named by a process id are of interest, and those begin with a digit.
        if (fd.cFileName[0] < '0' || fd.cFileName[0] > '9')
            continue;
        std::string dir = std::string("Z:\\proc\\") + fd.cFileName;
        std::string cmdline;
        if (!ReadHostFile(dir + "\\cmdline", &cmdline))
            continue;
        // The host separates the arguments with null characters; spaces turn them into one line of
        // text to search.
        for (char &c : cmdline)
            if (c == '\0')
                c = ' ';
        if (Lower(cmdline).find(Lower(marker)) == std::string::npos)
            continue;
        std::string status;
        if (ReadHostFile(dir + "\\status", &status)) {
            u->rssKb = StatusKb(status, "VmRSS:");
            u->vmKb = StatusKb(status, "VmSize:");
        }
        // The first match ends the search, even when its status could not be read.
        break;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

/* The handle count is the least of a few samples: a tick holds a process or
   a search handle open for a moment, a leaked one stays. */
Usage Measure(DWORD pid, const std::string &marker)
{
    Usage u;
    for (int i = 0; i < 5; i++) {
        Usage sample;
        NtUsage(pid, &sample);
        // A failed sample (-1) must not win as the least, and the first good one must replace the
        // initial -1: samples of 41, -1, 43 give 41.
        if (sample.handles >= 0 && (u.handles < 0 || sample.handles < u.handles))
            u.handles = sample.handles;
        Sleep(100);
    }
    HostUsage(marker, &u);
    return u;
}

// The two question counts are held against the reports in the log at the end; the two box counts
// are only printed.
struct Counts {
    unsigned processQuestions = 0;
    unsigned fileQuestions = 0;
    unsigned infoBoxes = 0;
    unsigned otherBoxes = 0;
};

/* Answers every box of the program once: questions Yes, the rest OK. */
void AnswerBoxes(DWORD pid, std::set<HWND> *pAnswered, Counts *c)
{
    // Windows may give the handle of a closed box to a new one, so handles whose window is gone
    // are forgotten; otherwise the new box could pass for answered and stay open.
    for (auto it = pAnswered->begin(); it != pAnswered->end();)
        it = IsWindow(*it) ? std::next(it) : pAnswered->erase(it);
    for (HWND h : TopWindows(pid, kDialogClass)) {
        // 0xFFFF is the id of a message box's text control. A window that is still hidden or has
        // no such control is not recorded, so the next pass looks at it again.
        if (!IsWindowVisible(h) || GetDlgItem(h, 0xFFFF) == nullptr || pAnswered->count(h))
            continue;
        std::string text = BoxText(h);
        // Only a question has a Yes button, which decides both how the box is counted and which
        // button is pressed.
        if (GetDlgItem(h, IDYES) != nullptr) {
            if (StartsWith(text, "PROCESS WARNING"))
                c->processQuestions++;
            else if (StartsWith(text, "FILE WARNING"))
                c->fileQuestions++;
            else
                c->otherBoxes++;
            Press(h, IDYES);
        } else {
            if (text == kRecordedText)
                c->infoBoxes++;
            else
                c->otherBoxes++;
            Press(h, IDOK);
        }
        // Recorded at once, since the box may still be there on the next pass and would be counted
        // twice.
        pAnswered->insert(h);
    }
}

std::string Kb(long long kb)
{
    return kb < 0 ? std::string("n/a") : std::to_string(kb) + " kB";
}

int nFailures = 0;

// Only notes the failure and lets the run go on, so one run can print several reasons; main turns
// the count into the exit code.
void Fail(const std::string &reason)
{
    printf("soak: FAIL: %s\n", reason.c_str());
    nFailures++;
}

} // namespace

int main(int argc, char **argv)
{
    double minutes = 2.0;
    bool heapCheck = false;
    std::string program = "VESK.EXE";
    rngState = 20001;
    // A word that is no option is taken as the minutes; atof gives 0 for text that is not a
    // number, and the main loop then ends at once.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--short") == 0)
            minutes = 20.0 / 60.0;
        else if (strcmp(argv[i], "--heap-check") == 0)
            heapCheck = true;
        else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            rngState = (unsigned)strtoul(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--program") == 0 && i + 1 < argc)
            program = argv[++i];
        else
            minutes = atof(argv[i]);
    }
    // Kept before the first draw changes the state, so that the printed seed can be given to
    // --seed to repeat the same draws.
    const unsigned seed = rngState;
    const DWORD durationMs = (DWORD)(minutes * 60000.0);

    Sandbox box;
    if (!box.Create()) {
        Fail("no temporary directory");
        return 1;
    }
    std::vector<std::string> names;
    for (int i = 0; i < 4; i++) {
        names.push_back(UniqueExeName("S" + std::to_string(i)));
        box.CopyHelper(names.back());
    }
    std::vector<std::string> files;
    for (int i = 0; i < 3; i++)
        files.push_back(box.Path("soak" + std::to_string(i) + ".vbs"));

    const std::string exe = heapCheck ? "VESK.EXE" : "VESKSOAK.EXE";
    // The counts come from the vectors but the entries are written out one by one, so a change to
    // the number of names or files must be made here too.
    Process *p = LaunchVesk(box, Ini({{"fInizializzato", "1"},
                                      {"fProcessiOn", "1"},
                                      {"fFilesOn", "1"},
                                      {"nProcessi", std::to_string(names.size())},
                                      {"lpszNomiProcessi_0", names[0]},
                                      {"lpszNomiProcessi_1", names[1]},
                                      {"lpszNomiProcessi_2", names[2]},
                                      {"lpszNomiProcessi_3", names[3]},
                                      {"nFiles", std::to_string(files.size())},
                                      {"lpszNomiFiles_0", files[0]},
                                      {"lpszNomiFiles_1", files[1]},
                                      {"lpszNomiFiles_2", files[2]}}),
                            exe, program);
    if (p == nullptr) {
        Fail("the program did not start (" + BinDir() + program + ")");
        return 1;
    }
    const DWORD pid = p->Pid();
    HWND hMain = FindMainWindow(pid);
    std::string log;
    if (!WaitStartRecord(box, &log))
        Fail("no start record in the log: " + Visible(log));
    // Only the last folder name of the sandbox, which HostUsage looks for in the command lines.
    const std::string marker = box.Dir().substr(box.Dir().find_last_of('\\') + 1);
    // The baseline is taken before the first helper or file exists.
    const Usage atStart = Measure(pid, marker);

    // A null entry means that this helper is not running; helperStart goes by the same index.
    std::vector<Process *> helper(names.size(), nullptr);
    std::vector<DWORD> helperStart(names.size(), 0);
    std::vector<Run> runs;
    std::vector<bool> present(files.size(), false);
    unsigned fileAppearances = 0;
    std::set<HWND> answered;
    Counts counts;

    const DWORD start = GetTickCount();
    // The first action is due at once.
    DWORD nextAction = start;
    while (GetTickCount() - start < durationMs && p->Running()) {
        AnswerBoxes(pid, &answered, &counts);
        DWORD now = GetTickCount();
        // The signed difference stays right when the tick count wraps: with now at 5 and
        // nextAction at 0xFFFFFFF0 it is 21, so the action is due.
        if ((LONG)(now - nextAction) >= 0) {
            // With four names and three files, 0 to 3 pick a helper and 4 to 6 a file, so 5 is
            // file 1. Each draw toggles its pick: start or kill, create or delete.
            unsigned k = Random((unsigned)(names.size() + files.size()));
            if (k < names.size()) {
                if (helper[k] == nullptr) {
                    helper[k] = box.Start(names[k]);
                    helperStart[k] = now;
                } else {
                    runs.push_back({names[k], helper[k]->Pid(), helperStart[k], now});
                    helper[k]->Kill();
                    helper[k] = nullptr;
                }
            } else {
                size_t f = k - names.size();
                if (present[f]) {
                    // A failed delete leaves the file marked as present, so its next turn tries
                    // again.
                    present[f] = !DeleteFileA(files[f].c_str());
                } else if (WriteWholeFile(files[f], "soak")) {
                    present[f] = true;
                    fileAppearances++;
                }
            }
            // The next action comes 200 to 3999 ms later, so some helpers live for less than two
            // ticks.
            nextAction = now + 200 + Random(3800);
        }
        Sleep(50);
    }
    // Helpers still running at the end count as runs too, and must be gone before the last
    // measurement.
    for (size_t k = 0; k < names.size(); k++) {
        if (helper[k] != nullptr) {
            runs.push_back({names[k], helper[k]->Pid(), helperStart[k], GetTickCount()});
            helper[k]->Kill();
        }
    }
    for (size_t f = 0; f < files.size(); f++)
        DeleteFileA(files[f].c_str());

    /* Let the questions of the last tick come and go, then measure and end. */
    DWORD quietSince = GetTickCount();
    // Any change in the number of remembered boxes starts the five seconds again.
    while (GetTickCount() - quietSince < 5000 && p->Running()) {
        size_t before = answered.size();
        AnswerBoxes(pid, &answered, &counts);
        if (answered.size() != before)
            quietSince = GetTickCount();
        Sleep(50);
    }
    const Usage atEnd = Measure(pid, marker);
    Command(hMain, IDM_EXIT);
    // Boxes are still answered during the wait, as an open one could hold up the exit.
    WaitUntil([&] {
        AnswerBoxes(pid, &answered, &counts);
        return !p->Running();
    });
    DWORD code = 12345;
    // The waiting is done by now; a timeout of 0 only asks for the result.
    bool ended = p->WaitExit(&code, 0);

    log = box.Log();
    const unsigned processReports = (unsigned)CountOf(log, "-------------- PROCESS WARNING (");
    const unsigned fileReports = (unsigned)CountOf(log, "-------------- FILE WARNING (");
    unsigned longRuns = 0, longRunsReported = 0;
    for (const Run &r : runs) {
        // A tick comes about every two seconds, so a shorter run may fall between ticks and is not
        // expected in the log. Missing reports of longer runs are printed but do not fail the
        // soak.
        if (r.endMs - r.startMs < 4000)
            continue;
        longRuns++;
        if (log.find("Found process " + r.name + " (" + std::to_string(r.pid) + ")") != std::string::npos)
            longRunsReported++;
    }
    const std::string terminate = "\r\n*** VESK terminated (";
    // Exactly 22 characters may follow the opening of the last terminate record; anything logged
    // after it makes the rest longer and the test false.
    bool terminateLast = log.rfind(terminate) != std::string::npos &&
                         log.size() - log.rfind(terminate) == terminate.size() + 19 + 3;

    // Includes the quiet time, the last measurement and the exit, so it is longer than the minutes
    // asked for.
    const double elapsed = (GetTickCount() - start) / 60000.0;
    printf("soak: %s, %.2f minutes (seed %u), about %u ticks\n", exe.c_str(), elapsed, seed,
           (unsigned)(elapsed * 30.0));
    printf("  helper runs started                    %u\n", (unsigned)runs.size());
    printf("  helper runs of two ticks or more       %u\n", longRuns);
    printf("    of these with an alarm report        %u (missing %u)\n", longRunsReported,
           longRuns - longRunsReported);
    printf("  listed files that appeared             %u\n", fileAppearances);
    printf("  alarm questions asked: process / file  %u / %u\n", counts.processQuestions,
           counts.fileQuestions);
    printf("  alarm reports in the log: process/file %u / %u (reports per question %.3f)\n",
           processReports, fileReports,
           (counts.processQuestions + counts.fileQuestions)
               ? double(processReports + fileReports) / (counts.processQuestions + counts.fileQuestions)
               : 0.0);
    printf("  information boxes / other boxes        %u / %u\n", counts.infoBoxes, counts.otherBoxes);
    printf("  handles at start / end                 %ld / %ld\n", atStart.handles, atEnd.handles);
    printf("  host resident memory at start / end    %s / %s\n", Kb(atStart.rssKb).c_str(),
           Kb(atEnd.rssKb).c_str());
    printf("  host virtual memory at start / end     %s / %s\n", Kb(atStart.vmKb).c_str(),
           Kb(atEnd.vmKb).c_str());
    printf("  ended %s, exit code %lu, terminate record last: %s\n", ended ? "yes" : "no",
           (unsigned long)code, terminateLast ? "yes" : "no");

    if (!ended)
        Fail("the program did not end after the Exit command");
    else if (code != 0)
        Fail("exit code " + std::to_string(code));
    if (!terminateLast)
        Fail("the terminate record is not the last one in the log");
    // Each kind is compared on its own, and only too few reports fail: 12 questions with 11
    // reports do, with 13 they do not.
    if (processReports < counts.processQuestions || fileReports < counts.fileQuestions)
        Fail("a question without its report: " + std::to_string(counts.processQuestions) + " / " +
             std::to_string(counts.fileQuestions) + " questions, " + std::to_string(processReports) +
             " / " + std::to_string(fileReports) + " reports");
    // Unread counts are sorted out first, because a -1 at the end would otherwise pass as no
    // growth. There is no tolerance: one handle more than at the start fails.
    if (atStart.handles < 0 || atEnd.handles < 0)
        Fail("the handle count cannot be read");
    else if (atEnd.handles > atStart.handles)
        Fail("handles grew from " + std::to_string(atStart.handles) + " to " +
             std::to_string(atEnd.handles));
    box.Clean();
    return nFailures == 0 ? 0 : 1;
}
