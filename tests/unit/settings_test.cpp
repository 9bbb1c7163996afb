// The configuration file: reading hand-edited files and what a save writes.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include "base/globals.h"
#include "settings/configfile.h"
#include "settings/options.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "test_util.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    static const int kNoBox = vt::kNoBox;

    std::string dir;
    std::string ini;
    HWND hParent = NULL;

    void SetUp() override
    {
        dir = vt::MakeTempDir("settings");
        ini = dir + "VESK.ini";
        vt::SetPath(szIniFile, ARRAYSIZE(szIniFile), ini);
        ZeroMemory(&Settings, sizeof(Settings));
        vt::UseBuiltInTextsAndRecordBoxes();
    }
    void TearDown() override
    {
        if (hParent)
            DestroyWindow(hParent);
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        vt::StopRecordingBoxes();
        vt::RemoveTree(dir);
    }

    // The shared stand-in for the dialog, destroyed with the test.
    HWND MakeOptionsControls(bool italian, bool procOn, bool fileOn,
                             const std::vector<std::string> &procs,
                             const std::vector<std::string> &files, int eventLogBox = BST_CHECKED)
    {
        if (hParent)
            DestroyWindow(hParent);
        hParent = vt::MakeOptionsControls(italian, procOn, fileOn, procs, files, eventLogBox);
        return hParent;
    }
};

TEST_F(SettingsTest, NoFileGivesDefaults)
{
    LoadSettings();
    EXPECT_EQ(0, Settings.fInizializzato);
    EXPECT_EQ(0, Settings.fProcessiOn);
    EXPECT_EQ(0, Settings.fFilesOn);
    EXPECT_EQ(0, Settings.nProcessi);
    EXPECT_EQ(0, Settings.nFiles);
    ASSERT_NE(nullptr, Settings.lpszIntlDll);
    EXPECT_STREQ(L"", Settings.lpszIntlDll);
    EXPECT_EQ(nullptr, Settings.lpszNomiProcessi[0]);
    EXPECT_FALSE(vt::FileExists(ini)) << "reading must not create the file";
}

TEST_F(SettingsTest, HandEditedValues)
{
    struct Case {
        const char *name;
        const char *body;   // lines after [VESK]
        LONG fProcessiOn;
        WORD nProcessi;
    } cases[] = {
        {"flag 7 counts as set", "fProcessiOn=7\r\n", 7, 0},
        {"count with trailing letters", "nProcessi=5abc\r\n", 0, 5},
        {"count without digits", "nProcessi=abc\r\n", 0, 0},
        {"blanks and sign", "fProcessiOn=  -3x\r\nnProcessi= +2\r\n", -3, 2},
        {"low 16 bits of 65736 are 200", "nProcessi=65736\r\n", 0, 200},
        {"count 300 is limited to 200", "nProcessi=300\r\n", 0, 200},
        {"low 16 bits of 65737 exceed 200", "nProcessi=65737\r\n", 0, 200},
        // Only 19 characters are read: 1234567890123456789 wraps to 0x7DE98115, whose low word exceeds 200.
        {"25 digits", "nProcessi=1234567890123456789012345\r\n", 0, 200},
        {"25 digits, 19 read, flag", "fProcessiOn=0000000000000000001999999\r\n", 1, 0},
    };
    for (const auto &c : cases) {
        vt::WriteFileBytes(ini, std::string("[VESK]\r\n") + c.body);
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        LoadSettings();
        EXPECT_EQ(c.fProcessiOn, Settings.fProcessiOn) << c.name;
        EXPECT_EQ(c.nProcessi, Settings.nProcessi) << c.name;
        for (int i = 0; i < MAX_PROCESSI; i++) {
            if (i < Settings.nProcessi) {
                ASSERT_NE(nullptr, Settings.lpszNomiProcessi[i]) << c.name << " entry " << i;
                EXPECT_STREQ(L"", Settings.lpszNomiProcessi[i]) << c.name;
            } else {
                ASSERT_EQ(nullptr, Settings.lpszNomiProcessi[i]) << c.name << " slot " << i;
            }
        }
    }
}

/* Every value is read whole: earlier versions cut texts to 255 characters. */
TEST_F(SettingsTest, EntriesAndLongTexts)
{
    std::string long300(300, 'x');
    vt::WriteFileBytes(ini, "[VESK]\r\nfInizializzato=1\r\nfFilesOn=1\r\nlpszIntlDll=it\r\n"
                            "nProcessi=3\r\nlpszNomiProcessi_0=NOTEPAD.EXE\r\n"
                            "lpszNomiProcessi_2=" + long300 + "\r\nlpszNomiProcessi_3=NOT READ\r\n"
                            "nFiles=1\r\nlpszNomiFiles_0=C:\\VIRUS.TXT\r\n");
    LoadSettings();
    EXPECT_EQ(1, Settings.fInizializzato);
    EXPECT_EQ(1, Settings.fFilesOn);
    EXPECT_STREQ(L"it", Settings.lpszIntlDll);
    ASSERT_EQ(3, Settings.nProcessi);
    EXPECT_STREQ(L"NOTEPAD.EXE", Settings.lpszNomiProcessi[0]);
    EXPECT_STREQ(L"", Settings.lpszNomiProcessi[1]) << "a missing key is an empty entry";
    EXPECT_EQ(long300, vt::U8(Settings.lpszNomiProcessi[2]));
    EXPECT_EQ(nullptr, Settings.lpszNomiProcessi[3]) << "keys beyond the count are not read";
    ASSERT_EQ(1, Settings.nFiles);
    EXPECT_STREQ(L"C:\\VIRUS.TXT", Settings.lpszNomiFiles[0]);
}

