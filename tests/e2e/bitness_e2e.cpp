/* The program and the processes and files of the other bitness on 64-bit
   Windows: a 64-bit program watched by the i686 build (and a 32-bit one by the
   x86_64 build), and a file in the 64-bit system folder, which a 32-bit
   program's paths are redirected away from. */
#include "tests/e2e/driver.h"

using namespace e2e;

namespace {

class Bitness : public LaunchedVeskTest {};

typedef BOOL (WINAPI *Wow64DisableProc)(PVOID *ppvOldValue);
typedef BOOL (WINAPI *Wow64RevertProc)(PVOID pvOldValue);
typedef BOOL (WINAPI *IsWow64ProcessProc)(HANDLE hProcess, PBOOL pfWow64);

template <typename T>
T KernelEntry(const char *name)
{
    typedef void (*AnyProc)(void);
    return reinterpret_cast<T>(
        reinterpret_cast<AnyProc>(GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), name)));
}

/* Whether this test program is a 32-bit one on 64-bit Windows. */
bool RunsUnderWow64()
{
    IsWow64ProcessProc pfn = KernelEntry<IsWow64ProcessProc>("IsWow64Process");
    BOOL fWow64 = FALSE;
    return pfn != nullptr && pfn(GetCurrentProcess(), &fWow64) && fWow64;
}

/* Runs the work with this thread's file-system redirection off where there
   is one, so that a 32-bit test sees the real system folder too. */
template <typename F>
auto Unredirected(F work) -> decltype(work())
{
    Wow64DisableProc pfnDisable = KernelEntry<Wow64DisableProc>("Wow64DisableWow64FsRedirection");
    Wow64RevertProc pfnRevert = KernelEntry<Wow64RevertProc>("Wow64RevertWow64FsRedirection");
    PVOID pvOld = nullptr;
    const bool fOff = pfnDisable != nullptr && pfnRevert != nullptr && pfnDisable(&pvOld);
    auto result = work();
    if (fOff)
        pfnRevert(pvOld);
    return result;
}

/* A file in the native system folder, removed again whatever the test's
   outcome. */
class NativeSystemFile {
public:
    explicit NativeSystemFile(const std::string &name)
    {
        char dir[MAX_PATH];
        UINT n = GetSystemDirectoryA(dir, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
            path = std::string(dir, n) + "\\" + name;
    }
    ~NativeSystemFile()
    {
        if (fCreated)
            Unredirected([&] { return DeleteFileA(path.c_str()); });
    }
    NativeSystemFile(const NativeSystemFile &) = delete;
    NativeSystemFile &operator=(const NativeSystemFile &) = delete;

    bool Create()
    {
        fCreated = !path.empty() && Unredirected([&] { return WriteWholeFile(path, "native"); });
        return fCreated;
    }
    bool ExistsUnredirected() const
    {
        return Unredirected([&] { return FileExists(path); });
    }
    const std::string &Path() const { return path; }

private:
    std::string path;
    bool fCreated = false;
};

/* Waits for the question, answers No, and closes the information box after it. */
void AnswerNo(DWORD pid, const std::string &question, const char *lpszInfo = kRecordedText)
{
    HWND hAsk = WaitBox(pid, question);
    ASSERT_NE(hAsk, nullptr) << "no question \"" << Visible(question) << "\"; " << DescribeWindows(pid);
    EXPECT_EQ(CaptionOf(hAsk), kTitle);
    ASSERT_TRUE(Press(hAsk, IDNO));
    ASSERT_TRUE(WaitGone(hAsk)) << DescribeWindows(pid);
    HWND hInfo = WaitBox(pid, lpszInfo);
    ASSERT_NE(hInfo, nullptr) << DescribeWindows(pid);
    ASSERT_TRUE(Press(hInfo, IDOK));
    ASSERT_TRUE(WaitGone(hInfo)) << DescribeWindows(pid);
}

} // namespace

