// What the facts of a program and a process cost under Wine, side by side in
// one run against one bare one-call process walk (NtQuerySystemInformation,
// nothing named, as in enum_bench) of the same processes: the SHA-256 per MB
// and of a helper-sized program, the signer check per file (signed,
// unsigned, altered, and an unsigned program of 50 MB), the process facts
// (with their own process list, and over a list already taken), and the
// worker thread: how long a request takes while the thread hashes 50 MB,
// and the processor time of the idle thread. The measurements alternate
// within each round. Prints figures and their ratios; judges nothing.
//
//   facts_bench [--short]   --short: a few rounds at about 40 processes, 8 MB
#include <windows.h>
#include <winternl.h>
#include <stdio.h>
#include <string.h>
#include <strsafe.h>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "procenum/imagefacts.h"
#include "procenum/imagework.h"
#include "procenum/procfacts.h"

namespace {

// Upper bound for the loop in main that starts helpers. It also ends that loop when BareListWalk
// keeps failing, since its -1 stays below any target.
const int kMaxHelpers = 260;

typedef NTSTATUS (NTAPI *NtQuerySystemInformationProc)(ULONG, PVOID, ULONG, PULONG);
NtQuerySystemInformationProc pfnQuery;
// Kept between walks, so once it has grown a walk costs one call and no allocation. Besides
// BareListWalk, main reads it to fill keptList.
std::vector<BYTE> listBuffer(64 * 1024);

// The floor: one list call into a kept buffer, each entry's id and name read.
long BareListWalk()
{
    // Repeats until the list fits. The process count can change between two calls, so the size one
    // call reports may already be too small for the next.
    for (;;) {
        ULONG cbNeeded = 0;
        NTSTATUS status = pfnQuery(5, listBuffer.data(), (ULONG)listBuffer.size(), &cbNeeded);
        if (status == 0)
            break;
        // Only the status for too small a buffer leads to another try. Any other failure, or a
        // buffer already past 64 MB, gives -1, which callers must tell from a count.
        if (status != (NTSTATUS)0xC0000004L || listBuffer.size() > 64 * 1024 * 1024)
            return -1;
        // An eighth is added for processes that start meanwhile: 80,000 bytes needed gives 90,000.
        // If that would not enlarge the buffer, as when cbNeeded stayed 0, the size doubles
        // instead (65,536 to 131,072), so each try has more room than the last.
        listBuffer.resize(cbNeeded + cbNeeded / 8 > listBuffer.size() ? cbNeeded + cbNeeded / 8
                                                                       : 2 * listBuffer.size());
    }
    long n = 0;
    // Volatile, so the compiler cannot drop the reads of ids and name lengths as unused; they are
    // part of the cost being measured.
    volatile ULONG_PTR sum = 0;
    for (size_t at = 0;;) {
        const SYSTEM_PROCESS_INFORMATION *p =
            reinterpret_cast<const SYSTEM_PROCESS_INFORMATION *>(listBuffer.data() + at);
        sum = sum + (ULONG_PTR)p->UniqueProcessId + p->ImageName.Length;
        n++;
        // Each offset counts from its own entry, not from the start of the buffer, and 0 marks the
        // last entry. The test must come before the addition, or the loop would read the same
        // entry for ever.
        if (p->NextEntryOffset == 0)
            break;
        at += p->NextEntryOffset;
    }
    return n;
}

// A copy of the list taken once, handed out as if freshly listed: the
// process facts without the cost of their own list call.
std::vector<BYTE> keptList;
// Stands in for the system call in ProcFactSvc and keeps its contract: unknown classes are
// refused, and a short buffer fails with the needed size already reported, so a caller can grow
// and call again. The entries' offsets are relative and survive the copy, but their name pointers
// still point into listBuffer, which must not be resized or refilled while this function is
// installed.
LONG NTAPI KeptList(ULONG cls, PVOID pv, ULONG cb, PULONG pcbNeeded)
{
    if (cls != 5)
        return (LONG)0xC0000003L;
    if (pcbNeeded != NULL)
        *pcbNeeded = (ULONG)keptList.size();
    if (cb < keptList.size())
        return (LONG)0xC0000004L;
    memcpy(pv, keptList.data(), keptList.size());
    return 0;
}

// The folder of this program with its trailing separator, so file names can be appended directly:
// C:\b\x.exe gives C:\b\. Without any separator, npos + 1 wraps to 0 and the result is empty.
std::wstring ExeDir()
{
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.find_last_of(L"\\/") + 1);
}

