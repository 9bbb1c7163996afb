// Hostile configuration files: each is loaded, saved from an Options dialog
// filled as the dialog fills itself, and loaded again. The record must keep
// its bounds, and the second load must give back what the first one read.
//
// A failing case prints its seed and the file. Replay one case with
//   VESK_FUZZ_SEED=<seed> VESK_FUZZ_CASES=1
// and run more cases than the default with VESK_FUZZ_CASES=<n>.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "base/globals.h"
#include "settings/configfile.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "test_util.h"

namespace {

// With the defaults a run covers seeds 20001 to 23000, the same files every time.
const unsigned kFirstSeed = 20001;
const unsigned kDefaultCases = 3000;

/* A small generator of our own, so a seed gives the same file everywhere. */
struct Rng {
    unsigned long long s;
    // A state of 0 would stay 0 through every shift and xor, so the added 1 keeps seed 0 usable.
    // The multiplier spreads neighbouring seeds far apart, and the unsigned overflow simply wraps.
    explicit Rng(unsigned seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    unsigned Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Returns bits 11 to 42 of the state. Changing this, or the shifts, changes the file that
        // every seed stands for.
        return (unsigned)(s >> 11);
    }
    // Gives 0 to n - 1. For n = 0 it returns 0 without drawing a number, which avoids a division
    // by zero.
    unsigned Below(unsigned n) { return n ? Next() % n : 0; }
    bool OneIn(unsigned n) { return Below(n) == 0; }
};

// Without anyByte, about half the characters are small letters, three in ten come from the special
// set, which matters to ini syntax, and two in ten are bytes from 0x80 up.
std::string RandomText(Rng &r, size_t n, bool anyByte)
{
    static const char kSpecial[] = "%[]=;\"' \t\\/:.,#$-+0123456789";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // Drawn even when anyByte makes no use of it; skipping the draw would shift all later
        // numbers and change the files of known seeds.
        unsigned k = r.Below(10);
        if (anyByte)
            s += (char)r.Below(256);
        else if (k < 5)
            s += (char)('a' + r.Below(26));
        else if (k < 8)
            s += kSpecial[r.Below(sizeof(kSpecial) - 1)];
        else
            s += (char)(0x80 + r.Below(0x80));
    }
    return s;
}

std::string HostileNumber(Rng &r)
{
    // Several values sit on the edges of the record: 200 is the highest count allowed, and counts
    // are kept in a WORD, where 65537 would wrap to 1, 65735 to 199 and 65736 to 200. Others
    // exceed 32 or 64 bits, or are only partly a number.
    static const char *const kNumbers[] = {
        "0", "1", "2", "5", "199", "200", "201", "-1", "-200", "65536", "65537", "65735", "65736",
        "4294967295", "4294967296", "-2147483648", "99999999999", "1234567890123456789012345",
        "-1234567890123456789012345", "5abc", "  +7", "\t3", "0x10", "+", "-", "", "abc", "1e3",
        "00000000000000000000000000000000000005", " 2 3"};
    if (r.OneIn(4))
        return std::to_string((int)r.Below(30));
    return kNumbers[r.Below(ARRAYSIZE(kNumbers))];
}

std::string HostileValue(Rng &r)
{
    // Cases 0 to 7 have one chance in twelve each, and the remaining four in twelve fall to the
    // default, a short text.
    switch (r.Below(12)) {
    case 0: return "";
    case 1: return RandomText(r, 10000, false);
    // Lengths 250 to 259 lie on both sides of 256, where a fixed buffer would cut or overrun.
    case 2: return RandomText(r, 250 + r.Below(10), false);
    case 3: return "\"" + RandomText(r, r.Below(20), false) + "\"";
    case 4: return "  " + RandomText(r, r.Below(20), false) + "  ";
    case 5: return "'" + RandomText(r, r.Below(20), false) + "'";
    case 6: return "\"";
    // Harmless as data, but it would show if a value were ever used as a format string.
    case 7: return "%s%n%s%ld%*s";
    default: return RandomText(r, r.Below(40), false);
    }
}

