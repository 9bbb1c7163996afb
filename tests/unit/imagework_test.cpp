// The worker thread of image facts on real files: many and repeated
// requests, changed files, facts asked for later, a 50 MB file held in the
// middle of its reads while the requester goes on, a full cache, and
// shutdowns with work pending, one of them while the thread is stuck in a
// read (through the service table's reads).
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "facts_util.h"
#include "procenum/imagefacts.h"
#include "procenum/imagework.h"

using namespace vt;

namespace {

// Message numbers from WM_APP up are left to applications, so this one cannot clash with a message
// of the STATIC class whose window receives it.
const UINT kNotice = WM_APP + 23;
// The one upper limit for every long wait here, the gate's own included, so a broken worker fails
// a test instead of hanging the run.
const DWORD kWaitMs = 60 * 1000;
const ULONGLONG kBigBytes = 50ull * 1024 * 1024;
// sha256sum of the 50 MB of the pattern.
const char kBigDigest[] = "cdcf089a282c15ce8f67144e25630e21aab3602c5149f55489b45b5767187c19";

// Holds the first read of the file of cbHeld bytes until released.
struct Gate {
    // The held file is recognised by its size alone, so no other file that a test has read while
    // the gate is in place may have this size.
    ULONGLONG cbHeld = 0;
    HANDLE hReached = NULL;
    HANDLE hRelease = NULL;
    // Goes from 0 to 1 with the first matching read and stays there, so later reads of the same
    // file pass straight through.
    volatile LONG lHeld = 0;
    volatile LONG lTimedOut = 0;
};
// Global because a replacement for ReadFile has a fixed signature, with no parameter through which
// to hand it the gate.
Gate gate;

// Runs on the thread that does the read. It reports its arrival through hReached, sleeps on
// hRelease, and then does the real read, so a held file still yields its true digest.
BOOL WINAPI GatedRead(HANDLE hFile, LPVOID lpBuffer, DWORD cb, LPDWORD lpcbRead, LPOVERLAPPED lpOv)
{
    LARGE_INTEGER size;
    // The size is compared first and the exchange comes last: a read of some other file must not
    // use up the single hold.
    if (GetFileSizeEx(hFile, &size) && (ULONGLONG)size.QuadPart == gate.cbHeld &&
        InterlockedExchange(&gate.lHeld, 1) == 0) {
        SetEvent(gate.hReached);
        // A release that never comes is noted in lTimedOut and the read goes on, so the thread can
        // still end.
        if (WaitForSingleObject(gate.hRelease, kWaitMs) != WAIT_OBJECT_0)
            InterlockedExchange(&gate.lTimedOut, 1);
    }
    return ReadFile(hFile, lpBuffer, cb, lpcbRead, lpOv);
}

class ImageWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadImageFactsLibraries());
        ResetImageServices();
        dir = MakeTempDirW(L"imgwork");
        ASSERT_FALSE(dir.empty());
        // A message-only window of a predefined class: it needs no registration and is never
        // shown, yet it gives the worker a queue to post to. The queue belongs to the test's
        // thread, which is why that thread can empty it with PeekMessageW.
        hwnd = CreateWindowExW(0, L"STATIC", NULL, 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
        ASSERT_NE(nullptr, hwnd);
        ASSERT_TRUE(StartImageWorker(hwnd, kNotice));
    }
    void TearDown() override
    {
        // The shutdown tests have stopped the worker themselves by now, so a further stop must
        // also return TRUE once no thread is left.
        EXPECT_TRUE(StopImageWorker(kWaitMs)) << "a worker left running";
        // Both events are created together in HoldReadsOf, so one test covers the two. The release
        // is set before its handle goes, in case a test ended early without setting it.
        if (gate.hRelease != NULL) {
            SetEvent(gate.hRelease);
            CloseHandle(gate.hRelease);
            CloseHandle(gate.hReached);
        }
        // Puts lHeld and lTimedOut back to 0 as well; without that the next test's gate would
        // count as already used and hold nothing.
        gate = Gate();
        ResetImageServices();
        DestroyWindow(hwnd);
        RemoveTreeW(dir);
    }

    // Call it before requesting the file to be held. The size and the events are in place before
    // the service table points to GatedRead, because the worker may read through the table as soon
    // as it is changed.
    void HoldReadsOf(ULONGLONG cb)
    {
        gate.cbHeld = cb;
        // Manual-reset events (the second argument) stay set: the test may begin to wait after the
        // thread has arrived, and a release set early is not lost.
        gate.hReached = CreateEventW(NULL, TRUE, FALSE, NULL);
        gate.hRelease = CreateEventW(NULL, TRUE, FALSE, NULL);
        ImageSvc.ReadFile = GatedRead;
    }

    // Notices taken from the queue.
    int TakeNotices()
    {
        MSG msg;
        int n = 0;
        // The filter takes this window's notices only and leaves other messages queued. The return
        // value counts this call, while the member adds up the whole test.
        while (PeekMessageW(&msg, hwnd, kNotice, kNotice, PM_REMOVE))
            n++;
        notices += n;
        return n;
    }

    // Asks until the facts are there, waiting for notices in between.
    ImageWorkState AskUntilReady(const std::wstring &path, const ImageKey &key, DWORD fWanted, ImageFacts *pFacts)
    {
        // Any state but IMAGE_WORK_PENDING ends the loop, refusals and changed files included, so
        // callers compare the result with the one they expect. After a timeout the caller gets
        // IMAGE_WORK_PENDING and its check fails. The unsigned difference of tick counts stays
        // right when the counter wraps.
        DWORD start = GetTickCount();
        for (;;) {
            ImageWorkState state = RequestImageFacts(path.c_str(), &key, fWanted, pFacts);
            if (state != IMAGE_WORK_PENDING || GetTickCount() - start > kWaitMs)
                return state;
            // The wait wakes only for messages that are new since the queue was last looked at, so
            // a notice could be missed here. The limit of 200 ms makes the loop ask again in any
            // case.
            MsgWaitForMultipleObjects(0, NULL, FALSE, 200, QS_POSTMESSAGE);
            TakeNotices();
        }
    }

    ImageKey KeyOf(const std::wstring &path)
    {
        ImageKey key;
        DWORD dwError;
        // An ASSERT needs a function returning void, so a failed read is only recorded here and
        // the test goes on with whatever the key holds.
        EXPECT_TRUE(ReadImageKey(path.c_str(), &key, &dwError)) << Narrow(path) << " " << dwError;
        return key;
    }

    ImageWorkCounts Counts()
    {
        ImageWorkCounts counts;
        EXPECT_TRUE(GetImageWorkCounts(&counts));
        return counts;
    }

    std::wstring dir;
    HWND hwnd = NULL;
    int notices = 0;
};

