// The forms of a process entry (name, path, hash, publisher) and how the
// watch matches each: the path with its wildcards and variables, the hash
// and the signer through the worker thread, never on the walk itself.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include "base/globals.h"
#include "log/log.h"
#include "procenum/imagefacts.h"
#include "procenum/imagework.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "watch/alarm.h"
#include "watch/entryform.h"
#include "watch/imagewatch.h"
#include "watch/watch.h"
#include "facts_util.h"
#include "test_util.h"

namespace {

// Checks which form a process entry is read as, how path patterns match, and which programs raise
// an alarm for each form. The first tests call the parsing and matching functions directly. The
// others hand single processes to the walk's callback, CheckProcessProc, and count the yes/no
// boxes it raises, one for each alarm. Hash and publisher entries take two calls with a wait
// between them: the first asks the worker thread, and only a call after the facts have come can
// match. Settings, snapshots and the worker are shared by the whole program, so the fixture sets
// them up and clears them around each test.
const DWORD kWaitMs = 30000;

// ---- Forms and paths, without a process ----------------------------------------

TEST(EntryForm, EachTextHasOneForm)
{
    // A SHA-256 is 32 bytes, so 64 hex digits; the rows below go one digit under and one over.
    const std::string hex(64, 'a');
    const struct { std::string text; ProcessEntryForm form; const char *why; } rows[] = {
        {"notepad.exe", ENTRY_FORM_NAME, "today's entries"},
        {"no extension", ENTRY_FORM_NAME, "a name with a blank"},
        {"/notepad.exe", ENTRY_FORM_NAME, "a slash is no path: as before, it matches nothing"},
        {"C:\\Windows\\notepad.exe", ENTRY_FORM_PATH, "a full path"},
        {"%SystemRoot%\\*.exe", ENTRY_FORM_PATH, "a path with a variable"},
        {"\\\\server\\share\\tool.exe", ENTRY_FORM_PATH, "a network path"},
        {"WINNT\\NOTEPAD.EXE", ENTRY_FORM_PATH, "a relative path: compared with full paths, it matches none"},
        {"sha256:" + hex, ENTRY_FORM_HASH, "a hash"},
        {"SHA256:" + std::string(64, 'F'), ENTRY_FORM_HASH, "prefix and digits in either case"},
        {"sha256:" + hex.substr(1), ENTRY_FORM_NOTHING, "63 digits"},
        {"sha256:" + hex + "0", ENTRY_FORM_NOTHING, "65 digits"},
        {"sha256:" + hex.substr(1) + "g", ENTRY_FORM_NOTHING, "a letter beyond F"},
        {"sha256: " + hex, ENTRY_FORM_NOTHING, "a blank before the digits"},
        {"sha256:", ENTRY_FORM_NOTHING, "no digits"},
        {"publisher:Contoso Ltd", ENTRY_FORM_PUBLISHER, "a publisher"},
        {"Publisher:  Contoso \\ Ltd ", ENTRY_FORM_PUBLISHER, "a publisher with a backslash is still one"},
        {"publisher:", ENTRY_FORM_NOTHING, "a publisher naming nobody"},
        {"publisher:   ", ENTRY_FORM_NOTHING, "only blanks"},
        {"", ENTRY_FORM_NOTHING, "empty"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.form, ProcessEntryFormOf(vt::W(r.text).c_str())) << r.why << ": " << r.text;
    // The input box's check agrees with the watch on every hash-like text.
    for (const auto &r : rows) {
        // 7 is the length of "sha256:". The empty text and "publisher:" have no form either, but
        // they are not malformed hashes, so the check must return false for them.
        bool hashLike = _strnicmp(r.text.c_str(), "sha256:", 7) == 0;
        EXPECT_EQ(hashLike && r.form == ENTRY_FORM_NOTHING, IsMalformedHashEntry(vt::W(r.text).c_str()) != FALSE)
            << r.why << ": " << r.text;
    }
}

TEST(EntryForm, PathPatterns)
{
    // The pieces between stars are taken from left to right and may not share characters. In
    // C:\*bin*bin* against C:\bin the first piece uses up the only "bin" and leaves none for the
    // second; in C:\binbin the pieces take characters 3 to 5 and 6 to 8, and the stars stand for
    // nothing.
    const struct { const char *pattern, *path; bool match; const char *why; } rows[] = {
        {"C:\\Tools\\evil.exe", "C:\\Tools\\evil.exe", true, "the same path"},
        {"c:\\tools\\EVIL.EXE", "C:\\Tools\\evil.exe", true, "without case"},
        {"C:\\Tools\\evil.exe", "D:\\Tools\\evil.exe", false, "the same file name elsewhere"},
        {"C:\\Tools\\evil.exe", "C:\\Tools\\evil.exe2", false, "longer"},
        {"C:\\Tools\\evil.ex", "C:\\Tools\\evil.exe", false, "shorter"},
        {"C:\\Tools\\*.exe", "C:\\Tools\\evil.exe", true, "a star for the name"},
        {"C:\\Tools\\*", "C:\\Tools\\sub\\deeper\\x.exe", true, "a star crosses folders"},
        {"C:\\Tools\\*", "C:\\Toolsmith\\x.exe", false, "but the folder's backslash is written"},
        {"*\\evil.exe", "E:\\any\\where\\evil.exe", true, "a leading star"},
        {"*\\evil.exe", "E:\\any\\where\\notevil.exe", false, "the backslash before the name holds"},
        {"C:\\*\\bin\\*.exe", "C:\\app\\bin\\run.exe", true, "two stars"},
        {"C:\\*\\bin\\*.exe", "C:\\app\\lib\\run.exe", false, "two stars, the middle piece missing"},
        {"C:\\*bin*bin*", "C:\\bin", false, "pieces may not overlap"},
        {"C:\\*bin*bin*", "C:\\binbin", true, "pieces one after the other"},
        {"C:\\a?c.exe", "C:\\abc.exe", true, "a question mark for one character"},
        {"C:\\a?c.exe", "C:\\ac.exe", false, "but not for none"},
        {"C:\\a?c.exe", "C:\\abbc.exe", false, "nor for two"},
        {"C:\\**.exe", "C:\\x.exe", true, "stars side by side"},
        {"C:\\x.exe*", "C:\\x.exe", true, "a trailing star for nothing"},
        {"C:\\\u00c9T\u00c9\\*.exe", "C:\\\u00e9t\u00e9\\a.exe", true, "letters beyond ASCII without case"},
        {"C:\\\u0141\u00f3d\u017a.exe", "C:\\L\u00f3dz.exe", false, "a look-alike is another path"},
        {"*", "", false, "no path matches nothing"},
    };
    for (const auto &r : rows) {
        std::wstring pattern = vt::W(r.pattern), path = vt::W(r.path);
        // The matcher gets both lengths, and is called only for a path that has characters. For
        // the empty path of the last row both sides are false before it is reached.
        EXPECT_EQ(r.match && !path.empty(),
                  !path.empty() && PathPatternMatches(pattern.c_str(), pattern.size(), path.c_str(), path.size()) != FALSE)
            << r.why << ": " << r.pattern << " against " << r.path;
    }
}

TEST(EntryForm, VariablesAreExpandedFromTheEnvironment)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_TEST_TOOLS", L"D:\\Program Files\\Tools"));
    // Names of variables are found without case. An unknown variable and a single percent sign
    // stay as written, so such an entry is still a pattern, one with literal percent signs.
    const struct { const wchar_t *entry, *expanded; } rows[] = {
        {L"%VESK_TEST_TOOLS%\\*.exe", L"D:\\Program Files\\Tools\\*.exe"},
        {L"%vesk_test_tools%\\a.exe", L"D:\\Program Files\\Tools\\a.exe"},
        {L"%VESK_NO_SUCH_VARIABLE%\\a.exe", L"%VESK_NO_SUCH_VARIABLE%\\a.exe"},
        {L"C:\\100%\\a.exe", L"C:\\100%\\a.exe"},
    };
    for (const auto &r : rows) {
        WCHAR *p = ExpandPathEntry(r.entry);
        // Checked before use; the expanded text is the caller's to free.
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(r.expanded, p) << vt::U8(r.entry);
        free(p);
    }
    // NULL removes the variable. The environment belongs to the whole test program, so later tests
    // would see it otherwise.
    SetEnvironmentVariableW(L"VESK_TEST_TOOLS", NULL);
}

// ---- Entries against processes --------------------------------------------------

bool IsQuestion(const vt::Box &b)
{
    // The mask keeps only the bits for the buttons, so a question is recognized whatever icon or
    // default button it has.
    return (b.type & MB_TYPEMASK) == MB_YESNO;
}

// Runs the walk's callback against real files with a live worker, and keeps the boxes it would
// have opened. A test sets the list with SetProcessList, then uses QuestionsFor for one entry and
// program, or ScanProcessesOf where the rounds between walks matter.
class EntryMatchTest : public ::testing::Test {
protected:
    std::string dir;
    // The same folder as dir, in UTF-16. It ends in a backslash, so names are appended directly.
    std::wstring wdir;