std::string HostileLanguage(Rng &r)
{
    // Mixes Italian in several spellings with path parts, drive and share names. RunCase judges
    // the code as it was loaded, not as written here, so a form that the read trims to two letters
    // counts as Italian.
    static const char *const kCodes[] = {"", "IT", "it", "iT", "XX", "..\\IT", "..\\..\\windows\\x",
                                         "C:\\evil", "\\\\server\\share\\x", "x/IT", "..", "%s%n",
                                         "IT.DLL", "IT\\", " IT ", "\"IT\""};
    if (r.OneIn(5))
        return RandomText(r, 200 + r.Below(400), false);
    return kCodes[r.Below(ARRAYSIZE(kCodes))];
}

/* A file in the shape of a configuration, with hostile values, duplicate
   sections and keys, and lines of junk. */
std::string HostileIni(Rng &r)
{
    std::string eol = r.OneIn(5) ? "\n" : "\r\n";
    std::string t;
    // Three times in four the inner bound is 1, which gives one section; otherwise there are one
    // to three.
    int sections = 1 + (int)r.Below(r.OneIn(4) ? 3 : 1);
    for (int sec = 0; sec < sections; sec++) {
        static const char *const kHeads[] = {"[VESK]", "[vesk]", "[ VESK ]", "[VESK", "[Other]"};
        // Two sections in three have the right head. The others vary its case, add blanks, drop
        // the bracket or name another section.
        t += (r.OneIn(3) ? kHeads[r.Below(ARRAYSIZE(kHeads))] : "[VESK]") + eol;
        int keys = (int)r.Below(14);
        for (int k = 0; k < keys; k++) {
            // Keys are drawn independently, so duplicates and missing keys both occur. Draws 7 and
            // 8 add nothing.
            switch (r.Below(9)) {
            case 0: t += "fInizializzato=" + HostileNumber(r) + eol; break;
            case 1: t += "fProcessiOn=" + HostileNumber(r) + eol; break;
            case 2: t += "fFilesOn=" + HostileNumber(r) + eol; break;
            case 3: t += "lpszIntlDll=" + HostileLanguage(r) + eol; break;
            case 4: t += "nProcessi=" + HostileNumber(r) + eol; break;
            case 5: t += "nFiles=" + HostileNumber(r) + eol; break;
            case 6: t += RandomText(r, r.Below(r.OneIn(10) ? 10000 : 60), false) + eol; break;
            default: break;
            }
        }
        // One section in eight may have up to 209 entries, more than the 200 slots of a list.
        int entries = (int)r.Below(r.OneIn(8) ? 210 : 12);
        for (int e = 0; e < entries; e++) {
            const char *key = r.OneIn(2) ? "lpszNomiProcessi_" : "lpszNomiFiles_";
            // Usually an index from 0 to 29, so entries often collide and leave gaps; one in ten
            // is a hostile number instead.
            std::string index = r.OneIn(10) ? HostileNumber(r) : std::to_string(r.Below(30));
            t += key + index + "=" + HostileValue(r) + eol;
        }
    }
    return t;
}

// Puts a zero byte after each byte, behind a little-endian mark: 'V' becomes 56 00. Bytes from
// 0x80 up become the characters U+0080 to U+00FF.
std::string Utf16(const std::string &ascii)
{
    std::string w = "\xFF\xFE";
    for (char c : ascii) {
        w += c;
        w += '\0';
    }
    return w;
}