/* An entry is tidied to what the file gives back: blanks (as the platform's
   reads trim them) and enclosing pairs of quotes go, from both ends, until
   none is left; what is inside stays. The tidied text is what the
   platform's own key write and read give back unchanged, and tidying it
   again changes nothing. */
TEST_F(SettingsTest, TidiedEntryIsWhatTheFileGivesBack)
{
    const struct { const char *raw, *tidied; } cases[] = {
        {"notepad.exe", "notepad.exe"},
        {"  notepad.exe\t", "notepad.exe"},
        {"\x1A\r\vnotepad.exe\f", "notepad.exe"},
        {"\"C:\\Program Files\\x.exe\"", "C:\\Program Files\\x.exe"},
        {"'a.exe'", "a.exe"},
        {"\" 'a.exe' \"", "a.exe"},
        {"\"\"a.exe\"\"", "a.exe"},
        {"\"a.exe'", "\"a.exe'"},
        {"'a.exe", "'a.exe"},
        {"a\"b\".exe", "a\"b\".exe"},
        {"\"", "\""},
        {"\"\"", ""},
        {" \t ", ""},
        {"C:\\a  b.txt", "C:\\a  b.txt"},
        {"\u00a0a.exe\u3000", "\u00a0a.exe\u3000"},   // no blanks to the file's reads
    };
    const std::wstring scratch = vt::W(dir + "scratch.ini");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        std::wstring w = vt::W(c.raw);
        TidyEntry(&w[0]);
        const std::string tidied = vt::U8(w.c_str());
        EXPECT_EQ(c.tidied, tidied);
        std::wstring again = vt::W(tidied);
        TidyEntry(&again[0]);
        EXPECT_EQ(tidied, vt::U8(again.c_str())) << "tidying twice";
        vt::WriteFileBytes(dir + "scratch.ini", "\xEF\xBB\xBF");
        WritePrivateProfileStringW(L"S", L"k", vt::W(tidied).c_str(), scratch.c_str());
        WCHAR back[256] = L"";
        GetPrivateProfileStringW(L"S", L"k", L"<none>", back, ARRAYSIZE(back), scratch.c_str());
        EXPECT_EQ(tidied, vt::U8(back)) << "the file gives it back";
    }
    DeleteFileW(scratch.c_str());

    // On load too: the record holds the tidied entries the watch compares.
    vt::WriteFileBytes(ini, "[VESK]\r\nnProcessi=2\r\nlpszNomiProcessi_0=\" notepad.exe \"\r\n"
                            "lpszNomiProcessi_1=\"'calc.exe'\"\r\n");
    LoadSettings();
    ASSERT_EQ(2, Settings.nProcessi);
    EXPECT_EQ("notepad.exe", vt::U8(Settings.lpszNomiProcessi[0]));
    EXPECT_EQ("calc.exe", vt::U8(Settings.lpszNomiProcessi[1]));
}