    void SetUp() override
    {
        dir = vt::MakeTempDir("forms");
        ASSERT_FALSE(dir.empty());
        wdir = vt::W(dir);
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);
        vt::SetPath(szIniFile, ARRAYSIZE(szIniFile), dir + "VESK.ini");
        ForgetLogFileForTests();
        vt::UseBuiltInTextsAndRecordBoxes();
        ZeroMemory(&Settings, sizeof(Settings));
        // Only the process watch is on. The event log stays off with the zeroed settings, so its
        // functions need no replacement here.
        Settings.fProcessiOn = 1;
        vt::InstallSnapshots();
        ResetAlarmForTests(FALSE);
        fProcessScanBusy = fFileScanBusy = FALSE;
        ASSERT_TRUE(StartImageWorker(NULL, 0));
    }

    void TearDown() override
    {
        // EXPECT, so that the cleaning below still runs when the worker does not stop in time.
        EXPECT_TRUE(StopImageWorker(kWaitMs));
        ForgetImageWatch();
        ForgetEntryForms();
        vt::RemoveSnapshots();
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        ResetAlarmForTests(FALSE);
        pfnMessageBox = MessageBoxW;
        vt::BoxRecorder::Reset();
        vt::RemoveTree(dir);
        szProgramDir[0] = szIniFile[0] = L'\0';
    }

