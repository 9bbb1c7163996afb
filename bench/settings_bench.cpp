// What the configuration file costs, as ratios of runs measured side by side
// in this one run:
//  - start-up: LoadSettings from a full file (200 + 200 entries) against no
//    file, in this process; and a whole process start that does the same
//    (a child copy of this program that loads the settings and ends);
//  - save: the Options save (its controls taken, then SaveSettings) of
//    200 + 200 entries against 5 + 5, each save changing
//    every value so that nothing can be skipped;
//  - the INI text module against the profile functions it is to replace: a
//    read of the full file with every one of its 406 values looked up,
//    against the one section read of the same file; and a read, 406 values
//    set and a verified save, against one section read and one section write.
// Prints figures, and fails (exit code 1, the reason printed) when a save shows
// a box or a child does not load what the file holds. --short runs a few
// rounds, for CI.
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <strsafe.h>
#include <algorithm>
#include <string>
#include <vector>
#include "base/globals.h"
#include "settings/configfile.h"
#include "settings/initext.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "bench/bench_util.h"

namespace {

using bench::Now;
using bench::Median;
using bench::Least;

// The ratio of the medians and, steadier on a busy machine, of the minima.
void PrintRatio(const char *what, const std::vector<double> &a, const std::vector<double> &b)
{
    double ma = Median(a), mb = Median(b), la = Least(a), lb = Least(b);
    printf("  ratio %-26s: %9.2f   (minima %.2f)\n", what, mb > 0 ? ma / mb : 0.0, lb > 0 ? la / lb : 0.0);
}

int nFailures;

void Fail(const char *reason)
{
    printf("settings bench: FAIL: %s\n", reason);
    nFailures++;
}

int nBoxes;
int WINAPI CountBox(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    if (nBoxes++ == 0)
        printf("  message box: %ls\n", text);
    return IDOK;
}

// The program's INI path, from a path of this program's (ASCII) folders.
void SetIni(const std::string &path)
{
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, szIniFile, ARRAYSIZE(szIniFile));
}

std::string TempDir()
{
    char base[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(ARRAYSIZE(base), base);
    StringCchPrintfA(dir, ARRAYSIZE(dir), "%ssettings_bench_%lu\\", base, GetCurrentProcessId());
    CreateDirectoryA(dir, NULL);
    return dir;
}

void WriteBytes(const std::string &path, const std::string &bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD put;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, NULL);
    CloseHandle(h);
}

std::string ProcName(int i, int round)
{
    char s[64];
    StringCchPrintfA(s, ARRAYSIZE(s), "PROGRAM%03d_%d.EXE", i, round & 1);
    return s;
}

std::string FileName(int i, int round)
{
    char s[MAX_PATH];
    StringCchPrintfA(s, ARRAYSIZE(s), "C:\\VESK-BENCH\\MISSING\\FILE%03d_%d.TXT", i, round & 1);
    return s;
}

// A file as the program writes it, with n + n entries.
std::string FullIni(int n)
{
    std::string s = "[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nfFilesOn=1\r\nlpszIntlDll=\r\n";
    s += "nProcessi=" + std::to_string(n) + "\r\n";
    for (int i = 0; i < n; i++)
        s += "lpszNomiProcessi_" + std::to_string(i) + "=" + ProcName(i, 0) + "\r\n";
    s += "nFiles=" + std::to_string(n) + "\r\n";
    for (int i = 0; i < n; i++)
        s += "lpszNomiFiles_" + std::to_string(i) + "=" + FileName(i, 0) + "\r\n";
    return s;
}