TEST_F(SettingsTest, FirstSaveWritesEveryKeyInOrder)
{
    LoadSettings();
    HWND h = MakeOptionsControls(true, true, false, {"NOTEPAD.EXE", "", "calc.exe"},
                                 {"C:\\VIRUS.TXT"});
    SaveOptions(h);
    EXPECT_EQ("[VESK]\r\n"
              "fInizializzato=1\r\n"
              "fProcessiOn=1\r\n"
              "fFilesOn=0\r\n"
              "fEventLogOn=1\r\n"
              "lpszIntlDll=IT\r\n"
              "nProcessi=3\r\n"
              "lpszNomiProcessi_0=NOTEPAD.EXE\r\n"
              "lpszNomiProcessi_1=\r\n"
              "lpszNomiProcessi_2=calc.exe\r\n"
              "nFiles=1\r\n"
              "lpszNomiFiles_0=C:\\VIRUS.TXT\r\n",
              vt::ReadFileBytes(ini));
    EXPECT_EQ(1, Settings.fInizializzato);
    EXPECT_STREQ(L"IT", Settings.lpszIntlDll);
    ASSERT_EQ(3, Settings.nProcessi);
    EXPECT_STREQ(L"calc.exe", Settings.lpszNomiProcessi[2]);
    EXPECT_EQ(nullptr, Settings.lpszNomiProcessi[3]);
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

TEST_F(SettingsTest, ShrinkingListLeavesOldKeys)
{
    LoadSettings();
    SaveOptions(MakeOptionsControls(false, true, true, {"a", "b", "c", "d", "e"}, {}));
    DestroyWindow(hParent);
    SaveOptions(MakeOptionsControls(false, true, true, {"a", "b", "c"}, {}));
    std::string text = vt::ReadFileBytes(ini);
    EXPECT_NE(std::string::npos, text.find("nProcessi=3\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("lpszNomiProcessi_3=d\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("lpszNomiProcessi_4=e\r\n")) << text;
    EXPECT_STREQ(L"", Settings.lpszIntlDll) << "default language writes an empty code";
    EXPECT_NE(std::string::npos, text.find("lpszIntlDll=\r\n")) << text;

    FreeSettings();
    ZeroMemory(&Settings, sizeof(Settings));
    LoadSettings();
    EXPECT_EQ(3, Settings.nProcessi);
    EXPECT_EQ(nullptr, Settings.lpszNomiProcessi[3]);
}

TEST_F(SettingsTest, MoreThan200RowsSave200WithOneWarning)
{
    LoadSettings();
    std::vector<std::string> rows;
    for (int i = 0; i < 250; i++)
        rows.push_back("P" + std::to_string(i) + ".EXE");
    SaveOptions(MakeOptionsControls(false, true, false, rows, {}));

    ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
    EXPECT_EQ("WARNING: Maximum no. of processes (200) reached", vt::BoxRecorder::boxes[0].text);
    EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption);
    EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
    ASSERT_EQ(200, Settings.nProcessi);
    EXPECT_STREQ(L"P199.EXE", Settings.lpszNomiProcessi[199]);
    std::string text = vt::ReadFileBytes(ini);
    EXPECT_NE(std::string::npos, text.find("nProcessi=200\r\n"));
    EXPECT_NE(std::string::npos, text.find("lpszNomiProcessi_199=P199.EXE\r\n"));
    EXPECT_EQ(std::string::npos, text.find("lpszNomiProcessi_200"));
}

TEST_F(SettingsTest, EventLogIsOnUnlessTheFileTurnsItOff)
{
    const struct { const char *name; const char *bytes; LONG expected; } cases[] = {
        {"no file", nullptr, 1},
        {"no key", "[VESK]\r\nfInizializzato=1\r\n", 1},
        {"turned off", "[VESK]\r\nfEventLogOn=0\r\n", 0},
        {"an empty value", "[VESK]\r\nfEventLogOn=\r\n", 0},
        {"turned on", "[VESK]\r\nfEventLogOn= 1\r\n", 1},
    };
    for (const auto &c : cases) {
        DeleteFileA(ini.c_str());
        if (c.bytes != nullptr)
            vt::WriteFileBytes(ini, c.bytes);
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        LoadSettings();
        EXPECT_EQ(c.expected, Settings.fEventLogOn) << c.name;
    }
}

/* A language module's Options dialog that lacks the box must not switch the
   event log off. */
TEST_F(SettingsTest, SaveFromADialogWithoutTheEventLogBoxKeepsTheSwitch)
{
    for (const char *value : {"0", "1"}) {
        vt::WriteFileBytes(ini, std::string("[VESK]\r\nfEventLogOn=") + value + "\r\n");
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        LoadSettings();
        SaveOptions(MakeOptionsControls(false, false, false, {}, {}, kNoBox));
        DestroyWindow(hParent);
        hParent = NULL;
        EXPECT_EQ(value[0] - '0', Settings.fEventLogOn) << value;
        EXPECT_NE(std::string::npos, vt::ReadFileBytes(ini).find(std::string("fEventLogOn=") + value + "\r\n"))
            << vt::ReadFileBytes(ini);
    }
}

// ---- The file against the platform's own key-by-key reads and writes.

// The record as it can be compared.
struct Record {
    LONG fInizializzato = 0, fProcessiOn = 0, fFilesOn = 0, fEventLogOn = 1;
    std::string intl;
    std::vector<std::string> procs, files;
    bool operator==(const Record &o) const
    {
        return fInizializzato == o.fInizializzato && fProcessiOn == o.fProcessiOn &&
               fFilesOn == o.fFilesOn && fEventLogOn == o.fEventLogOn && intl == o.intl &&
               procs == o.procs && files == o.files;
    }
};

std::ostream &operator<<(std::ostream &os, const Record &r)
{
    os << "{init " << r.fInizializzato << ", proc " << r.fProcessiOn << ", files " << r.fFilesOn
       << ", event log " << r.fEventLogOn << ", intl '" << r.intl << "', procs";
    for (const auto &p : r.procs)
        os << " '" << p << "'";
    os << ", files";
    for (const auto &f : r.files)
        os << " '" << f << "'";
    return os << "}";
}

Record RecordInMemory()
{
    Record r;
    r.fInizializzato = Settings.fInizializzato;
    r.fProcessiOn = Settings.fProcessiOn;
    r.fFilesOn = Settings.fFilesOn;
    r.fEventLogOn = Settings.fEventLogOn;
    r.intl = Settings.lpszIntlDll ? vt::U8(Settings.lpszIntlDll) : "<null>";
    for (int i = 0; i < Settings.nProcessi; i++)
        r.procs.push_back(Settings.lpszNomiProcessi[i] ? vt::U8(Settings.lpszNomiProcessi[i]) : "<null>");
    for (int i = 0; i < Settings.nFiles; i++)
        r.files.push_back(Settings.lpszNomiFiles[i] ? vt::U8(Settings.lpszNomiFiles[i]) : "<null>");
    return r;
}

// The program's number rule: blanks, one sign, digits; wraps at 32 bits.
LONG NumberOf(const std::string &text)
{
    const char *p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    unsigned long v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v * 10u + unsigned(*p - '0');
    return (LONG)(negative ? 0u - v : v);
}

std::string ReadKey(const std::string &path, const std::string &key, const char *def, int cch)
{
    std::vector<WCHAR> value((size_t)cch);
    GetPrivateProfileStringW(L"VESK", vt::W(key).c_str(), vt::W(def).c_str(), value.data(), (DWORD)cch,
                             vt::W(path).c_str());
    return vt::U8(value.data());
}

// A text's room: more than any value of these files, so the platform gives it
// whole, as the program reads it.
const int kWhole = 100000;

// Every key read on its own, as the platform reads it: numbers from their
// first 19 characters, texts whole.
Record KeyByKeyLoad(const std::string &path)
{
    Record r;
    r.fInizializzato = NumberOf(ReadKey(path, "fInizializzato", "0", 20));
    r.fProcessiOn = NumberOf(ReadKey(path, "fProcessiOn", "0", 20));
    r.fFilesOn = NumberOf(ReadKey(path, "fFilesOn", "0", 20));
    r.fEventLogOn = NumberOf(ReadKey(path, "fEventLogOn", "1", 20));
    auto count = [&](const char *key) {
        WORD n = (WORD)(NumberOf(ReadKey(path, key, "0", 20)) & 0xFFFF);
        return n > 200 ? 200 : n;
    };
    WORD nProc = count("nProcessi"), nFiles = count("nFiles");
    r.intl = ReadKey(path, "lpszIntlDll", "", kWhole);
    for (int i = 0; i < nProc; i++)
        r.procs.push_back(ReadKey(path, "lpszNomiProcessi_" + std::to_string(i), "", kWhole));
    for (int i = 0; i < nFiles; i++)
        r.files.push_back(ReadKey(path, "lpszNomiFiles_" + std::to_string(i), "", kWhole));
    return r;
}

struct SaveInput {
    const char *name;
    bool italian, procOn, fileOn;
    std::vector<std::string> procs, files;
    bool eventLogOn = true;
};

// Entries as the record keeps them (TidyEntry): what the platform reads of a
// file, or what a dialog's rows hold, once tidied.
std::vector<std::string> TidiedEntries(std::vector<std::string> entries)
{
    for (std::string &e : entries) {
        std::wstring w = vt::W(e);
        TidyEntry(&w[0]);
        e = vt::U8(w.c_str());
    }
    return entries;
}

Record Tidied(Record r)
{
    r.procs = TidiedEntries(r.procs);
    r.files = TidiedEntries(r.files);
    return r;
}

SaveInput Tidied(SaveInput in)
{
    in.procs = TidiedEntries(in.procs);
    in.files = TidiedEntries(in.files);
    return in;
}

// What confirming the dialog writes, one key at a time, in the save's order.
void KeyByKeySave(const std::string &path, const SaveInput &in)
{
    auto put = [&](const std::string &key, const std::string &value) {
        WritePrivateProfileStringW(L"VESK", vt::W(key).c_str(), vt::W(value).c_str(), vt::W(path).c_str());
    };
    put("fInizializzato", "1");
    put("fProcessiOn", in.procOn ? "1" : "0");
    put("fFilesOn", in.fileOn ? "1" : "0");
    put("fEventLogOn", in.eventLogOn ? "1" : "0");
    put("lpszIntlDll", in.italian ? "IT" : "");
    size_t nProc = std::min<size_t>(in.procs.size(), 200), nFiles = std::min<size_t>(in.files.size(), 200);
    put("nProcessi", std::to_string(nProc));
    for (size_t i = 0; i < nProc; i++)
        put("lpszNomiProcessi_" + std::to_string(i), in.procs[i]);
    put("nFiles", std::to_string(nFiles));
    for (size_t i = 0; i < nFiles; i++)
        put("lpszNomiFiles_" + std::to_string(i), in.files[i]);
}

const char *const kNoFile = nullptr;

struct StartFile {
    const char *name;
    const char *bytes;   // kNoFile: there is none
    // Already in the form the platform's key writes give every line (no
    // blanks around '=', no blank lines): their writes then change only the
    // lines of the keys they write.
    bool fPlatformForm = true;
};

const std::string kQuoted255 = "\"" + std::string(255, 'q') + "\"";
const std::string kQuotedStart = std::string("[VESK]\r\nfProcessiOn=\"1\"\r\nlpszIntlDll='it'\r\n"
    "nProcessi=\"4\"\r\nlpszNomiProcessi_0=\"NOTEPAD.EXE\"\r\nlpszNomiProcessi_1=\"\r\n"
    "lpszNomiProcessi_2=\" spaced \"\r\nlpszNomiProcessi_3=a\"b\"\r\nnFiles=\"3\"\r\n"
    "lpszNomiFiles_0=\"\"\r\nlpszNomiFiles_1=") + kQuoted255 + "\r\nlpszNomiFiles_2=\"" +
    std::string(300, 'r') + "\"\r\n";
const std::string kLongStart = "[VESK]\r\nnProcessi=0000000000000000002xyz\r\nlpszNomiProcessi_0=" +
    std::string(300, 'y') + "\r\nnFiles=1\r\nlpszNomiFiles_0=last line without an end";

// A first section with the first-start flag alone, then the configuration
// again (a file pasted after another one).
const char kSecondSection[] =
    "[VESK]\r\nfProcessiOn=1\r\nfFilesOn=1\r\nlpszIntlDll=IT\r\nnProcessi=2\r\n"
    "lpszNomiProcessi_0=A.EXE\r\nlpszNomiProcessi_1=B.EXE\r\nnFiles=1\r\nlpszNomiFiles_0=C:\\V.TXT\r\n"
    "; comment\r\n";
const std::string kTwiceText =
    std::string("[VESK]\r\n; by hand\r\nfInizializzato=1\r\n[Other]\r\nkey=1\r\n") + kSecondSection;
const char *const kTwiceStart = kTwiceText.c_str();

// Every entry of both lists at full length: far more than one small read holds.
std::string FullLengthStart()
{
    std::string s = "[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nfFilesOn=1\r\nnProcessi=200\r\n";
    for (int i = 0; i < 200; i++)
        s += "lpszNomiProcessi_" + std::to_string(i) + "=" + std::string(255, char('a' + i % 26)) + "\r\n";
    s += "nFiles=200\r\n";
    for (int i = 0; i < 200; i++)
        s += "lpszNomiFiles_" + std::to_string(i) + "=C:\\" + std::string(252, char('A' + i % 26)) + "\r\n";
    return s + "[After]\r\nlast=1\r\n";
}
const std::string kFullLengthStart = FullLengthStart();

const StartFile kStartFiles[] = {
    {"no file", kNoFile},
    {"empty file", ""},
    {"written by the program",
     "[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nfFilesOn=0\r\nlpszIntlDll=IT\r\nnProcessi=3\r\n"
     "lpszNomiProcessi_0=A.EXE\r\nlpszNomiProcessi_1=\r\nlpszNomiProcessi_2=C.EXE\r\nnFiles=1\r\n"
     "lpszNomiFiles_0=C:\\V.TXT\r\n"},
    {"hand-edited blanks and case",
     "[VESK]\r\n  fInizializzato = 1 \r\n\tnProcessi\t=\t2\r\nLPSZNOMIPROCESSI_0 =  a.exe  \r\n\r\n"
     "lpsznomiprocessi_1= b.exe\r\n   \r\nFFILESON=   7\r\n", false},
    {"quoted values", kQuotedStart.c_str()},
    {"other sections before and after",
     "; head comment\r\n[Before]\r\nfProcessiOn=9\r\nkey = value\r\n\r\n[vesk]\r\nnProcessi=1\r\n"
     "lpszNomiProcessi_0=x.exe\r\n[After]\r\n; kept\r\nnFiles=4\r\n", false},
    {"duplicate keys",
     "[VESK]\r\nnProcessi=2\r\nnProcessi=5\r\nlpszNomiProcessi_0=first\r\nlpszNomiProcessi_0=second\r\n"
     "fFilesOn\r\nfFilesOn=1\r\nlpszNomiProcessi_1=one\r\nNPROCESSI=7\r\n"},
    {"keys beyond the count",
     "[VESK]\r\nnProcessi=2\r\nlpszNomiProcessi_0=a\r\nlpszNomiProcessi_01=zero-one\r\n"
     "lpszNomiProcessi_1=b\r\nlpszNomiProcessi_2=c\r\nlpszNomiProcessi_3=d\r\nlpszNomiProcessi_4=e\r\n"
     "lpszNomiProcessi_200=beyond\r\nnFiles=1\r\nlpszNomiFiles_0=f\r\nlpszNomiFiles_5=g\r\n"
     "unknown=kept\r\n=no name\r\n"},
    {"long values, no line end at the end", kLongStart.c_str()},
    {"200 + 200 entries of full length", kFullLengthStart.c_str()},
    {"the section twice, the whole configuration in the second", kTwiceStart},
    {"the section three times, the first empty",
     "[vesk]\r\n[VESK]\r\nnProcessi=1\r\nlpszNomiProcessi_0=X.EXE\r\n; kept\r\n[Vesk]\r\nnFiles=1\r\n"
     "lpszNomiFiles_0=C:\\Y.TXT\r\n"},
};

const SaveInput kSaveInputs[] = {
    {"new lists", true, true, false, {"NOTEPAD.EXE", "", "calc.exe"}, {"C:\\VIRUS.TXT"}},
    {"shorter lists, event log off", false, false, true, {"a"}, {}, false},
    {"blanks and quotes", false, true, true,
     {"  lead", "trail  ", "\"quoted\"", "'single'", "\"", " \" both \" ", std::string(255, 'z')},
     {" C:\\X.TXT ", "\t\"C:\\Y\"\t"}},
};

class SettingsFileTest : public SettingsTest {
protected:
    int nFile = 0;

    // A new pair of paths for each case: the one the program uses and the
    // platform's reference beside it.
    void NewPaths(std::string &mine, std::string &reference)
    {
        mine = dir + "VESK" + std::to_string(++nFile) + ".ini";
        reference = dir + "REF" + std::to_string(nFile) + ".ini";
        vt::SetPath(szIniFile, ARRAYSIZE(szIniFile), mine);
    }

    static void Place(const std::string &path, const StartFile &start)
    {
        if (start.bytes != kNoFile)
            vt::WriteFileBytes(path, start.bytes);
    }

    void Reload()
    {
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        LoadSettings();
    }

    // The dialog as it opens over the record: confirming it changes nothing.
    SaveInput Unchanged()
    {
        Record r = RecordInMemory();
        return {"the values the file holds", lstrcmpiA(r.intl.c_str(), "IT") == 0, r.fProcessiOn != 0,
                r.fFilesOn != 0, r.procs, r.files, r.fEventLogOn != 0};
    }

    void Save(const SaveInput &in)
    {
        if (hParent)
            DestroyWindow(hParent);
        SaveOptions(MakeOptionsControls(in.italian, in.procOn, in.fileOn, in.procs, in.files,
                                         in.eventLogOn ? BST_CHECKED : BST_UNCHECKED));
        DestroyWindow(hParent);
        hParent = NULL;
    }
};

TEST_F(SettingsFileTest, LoadReadsWhatTheKeyByKeyReadGives)
{
    for (const auto &start : kStartFiles) {
        std::string mine, reference;
        NewPaths(mine, reference);
        Place(mine, start);
        Reload();
        EXPECT_EQ(Tidied(KeyByKeyLoad(mine)), RecordInMemory()) << start.name;
        if (start.bytes == kNoFile) {
            EXPECT_FALSE(vt::FileExists(mine)) << "reading must not create the file";
        }
    }
}

// The lines of a file, each without its line end.
std::vector<std::string> FileLines(const std::string &bytes)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(bytes.substr(at, end - at));
        at = end;
        if (at < bytes.size() && bytes[at] == '\r')
            at++;
        if (at < bytes.size() && bytes[at] == '\n')
            at++;
    }
    return lines;
}