    static void SetProcessList(const std::vector<std::string> &entries)
    {
        // Goes over every slot, not just the first nProcessi, and sets each to NULL: a shorter
        // list then leaves no old text behind, and no text is freed twice.
        for (int i = 0; i < MAX_PROCESSI; i++) {
            free(Settings.lpszNomiProcessi[i]);
            Settings.lpszNomiProcessi[i] = NULL;
        }
        for (size_t i = 0; i < entries.size(); i++)
            Settings.lpszNomiProcessi[i] = vt::Entry(entries[i]);
        Settings.nProcessi = (WORD)entries.size();
        ClearEntryMarks();
    }

    static size_t Questions()
    {
        size_t n = 0;
        // A bool adds 0 or 1. The notes that follow an alarm have only an OK button and are not
        // counted.
        for (const auto &b : vt::BoxRecorder::boxes)
            n += IsQuestion(b);
        return n;
    }

    // Waits until the worker has the facts of a file, as a test would wait
    // for the next tick after its notice.
    static bool WaitForFacts(const std::wstring &path)
    {
        ImageKey key;
        DWORD dwError;
        if (!ReadImageKey(path.c_str(), &key, &dwError))
            return true;  // nothing will come: the process is unreadable
        ImageFacts facts;
        DWORD start = GetTickCount();
        // The facts received here are thrown away. The loop only makes sure the worker has them,
        // so that the next call of the walk can pick them up.
        while (RequestImageFacts(path.c_str(), &key, IMAGE_FACT_HASH | IMAGE_FACT_SIGNER, &facts) != IMAGE_WORK_READY) {
            if (GetTickCount() - start > kWaitMs)
                return false;
            Sleep(10);
        }
        return true;
    }

    // One walk that delivers one process, as ScanProcesses runs it.
    static void ScanProcessesOf(DWORD pid, const std::wstring &path)
    {
        // A new round starts before the callback runs, as in a real walk. QuestionsFor leaves
        // these two calls out, as it stays within one walk position.
        BeginEntryFormRound();
        BeginImageWatchRound();
        // The callback records the process in the current snapshot. Without the reset, repeated
        // calls would go on filling it until the list counts as incomplete.
        pSnapCurrent->nProcesses = 0;
        CheckProcessProc(pid, 0, path.c_str(), 0);
    }

    // The questions that one walk position raises for a process with this
    // path, once its facts are known: a first call asks the worker, and a
    // call after the facts came matches them.
    static size_t QuestionsFor(DWORD pid, const std::wstring &path)
    {
        vt::BoxRecorder::boxes.clear();
        pSnapCurrent->nProcesses = 0;
        CheckProcessProc(pid, 0, path.c_str(), 0);
        // On a timeout the result is the largest size_t, which equals neither 0 nor 1, so the row
        // fails whether it expected a match or not.
        if (!WaitForFacts(path))
            return (size_t)-1;
        // Name and path entries need no facts and have already raised their alarm in the first
        // call. Without this clearing they would count 2 where a hash entry counts 1.
        vt::BoxRecorder::boxes.clear();
        pSnapCurrent->nProcesses = 0;
        CheckProcessProc(pid, 0, path.c_str(), 0);
        return Questions();
    }
};