// Starts a helper beside this program; ended by its handle.
bool StartHelper(const std::wstring &exe, const std::wstring &args, PROCESS_INFORMATION *pi)
{
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    std::wstring line = L"\"" + exe + L"\"" + args;
    // CreateProcessW may write into its command line, so it gets a terminated buffer of its own
    // instead of the string's constant text.
    std::vector<wchar_t> buf(line.begin(), line.end());
    buf.push_back(L'\0');
    if (!CreateProcessW(exe.c_str(), buf.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, pi))
        return false;
    // Only the process handle stays open; the caller owns it and needs it to end the helper.
    CloseHandle(pi->hThread);
    return true;
}

// Writes head, then cbPattern generated bytes, replacing an older file. An empty head gives plain
// data; a program's bytes as head give a large program with data after its image. False can leave
// a partial file behind, which main deletes at its end.
bool WriteFileOf(const std::wstring &path, const std::vector<BYTE> &head, ULONGLONG cbPattern)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    bool ok = head.empty() || (WriteFile(h, head.data(), (DWORD)head.size(), &put, NULL) && put == head.size());
    std::vector<BYTE> block(1 << 20);
    for (ULONGLONG at = 0; at < cbPattern && ok;) {
        // Whole blocks of 1 MB, then whatever remains. The comparison is made in 64 bits before
        // the cast, so the DWORD cannot overflow.
        DWORD n = (DWORD)(cbPattern - at < block.size() ? cbPattern - at : block.size());
        // The shifted term keeps the pattern from simply repeating every 256 bytes: offset 0 gives
        // 0, while offset 8192 gives 1 (8192 * 131 is a multiple of 256, plus 8192 >> 13).
        for (DWORD i = 0; i < n; i++)
            block[i] = (BYTE)((at + i) * 131 + ((at + i) >> 13));
        ok = WriteFile(h, block.data(), n, &put, NULL) && put == n;
        at += n;
    }
    CloseHandle(h);
    return ok;
}

// A file that cannot be opened, one of 1 GB or more and a short read all give an empty vector, so
// the caller has one test to make. The size limit also keeps the length within ReadFile's DWORD.
std::vector<BYTE> ReadAll(const std::wstring &path)
{
    std::vector<BYTE> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size) && size.QuadPart < (1 << 30)) {
        bytes.resize((size_t)size.QuadPart);
        DWORD got = 0;
        if (!bytes.empty() && (!ReadFile(h, bytes.data(), (DWORD)bytes.size(), &got, NULL) || got != bytes.size()))
            bytes.clear();
    }
    CloseHandle(h);
    return bytes;
}

// One kind of measurement: milliseconds of each round.
struct Series {
    // The name is kept as a pointer, so it must outlive the series; main passes literals.
    explicit Series(const char *n) : name(n), failed(0) {}
    const char *name;
    std::vector<double> ms;
    int failed;
};

// Everything inside work counts towards the time, so preparation belongs outside it. A round that
// fails still adds its time and is only counted as failed, which the table then notes beside the
// figure.
template <typename F>
void Time(Series *s, F work)
{
    double t0 = bench::Now();
    bool ok = work();
    s->ms.push_back(1000.0 * (bench::Now() - t0));
    if (!ok)
        s->failed++;
}