/* One hostile file, of one of the kinds a user with odd files has. */
std::string HostileFile(Rng &r, bool *pDirectory)
{
    *pDirectory = false;
    // Each special kind has one chance in twenty, and the remaining fifteen are plain hostile ini
    // files.
    switch (r.Below(20)) {
    case 0: return RandomText(r, r.Below(4096), true);
    case 1: {
        std::string t = HostileIni(r);
        // Positions may repeat, so there are at most eight zero bytes. The std::string carries
        // them along with its own length.
        for (int i = 0; i < 8 && !t.empty(); i++)
            t[r.Below((unsigned)t.size())] = '\0';
        return t;
    }
    case 2: return Utf16(HostileIni(r));
    case 3: {
        std::string t = HostileIni(r);
        for (int i = 0; i < 16 && !t.empty(); i++)
            t[r.Below((unsigned)t.size())] = (char)r.Below(256);
        return t;
    }
    case 4:
        // An empty file nine times in ten, otherwise a directory. That makes about one case in
        // 200, or some 15 in a default run.
        if (r.OneIn(10)) {
            *pDirectory = true;
            return std::string();
        }
        return std::string();
    default: return HostileIni(r);
    }
}

/* The record as the program sees it. */
struct Record {
    LONG fInizializzato = 0, fProcessiOn = 0, fFilesOn = 0;
    std::string language;
    std::vector<std::string> processes, files;
    bool operator==(const Record &o) const
    {
        return fInizializzato == o.fInizializzato && fProcessiOn == o.fProcessiOn &&
               fFilesOn == o.fFilesOn && language == o.language && processes == o.processes &&
               files == o.files;
    }
};

/* Checks the record's bounds and takes a copy; an empty text when it holds.
   Values are read whole, so no text can be longer than the file. */
std::string TakeRecord(Record *pRec, size_t cbFile)
{
    // One table drives the same checks for both lists. It copies the counts and list addresses at
    // the time of the call, so it has to be built after the load.
    const struct {
        const char *name;
        WORD n;
        LPWSTR *list;
        std::vector<std::string> *out;
    } lists[] = {{"nProcessi", Settings.nProcessi, Settings.lpszNomiProcessi, &pRec->processes},
                 {"nFiles", Settings.nFiles, Settings.lpszNomiFiles, &pRec->files}};
    // Required after every load, even of an empty file or a directory: the code must be a string,
    // if only an empty one.
    if (Settings.lpszIntlDll == NULL)
        return "no language code block";
    // wcsnlen looks at no more than cbFile + 1 characters, so an unterminated string is reported
    // without reading on through memory. For an empty file only an empty code passes.
    if (wcsnlen(Settings.lpszIntlDll, cbFile + 1) > cbFile)
        return "language code longer than the file";
    pRec->fInizializzato = Settings.fInizializzato;
    pRec->fProcessiOn = Settings.fProcessiOn;
    pRec->fFilesOn = Settings.fFilesOn;
    pRec->language = vt::U8(Settings.lpszIntlDll);
    for (const auto &l : lists) {
        // Comes before the slots are looked at, since the loop below knows 200 of them and a
        // higher count could not be checked.
        if (l.n > 200)
            return std::string(l.name) + " = " + std::to_string(l.n);
        l.out->clear();
        for (int i = 0; i < 200; i++) {
            // The count and the pointers must agree: with a count of 3, slots 0 to 2 hold strings
            // and slots 3 to 199 are NULL.
            if (i < l.n && l.list[i] == NULL)
                return std::string(l.name) + ": entry " + std::to_string(i) + " has no string";
            if (i >= l.n && l.list[i] != NULL)
                return std::string(l.name) + ": slot " + std::to_string(i) + " above the count holds a string";
            if (i < l.n) {
                if (wcsnlen(l.list[i], cbFile + 1) > cbFile)
                    return std::string(l.name) + ": entry " + std::to_string(i) + " longer than the file";
                l.out->push_back(vt::U8(l.list[i]));
            }
        }
    }
    return std::string();
}