const DWORD kBoth = IMAGE_FACT_HASH | IMAGE_FACT_SIGNER;

TEST_F(ImageWorkTest, ManyRequestsComputeEachVersionOnce)
{
    struct File {
        std::wstring path;
        ImageKey key;
        ImageHash expected;
    };
    std::vector<File> files;
    for (int i = 0; i < 12; i++) {
        File f;
        f.path = dir + L"image" + std::to_wstring(i) + L".exe";
        // Sizes run 100, 1100, 2100 up to 11100, so no two files have the same content and an
        // answer given to the wrong file shows in its digest.
        ASSERT_TRUE(WritePatternFile(f.path, 1000 * i + 100));
        f.key = KeyOf(f.path);
        // Hashed directly on the test's thread, to have something to compare the worker's answer
        // with.
        HashImageFile(f.path.c_str(), &f.expected);
        files.push_back(f);
    }
    // Five rounds in a changing order: most requests find their file waiting,
    // being computed or done.
    for (int round = 0; round < 5; round++) {
        for (size_t k = 0; k < files.size(); k++) {
            // 5 and 12 share no factor, so every round visits each file once: round 0 goes 0, 5,
            // 10, 3, 8 and so on, and round 1 starts at 1. A file count divisible by 5 would break
            // this.
            const File &f = files[(k * 5 + round) % files.size()];
            ImageFacts facts;
            ImageWorkState state = RequestImageFacts(f.path.c_str(), &f.key, kBoth, &facts);
            EXPECT_TRUE(state == IMAGE_WORK_PENDING || state == IMAGE_WORK_READY) << state;
        }
        TakeNotices();
    }
    for (const File &f : files) {
        ImageFacts facts;
        ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(f.path, f.key, kBoth, &facts)) << Narrow(f.path);
        EXPECT_EQ((DWORD)kBoth, facts.fHave);
        EXPECT_EQ(IMAGE_HASH_DONE, facts.hash.outcome);
        EXPECT_EQ(HexOf(f.expected.digest), HexOf(facts.hash.digest)) << Narrow(f.path);
        EXPECT_EQ(IMAGE_SIGNER_NOT_SIGNED, facts.signer.outcome) << Narrow(f.path) << " " << std::hex << facts.signer.dwError;
    }
    // At least 72 requests came in for 12 files. Equal counts of computations, hashes and signer
    // checks show that repeats joined the waiting entry and that both facts came from one pass.
    ImageWorkCounts counts = Counts();
    EXPECT_EQ(12u, counts.nComputations);
    EXPECT_EQ(12u, counts.nHashes);
    EXPECT_EQ(12u, counts.nSignerChecks);
    EXPECT_EQ(12u, counts.nEntries);
    // AskUntilReady returns as soon as the facts are there and may leave notices queued; they have
    // to be taken before the total is compared.
    TakeNotices();
    EXPECT_EQ(12, notices) << "one notice per computation";

    // Asked again: answered from the cache, nothing computed.
    for (const File &f : files) {
        ImageFacts facts;
        // Asks for the hash alone although the entry holds both facts: part of what is kept is
        // enough for an answer.
        EXPECT_EQ(IMAGE_WORK_READY, RequestImageFacts(f.path.c_str(), &f.key, IMAGE_FACT_HASH, &facts));
    }
    EXPECT_EQ(12u, Counts().nComputations);
}