// Kernel and user time of all threads together, so the worker's share is included. FILETIME counts
// units of 100 ns, 10,000 to the millisecond.
double ProcessCpuMs()
{
    FILETIME c, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
    ULARGE_INTEGER kk, uu;
    kk.LowPart = k.dwLowDateTime;
    kk.HighPart = k.dwHighDateTime;
    uu.LowPart = u.dwLowDateTime;
    uu.HighPart = u.dwHighDateTime;
    return (double)(kk.QuadPart + uu.QuadPart) / 10000.0;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool fShort = argc > 1 && strcmp(argv[1], "--short") == 0;
    const int nRounds = fShort ? 3 : 20;
    const long nTarget = fShort ? 40 : 210;
    const ULONGLONG cbBig = (fShort ? 8ull : 50ull) * 1024 * 1024;
    setvbuf(stdout, NULL, _IONBF, 0);

    typedef void (*AnyProc)(void);
    pfnQuery = reinterpret_cast<NtQuerySystemInformationProc>(reinterpret_cast<AnyProc>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    // Up to the check of the helper file, main may return directly. Once helpers run, failures
    // only set rc, so that control still reaches the clean-up at the end.
    if (pfnQuery == NULL || !LoadImageFactsLibraries()) {
        printf("FAIL: no one-call process list, or the facts libraries cannot be loaded\n");
        return 1;
    }
    const std::wstring bin = ExeDir();
    const std::wstring facts = bin + L"facts\\";
    std::vector<BYTE> helperBytes = ReadAll(facts + L"UNSIGNED.EXE");
    if (helperBytes.empty()) {
        printf("FAIL: bin\\facts\\UNSIGNED.EXE is missing (built with the tests)\n");
        return 1;
    }

    // Idle helpers of both bitnesses, up to the target.
    std::vector<PROCESS_INFORMATION> helpers;
    // Counts the whole system, not just the helpers, so fewer are started where many processes
    // already run. Even indexes get one bitness and odd ones the other.
    while ((long)helpers.size() < kMaxHelpers && BareListWalk() < nTarget) {
        PROCESS_INFORMATION pi;
        if (!StartHelper(bin + (helpers.size() % 2 == 0 ? L"VESKHELP.EXE" : L"VESKHELPX.EXE"), L" idle", &pi))
            break;
        helpers.push_back(pi);
    }
    Sleep(1000);
    const long nProcesses = BareListWalk();
    int rc = 0;

    WCHAR szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    std::wstring big = std::wstring(szTemp) + L"facts_bench_big.bin";
    std::wstring bigPe = std::wstring(szTemp) + L"facts_bench_bigpe.exe";
    if (!WriteFileOf(big, std::vector<BYTE>(), cbBig) || !WriteFileOf(bigPe, helperBytes, cbBig)) {
        printf("FAIL: cannot write the big files in %ls\n", szTemp);
        rc = 1;
    }
    const double mbBig = (double)cbBig / (1024.0 * 1024.0);
    const double kbHelper = (double)helperBytes.size() / 1024.0;

    Series walk("one-call walk");
    Series hashHelper("SHA-256, helper");
    Series hashBig("SHA-256, big file");
    Series signSigned("signer, signed");
    Series signUnsigned("signer, unsigned");
    Series signTampered("signer, altered");
    Series signBigPe("signer, unsigned big program");
    Series procOwn("process facts, own list");
    Series procKept("process facts, list given");
    Series procOther("process facts, other bitness");
    // The first two helpers differ in bitness because the start loop alternates. Either may be
    // absent when the target was already met; Facts then reports failure. The pointers stay valid
    // only while nothing more is added to the vector.
    const PROCESS_INFORMATION *pSame = helpers.size() > 0 ? &helpers[0] : NULL;
    const PROCESS_INFORMATION *pOther = helpers.size() > 1 ? &helpers[1] : NULL;

    auto Hash = [](const std::wstring &path) {
        ImageHash h;
        HashImageFile(path.c_str(), &h);
        return h.outcome == IMAGE_HASH_DONE;
    };
    auto Signer = [](const std::wstring &path, ImageSignerOutcome expected) {
        ImageSigner s;
        CheckImageSigner(path.c_str(), &s);
        return s.outcome == expected;
    };
    // The helpers are children of this process, so a known parent is expected and anything else
    // counts as a failed round.
    auto Facts = [](const PROCESS_INFORMATION *pi) {
        ProcessFacts f;
        bool ok = pi != NULL && GatherProcessFacts(pi->dwProcessId, 0, PROCESS_COMMAND_LINE_CHARS, &f) &&
                  f.parent == PROCESS_FACT_KNOWN;
        FreeProcessFacts(&f);
        return ok;
    };

    // Everything once before the rounds: libraries and file pages in.
    BareListWalk();
    Hash(big);
    Hash(facts + L"UNSIGNED.EXE");
    Signer(facts + L"SIGNED.EXE", IMAGE_SIGNER_VERIFIED);
    Signer(bigPe, IMAGE_SIGNER_NOT_SIGNED);
    Facts(pSame);
    for (int r = 0; r < nRounds; r++) {
        // The walk is timed here and again later in the round, so the yardstick for every ratio
        // has two samples per round, spread over it. This one also leaves a fresh list in
        // listBuffer for keptList.
        Time(&walk, [] { return BareListWalk() > 0; });
        Time(&hashHelper, [&] { return Hash(facts + L"UNSIGNED.EXE"); });
        Time(&signSigned, [&] { return Signer(facts + L"SIGNED.EXE", IMAGE_SIGNER_VERIFIED); });
        Time(&signUnsigned, [&] { return Signer(facts + L"UNSIGNED.EXE", IMAGE_SIGNER_NOT_SIGNED); });
        Time(&signTampered, [&] { return Signer(facts + L"TAMPERED.EXE", IMAGE_SIGNER_BAD_SIGNATURE); });
        Time(&procOwn, [&] { return Facts(pSame); });
        // Copied outside the timed work. The whole buffer is taken, slack included; readers stop
        // at the entry whose offset is 0.
        keptList.assign(listBuffer.begin(), listBuffer.end());
        ProcFactSvc.NtQuerySystemInformation = KeptList;
        Time(&procKept, [&] { return Facts(pSame); });
        // The real services must be back before the next measurement, or it too would read the
        // kept list.
        ProcFactSvc = RealProcFactSvc;
        Time(&procOther, [&] { return Facts(pOther); });
        Time(&walk, [] { return BareListWalk() > 0; });
        Time(&hashBig, [&] { return Hash(big); });
        Time(&signBigPe, [&] { return Signer(bigPe, IMAGE_SIGNER_NOT_SIGNED); });
    }

    const double msWalk = bench::Median(walk.ms);
    printf("%s: %ld processes listed (%zu idle helpers of both bitnesses), %d rounds, %d-bit build; "
           "helper %.0f kB, big files %.0f MB\n",
           fShort ? "short" : "full", nProcesses, helpers.size(), nRounds, (int)(8 * sizeof(void *)), kbHelper,
           mbBig);
    printf("  %-30s %10s %10s %8s\n", "", "median ms", "least ms", "/ walk");
    for (Series *s : {&walk, &hashHelper, &hashBig, &signSigned, &signUnsigned, &signTampered, &signBigPe,
                      &procOwn, &procKept, &procOther}) {
        double m = bench::Median(s->ms);
        printf("  %-30s %10.3f %10.3f %8.2f%s\n", s->name, m, bench::Least(s->ms), msWalk > 0 ? m / msWalk : 0.0,
               s->failed ? "  (some gave another outcome)" : "");
    }
    if (msWalk > 0) {
        // For example, 250 ms for 50 MB is 5 ms per MB, printed as 200 MB/s; against a walk of 2
        // ms the ratio is 2.5.
        double msPerMb = bench::Median(hashBig.ms) / mbBig;
        printf("  ratios: SHA-256 per MB / walk %.2f (%.0f MB/s); helper's SHA-256 / walk %.2f; "
               "signer of a signed helper / walk %.2f, of an unsigned one (with the catalog look-up) %.2f; "
               "unsigned big program per MB / walk %.2f; process facts / walk %.2f (over a given list %.2f)\n",
               msPerMb / msWalk, 1000.0 / msPerMb, bench::Median(hashHelper.ms) / msWalk,
               bench::Median(signSigned.ms) / msWalk, bench::Median(signUnsigned.ms) / msWalk,
               bench::Median(signBigPe.ms) / mbBig / msWalk, bench::Median(procOwn.ms) / msWalk,
               bench::Median(procKept.ms) / msWalk);
    }

    // The worker: a request's time while the thread computes the big file,
    // polled as a window's handler would, against a request answered from
    // the cache before; then the processor time of the idle thread.
    if (!StartImageWorker(NULL, 0)) {
        printf("FAIL: the worker did not start\n");
        rc = 1;
    } else {
        ImageKey smallKey, bigKey;
        DWORD dwError;
        std::wstring small = facts + L"SIGNED.EXE";
        ImageFacts f;
        if (!ReadImageKey(small.c_str(), &smallKey, &dwError) || !ReadImageKey(bigPe.c_str(), &bigKey, &dwError)) {
            printf("FAIL: no key (%lu)\n", dwError);
            rc = 1;
        }
        const DWORD both = IMAGE_FACT_HASH | IMAGE_FACT_SIGNER;
        // Waits until the small file is no longer pending, so that the requests for it below
        // measure a look-up, not a computation.
        while (RequestImageFacts(small.c_str(), &smallKey, both, &f) == IMAGE_WORK_PENDING)
            Sleep(1);
        std::vector<double> pending, cached;
        double t0 = bench::Now();
        ImageWorkState state;
        // Each turn times two requests back to back, a to b for the big program and b to c for the
        // small one, in microseconds. Only the big one's state ends the loop, or 120 seconds do.
        // The sleep leaves the processor to the worker.
        do {
            double a = bench::Now();
            state = RequestImageFacts(bigPe.c_str(), &bigKey, both, &f);
            double b = bench::Now();
            RequestImageFacts(small.c_str(), &smallKey, both, &f);
            double c = bench::Now();
            pending.push_back(1e6 * (b - a));
            cached.push_back(1e6 * (c - b));
            Sleep(1);
        } while (state == IMAGE_WORK_PENDING && bench::Now() - t0 < 120.0);
        double msWorker = 1000.0 * (bench::Now() - t0);
        // The first request queues the file (the cache's first block, the
        // path's copy); the later ones only look.
        const double usFirst = pending.empty() ? 0.0 : pending[0];
        if (!pending.empty())
            pending.erase(pending.begin());
        double maxPending = 0, maxCached = 0;
        for (double v : pending)
            maxPending = v > maxPending ? v : maxPending;
        for (double v : cached)
            maxCached = v > maxCached ? v : maxCached;
        // The poll count adds back the first request, erased above. The slowest request is the
        // larger of the first and the later maximum, turned from microseconds into milliseconds:
        // 50 us against a walk of 2 ms prints 0.0250.
        printf("worker: %.0f MB program (hash and signer) ready after %.0f ms, %zu polls meanwhile; the first "
               "request took %.1f us, the later ones median %.1f us, at most %.1f us (the cached file's "
               "median %.1f, at most %.1f us); the slowest / walk %.4f%s\n",
               mbBig, msWorker, pending.size() + 1, usFirst, bench::Median(pending), maxPending,
               bench::Median(cached), maxCached,
               msWalk > 0 ? (maxPending > usFirst ? maxPending : usFirst) / 1000.0 / msWalk : 0.0,
               state == IMAGE_WORK_READY ? "" : " (not READY: FAIL)");
        if (state != IMAGE_WORK_READY)
            rc = 1;
        const DWORD msIdle = fShort ? 500 : 3000;
        double cpu0 = ProcessCpuMs();
        Sleep(msIdle);
        double cpu1 = ProcessCpuMs();
        printf("worker idle: %.1f ms of processor time in %lu ms, the whole benchmark process counted\n",
               cpu1 - cpu0, msIdle);
        // Stopped before the big files are deleted, because a file the worker still held open
        // might not be deletable.
        if (!StopImageWorker(IMAGE_WORK_STOP_WAIT_MS)) {
            printf("FAIL: the worker did not stop\n");
            rc = 1;
        }
    }

    DeleteFileW(big.c_str());
    DeleteFileW(bigPe.c_str());
    // The helpers do not end by themselves here. Each is terminated and given up to 10 seconds to
    // go before its handle is closed.
    for (PROCESS_INFORMATION &pi : helpers) {
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
    }
    return rc;
}