// The name of a key line as the platform reads it, in lower case (a line
// without '=' is a key of that name without a value, which a write of the
// key gives one); empty for a comment.
std::string KeyNameOf(const std::string &line)
{
    if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == ';')
        return std::string();
    std::string name = line.substr(0, line.find('='));
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    for (char &c : name)
        c = (char)tolower((unsigned char)c);
    return name;
}

// Whether a save of the input writes the key (lower case).
bool SaveWritesKey(const SaveInput &in, const std::string &name)
{
    static const char *const kNamed[] = {"finizializzato", "fprocession", "ffileson", "feventlogon",
                                         "lpszintldll", "nprocessi", "nfiles"};
    for (const char *k : kNamed)
        if (name == k)
            return true;
    for (size_t i = 0; i < in.procs.size() && i < 200; i++)
        if (name == "lpsznomiprocessi_" + std::to_string(i))
            return true;
    for (size_t i = 0; i < in.files.size() && i < 200; i++)
        if (name == "lpsznomifiles_" + std::to_string(i))
            return true;
    return false;
}

// Whether any value the save writes ends in a blank (once its leading ones
// are dropped, as the save drops them).
bool WritesATrailingBlank(const SaveInput &in)
{
    for (const auto *list : {&in.procs, &in.files})
        for (const std::string &v : *list)
            if (v.find_first_not_of(" \t") != std::string::npos && (v.back() == ' ' || v.back() == '\t'))
                return true;
    return false;
}