/* The whole table: the helpers signed, unsigned and tampered with by the
   build, a renamed copy of the signed one, and the same file name in another
   folder. Each row is one entry against one process. */
TEST_F(EntryMatchTest, EntriesOfEveryFormAgainstPrograms)
{
    const std::wstring signedExe = vt::FactsFile(L"SIGNED.EXE");
    const std::wstring unsignedExe = vt::FactsFile(L"UNSIGNED.EXE");
    const std::wstring tampered = vt::FactsFile(L"TAMPERED.EXE");
    const std::wstring badsig = vt::FactsFile(L"BADSIG.EXE");
    const std::string signedHash = vt::BuildDigestOf("SIGNED.EXE");
    ASSERT_EQ(64u, signedHash.size()) << "the build's digest of SIGNED.EXE";
    const std::wstring renamed = wdir + L"harmless.exe";
    ASSERT_TRUE(CopyFileW(signedExe.c_str(), renamed.c_str(), FALSE));
    // Has the signed program's file name but the unsigned program's content, so neither the name
    // alone nor the hash can make it match.
    const std::wstring elsewhere = wdir + L"sub\\SIGNED.EXE";
    ASSERT_TRUE(CreateDirectoryW((wdir + L"sub").c_str(), NULL));
    ASSERT_TRUE(CopyFileW(unsignedExe.c_str(), elsewhere.c_str(), FALSE));
    // The folder goes in without its last backslash, because the entries write that themselves:
    // %VESK_TEST_FORMS%\sub\*.exe.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_TEST_FORMS", wdir.substr(0, wdir.size() - 1).c_str()));
    const std::string publisher = "publisher:" + vt::Narrow(vt::kTestSigner);
    std::string upperHash = signedHash;
    for (char &c : upperHash)
        c = (char)toupper((unsigned char)c);

    // Each reason for a match stands beside a near miss: the hash against a changed copy, the path
    // against the same name elsewhere, the whole publisher name against part of it. The tampered
    // and badly signed programs show that a signer's name counts only when the signature verifies.
    const struct { std::string entry; std::wstring path; bool match; const char *why; } rows[] = {
        {"sha256:" + signedHash, signedExe, true, "the hash of the program"},
        {"SHA256:" + upperHash, signedExe, true, "the hash in capitals"},
        {"sha256:" + signedHash, renamed, true, "a renamed copy is caught by its hash"},
        {"signed.exe", renamed, false, "while its old name is not"},
        {"sha256:" + signedHash, tampered, false, "a changed copy has another hash"},
        {"sha256:" + signedHash, unsignedExe, false, "another program"},
        {"sha256:" + signedHash.substr(1), signedExe, false, "a malformed hash entry matches nothing"},
        {vt::Narrow(signedExe), signedExe, true, "the full path"},
        {vt::Narrow(signedExe), elsewhere, false, "the same file name elsewhere"},
        {"%VESK_TEST_FORMS%\\sub\\*.exe", elsewhere, true, "a variable and a wildcard"},
        {"%VESK_TEST_FORMS%\\sub\\*.exe", renamed, false, "a variable and a wildcard, another folder"},
        {publisher, signedExe, true, "the publisher of a signed program"},
        {"PUBLISHER:  " + vt::Narrow(vt::kTestSigner) + " ", renamed, true, "without case, blanks around it"},
        {publisher, tampered, false, "a tampered copy: the signature does not verify"},
        {publisher, badsig, false, "a broken signature"},
        {publisher, unsignedExe, false, "an unsigned program"},
        {"publisher:VESK Test", signedExe, false, "a part of the name is not the name"},
        {"sha256:" + signedHash, wdir + L"gone.exe", false, "a program whose file cannot be read"},
        {"sha256:" + signedHash, L"SIGNED.EXE", false, "a bare name is not looked for in the current folder"},
    };
    // Where a bare name would find the signed program.
    WCHAR szCurrent[MAX_PATH];
    ASSERT_NE(0u, GetCurrentDirectoryW(ARRAYSIZE(szCurrent), szCurrent));
    // Makes the last row mean something: opening the bare name SIGNED.EXE would succeed from this
    // folder and give the listed hash, so the row fails if the walk ever does that.
    ASSERT_TRUE(SetCurrentDirectoryW(vt::FactsFile(L"").c_str()));
    DWORD pid = 1000;
    for (const auto &r : rows) {
        SetProcessList({r.entry});
        // Each row gets an id of its own, starting at 1004, so nothing remembered about the
        // process of an earlier row can decide this one.
        EXPECT_EQ(r.match ? 1u : 0u, QuestionsFor(pid += 4, r.path)) << r.why << ": " << r.entry;
    }
    SetCurrentDirectoryW(szCurrent);
    SetEnvironmentVariableW(L"VESK_TEST_FORMS", NULL);
}

