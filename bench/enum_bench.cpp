// The real process walk under Wine, side by side in one run: the id list with
// the limited query right per process (the old way), the NT 4.0 way (full
// access open, first module), a bare one-call process list
// (NtQuerySystemInformation, nothing named: the floor), and the walk of the
// program, one call with the cache of paths. The ways alternate on the same
// processes, at about 10 processes and then at about 210 (idle helpers of both
// bitnesses started beside it). Prints figures and their ratios; judges nothing.
//
//   enum_bench [--short]    --short: a few walks at 10 and 40 processes
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <strsafe.h>
#include <vector>

#include "procenum/ntapi.h"
#include "procenum/procenum.h"

namespace {

const int kFullRounds = 100;
const int kShortRounds = 5;
const int kMaxHelpers = 260;

FARPROC WINAPI GetProcAddressWithoutListOrLimitedQuery(HMODULE hModule, LPCSTR lpszName)
{
    if (HIWORD(reinterpret_cast<ULONG_PTR>(lpszName)) != 0 &&
        (strcmp(lpszName, "QueryFullProcessImageNameA") == 0 ||
         strcmp(lpszName, "NtQuerySystemInformation") == 0))
        return NULL;
    return GetProcAddress(hModule, lpszName);
}

FARPROC WINAPI GetProcAddressWithoutList(HMODULE hModule, LPCSTR lpszName)
{
    if (HIWORD(reinterpret_cast<ULONG_PTR>(lpszName)) != 0 &&
        strcmp(lpszName, "NtQuerySystemInformation") == 0)
        return NULL;
    return GetProcAddress(hModule, lpszName);
}

NtQuerySystemInformationProc pfnQuery;
std::vector<BYTE> listBuffer(64 * 1024);

// The floor: one list call into a kept buffer, each entry's id and name read.
long BareListWalk()
{
    for (;;) {
        ULONG cbNeeded = 0;
        NTSTATUS status = pfnQuery(PROCESS_LIST_CLASS, listBuffer.data(), (ULONG)listBuffer.size(), &cbNeeded);
        if (status == 0)
            break;
        if (status != NT_INFO_LENGTH_MISMATCH || listBuffer.size() > 64 * 1024 * 1024)
            return -1;
        listBuffer.resize(cbNeeded + cbNeeded / 8 > listBuffer.size() ? cbNeeded + cbNeeded / 8
                                                                       : 2 * listBuffer.size());
    }
    long n = 0;
    volatile ULONG_PTR sum = 0;
    for (size_t at = 0;;) {
        const SYSTEM_PROCESS_INFORMATION *p =
            reinterpret_cast<const SYSTEM_PROCESS_INFORMATION *>(listBuffer.data() + at);
        sum = sum + (ULONG_PTR)p->UniqueProcessId + p->ImageName.Length;
        n++;
        if (p->NextEntryOffset == 0)
            break;
        at += p->NextEntryOffset;
    }
    return n;
}

struct Way {
    const char *name;
    bool fBare;
    ProcessServices svc;
    LONGLONG ticks;
    long walks;
    long failed;
    long entries;
    long named;
};

BOOL CALLBACK CountProc(DWORD dwProcessId, DWORD dwTask, LPCWSTR lpszFileName, LPARAM lParam)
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
    BOOL fOk;
    if (pWay->fBare) {
        long n = BareListWalk();
        fOk = n >= 0;
        pInto->entries += n > 0 ? n : 0;
    } else {
        fOk = EnumerateProcesses(CountProc, reinterpret_cast<LPARAM>(pInto));
    }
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


// The processes the system lists now.
long CountProcesses()
{
    return BareListWalk();
}

// Starts helpers (alternating bitness) until the system has about nTarget
// processes.
int StartHelpersUpTo(long nTarget, HANDLE *phProcesses, int nStarted)
{
    while (nStarted < kMaxHelpers && CountProcesses() < nTarget) {
        int n = StartHelpers(nStarted % 2 == 0 ? "VESKHELP.EXE" : "VESKHELPX.EXE", 1, phProcesses,
                             nStarted);
        if (n == nStarted)
            break;
        nStarted = n;
    }
    // Let them come up, so every walk sees the same set.
    Sleep(1000);
    return nStarted;
}

void MeasureAt(long nTarget, int nRounds, HANDLE *phHelpers, int *pnStarted, bool fShort)
{
    *pnStarted = StartHelpersUpTo(nTarget, phHelpers, *pnStarted);
    Way old = {"id list, limited", false, RealProcSvc, 0, 0, 0, 0, 0};
    old.svc.GetProcAddress = GetProcAddressWithoutList;
    Way nt4 = {"NT 4.0 way", false, RealProcSvc, 0, 0, 0, 0, 0};
    nt4.svc.GetProcAddress = GetProcAddressWithoutListOrLimitedQuery;
    Way bare = {"one call, bare", true, RealProcSvc, 0, 0, 0, 0, 0};
    Way cached = {"one call + cache", false, RealProcSvc, 0, 0, 0, 0, 0};
    Way *ways[] = {&old, &nt4, &bare, &cached};
    const int nWays = 4;

    // One walk of each first: libraries paged in, buffers and the cache in place.
    for (Way *w : ways)
        Walk(w, false);
    // Rotating which goes first, so none always follows another.
    for (int i = 0; i < nRounds; i++) {
        for (int k = 0; k < nWays; k++)
            Walk(ways[(i + k) % nWays], true);
    }
    ProcSvc = RealProcSvc;

    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    printf("%s: %ld processes listed, %d walks of each way, rotated; %d helpers, %d-bit build\n",
           fShort ? "short" : "full", CountProcesses(), nRounds, *pnStarted, (int)(8 * sizeof(void *)));
    for (const Way *w : ways) {
        printf("  %-18s %8.3f ms per walk   %5.1f entries, %5.1f named per walk   %ld failed\n",
               w->name, Ms(w->ticks, w->walks, freq.QuadPart),
               w->walks ? (double)w->entries / w->walks : 0.0,
               w->walks ? (double)w->named / w->walks : 0.0, w->failed);
    }
    const double msOld = Ms(old.ticks, old.walks, freq.QuadPart);
    const double msNt4 = Ms(nt4.ticks, nt4.walks, freq.QuadPart);
    const double msBare = Ms(bare.ticks, bare.walks, freq.QuadPart);
    const double msCached = Ms(cached.ticks, cached.walks, freq.QuadPart);
    if (msBare > 0.0 && msCached > 0.0) {
        printf("  ratios: old way / one call %.2f, old way / one call + cache %.2f, "
               "one call + cache / one call %.2f, NT 4.0 way / old way %.2f\n",
               msOld / msBare, msOld / msCached, msCached / msBare, msOld > 0 ? msNt4 / msOld : 0.0);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const bool fShort = argc > 1 && strcmp(argv[1], "--short") == 0;
    const int nRounds = fShort ? kShortRounds : kFullRounds;
    setvbuf(stdout, NULL, _IONBF, 0);

    typedef void (*AnyProc)(void);
    pfnQuery = reinterpret_cast<NtQuerySystemInformationProc>(reinterpret_cast<AnyProc>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (pfnQuery == NULL) {
        printf("ntdll has no NtQuerySystemInformation\n");
        return 1;
    }
    int rc = 0;
    HANDLE hHelpers[kMaxHelpers];
    int nStarted = 0;
    if (!LoadProcessHelpers()) {
        printf("the process helper libraries cannot be loaded\n");
        rc = 1;
    } else {
        MeasureAt(10, nRounds, hHelpers, &nStarted, fShort);
        MeasureAt(fShort ? 40 : 210, nRounds, hHelpers, &nStarted, fShort);
        FreeProcessHelpers();
    }

    for (int i = 0; i < nStarted; i++) {
        TerminateProcess(hHelpers[i], 0);
        WaitForSingleObject(hHelpers[i], 10000);
        CloseHandle(hHelpers[i]);
    }
    return rc;
}
