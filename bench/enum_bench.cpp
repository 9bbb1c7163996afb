// The real process walk, once with each way of naming a process: the limited
// query right (QueryFullProcessImageNameA) and the NT 4.0 way (full-access
// open, first module), the latter forced by hiding the newer entry point.
// Walks of the two alternate on the same processes, so both see the same
// system and the same machine load; a few helper processes of this build's
// bitness and of the other one run beside them. Prints figures and their
// ratio; judges nothing.
//
//   enum_bench [--short]    --short: a few walks, to show that it still runs
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <strsafe.h>

#include "procenum/procenum.h"

namespace {

const int kFullRounds = 200;
const int kShortRounds = 5;
const int kFullHelpers = 4;   // of each bitness
const int kShortHelpers = 1;

FARPROC WINAPI GetProcAddressWithoutLimitedQuery(HMODULE hModule, LPCSTR lpszName)
{
    if (HIWORD(reinterpret_cast<ULONG_PTR>(lpszName)) != 0 &&
        strcmp(lpszName, "QueryFullProcessImageNameA") == 0)
        return NULL;
    return GetProcAddress(hModule, lpszName);
}

struct Way {
    const char *name;
    ProcessServices svc;
    LONGLONG ticks;
    long walks;
    long failed;
    long entries;
    long named;
};

BOOL CALLBACK CountProc(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName, LPARAM lParam)
{
    (void)dwProcessId;
    (void)dwTask;
    Way *pWay = reinterpret_cast<Way *>(lParam);
    pWay->entries++;
    if (lpszFileName[0] != '\0')
        pWay->named++;
    return TRUE;
}

void Walk(Way *pWay, bool fCount)
{
    ProcSvc = pWay->svc;
    Way scratch = *pWay;
    Way *pInto = fCount ? pWay : &scratch;
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    BOOL fOk = EnumerateProcesses(CountProc, reinterpret_cast<LPARAM>(pInto));
    QueryPerformanceCounter(&end);
    if (!fCount)
        return;
    pWay->ticks += end.QuadPart - start.QuadPart;
    pWay->walks++;
    if (!fOk)
        pWay->failed++;
}

// Starts copies of a helper beside this program; ended by their handles.
int StartHelpers(const char *lpszExe, int n, HANDLE *phProcesses, int nStarted)
{
    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(NULL, szPath, ARRAYSIZE(szPath));
    if (cch == 0 || cch >= ARRAYSIZE(szPath))
        return nStarted;
    char *pSlash = strrchr(szPath, '\\');
    if (pSlash == NULL)
        return nStarted;
    pSlash[1] = '\0';
    if (FAILED(StringCchCatA(szPath, ARRAYSIZE(szPath), lpszExe)) ||
        GetFileAttributesA(szPath) == INVALID_FILE_ATTRIBUTES) {
        printf("helper %s not found beside the benchmark\n", lpszExe);
        return nStarted;
    }
    for (int i = 0; i < n; i++) {
        STARTUPINFOA si;
        ZeroMemory(&si, sizeof(si));
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi;
        char szCmd[MAX_PATH + 2];
        StringCchPrintfA(szCmd, ARRAYSIZE(szCmd), "\"%s\"", szPath);
        if (!CreateProcessA(szPath, szCmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            break;
        CloseHandle(pi.hThread);
        phProcesses[nStarted++] = pi.hProcess;
    }
    return nStarted;
}

double Ms(LONGLONG ticks, long walks, LONGLONG freq)
{
    return walks > 0 ? 1000.0 * (double)ticks / (double)freq / (double)walks : 0.0;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool fShort = argc > 1 && strcmp(argv[1], "--short") == 0;
    const int nRounds = fShort ? kShortRounds : kFullRounds;
    const int nHelpers = fShort ? kShortHelpers : kFullHelpers;

    HANDLE hHelpers[2 * kFullHelpers];
    int nStarted = StartHelpers("VESKHELP.EXE", nHelpers, hHelpers, 0);
    nStarted = StartHelpers("VESKHELPX.EXE", nHelpers, hHelpers, nStarted);
    // Let them come up, so every walk sees the same set.
    Sleep(1000);

    int rc = 0;
    if (!LoadProcessHelpers()) {
        printf("the process helper libraries cannot be loaded\n");
        rc = 1;
    } else {
        Way limited = {"limited query", RealProcSvc, 0, 0, 0, 0, 0};
        Way nt4 = {"NT 4.0 way", RealProcSvc, 0, 0, 0, 0, 0};
        nt4.svc.GetProcAddress = GetProcAddressWithoutLimitedQuery;

        // One walk of each first: libraries paged in, the id array in place.
        Walk(&limited, false);
        Walk(&nt4, false);
        // Alternating which goes first, so neither always follows the other.
        for (int i = 0; i < nRounds; i++) {
            Way *pFirst = (i % 2 == 0) ? &limited : &nt4;
            Way *pSecond = (i % 2 == 0) ? &nt4 : &limited;
            Walk(pFirst, true);
            Walk(pSecond, true);
        }
        ProcSvc = RealProcSvc;
        FreeProcessHelpers();

        LARGE_INTEGER freq;
        QueryPerformanceFrequency(&freq);
        printf("%s mode: %d walks of each way, interleaved; %d helper processes, %d-bit build\n",
               fShort ? "short" : "full", nRounds, nStarted, (int)(8 * sizeof(void *)));
        const Way *ways[] = {&limited, &nt4};
        for (const Way *w : ways) {
            printf("%-14s %8.3f ms per walk   %5.1f entries, %5.1f named per walk   %ld failed\n",
                   w->name, Ms(w->ticks, w->walks, freq.QuadPart),
                   w->walks ? (double)w->entries / w->walks : 0.0,
                   w->walks ? (double)w->named / w->walks : 0.0, w->failed);
        }
        const double msLimited = Ms(limited.ticks, limited.walks, freq.QuadPart);
        const double msNt4 = Ms(nt4.ticks, nt4.walks, freq.QuadPart);
        if (msLimited > 0.0)
            printf("ratio NT 4.0 way / limited query: %.2f\n", msNt4 / msLimited);
    }

    for (int i = 0; i < nStarted; i++) {
        TerminateProcess(hHelpers[i], 0);
        WaitForSingleObject(hHelpers[i], 10000);
        CloseHandle(hHelpers[i]);
    }
    return rc;
}