// A window with the controls a save reads, standing in for the Options dialog.
HWND MakeDialog(int n, int round)
{
    HWND h = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    const struct { int id; const char *cls; DWORD style; } ctl[] = {
        {IDC_LANG_IT, "BUTTON", BS_AUTORADIOBUTTON}, {IDC_PROC_ACTIVE, "BUTTON", BS_AUTOCHECKBOX},
        {IDC_FILE_ACTIVE, "BUTTON", BS_AUTOCHECKBOX}, {IDC_PROC_LIST, "LISTBOX", 0},
        {IDC_FILE_LIST, "LISTBOX", 0}};
    for (const auto &c : ctl)
        CreateWindowExA(0, c.cls, "", WS_CHILD | c.style, 0, 0, 5, 5, h, (HMENU)(INT_PTR)c.id, NULL,
                        NULL);
    CheckDlgButton(h, IDC_PROC_ACTIVE, (round & 1) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(h, IDC_FILE_ACTIVE, (round & 1) ? BST_UNCHECKED : BST_CHECKED);
    for (int i = 0; i < n; i++) {
        SendDlgItemMessageA(h, IDC_PROC_LIST, LB_ADDSTRING, 0, (LPARAM)ProcName(i, round).c_str());
        SendDlgItemMessageA(h, IDC_FILE_LIST, LB_ADDSTRING, 0, (LPARAM)FileName(i, round).c_str());
    }
    return h;
}

double TimeLoad(const std::string &ini)
{
    SetIni(ini);
    double t0 = Now();
    ZeroMemory(&Settings, sizeof(Settings));
    LoadSettings();
    double t1 = Now();
    FreeSettings();
    return t1 - t0;
}

// A child copy of this program that loads the settings from ini and ends; its
// exit code is the number of entries it read.
double TimeChildStart(const std::string &ini, DWORD nEntries)
{
    char exe[MAX_PATH];
    GetModuleFileNameA(NULL, exe, ARRAYSIZE(exe));
    std::string cmd = std::string("\"") + exe + "\" --child-load \"" + ini + "\"";
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    double t0 = Now();
    if (!CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        Fail("the child load cannot be started");
        return 0.0;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    double t1 = Now();
    DWORD code = 0;
    if (!GetExitCodeProcess(pi.hProcess, &code) || code != nEntries) {
        char text[128];
        StringCchPrintfA(text, ARRAYSIZE(text), "a child load read %lu entries of %lu",
                         (unsigned long)code, (unsigned long)nEntries);
        Fail(text);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return t1 - t0;
}

double TimeSave(const std::string &ini, int n, int round)
{
    SetIni(ini);
    HWND h = MakeDialog(n, round);
    double t0 = Now();
    SaveOptions(h);
    double t1 = Now();
    DestroyWindow(h);
    return t1 - t0;
}

// The platform's share of a save: one section read and one section write of
// the values that SaveSettings writes, with nothing of the program around them.
double TimeBareSave(const std::string &ini, int n, int round)
{
    std::string text;
    auto add = [&text](const std::string &line) {
        text += line;
        text.push_back('\0');
    };
    add("fInizializzato=1");
    add(std::string("fProcessiOn=") + ((round & 1) ? "1" : "0"));
    add(std::string("fFilesOn=") + ((round & 1) ? "0" : "1"));
    add("lpszIntlDll=");
    add("nProcessi=" + std::to_string(n));
    for (int i = 0; i < n; i++)
        add("lpszNomiProcessi_" + std::to_string(i) + "=" + ProcName(i, round));
    add("nFiles=" + std::to_string(n));
    for (int i = 0; i < n; i++)
        add("lpszNomiFiles_" + std::to_string(i) + "=" + FileName(i, round));
    text.push_back('\0');
    static char section[65536];
    double t0 = Now();
    GetPrivateProfileSectionA("VESK", section, ARRAYSIZE(section), ini.c_str());
    WritePrivateProfileSectionA("VESK", text.data(), ini.c_str());
    return Now() - t0;
}

std::wstring Wide(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

// The settings' keys, in the order a save writes them.
std::vector<std::wstring> AllKeys()
{
    std::vector<std::wstring> keys = {L"fInizializzato", L"fProcessiOn", L"fFilesOn", L"fEventLogOn",
                                      L"lpszIntlDll", L"nProcessi"};
    for (int i = 0; i < 200; i++)
        keys.push_back(L"lpszNomiProcessi_" + std::to_wstring(i));
    keys.push_back(L"nFiles");
    for (int i = 0; i < 200; i++)
        keys.push_back(L"lpszNomiFiles_" + std::to_wstring(i));
    return keys;
}

// A read by the module and every key looked up; *pnFound the values found.
double TimeIniTextLoad(const std::wstring &ini, const std::vector<std::wstring> &keys, int *pnFound)
{
    double t0 = Now();
    INIFILE doc;
    IniReadFile(ini.c_str(), &doc);
    int nFound = 0;
    for (const std::wstring &key : keys) {
        INITEXT value;
        nFound += IniGetValue(&doc, L"VESK", key.c_str(), INIVALUE_PROFILE, &value) ? 1 : 0;
    }
    IniFree(&doc);
    double t1 = Now();
    *pnFound = nFound;
    return t1 - t0;
}

// The one section read that LoadSettings makes.
double TimeSectionRead(const std::string &ini)
{
    static char section[131072];
    double t0 = Now();
    GetPrivateProfileSectionA("VESK", section, ARRAYSIZE(section), ini.c_str());
    return Now() - t0;
}

// A read, every value set anew (the round decides), and the verified save.
double TimeIniTextSave(const std::wstring &ini, int round, DWORD *pdwError)
{
    std::vector<std::wstring> values = {L"1", (round & 1) ? L"1" : L"0", (round & 1) ? L"0" : L"1", L"1", L"",
                                        L"200"};
    for (int i = 0; i < 200; i++)
        values.push_back(Wide(ProcName(i, round)));
    values.push_back(L"200");
    for (int i = 0; i < 200; i++)
        values.push_back(Wide(FileName(i, round)));
    static const std::vector<std::wstring> keys = AllKeys();
    double t0 = Now();
    INIFILE doc;
    IniReadFile(ini.c_str(), &doc);
    for (size_t i = 0; i < keys.size(); i++)
        IniSetValue(&doc, L"VESK", keys[i].c_str(), values[i].c_str());
    *pdwError = IniSaveFile(&doc, NULL);
    IniFree(&doc);
    return Now() - t0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--child-load") == 0) {
        SetIni(argv[2]);
        LoadSettings();
        int n = Settings.nProcessi + Settings.nFiles;
        FreeSettings();
        return n;
    }
    bool fShort = argc > 1 && strcmp(argv[1], "--short") == 0;
    const int kLoadRounds = fShort ? 5 : 40;
    const int kChildRounds = fShort ? 2 : 10;
    const int kSaveRounds = fShort ? 3 : 20;

    pfnMessageBox = CountBox;
    std::string dir = TempDir();
    std::string iniFull = dir + "full.ini", iniNone = dir + "none.ini";
    std::string iniSaveFull = dir + "savefull.ini", iniSaveSmall = dir + "savesmall.ini";
    WriteBytes(iniFull, FullIni(200));

    // Warm both paths once, then alternate so that drifts of a shared machine
    // fall on both sides alike.
    TimeLoad(iniFull);
    TimeLoad(iniNone);
    std::vector<double> loadFull, loadNone;
    for (int r = 0; r < kLoadRounds; r++) {
        loadFull.push_back(TimeLoad(iniFull));
        loadNone.push_back(TimeLoad(iniNone));
    }
    std::vector<double> childFull, childNone;
    for (int r = 0; r < kChildRounds; r++) {
        childFull.push_back(TimeChildStart(iniFull, 400));
        childNone.push_back(TimeChildStart(iniNone, 0));
    }

    ZeroMemory(&Settings, sizeof(Settings));
    SetIni(iniNone);
    LoadSettings();
    TimeSave(iniSaveFull, 200, 0);
    TimeSave(iniSaveSmall, 5, 0);
    std::string iniBareFull = dir + "barefull.ini", iniBareSmall = dir + "baresmall.ini";
    TimeBareSave(iniBareFull, 200, 0);
    TimeBareSave(iniBareSmall, 5, 0);
    std::vector<double> saveFull, saveSmall, bareFull, bareSmall;
    for (int r = 1; r <= kSaveRounds; r++) {
        saveFull.push_back(TimeSave(iniSaveFull, 200, r));
        saveSmall.push_back(TimeSave(iniSaveSmall, 5, r));
        bareFull.push_back(TimeBareSave(iniBareFull, 200, r));
        bareSmall.push_back(TimeBareSave(iniBareSmall, 5, r));
    }
    FreeSettings();

    // The module against the profile functions, on the same full file. The
    // platform keeps the last ten files it read parsed, checking only their
    // time: a start-up never finds its file there, so the reads go round
    // twelve copies, each read cold; the warm figure is the same file again.
    const std::vector<std::wstring> keys = AllKeys();
    const int kCopies = 12;
    std::vector<std::string> copies;
    for (int i = 0; i < kCopies; i++) {
        copies.push_back(dir + "copy" + std::to_string(i) + ".ini");
        WriteBytes(copies.back(), FullIni(200));
    }
    std::vector<double> textLoad, sectionRead, sectionWarm;
    int nFound = 0;
    TimeIniTextLoad(Wide(iniFull), keys, &nFound);
    TimeSectionRead(iniFull);
    for (int r = 0; r < kLoadRounds; r++) {
        textLoad.push_back(TimeIniTextLoad(Wide(copies[r % kCopies]), keys, &nFound));
        sectionRead.push_back(TimeSectionRead(copies[(r + kCopies / 2) % kCopies]));
        sectionWarm.push_back(TimeSectionRead(iniFull));
    }
    if (nFound != (int)keys.size() - 1)   /* the file has no fEventLogOn */
        Fail("the INI text module did not find every value of the full file");
    std::string iniTextSave = dir + "textsave.ini";
    WriteBytes(iniTextSave, FullIni(200));
    std::vector<double> textSave, bareSave;
    for (int r = 1; r <= kSaveRounds; r++) {
        DWORD dwError = ERROR_SUCCESS;
        textSave.push_back(TimeIniTextSave(Wide(iniTextSave), r, &dwError));
        bareSave.push_back(TimeBareSave(iniBareFull, 200, r));
        if (dwError != ERROR_SUCCESS)
            Fail("a save by the INI text module failed");
    }

    printf("settings bench (%s), medians of interleaved runs\n", fShort ? "short" : "full");
    printf("  LoadSettings, 200 + 200 entries : %9.3f ms  (%d runs)\n", Median(loadFull) * 1e3, kLoadRounds);
    printf("  LoadSettings, no file           : %9.3f ms\n", Median(loadNone) * 1e3);
    PrintRatio("full / none", loadFull, loadNone);
    printf("  process start + load, full file : %9.3f ms  (%d runs)\n", Median(childFull) * 1e3, kChildRounds);
    printf("  process start + load, no file   : %9.3f ms\n", Median(childNone) * 1e3);
    PrintRatio("full / none", childFull, childNone);
    printf("  SaveSettings, 200 + 200 entries : %9.3f ms  (%d runs)\n", Median(saveFull) * 1e3, kSaveRounds);
    printf("  SaveSettings, 5 + 5 entries     : %9.3f ms\n", Median(saveSmall) * 1e3);
    PrintRatio("full / small", saveFull, saveSmall);
    printf("  section read + write alone, full : %8.3f ms\n", Median(bareFull) * 1e3);
    printf("  section read + write alone, small: %8.3f ms\n", Median(bareSmall) * 1e3);
    PrintRatio("full / small", bareFull, bareSmall);
    printf("  INI text read + 406 look-ups     : %8.3f ms  (%d runs)\n", Median(textLoad) * 1e3, kLoadRounds);
    printf("  one section read, cold           : %8.3f ms\n", Median(sectionRead) * 1e3);
    printf("  one section read, kept parsed    : %8.3f ms\n", Median(sectionWarm) * 1e3);
    PrintRatio("INI text / cold section read", textLoad, sectionRead);
    PrintRatio("INI text / kept section read", textLoad, sectionWarm);
    PrintRatio("INI text / LoadSettings", textLoad, loadFull);
    printf("  INI text read + 406 sets + save  : %8.3f ms  (%d runs)\n", Median(textSave) * 1e3, kSaveRounds);
    printf("  section read + write alone, full : %8.3f ms\n", Median(bareSave) * 1e3);
    PrintRatio("INI text / section read+write", textSave, bareSave);
    if (nBoxes > 0)
        Fail("a save showed a message box");

    for (const std::string &f : {iniFull, iniNone, iniSaveFull, iniSaveSmall, iniBareFull, iniBareSmall, iniTextSave})
        DeleteFileA(f.c_str());
    for (const std::string &f : copies)
        DeleteFileA(f.c_str());
    RemoveDirectoryA(dir.c_str());
    return nFailures == 0 ? 0 : 1;
}