std::string Describe(const Record &r)
{
    std::string s = "fInizializzato " + std::to_string(r.fInizializzato) + ", fProcessiOn " +
                    std::to_string(r.fProcessiOn) + ", fFilesOn " + std::to_string(r.fFilesOn) +
                    ", language \"" + r.language + "\"";
    for (const auto &p : r.processes)
        s += "\n  process \"" + p + "\"";
    for (const auto &f : r.files)
        s += "\n  file \"" + f + "\"";
    return s;
}

/* The file as printable text: control bytes and bytes above 0x7E escaped. */
std::string Escaped(const std::string &bytes)
{
    std::string s;
    // The loop variable is unsigned on purpose: in a signed char, bytes from 0x80 up would be
    // negative and print as more than two digits.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            // Shows the escape and breaks the line too, so the printed file keeps its layout. A
            // carriage return appears as \x0D.
            s += "\\n\n";
        } else if (c == '\\') {
            s += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            // The longest result is four characters and a closing zero, which fits the eight.
            StringCchPrintfA(hex, ARRAYSIZE(hex), "\\x%02X", c);
            s += hex;
        } else {
            s += (char)c;
        }
    }
    return s;
}

// Exactly two letters in any case. Both the dialog's language box and the expected second record
// are derived from this one test, so they cannot disagree.
bool IsItalian(const std::string &code)
{
    return code.size() == 2 && (code[0] == 'I' || code[0] == 'i') && (code[1] == 'T' || code[1] == 't');
}

class IniFuzzTest : public ::testing::Test {
protected:
    std::string dir;
    std::string ini;
    HWND hDlg = NULL;

    void SetUp() override
    {
        dir = vt::MakeTempDir("fuzz");
        ini = dir + "VESK.ini";
        vt::SetPath(szIniFile, ARRAYSIZE(szIniFile), ini);
        ZeroMemory(&Settings, sizeof(Settings));
        vt::UseBuiltInTextsAndRecordBoxes();
        /* Without the event-log box: the switch goes through the save as the
           file gave it. */
        hDlg = vt::MakeOptionsControls(false, false, false, {}, {}, vt::kNoBox);
    }
    void TearDown() override
    {
        DestroyWindow(hDlg);
        // Frees the strings before the record is zeroed, as zeroing first would lose the pointers
        // to them.
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        vt::StopRecordingBoxes();
        vt::RemoveTree(dir);
    }