// Every line of the start that is no line of a key the save writes (in a
// section of the settings' name) is in the saved file as it was, in its
// order.
void ExpectUntouchedLinesKept(const std::string &start, const std::string &saved, const SaveInput &in,
                              const std::string &what)
{
    const std::vector<std::string> after = FileLines(saved);
    size_t at = 0;
    bool fInSettings = false;
    for (const std::string &line : FileLines(start)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[') {
            std::string name = line.substr(first + 1, line.find(']') - first - 1);
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            fInSettings = name.size() == 4 && _stricmp(name.c_str(), "VESK") == 0;
        } else if (fInSettings && SaveWritesKey(in, KeyNameOf(line))) {
            continue;
        }
        while (at < after.size() && after[at] != line)
            at++;
        EXPECT_LT(at, after.size()) << what << ": the line \"" << line << "\" was changed or lost";
        if (at < after.size())
            at++;
    }
}

// The save changes only the lines of the values it changes, in place (or adds
// them where the platform's own key writes add them), and writes each value
// as it is (its leading blanks dropped). So its file is byte for byte the one
// the platform's key-by-key writes leave, except where those writes change
// lines they were not asked to change: they write the whole file anew from
// what they read, dropping blank lines, the blanks around '=' and the
// trailing blanks of every value but the one being written. There the
// platform must read both files alike, and every line the save did not
// write must have kept its bytes.
TEST_F(SettingsFileTest, SaveLeavesTheFileAsKeyByKeyWritesDoAndReadsBackTheSame)
{
    for (const auto &start : kStartFiles) {
        std::vector<SaveInput> inputs(std::begin(kSaveInputs), std::end(kSaveInputs));
        for (size_t k = 0; k <= inputs.size(); k++) {
            std::string mine, reference;
            NewPaths(mine, reference);
            Place(mine, start);
            Place(reference, start);
            Reload();
            SaveInput in = k < inputs.size() ? inputs[k] : Unchanged();
            std::string what = std::string(start.name) + " / " + in.name;

            Save(in);
            // The save stores each entry tidied, as the record keeps it.
            in = Tidied(in);
            KeyByKeySave(reference, in);
            if (start.fPlatformForm && !WritesATrailingBlank(in)) {
                EXPECT_EQ(vt::ReadFileBytes(reference), vt::ReadFileBytes(mine)) << what;
            } else {
                EXPECT_EQ(KeyByKeyLoad(reference), KeyByKeyLoad(mine)) << what;
                ExpectUntouchedLinesKept(start.bytes != kNoFile ? start.bytes : "", vt::ReadFileBytes(mine), in,
                                         what);
            }
            EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << what << ": " << vt::BoxRecorder::boxes[0].text;

            Reload();
            EXPECT_EQ(KeyByKeyLoad(reference), RecordInMemory()) << what << ", read back";
        }
    }
}