TEST_F(Bitness, ListedProgramOfTheOtherBitnessAlarmsAndIsListedWithItsFullPath)
{
    const std::string exe = UniqueExeName("W");
    const std::string entry = Lower(exe);
    ASSERT_TRUE(box.CopyOtherBitnessHelper(exe));
    const WORD ownMachine = MachineOf(BinDir() + "VESK.EXE");
    ASSERT_NE(ownMachine, 0);
    ASSERT_NE(MachineOf(box.Path(exe)), 0);
    ASSERT_NE(MachineOf(box.Path(exe)), ownMachine) << "the helper is of the program's own bitness";

    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fProcessiOn", "1"},
                                        {"nProcessi", "1"},
                                        {"lpszNomiProcessi_0", entry}})));
    std::string log;
    ASSERT_TRUE(WaitStartRecord(box, &log)) << Visible(log);
    Process *helper = box.Start(exe);
    ASSERT_NE(helper, nullptr);
    const std::string fullPath = box.Path(exe);

    ASSERT_NO_FATAL_FAILURE(
        AnswerNo(pid, ProcessWarningShape(entry, helper->Pid()) + kAlarmQuestionTail));
    /* The report's current list ends with the process found, under its path;
       the facts of the process follow it. */
    std::vector<std::string> lines = Lines(box.Log());
    size_t iFacts = 0;
    while (iFacts < lines.size() && lines[iFacts] != "Process found:")
        iFacts++;
    ASSERT_TRUE(iFacts > 0 && iFacts + 4 < lines.size()) << Visible(box.Log());
    EXPECT_TRUE(EqualNoCase(lines[iFacts - 1], "  [" + std::to_string(helper->Pid()) + "]\t" + fullPath))
        << Visible(lines[iFacts - 1]);
    EXPECT_TRUE(StartsWith(lines[iFacts + 1], "  SHA-256: ") && lines[iFacts + 1].size() == 11 + 64)
        << Visible(lines[iFacts + 1]);

    ASSERT_TRUE(Command(hMain, IDM_TASKLIST));
    HWND hDlg = WaitDialog(pid, kTaskListCaption);
    ASSERT_NE(hDlg, nullptr) << DescribeWindows(pid);
    const std::string row = std::to_string(helper->Pid()) + " [0]: " + fullPath;
    std::vector<std::string> rows;
    EXPECT_TRUE(WaitUntil([&] {
        rows = ListRows(hDlg, IDC_LIST1);
        for (const std::string &r : rows)
            if (EqualNoCase(r, row))
                return true;
        return false;
    })) << "no row \"" << row << "\" among " << rows.size() << " rows";
    ASSERT_TRUE(Press(hDlg, IDOK));
    ASSERT_TRUE(WaitGone(hDlg));
    ExpectCleanExit(box, p, hMain);
}

TEST_F(Bitness, FileWatchFindsAFileOfTheNativeSystemFolder)
{
    NativeSystemFile file("vesk-e2e-" + std::to_string(GetCurrentProcessId()) + ".txt");
    ASSERT_TRUE(file.Create()) << file.Path();
    ASSERT_TRUE(file.ExistsUnredirected());
    /* A 32-bit program that does not turn the redirection off looks in the
       32-bit folder instead, where the file is not. */
    if (RunsUnderWow64()) {
        ASSERT_FALSE(FileExists(file.Path())) << file.Path() << " is in the 32-bit system folder too";
    }

    ASSERT_NO_FATAL_FAILURE(Launch(Ini({{"fInizializzato", "1"},
                                        {"fFilesOn", "1"},
                                        {"nFiles", "1"},
                                        {"lpszNomiFiles_0", file.Path()}})));
    ASSERT_NO_FATAL_FAILURE(AnswerNo(pid, FileWarningShape(file.Path()) + kAlarmQuestionTail, kRecordedNoListsText));
    ExpectCleanExit(box, p, hMain);
}