    /* The controls as the Options dialog fills them from the record. */
    void FillDialog()
    {
        CheckDlgButton(hDlg, IDC_LANG_IT, IsItalian(vt::U8(Settings.lpszIntlDll)) ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(hDlg, IDC_PROC_ACTIVE, Settings.fProcessiOn ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(hDlg, IDC_FILE_ACTIVE, Settings.fFilesOn ? BST_CHECKED : BST_UNCHECKED);
        // One dialog serves all cases, so the entries of the previous case have to go first.
        SendDlgItemMessageW(hDlg, IDC_PROC_LIST, LB_RESETCONTENT, 0, 0);
        SendDlgItemMessageW(hDlg, IDC_FILE_LIST, LB_RESETCONTENT, 0, 0);
        // Added in the record's order, because the loads are later compared entry by entry.
        for (int i = 0; i < Settings.nProcessi; i++)
            SendDlgItemMessageW(hDlg, IDC_PROC_LIST, LB_ADDSTRING, 0, (LPARAM)Settings.lpszNomiProcessi[i]);
        for (int i = 0; i < Settings.nFiles; i++)
            SendDlgItemMessageW(hDlg, IDC_FILE_LIST, LB_ADDSTRING, 0, (LPARAM)Settings.lpszNomiFiles[i]);
    }

    /* Runs one case; an empty text when every check holds. */
    std::string RunCase(const std::string &bytes, bool directory)
    {
        // The previous case may have left either a file or a directory. The call that does not fit
        // fails without effect, and its result is ignored.
        DeleteFileA(ini.c_str());
        RemoveDirectoryA(ini.c_str());
        if (directory)
            CreateDirectoryA(ini.c_str(), NULL);
        else
            vt::WriteFileBytes(ini, bytes);
        // The recorder's list is shared by all cases; without this, a box from an earlier case
        // would count against this one.
        vt::BoxRecorder::boxes.clear();

        Record first, second;
        ZeroMemory(&Settings, sizeof(Settings));
        LoadSettings();
        std::string why = TakeRecord(&first, bytes.size());
        if (!why.empty())
            return "first load: " + why;

        // The dialog takes its strings from the loaded record, so it is filled after the load and
        // before FreeSettings.
        FillDialog();
        SaveOptions(hDlg);
        /* A directory in the file's place cannot be written: that, and only
           that, is told. */
        const std::string writeError = "Error writing the configuration file " + ini + ".";
        const size_t nExpectedBoxes = directory ? 1 : 0;
        // Fails on a wrong number of boxes or a wrong text. An empty list gets this far only in
        // the directory case, where one box was due, hence the message about the unreported write.
        if (vt::BoxRecorder::boxes.size() != nExpectedBoxes ||
            (directory && vt::BoxRecorder::boxes[0].text != writeError))
            return vt::BoxRecorder::boxes.empty()
                       ? std::string("the save did not report its failed write")
                       : "the save showed \"" + vt::BoxRecorder::boxes[0].text + "\"";
        // The record is released and zeroed so that nothing of the first load can pass for a
        // result of the second.
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));

        LoadSettings();
        // The bound is now the size of the file as saved, which can differ from the bytes the case
        // started with.
        why = TakeRecord(&second, vt::ReadFileBytes(ini).size());
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        if (!why.empty())
            return "second load: " + why;

        /* What the dialog's OK makes of the first record. A directory in the
           file's place takes no write, so it reads as before. */
        Record expected = first;
        if (!directory) {
            // Saving marks the record as initialised and reduces the switches to 0 or 1: a switch
            // loaded as 5 or -1 comes back as 1. The language becomes "IT" for a code such as "iT"
            // and empty for one such as "XX".
            expected.fInizializzato = 1;
            expected.fProcessiOn = first.fProcessiOn != 0;
            expected.fFilesOn = first.fFilesOn != 0;
            expected.language = IsItalian(first.language) ? "IT" : "";
        }
        if (!(second == expected)) {
            // Works on a copy, so a failure message still shows the record as it was expected and
            // not as adjusted.
            Record lost = expected;
            if (!ValuesNotKeptByTheProfile(&lost, second))
                return "second load differs:\nexpected " + Describe(expected) + "\ngot      " +
                       Describe(second);
            nNotKept++;
        }
        return std::string();
    }

    /* What the profile functions give back of a value written as it is, read
       by key and read as part of its section. */
    std::vector<std::string> ReadBacks(const std::string &value)
    {
        // Both ways of reading are tried because they may differ: a read by key drops enclosing
        // quotes, while a read of the whole section gives the text after the equals sign.
        const std::wstring scratch = vt::W(dir + "scratch.ini");
        DeleteFileW(scratch.c_str());
        /* A file with a mark keeps every character. */
        vt::WriteFileBytes(dir + "scratch.ini", "\xEF\xBB\xBF");
        WritePrivateProfileStringW(L"S", L"k", vt::W(value).c_str(), scratch.c_str());
        // The value's length is in UTF-8 bytes, never fewer than its UTF-16 units, so with 100
        // more there is room for the key and the closing zeros.
        std::vector<WCHAR> byKey(value.size() + 100, L'\0');
        GetPrivateProfileStringW(L"S", L"k", L"", byKey.data(), (DWORD)byKey.size(), scratch.c_str());
        std::vector<WCHAR> section(value.size() + 100, L'\0');
        GetPrivateProfileSectionW(L"S", section.data(), (DWORD)section.size(), scratch.c_str());
        // The section comes as a run of zero-terminated strings; with a single key in it, the
        // first string is the whole answer.
        std::string inSection = vt::U8(section.data());
        inSection = inSection.compare(0, 2, "k=") == 0 ? inSection.substr(2) : inSection;
        DeleteFileW(scratch.c_str());
        return {vt::U8(byKey.data()), inSection};
    }