/* Earlier versions wrote the section in one piece, which lost the comments
   and other lines without '=' inside it at every save that changed the file;
   now they stay, as the platform's own key writes keep them. */
TEST_F(SettingsFileTest, CommentsInsideTheSectionAreKept)
{
    const std::string comment = "; written by hand\r\n", stray = "a line without equals sign\r\n";
    const std::string start = "[Other]\r\n; stays\r\na=1\r\n[VESK]\r\n" + comment + stray +
        "fInizializzato=1\r\nfProcessiOn=0\r\nfFilesOn=0\r\nfEventLogOn=1\r\nlpszIntlDll=\r\nnProcessi=1\r\n"
        "lpszNomiProcessi_0=A.EXE\r\nnFiles=0\r\n";
    const SaveInput changed = {"changed", false, true, false, {"A.EXE"}, {}};

    std::string mine, reference;
    NewPaths(mine, reference);
    vt::WriteFileBytes(mine, start);
    vt::WriteFileBytes(reference, start);
    Reload();
    Save(changed);
    KeyByKeySave(reference, changed);
    const std::string expected = vt::ReadFileBytes(reference);
    EXPECT_NE(std::string::npos, expected.find(comment)) << expected;
    EXPECT_NE(std::string::npos, expected.find(stray)) << expected;
    EXPECT_EQ(expected, vt::ReadFileBytes(mine));

    // A value typed with leading blanks is stored without them: no change.
    const SaveInput same = {"the same values", false, false, false, {"  A.EXE"}, {}};
    NewPaths(mine, reference);
    vt::WriteFileBytes(mine, start);
    vt::WriteFileBytes(reference, start);
    Reload();
    Save(same);
    KeyByKeySave(reference, same);
    EXPECT_EQ(start, vt::ReadFileBytes(reference));
    EXPECT_EQ(start, vt::ReadFileBytes(mine)) << "a save that changes nothing leaves the file alone";
}