TEST_F(ImageWorkTest, SignedProgramAndAProgramThatCannotBeRead)
{
    std::wstring signedCopy = dir + L"SIGNED.EXE";
    ASSERT_TRUE(CopyFileW(FactsFile(L"SIGNED.EXE").c_str(), signedCopy.c_str(), FALSE));
    ImageFacts facts;
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(signedCopy, KeyOf(signedCopy), kBoth, &facts));
    EXPECT_EQ(IMAGE_SIGNER_VERIFIED, facts.signer.outcome);
    EXPECT_STREQ(kTestSigner, facts.signer.szSigner);
    EXPECT_EQ(BuildDigestOf("SIGNED.EXE"), HexOf(facts.hash.digest));

    // A program file gone since its key was read (or never readable): its
    // facts say so, with the Windows error, and are kept as its answer.
    ImageKey key = KeyOf(signedCopy);
    std::wstring gone = dir + L"gone.exe";
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(gone, key, kBoth, &facts));
    EXPECT_EQ(IMAGE_HASH_CANNOT_READ, facts.hash.outcome);
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, facts.hash.dwError);
    EXPECT_EQ(IMAGE_SIGNER_NOT_CHECKED, facts.signer.outcome);
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, facts.signer.dwError);
    EXPECT_EQ(IMAGE_WORK_READY, RequestImageFacts(gone.c_str(), &key, kBoth, &facts));
    // One computation for the signed copy and one for the missing file: the repeated request just
    // above was answered from the kept failure.
    EXPECT_EQ(2u, Counts().nComputations);
}