    /* True when the second record is the expected one but for entries that
       the platform itself does not give back as written (a value in quotes,
       whose read drops them): those entries are noted, not failed. */
    bool ValuesNotKeptByTheProfile(Record *pExpected, const Record &second)
    {
        std::vector<std::string> *lists[] = {&pExpected->processes, &pExpected->files};
        const std::vector<std::string> *got[] = {&second.processes, &second.files};
        for (int l = 0; l < 2; l++) {
            // With different counts the entries cannot be paired, so an entry lost or added is a
            // failure in any case.
            if (lists[l]->size() != got[l]->size())
                return false;
            for (size_t i = 0; i < lists[l]->size(); i++) {
                std::string &want = (*lists[l])[i];
                if (want == (*got[l])[i])
                    continue;
                for (const auto &back : ReadBacks(want)) {
                    // An entry is excused only if the platform alone turns the wanted text into
                    // exactly the one loaded: "abc" in quotes coming back without them passes. A
                    // character lost elsewhere matches neither read and stays a difference.
                    if (back == (*got[l])[i] && back != want) {
                        notKept.push_back("\"" + Escaped(want) + "\" came back as \"" + Escaped(back) + "\"");
                        want = back;
                        break;
                    }
                }
            }
        }
        // Compares the whole record once more, now with the excused entries replaced, so switches,
        // language and all other entries still have to match.
        return *pExpected == second;
    }

public:
    // Counts cases, whereas notKept has a line for each entry, so the two can differ.
    unsigned nNotKept = 0;
    std::vector<std::string> notKept;
};

unsigned EnvNumber(const char *name, unsigned fallback)
{
    char buf[32];
    DWORD n = GetEnvironmentVariableA(name, buf, ARRAYSIZE(buf));
    // The call returns 0 for a variable that is unset or empty, and the size needed when the
    // buffer is too small. Both give the fallback.
    if (n == 0 || n >= ARRAYSIZE(buf))
        return fallback;
    // Text that does not start with a number gives 0, and a case count of 0 runs nothing.
    return (unsigned)strtoul(buf, NULL, 10);
}

TEST_F(IniFuzzTest, LoadSaveLoadKeepsBoundsAndTheRecord)
{
    const unsigned first = EnvNumber("VESK_FUZZ_SEED", kFirstSeed);
    const unsigned cases = EnvNumber("VESK_FUZZ_CASES", kDefaultCases);
    int failures = 0;
    DWORD start = GetTickCount();
    // Stops after five failures, as each may print a long file.
    for (unsigned seed = first; seed < first + cases && failures < 5; seed++) {
        // A fresh generator for each seed makes a case independent of those before it, so it can
        // be replayed alone.
        Rng r(seed);
        bool directory = false;
        std::string bytes = HostileFile(r, &directory);
        std::string why = RunCase(bytes, directory);
        if (!why.empty()) {
            failures++;
            std::string shown = Escaped(bytes);
            // The limit applies to the escaped text, while the size in brackets is that of the
            // file itself.
            if (shown.size() > 20000)
                shown = shown.substr(0, 20000) + "... (" + std::to_string(bytes.size()) + " bytes)";
            ADD_FAILURE() << "seed " << seed << ": " << why << "\nthe file"
                          << (directory ? " (a directory in its place)" : "") << ":\n" << shown;
        }
    }
    printf("%u hostile files from seed %u in %lu ms; %u kept an entry that the profile "
           "functions do not give back as written\n",
           cases, first, (unsigned long)(GetTickCount() - start), nNotKept);
    for (size_t i = 0; i < notKept.size() && i < 5; i++)
        printf("  %s\n", notKept[i].c_str());
}

}  // namespace