TEST_F(SettingsFileTest, SaveKeepsLaterSectionsOfTheSameNameByteForByte)
{
    std::string mine, reference;
    NewPaths(mine, reference);
    vt::WriteFileBytes(mine, kTwiceText);
    Reload();
    Save({"new lists", false, true, false, {"N.EXE"}, {}});
    std::string text = vt::ReadFileBytes(mine);
    ASSERT_GE(text.size(), strlen(kSecondSection)) << text;
    EXPECT_EQ(kSecondSection, text.substr(text.size() - strlen(kSecondSection))) << text;
    EXPECT_EQ(0u, text.find("[VESK]\r\n; by hand\r\nfInizializzato=1\r\nfProcessiOn=1\r\n")) << text;
}

TEST_F(SettingsFileTest, ShorterListKeepsTheOldKeysInPlace)
{
    std::string mine, reference;
    NewPaths(mine, reference);
    const SaveInput five = {"five", false, true, true, {"a", "b", "c", "d", "e"}, {"f1", "f2"}};
    const SaveInput three = {"three", false, true, true, {"x", "b", "y"}, {}};
    Reload();
    Save(five);
    Save(three);
    KeyByKeySave(reference, five);
    KeyByKeySave(reference, three);
    std::string text = vt::ReadFileBytes(mine);
    EXPECT_EQ(vt::ReadFileBytes(reference), text);
    EXPECT_NE(std::string::npos, text.find("lpszNomiProcessi_2=y\r\nlpszNomiProcessi_3=d\r\n"
                                           "lpszNomiProcessi_4=e\r\nnFiles=0\r\nlpszNomiFiles_0=f1\r\n"))
        << text;
}