TEST_F(ImageWorkTest, ChangedFileIsComputedAgain)
{
    std::wstring path = dir + L"changing.exe";
    // Both texts are 13 bytes long, so only the write time can tell the two versions apart.
    ASSERT_TRUE(WriteBytesW(path, "first version"));
    ImageKey first = KeyOf(path);
    ImageFacts facts;
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(path, first, IMAGE_FACT_HASH, &facts));
    std::string firstDigest = HexOf(facts.hash.digest);

    // The same size, another write time: another version.
    ASSERT_TRUE(WriteBytesW(path, "later version"));
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    FILETIME later = first.ftLastWrite;
    // The high half counts units of 2^32 times 100 ns, so one step is about seven minutes, far
    // beyond the resolution of file times.
    later.dwHighDateTime += 1;
    ASSERT_TRUE(SetFileTime(h, NULL, NULL, &later));
    CloseHandle(h);
    ImageKey second = KeyOf(path);
    ASSERT_FALSE(SameImageKey(&first, &second));
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(path, second, IMAGE_FACT_HASH, &facts));
    ImageHash direct;
    HashImageFile(path.c_str(), &direct);
    EXPECT_EQ(HexOf(direct.digest), HexOf(facts.hash.digest));
    EXPECT_NE(firstDigest, HexOf(facts.hash.digest));
    EXPECT_EQ(2u, Counts().nHashes);
    // The first version's facts stay what they were.
    ASSERT_EQ(IMAGE_WORK_READY, RequestImageFacts(path.c_str(), &first, IMAGE_FACT_HASH, &facts));
    EXPECT_EQ(firstDigest, HexOf(facts.hash.digest));

    // A key read before the file changed again: that version is gone.
    later.dwHighDateTime += 1;
    h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_TRUE(SetFileTime(h, NULL, NULL, &later));
    CloseHandle(h);
    ImageKey stale = second;
    // Neither kept entry has this size, so the cache cannot answer and the worker has to look at
    // the file, whose key does not match.
    stale.ullSize += 1;  // a version never seen, of the same path
    EXPECT_EQ(IMAGE_WORK_CHANGED, AskUntilReady(path, stale, IMAGE_FACT_HASH, &facts));
    // The second request gets the same answer at once, without passing through IMAGE_WORK_PENDING
    // again.
    EXPECT_EQ(IMAGE_WORK_CHANGED, RequestImageFacts(path.c_str(), &stale, IMAGE_FACT_HASH, &facts));
    EXPECT_EQ(2u, Counts().nHashes) << "nothing is kept for a version that was not there";
}

TEST_F(ImageWorkTest, FactsAskedLaterAreAddedWithoutRedoingTheOthers)
{
    std::wstring path = dir + L"SIGNED.EXE";
    ASSERT_TRUE(CopyFileW(FactsFile(L"SIGNED.EXE").c_str(), path.c_str(), FALSE));
    ImageKey key = KeyOf(path);
    ImageFacts facts;
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(path, key, IMAGE_FACT_HASH, &facts));
    EXPECT_EQ((DWORD)IMAGE_FACT_HASH, facts.fHave);
    // The entry exists but holds only the hash. Asking for a fact it lacks must queue the file
    // again rather than answer READY with a part.
    EXPECT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(path.c_str(), &key, IMAGE_FACT_SIGNER, &facts));
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(path, key, kBoth, &facts));
    EXPECT_EQ((DWORD)kBoth, facts.fHave);
    EXPECT_EQ(IMAGE_SIGNER_VERIFIED, facts.signer.outcome);
    EXPECT_EQ(BuildDigestOf("SIGNED.EXE"), HexOf(facts.hash.digest));
    ImageWorkCounts counts = Counts();
    EXPECT_EQ(1u, counts.nHashes);
    EXPECT_EQ(1u, counts.nSignerChecks);
}