/* A walk never waits for a hash: the first sight of a program only asks the
   worker, and later walks that find the facts do not ask again. */
TEST_F(EntryMatchTest, WalksAskTheWorkerAndNeverComputeThemselves)
{
    const std::wstring signedExe = vt::FactsFile(L"SIGNED.EXE");
    SetProcessList({"sha256:" + vt::BuildDigestOf("SIGNED.EXE"), "other.exe"});
    // The worker's counts are compared as differences, so what it did before this point does not
    // matter.
    ImageWorkCounts before;
    ASSERT_TRUE(GetImageWorkCounts(&before));

    pSnapCurrent->nProcesses = 0;
    CheckProcessProc(7, 0, signedExe.c_str(), 0);
    EXPECT_EQ(0u, Questions()) << "no facts yet: no alarm, and no wait";
    ASSERT_TRUE(WaitForFacts(signedExe));
    ImageWorkCounts computed;
    // Taken after the wait, so the waiting loop's own requests, whose number depends on the
    // machine's speed, are not part of the difference checked at the end.
    ASSERT_TRUE(GetImageWorkCounts(&computed));
    // One hash, although the walk and the waiting loop both asked for it: requests for the same
    // version of a file share one computation.
    EXPECT_EQ(before.nHashes + 1, computed.nHashes);

    for (int walk = 0; walk < 3; walk++) {
        vt::BoxRecorder::boxes.clear();
        ScanProcessesOf(7, signedExe);
        // The question comes back in each walk while the process is there, even though the facts
        // are computed only once.
        EXPECT_EQ(1u, Questions()) << "walk " << walk;
    }
    ImageWorkCounts after;
    ASSERT_TRUE(GetImageWorkCounts(&after));
    EXPECT_EQ(computed.nHashes, after.nHashes) << "each version is hashed once";
    // One request by the walk after the facts came, then none: the walks
    // take them from the watch's own table. The alarms' reports ask too.
    EXPECT_EQ(1u + 3u, after.nRequests - computed.nRequests);
}

/* A walk takes what it decided about a process's path from the walk before
   only while neither the list nor the process changed; a No silences a path
   entry like any other. */
TEST_F(EntryMatchTest, PathMatchesAreDecidedAgainWhenTheListOrTheProcessChanges)
{
    // These files need not exist: a path entry is decided from the text of the path, without the
    // worker.
    const std::wstring a = L"C:\\A\\x.exe", b = L"C:\\B\\x.exe";
    SetProcessList({"c:\\a\\X.EXE"});
    vt::BoxRecorder::boxes.clear();
    ScanProcessesOf(7, a);
    // The same id, path and list as before, so the earlier decision may be reused; it must still
    // raise the alarm again, which makes 2 questions.
    ScanProcessesOf(7, a);
    EXPECT_EQ(2u, Questions()) << "every walk that sees it";

    const LPCWSTR texts[] = {L"C:\\B\\*.exe"};
    const DWORD ids[] = {0};
    // The new text takes the same place in the list. A match remembered only by place and process
    // id would still hold for C:\A\x.exe and raise a false alarm.
    ReplaceList(PROCESS_LIST, texts, ids, 1);
    vt::BoxRecorder::boxes.clear();
    ScanProcessesOf(7, a);
    EXPECT_EQ(0u, Questions()) << "the entry replaced";
    // The walk before found no match for id 7. That answer belongs to the old path, and must not
    // hide the new program that has the same id.
    ScanProcessesOf(7, b);
    EXPECT_EQ(1u, Questions()) << "the same id, now another program";

    // From here the question is answered No. The first of the two walks asks and the second stays
    // silent, so 1 question is expected where the same two walks gave 2 before.
    vt::BoxRecorder::answer = [](const vt::Box &box) { return IsQuestion(box) ? IDNO : IDOK; };
    vt::BoxRecorder::boxes.clear();
    ScanProcessesOf(7, b);
    ScanProcessesOf(7, b);
    EXPECT_EQ(1u, Questions()) << "No silences the path entry";
}

}  // namespace