// A read-only folder does not stop a write under Wine when running as root;
// a directory in the file's place and a file held open without sharing do.
TEST_F(SettingsFileTest, SaveThatCannotWriteShowsTheErrorAndLosesNothingInMemory)
{
    const std::string before = "[VESK]\r\nfInizializzato=1\r\nnProcessi=1\r\nlpszNomiProcessi_0=OLD.EXE\r\n";
    const SaveInput in = {"new values", true, true, true, {"A.EXE", "B.EXE"}, {"C:\\F.TXT"}};
    for (bool directory : {true, false}) {
        const char *what = directory ? "a directory in the file's place" : "the file held open";
        std::string mine, reference;
        NewPaths(mine, reference);
        HANDLE hHeld = INVALID_HANDLE_VALUE;
        if (directory) {
            ASSERT_TRUE(CreateDirectoryA(mine.c_str(), NULL));
        } else {
            vt::WriteFileBytes(mine, before);
            hHeld = CreateFileA(mine.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
        }
        vt::BoxRecorder::Reset();
        Reload();
        Save(in);

        ASSERT_EQ(1u, vt::BoxRecorder::boxes.size()) << what;
        EXPECT_EQ("Error writing the configuration file " + mine + ".", vt::BoxRecorder::boxes[0].text)
            << what;
        EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption);
        EXPECT_EQ((UINT)(MB_OK | MB_ICONERROR), vt::BoxRecorder::boxes[0].type);
        Record expected;
        expected.fInizializzato = 1;
        expected.fProcessiOn = expected.fFilesOn = 1;
        expected.intl = "IT";
        expected.procs = in.procs;
        expected.files = in.files;
        EXPECT_EQ(expected, RecordInMemory()) << what;

        if (directory) {
            RemoveDirectoryA(mine.c_str());
        } else {
            CloseHandle(hHeld);
            EXPECT_EQ(before, vt::ReadFileBytes(mine)) << "the file stays as it was";
        }
    }
}

// The warnings' boxes dispatch messages: whatever changes while they are open
// (here the dialog's controls, as another window's doing would) is what the
// save takes, and nothing reaches the record before the last box has closed.
// Afterwards the record and the file agree.
TEST_F(SettingsTest, WarningsComeBeforeAnythingIsTaken)
{
    const std::vector<std::string> procs(201, "P.EXE"), files(201, "C:\\F");
    const struct {
        const char *name;
        std::function<void(HWND)> change;
        Record expected;
    } cases[] = {
        {"language chosen", [](HWND h) { CheckDlgButton(h, IDC_LANG_IT, BST_CHECKED); },
         {1, 0, 1, 1, "IT", std::vector<std::string>(200, "P.EXE"), std::vector<std::string>(200, "C:\\F")}},
        {"switches turned",
         [](HWND h) {
             CheckDlgButton(h, IDC_PROC_ACTIVE, BST_CHECKED);
             CheckDlgButton(h, IDC_FILE_ACTIVE, BST_UNCHECKED);
         },
         {1, 1, 0, 1, "", std::vector<std::string>(200, "P.EXE"), std::vector<std::string>(200, "C:\\F")}},
        {"rows deleted and added",
         [](HWND h) {
             for (int i = 0; i < 150; i++)
                 SendDlgItemMessageW(h, IDC_PROC_LIST, LB_DELETESTRING, 0, 0);
             SendDlgItemMessageW(h, IDC_FILE_LIST, LB_INSERTSTRING, 0, (LPARAM)L"C:\\NEW");
         },
         {1, 0, 1, 1, "", std::vector<std::string>(51, "P.EXE"),
          [] {
              std::vector<std::string> f(200, "C:\\F");
              f[0] = "C:\\NEW";
              return f;
          }()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vt::WriteFileBytes(ini, "[VESK]\r\nfFilesOn=1\r\n");
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        LoadSettings();
        const Record before = RecordInMemory();
        if (hParent)
            DestroyWindow(hParent);
        HWND hDlg = MakeOptionsControls(false, false, true, procs, files);
        vt::BoxRecorder::Reset();
        std::vector<Record> atBoxes;
        vt::BoxRecorder::onBox = [&](const vt::Box &) {
            atBoxes.push_back(RecordInMemory());
            if (atBoxes.size() == 1)
                c.change(hDlg);
        };

        SaveOptions(hDlg);

        ASSERT_EQ(2u, vt::BoxRecorder::boxes.size());
        EXPECT_EQ("WARNING: Maximum no. of processes (200) reached", vt::BoxRecorder::boxes[0].text);
        EXPECT_EQ("WARNING: Maximum no. of files (200) reached", vt::BoxRecorder::boxes[1].text);
        for (const Record &r : atBoxes)
            EXPECT_EQ(before, r) << "taken before a box";
        EXPECT_EQ(c.expected, RecordInMemory());
        EXPECT_EQ(c.expected, KeyByKeyLoad(ini));
    }
}

}  // namespace