TEST_F(ImageWorkTest, BigFileDoesNotHoldTheRequesterUp)
{
    std::wstring big = dir + L"big.exe";
    std::wstring small = dir + L"small.exe";
    std::wstring other = dir + L"other.exe";
    ASSERT_TRUE(WritePatternFile(big, kBigBytes));
    ASSERT_TRUE(WritePatternFile(small, 3));
    ASSERT_TRUE(WritePatternFile(other, 1));
    ImageFacts facts;
    // Done before the gate is installed, so this file is already in the cache when the thread gets
    // stuck.
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(small, KeyOf(small), IMAGE_FACT_HASH, &facts));

    HoldReadsOf(kBigBytes);
    ImageKey bigKey = KeyOf(big);
    ASSERT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(big.c_str(), &bigKey, kBoth, &facts));
    // Waiting for the thread to arrive proves that it is inside the read; a pending state alone
    // could also mean that the file is still queued.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gate.hReached, kWaitMs)) << "the thread never read the big file";

    // The thread is in the middle of the big file's reads. Everything the
    // requester does still answers at once.
    ImageKey smallKey = KeyOf(small);
    EXPECT_EQ(IMAGE_WORK_READY, RequestImageFacts(small.c_str(), &smallKey, IMAGE_FACT_HASH, &facts));
    EXPECT_EQ("0f8f7dd276f172ec541e9cfbb686de7730c82ba9e25a36b279f53cb6707af020", HexOf(facts.hash.digest));
    ImageKey otherKey = KeyOf(other);
    // There is one worker thread and it is held, so a new file can only be queued.
    EXPECT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(other.c_str(), &otherKey, IMAGE_FACT_HASH, &facts));
    EXPECT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(big.c_str(), &bigKey, kBoth, &facts));
    EXPECT_EQ(1u, Counts().nComputations) << "only the small file is done";
    // Had one of the calls above blocked on the worker, it could not have returned before the
    // gate's own wait ran out, which sets this flag.
    EXPECT_EQ(0, gate.lTimedOut) << "the requester's calls waited for the big file";

    SetEvent(gate.hRelease);
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(big, bigKey, kBoth, &facts));
    EXPECT_EQ(kBigDigest, HexOf(facts.hash.digest));
    EXPECT_EQ(IMAGE_SIGNER_NOT_SIGNED, facts.signer.outcome);
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(other, otherKey, IMAGE_FACT_HASH, &facts));
    EXPECT_EQ(3u, Counts().nComputations);
}

TEST_F(ImageWorkTest, FullCacheRefusesUntilFinishedEntriesMakeRoom)
{
    std::wstring held = dir + L"held.exe";
    const ULONGLONG cbHeld = 12345;
    ASSERT_TRUE(WritePatternFile(held, cbHeld));
    HoldReadsOf(cbHeld);
    ImageFacts facts;
    ImageKey heldKey = KeyOf(held);
    ASSERT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(held.c_str(), &heldKey, IMAGE_FACT_HASH, &facts));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gate.hReached, kWaitMs));

    // Files that do not exist: each is quickly done once the thread goes on.
    ImageKey key = heldKey;
    auto Missing = [this](int i) { return dir + L"missing" + std::to_wstring(i) + L".exe"; };
    // Starts at 1 because the held file has taken one entry: with IMAGE_WORK_ENTRIES - 1 missing
    // files the cache is exactly full, and number 0 is the one too many.
    for (int i = 1; i < IMAGE_WORK_ENTRIES; i++)
        ASSERT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(Missing(i).c_str(), &key, IMAGE_FACT_HASH, &facts)) << i;
    // Every entry is still waiting or being computed, so none can give way, and the count must
    // stay at the limit.
    EXPECT_EQ(IMAGE_WORK_FULL, RequestImageFacts(Missing(0).c_str(), &key, IMAGE_FACT_HASH, &facts));
    EXPECT_EQ((DWORD)IMAGE_WORK_ENTRIES, Counts().nEntries);

    SetEvent(gate.hRelease);
    // Besides waiting for the results, this loop sets the order of last use: missing file 1
    // becomes the oldest, and the held file, asked after the loop, the newest.
    for (int i = 1; i < IMAGE_WORK_ENTRIES; i++)
        ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(Missing(i), key, IMAGE_FACT_HASH, &facts)) << i;
    ASSERT_EQ(IMAGE_WORK_READY, AskUntilReady(held, heldKey, IMAGE_FACT_HASH, &facts));
    // The first of the missing files was asked least recently (the loop
    // just asked the others after it): it gives way to a new one.
    ASSERT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(Missing(0).c_str(), &key, IMAGE_FACT_HASH, &facts));
    ImageWorkCounts counts = Counts();
    EXPECT_EQ(1u, counts.nEvicted);
    EXPECT_EQ((DWORD)IMAGE_WORK_ENTRIES, counts.nEntries);
    EXPECT_EQ(IMAGE_WORK_READY, RequestImageFacts(held.c_str(), &heldKey, IMAGE_FACT_HASH, &facts));
    EXPECT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(Missing(1).c_str(), &key, IMAGE_FACT_HASH, &facts))
        << "the entry that gave way is computed again when asked";
}

TEST_F(ImageWorkTest, ShutdownWithWorkPendingEndsTheThread)
{
    std::wstring big = dir + L"big.exe";
    ASSERT_TRUE(WritePatternFile(big, kBigBytes));
    ImageFacts facts;
    ImageKey bigKey = KeyOf(big);
    ASSERT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(big.c_str(), &bigKey, kBoth, &facts));
    for (int i = 0; i < 30; i++) {
        std::wstring path = dir + L"queued" + std::to_wstring(i) + L".exe";
        ASSERT_TRUE(WritePatternFile(path, 100 + i));
        ImageKey key = KeyOf(path);
        // The result is left unchecked: these requests only serve to leave work queued behind the
        // big file.
        RequestImageFacts(path.c_str(), &key, kBoth, &facts);
    }
    // The hash sees the stop between two chunks: the thread ends well
    // inside the wait.
    EXPECT_TRUE(StopImageWorker(kWaitMs));
    // A stop that returned TRUE means that the thread has ended, so the count must be 0 at once,
    // with no further waiting.
    EXPECT_EQ(0, ImageWorkThreadsAlive());
    EXPECT_EQ(IMAGE_WORK_REFUSED, RequestImageFacts(big.c_str(), &bigKey, kBoth, &facts));
    ImageWorkCounts counts;
    EXPECT_FALSE(GetImageWorkCounts(&counts));
    TakeNotices();
    // With no thread left the libraries can be freed. They are loaded again to leave things as
    // SetUp made them.
    EXPECT_TRUE(FreeImageFactsLibraries());
    EXPECT_TRUE(LoadImageFactsLibraries());
}

TEST_F(ImageWorkTest, ShutdownLeavesAStuckThreadToEndByItself)
{
    std::wstring held = dir + L"held.exe";
    const ULONGLONG cbHeld = 54321;
    ASSERT_TRUE(WritePatternFile(held, cbHeld));
    HoldReadsOf(cbHeld);
    ImageFacts facts;
    ImageKey key = KeyOf(held);
    ASSERT_EQ(IMAGE_WORK_PENDING, RequestImageFacts(held.c_str(), &key, kBoth, &facts));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gate.hReached, kWaitMs));

    // Stuck in a read: the shutdown gives up after its wait, without hanging.
    EXPECT_FALSE(StopImageWorker(50));
    EXPECT_EQ(1, ImageWorkThreadsAlive());
    EXPECT_EQ(IMAGE_WORK_REFUSED, RequestImageFacts(held.c_str(), &key, kBoth, &facts));
    EXPECT_FALSE(FreeImageFactsLibraries()) << "the libraries stay while the thread may use them";
    // Empties the queue while the thread is stuck, so that the check further down counts only what
    // is posted after the release.
    TakeNotices();

    // Once the read returns, the thread sees the stop, posts nothing and
    // frees its own state.
    SetEvent(gate.hRelease);
    DWORD start = GetTickCount();
    // Nothing can be joined after the failed stop, so the count of live threads is polled, within
    // the usual limit.
    while (ImageWorkThreadsAlive() != 0 && GetTickCount() - start < kWaitMs)
        Sleep(10);
    EXPECT_EQ(0, ImageWorkThreadsAlive());
    EXPECT_EQ(0, TakeNotices()) << "a notice after the shutdown";
    EXPECT_TRUE(FreeImageFactsLibraries());
    EXPECT_TRUE(LoadImageFactsLibraries());
}

}  // namespace
