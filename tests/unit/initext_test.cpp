// The configuration file read and written by the program itself, checked
// against the platform's own profile functions, which read ANSI, UTF-16
// (either byte order, with a mark) and UTF-8-with-mark files under Wine: both
// are asked the same questions of the same file. A UTF-8 file without a mark
// (which the platform reads as ANSI) is compared with the platform's reading
// of the same bytes with a mark.
//
// The randomized tests print the seed of a failing case; replay one with
//   VESK_INI_SEED=<seed> VESK_INI_CASES=1
// and run more cases with VESK_INI_CASES=<n>.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "settings/initext.h"
#include "test_util.h"

namespace {

// ---- Text, bytes and files ----

template <size_t N>
std::wstring W(const wchar_t (&s)[N])
{
    return std::wstring(s, N - 1);   // NUL characters inside included
}

template <size_t N>
std::string B(const char (&s)[N])
{
    return std::string(s, N - 1);
}

std::wstring Widen(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

std::string Narrow(const std::wstring &ascii)
{
    std::string s;
    for (wchar_t c : ascii)
        s += (char)c;
    return s;
}

std::string Shown(const std::wstring &w, size_t cchMax = 400)
{
    std::string s;
    for (size_t i = 0; i < w.size() && i < cchMax; i++) {
        wchar_t c = w[i];
        if (c == L'\n') {
            s += "\\n";
        } else if (c == L'\r') {
            s += "\\r";
        } else if (c == L'\\') {
            s += "\\\\";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[12];
            StringCchPrintfA(hex, ARRAYSIZE(hex), "\\u%04X", (unsigned)c);
            s += hex;
        } else {
            s += (char)c;
        }
    }
    if (w.size() > cchMax)
        s += "... (" + std::to_string(w.size()) + " characters)";
    return s;
}

std::string ShownBytes(const std::string &b, size_t cbMax = 600)
{
    std::wstring w;
    for (unsigned char c : b)
        w += (wchar_t)c;
    return Shown(w, cbMax);
}

std::wstring Text(const INITEXT &t)
{
    return std::wstring(t.pch, t.cch);
}

void PutBytes(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << Narrow(path);
    DWORD put = 0;
    if (!bytes.empty())
        WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, NULL);
    CloseHandle(h);
    ASSERT_EQ(bytes.size(), put);
}

std::string GetBytes(const std::wstring &path)
{
    std::string out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return "<none>";
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got > 0)
        out.append(buf, got);
    CloseHandle(h);
    return out;
}

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in a folder, "." and ".." left out.
std::vector<std::wstring> FilesIn(const std::wstring &dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of the test's own, removed with everything in it.
struct Folder {
    std::wstring dir;   // ends in a backslash
    int n = 0;
    explicit Folder(const char *tag) : dir(Widen(vt::MakeTempDir(tag))) {}
    ~Folder() { vt::RemoveTree(Narrow(dir)); }
    std::wstring NewPath(const wchar_t *ext = L".ini") { return dir + L"f" + std::to_wstring(++n) + ext; }
};

enum Form { ANSI, UTF8, UTF8_BOM, UTF16LE, UTF16BE };
const char *const kFormNames[] = {"ANSI", "UTF-8", "UTF-8 with mark", "UTF-16 LE", "UTF-16 BE"};

// The text in the ANSI code page; false when a character does not fit.
bool ToAnsi(const std::wstring &text, std::string *pOut)
{
    pOut->clear();
    if (text.empty())
        return true;
    BOOL fUsedDefault = FALSE;
    int cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), (int)text.size(), NULL, 0, NULL,
                                 &fUsedDefault);
    if (cb <= 0 || fUsedDefault)
        return false;
    pOut->resize((size_t)cb);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), (int)text.size(), &(*pOut)[0], cb, NULL, NULL);
    std::wstring back((size_t)cb, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, pOut->data(), cb, &back[0], cb);
    return back.substr(0, (size_t)n) == text;
}

std::string ToUtf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string s((size_t)cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &s[0], cb, NULL, NULL);
    return s;
}

std::string ToUtf16(const std::wstring &text, bool fBig)
{
    std::string s = fBig ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : text) {
        char lo = (char)(c & 0xFF), hi = (char)((c >> 8) & 0xFF);
        s += fBig ? hi : lo;
        s += fBig ? lo : hi;
    }
    return s;
}

// The file's bytes in one form; false when the text does not fit it.
bool Encode(const std::wstring &text, Form form, std::string *pOut)
{
    switch (form) {
    case ANSI: return ToAnsi(text, pOut);
    case UTF8: *pOut = ToUtf8(text); return true;
    case UTF8_BOM: *pOut = "\xEF\xBB\xBF" + ToUtf8(text); return true;
    case UTF16LE: *pOut = ToUtf16(text, false); return true;
    case UTF16BE: *pOut = ToUtf16(text, true); return true;
    }
    return false;
}

bool IsAscii(const std::wstring &text)
{
    for (wchar_t c : text) {
        if (c > 0x7F)
            return false;
    }
    return true;
}

// ---- What the platform reads ----

const wchar_t kNone[] = L"\x01<no such value>\x02";

std::vector<std::wstring> SplitAtNuls(const std::vector<WCHAR> &buf, DWORD cch)
{
    std::vector<std::wstring> out;
    size_t start = 0;
    for (size_t i = 0; i < cch; i++) {
        if (buf[i] == L'\0') {
            out.push_back(std::wstring(&buf[start], i - start));
            start = i + 1;
        }
    }
    return out;
}

struct Platform {
    std::wstring path;
    DWORD cchRoom;   // more than any answer about the file can hold

    std::vector<std::wstring> Names() const
    {
        std::vector<WCHAR> buf(cchRoom);
        DWORD n = GetPrivateProfileSectionNamesW(buf.data(), cchRoom, path.c_str());
        return SplitAtNuls(buf, n);
    }
    std::vector<std::wstring> Section(const std::wstring &name) const
    {
        std::vector<WCHAR> buf(cchRoom);
        DWORD n = GetPrivateProfileSectionW(name.c_str(), buf.data(), cchRoom, path.c_str());
        return SplitAtNuls(buf, n);
    }
    bool Value(const std::wstring &section, const std::wstring &key, std::wstring *pValue) const
    {
        std::vector<WCHAR> buf(cchRoom);
        DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), kNone, buf.data(), cchRoom, path.c_str());
        *pValue = std::wstring(buf.data(), n);
        return *pValue != kNone;
    }
};

// ---- What the module reads ----

bool EqualAsciiNoCase(const std::wstring &a, const std::wstring &b)
{
    auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? (wchar_t)(c + 32) : c; };
    for (size_t i = 0; i < a.size(); i++) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

std::vector<std::wstring> MyNames(const INIFILE &ini)
{
    std::vector<std::wstring> names;
    for (int i = IniFirstLine(&ini); i >= 0; i = IniNextLine(&ini, i)) {
        if (IniLine(&ini, i)->kind == INILINE_SECTION && IniLineName(&ini, i).cch > 0)
            names.push_back(Text(IniLineName(&ini, i)));
    }
    return names;
}

// The platform's section read takes the name exactly as given, blanks and
// all, where its key read (and IniFindSection) trims it: the first header
// whose name is that name, ASCII letters in either case.
int FindSectionExactly(const INIFILE &ini, const std::wstring &name)
{
    for (int i = IniFirstLine(&ini); i >= 0; i = IniNextLine(&ini, i)) {
        if (IniLine(&ini, i)->kind != INILINE_SECTION)
            continue;
        std::wstring mine = Text(IniLineName(&ini, i));
        if (mine.size() == name.size() && EqualAsciiNoCase(mine, name))
            return i;
    }
    return -1;
}

std::vector<std::wstring> MySection(const INIFILE &ini, const std::wstring &name)
{
    std::vector<std::wstring> entries;
    int iSection = FindSectionExactly(ini, name);
    for (int i = IniNextEntry(&ini, iSection, -1); i >= 0; i = IniNextEntry(&ini, iSection, i)) {
        std::wstring entry = Text(IniLineName(&ini, i));
        INITEXT value;
        if (IniLineValue(&ini, i, INIVALUE_RAW, &value))
            entry += L"=" + Text(value);
        entries.push_back(entry);
    }
    return entries;
}

bool MyValue(const INIFILE &ini, const std::wstring &section, const std::wstring &key, std::wstring *pValue)
{
    INITEXT value;
    BOOL f = IniGetValue(&ini, section.c_str(), key.c_str(), INIVALUE_PROFILE, &value);
    *pValue = f ? Text(value) : kNone;
    return f != FALSE;
}

const wchar_t *const kVeskKeys[] = {
    L"fInizializzato", L"fProcessiOn", L"fFilesOn", L"fEventLogOn", L"lpszIntlDll", L"nProcessi", L"nFiles",
    L"lpszNomiProcessi_0", L"lpszNomiProcessi_1", L"lpszNomiFiles_0", L"lpszNomiFiles_1"};

std::wstring Upper(std::wstring s)
{
    if (!s.empty())
        CharUpperBuffW(&s[0], (DWORD)s.size());
    return s;
}

std::string ShownList(const std::vector<std::wstring> &v)
{
    std::string s = "{";
    for (size_t i = 0; i < v.size() && i < 40; i++)
        s += (i ? ", \"" : "\"") + Shown(v[i], 80) + "\"";
    if (v.size() > 40)
        s += ", ... (" + std::to_string(v.size()) + ")";
    return s + "}";
}

// The questions to ask about a file: every section name (each spelling
// once), and in each section every name of its lines, the program's keys,
// and the names in other case (ASCII letters and others, which the platform
// treats differently).
std::vector<std::wstring> KeysToAsk(const INIFILE &ini, const std::wstring &section)
{
    std::vector<std::wstring> keys;
    int iSection = IniFindSection(&ini, section.c_str());
    for (int i = IniNextLine(&ini, iSection); iSection >= 0 && i >= 0; i = IniNextLine(&ini, i)) {
        const INILINE *pLine = IniLine(&ini, i);
        if (pLine->kind == INILINE_SECTION)
            break;
        if (pLine->kind == INILINE_KEY || pLine->kind == INILINE_COMMENT)
            keys.push_back(Text(IniLineName(&ini, i)));
    }
    /* Every profile call opens the file again: of a long section, the first
       lines and then an even spread of the others. */
    const size_t kMaxOwn = 40;
    if (keys.size() > kMaxOwn) {
        std::vector<std::wstring> some(keys.begin(), keys.begin() + kMaxOwn / 2);
        size_t step = (keys.size() - kMaxOwn / 2) / (kMaxOwn / 2) + 1;
        for (size_t i = kMaxOwn / 2; i < keys.size(); i += step)
            some.push_back(keys[i]);
        keys.swap(some);
    }
    size_t nOwn = keys.size();
    for (size_t i = 0; i < nOwn && i < 8; i++)
        keys.push_back(Upper(keys[i]));
    for (const wchar_t *k : kVeskKeys)
        keys.push_back(k);
    keys.push_back(L"no such key");
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Empty when the module and the platform read the file alike; else the first
// difference.
std::string CompareReads(const INIFILE &ini, const Platform &platform)
{
    std::vector<std::wstring> names = platform.Names(), mine = MyNames(ini);
    if (names != mine)
        return "section names: platform " + ShownList(names) + ", module " + ShownList(mine);
    std::vector<std::wstring> sections = names;
    sections.push_back(L"VESK");
    for (size_t i = 0; i < names.size() && i < 4; i++)
        sections.push_back(Upper(names[i]));
    std::set<std::wstring> asked;
    for (const std::wstring &section : sections) {
        if (!asked.insert(section).second)
            continue;
        std::vector<std::wstring> theirs = platform.Section(section), ours = MySection(ini, section);
        if (theirs != ours)
            return "section [" + Shown(section) + "]: platform " + ShownList(theirs) + ", module " + ShownList(ours);
        for (const std::wstring &key : KeysToAsk(ini, section)) {
            std::wstring a, b;
            bool fa = platform.Value(section, key, &a), fb = MyValue(ini, section, key, &b);
            if (fa != fb || a != b)
                return "[" + Shown(section) + "] \"" + Shown(key) + "\": platform " +
                       (fa ? "\"" + Shown(a) + "\"" : std::string("missing")) + ", module " +
                       (fb ? "\"" + Shown(b) + "\"" : std::string("missing"));
        }
    }
    return std::string();
}

// Where the platform reads a copy of the bytes: the same file, or for UTF-8
// without a mark (read by the platform as ANSI) a copy that has one.
Platform PlatformFor(const INIFILE &ini, const std::wstring &path, const std::string &bytes, Folder &folder)
{
    Platform p = {path, (DWORD)(bytes.size() + 256)};
    if (ini.encoding == INIENC_UTF8) {
        p.path = folder.NewPath(L".bom.ini");
        PutBytes(p.path, "\xEF\xBB\xBF" + bytes);
    }
    return p;
}

// Reads bytes with the module and the platform; empty when both agree.
std::string ReadAndCompare(const std::string &bytes, Folder &folder, INIENCODING *pEncoding = NULL)
{
    std::wstring path = folder.NewPath();
    PutBytes(path, bytes);
    INIFILE ini;
    DWORD dw = IniReadFile(path.c_str(), &ini);
    if (pEncoding != NULL)
        *pEncoding = ini.encoding;
    std::string why;
    if (dw != ERROR_SUCCESS)
        why = "read failed with " + std::to_string(dw);
    else
        why = CompareReads(ini, PlatformFor(ini, path, bytes, folder));
    IniFree(&ini);
    return why;
}

unsigned EnvNumber(const char *name, unsigned fallback)
{
    char buf[32];
    DWORD n = GetEnvironmentVariableA(name, buf, ARRAYSIZE(buf));
    if (n == 0 || n >= ARRAYSIZE(buf))
        return fallback;
    return (unsigned)strtoul(buf, NULL, 10);
}

// ---- Reading: hand-made files ----

struct ReadCase {
    const char *name;
    std::wstring text;
};

std::wstring Repeat(wchar_t c, size_t n)
{
    return std::wstring(n, c);
}

const std::wstring kProgramsOwn =
    L"[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nfFilesOn=0\r\nfEventLogOn=1\r\nlpszIntlDll=IT\r\n"
    L"nProcessi=2\r\nlpszNomiProcessi_0=NOTEPAD.EXE\r\nlpszNomiProcessi_1=\r\nnFiles=1\r\n"
    L"lpszNomiFiles_0=C:\\VIRUS.TXT\r\n";

const ReadCase kReadCases[] = {
    {"written by the program", kProgramsOwn},
    {"empty", L""},
    {"nothing but blanks", L"  \r\n\t\r\n\x1A\r\n"},
    {"a header without a line end", L"[VESK]"},
    {"blanks around names and values: tab, VT, FF, 0x1A",
     L"[VESK]\r\n \t fProcessiOn \x0B= \x1A 1 \x0C\r\n\x1A nFiles=2\x1A\r\n\tlpszIntlDll\t=\tIT\t\r\n"},
    {"spaces that are not blanks to the platform",
     L"[VESK]\r\na=\u00A0x\u00A0\r\nb=\u3000y\u3000\r\nc=\u0085z\u0085\r\n\u00A0d=1\r\n"},
    {"quotes", L"[VESK]\r\na=\"x\"\r\nb='y'\r\nc=\"z'\r\nd=\"\r\ne=\"\"\r\nf='\r\ng= \" spaced \" \r\n"
               L"h=\"in\"side\"\r\ni=a\"b\"\r\nj=''''\r\n"},
    {"the first of two keys; a line without '=' is the default",
     L"[VESK]\r\nnProcessi=2\r\nnProcessi=5\r\nNPROCESSI=7\r\nfFilesOn\r\nfFilesOn=1\r\nlpszIntlDll=\r\n"
     L"lpszIntlDll=IT\r\n"},
    {"case: ASCII letters only", L"[Caf\u00e9]\r\nK\u00e9y=1\r\n\u0141=2\r\n[VESK]\r\nLPSZNOMIFILES_0=x\r\n"
                                 L"fprocession=1\r\n[\u00c9T\u00c9]\r\n\u00e9t\u00e9=3\r\n"},
    {"the first of two sections", L"[VESK]\r\n; by hand\r\nfInizializzato=1\r\n[Other]\r\nkey=1\r\n[vesk]\r\n"
                                  L"fProcessiOn=1\r\nfInizializzato=0\r\n"},
    {"an empty first section", L"[vesk]\r\n[VESK]\r\nnProcessi=1\r\n[Vesk]\r\nnFiles=1\r\n"},
    {"headers: blanks inside, junk after, no ']', two ']', empty",
     L"[ VESK ] ; mine\r\na=1\r\n[Other\r\nb=2\r\n[Two]x]\r\nc=3\r\n[]\r\nd=4\r\n[ \t ]\r\ne=5\r\n"
     L"  [Indented]  \r\nf=6\r\n[=]\r\ng=7\r\n[a=b]\r\nh=8\r\n"},
    {"a header that is not one inside a section", L"[VESK]\r\n[VESK\r\na=1\r\n[Other\r\n"},
    {"comments", L"[VESK]\r\n;c=1\r\n  ; indented\r\n;\r\n#h=2\r\n;fProcessiOn=1\r\nfProcessiOn=2\r\n"},
    {"empty names: the second in a row is dropped",
     L"[A]\r\n=1\r\n=2\r\nx\r\n=3\r\n;c\r\n=4\r\n\r\n=5\r\n[B]\r\n=6\r\n[C]\r\n=\r\n=\r\n"},
    {"NUL characters", W(L"[VESK]\r\nab\0cd=1\r\nv=x\0y\r\nw=x  \0  \r\n\0abc=5\r\n\0x\r\n=6\r\n"
                         L"a\0=b=1\r\n[VE\0SK]\r\nq=1\r\n[VE \0]\r\nr=1\r\n[\0VESK]\r\ns=1\r\n")},
    {"a NUL before a blank", W(L"[VESK]\r\nab \0=1\r\ncd=2 \0 \r\n")},
    {"line ends of every kind", L"[VESK]\ra=1\rb=2\n\rc=3\n\nd=4\r\r\ne=5\n\n\n[X]\ry=1"},
    {"keys before any section", L"fProcessiOn=1\r\n=x\r\n[VESK]\r\nnFiles=1\r\n"},
    {"long values", L"[VESK]\r\nlpszNomiFiles_0=" + Repeat(L'x', 10000) + L"\r\nlpszNomiFiles_1=\"" +
                        Repeat(L'q', 255) + L"\"\r\n" + Repeat(L'z', 100000) + L"=1\r\nnFiles=2"},
    {"names beyond the code page", L"[\u5DE5\u5177]\r\n\u0412\u0438\u0440\u0443\u0441=\u0141\u00f3d\u017a.exe\r\n"
                                   L"[VESK]\r\nlpszNomiProcessi_0=\u8BB0\u4E8B\u672C.exe\r\n"},
    {"a mark character inside", L"[VESK]\r\n\uFEFFa=1\r\nb=\uFEFF2\r\n"},
    {"surrogates", L"[VESK]\r\na=\U0001F600\r\nb=\xD800x\r\nc=y\xDC00\r\n"},
};

class IniTextTest : public ::testing::Test {
protected:
    Folder folder{"initext"};
};

TEST_F(IniTextTest, HandMadeFilesReadAsThePlatformReadsThem)
{
    const Form forms[] = {ANSI, UTF16LE, UTF16BE, UTF8_BOM, UTF8};
    int nCompared = 0;
    for (const ReadCase &c : kReadCases) {
        for (Form form : forms) {
            std::string bytes;
            if (!Encode(c.text, form, &bytes))
                continue;   /* beyond the code page */
            if (form == UTF8 && IsAscii(c.text))
                continue;   /* that is an ANSI file */
            bool fLoneSurrogate = c.text.find(L'\xD800') != std::wstring::npos;
            if ((form == UTF8 || form == UTF8_BOM) && fLoneSurrogate)
                continue;   /* UTF-8 cannot hold it */
            INIENCODING enc;
            EXPECT_EQ("", ReadAndCompare(bytes, folder, &enc)) << c.name << ", " << kFormNames[form];
            const INIENCODING expected[] = {INIENC_ANSI, INIENC_UTF8, INIENC_UTF8_BOM, INIENC_UTF16LE_BOM,
                                            INIENC_UTF16BE_BOM};
            EXPECT_EQ(expected[form], enc) << c.name << ", " << kFormNames[form];
            nCompared++;
        }
    }
    EXPECT_GT(nCompared, 80);
}

// ---- Reading: random files ----

struct Rng {
    unsigned long long s;
    explicit Rng(unsigned seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    unsigned Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (unsigned)(s >> 11);
    }
    unsigned Below(unsigned n) { return n ? Next() % n : 0; }
    bool OneIn(unsigned n) { return Below(n) == 0; }
};

// What a random file may hold: in the ANSI form any byte, in the others any
// character (NUL and the marks' own included); fNul false leaves NUL out.
struct Palette {
    bool fWide;
    bool fNul;
};

wchar_t RandomChar(Rng &r, const Palette &p)
{
    static const wchar_t kStruct[] = L"[]=;\"' \t#\\/.%_";
    static const wchar_t kOdd[] = {0x1A, 0x0B, 0x0C, 0x09, 0x20, 0xA0, 0x85, 0xE9, 0xC9, 0xFF, 0x81, 0x8D, 0x00};
    static const wchar_t kWide[] = {0x0141, 0x0142, 0x0416, 0x0436, 0x5DE5, 0x3000, 0xFEFF, 0xFFFD, 0x2028,
                                    0xFFFE, 0x0130, 0x0131};
    for (;;) {
        unsigned k = r.Below(20);
        wchar_t c;
        if (k < 8)
            c = (wchar_t)((r.OneIn(3) ? L'A' : L'a') + r.Below(26));
        else if (k < 12)
            c = kStruct[r.Below(ARRAYSIZE(kStruct) - 1)];
        else if (k < 15)
            c = kOdd[r.Below(ARRAYSIZE(kOdd))];
        else if (p.fWide && k < 18)
            c = kWide[r.Below(ARRAYSIZE(kWide))];
        else
            c = p.fWide ? (wchar_t)(0x20 + r.Below(0xD7E0)) : (wchar_t)r.Below(256);
        if (c == L'\r' || c == L'\n' || (c == 0 && !p.fNul))
            continue;
        return c;
    }
}

std::wstring RandomText(Rng &r, const Palette &p, size_t n)
{
    std::wstring s;
    for (size_t i = 0; i < n; i++)
        s += RandomChar(r, p);
    return s;
}

std::wstring RandomBlanks(Rng &r)
{
    static const wchar_t kBlanks[] = L" \t\x0B\x0C\x1A";
    std::wstring s;
    for (unsigned n = r.Below(3); n > 0; n--)
        s += kBlanks[r.Below(ARRAYSIZE(kBlanks) - 1)];
    return s;
}

std::wstring RandomCase(Rng &r, std::wstring s)
{
    for (wchar_t &c : s) {
        if (r.OneIn(4))
            c = (c >= L'a' && c <= L'z') ? (wchar_t)(c - 32) : (c >= L'A' && c <= L'Z') ? (wchar_t)(c + 32) : c;
    }
    return s;
}

std::wstring RandomName(Rng &r, const Palette &p)
{
    switch (r.Below(8)) {
    case 0:
    case 1:
    case 2: return RandomCase(r, kVeskKeys[r.Below(ARRAYSIZE(kVeskKeys))]);
    case 3: return L"";
    case 4: return p.fNul ? W(L"ab\0") + RandomText(r, p, r.Below(4)) : L"ab";
    case 5: return RandomText(r, p, 1 + r.Below(12));
    default: return L"k" + std::to_wstring(r.Below(6));
    }
}

std::wstring RandomValue(Rng &r, const Palette &p)
{
    switch (r.Below(12)) {
    case 0: return L"";
    case 1: return L"\"" + RandomText(r, p, r.Below(12)) + L"\"";
    case 2: return L"'" + RandomText(r, p, r.Below(12)) + L"'";
    case 3: return RandomBlanks(r) + RandomText(r, p, r.Below(12)) + RandomBlanks(r);
    case 4: return RandomText(r, p, r.OneIn(20) ? 10000 : 200 + r.Below(400));
    case 5: return r.OneIn(2) ? L"\"" : L"'";
    case 6: return L"\"" + RandomText(r, p, r.Below(6)) + L"'";
    default: return RandomText(r, p, r.Below(30));
    }
}

std::wstring RandomHeader(Rng &r, const Palette &p)
{
    static const wchar_t *const kHeads[] = {L"[VESK]", L"[vesk]", L"[ VESK ]", L"[\tVESK\x1A]", L"[VESK",
                                            L"[VESK] junk", L"[VESK]x]", L"[]", L"[ ]", L"[Other]",
                                            L"[other]", L"[VESK]]"};
    switch (r.Below(6)) {
    case 0: return L"[" + RandomText(r, p, r.Below(10)) + L"]";
    case 1: return p.fNul ? W(L"[VE\0SK]") : L"[VE SK]";
    default: return RandomCase(r, kHeads[r.Below(ARRAYSIZE(kHeads))]);
    }
}

std::wstring RandomLine(Rng &r, const Palette &p)
{
    switch (r.Below(14)) {
    case 0: return RandomBlanks(r);
    case 1: return RandomBlanks(r) + L";" + RandomText(r, p, r.Below(20));
    case 2:
    case 3: return RandomBlanks(r) + RandomHeader(r, p) + RandomBlanks(r);
    case 4: return RandomBlanks(r) + RandomName(r, p) + RandomBlanks(r);
    case 5: return L"=" + RandomValue(r, p);
    case 6: return RandomText(r, p, r.OneIn(10) ? 5000 : r.Below(40));
    default:
        return RandomBlanks(r) + RandomName(r, p) + RandomBlanks(r) + L"=" + RandomBlanks(r) + RandomValue(r, p) +
               RandomBlanks(r);
    }
}

std::wstring RandomIniText(Rng &r, const Palette &p)
{
    static const wchar_t *const kEols[] = {L"\r\n", L"\n", L"\r", L"\n\r", L"\r\r\n"};
    unsigned style = r.OneIn(3) ? r.Below(3) : 0;
    std::wstring t = r.OneIn(3) ? std::wstring() : RandomCase(r, L"[VESK]") + kEols[style];
    unsigned nLines = r.OneIn(8) ? 100 + r.Below(300) : r.Below(30);
    for (unsigned i = 0; i < nLines; i++) {
        t += RandomLine(r, p);
        if (i + 1 < nLines || !r.OneIn(3))
            t += kEols[r.OneIn(10) ? r.Below(ARRAYSIZE(kEols)) : style];
    }
    return t;
}

// Surrogates, paired and alone, at random places (not in a line end).
void AddSurrogates(Rng &r, std::wstring *pText, bool fLoneToo)
{
    for (unsigned n = r.Below(4); n > 0 && !pText->empty(); n--) {
        size_t at = r.Below((unsigned)pText->size());
        if (fLoneToo && r.OneIn(2))
            pText->insert(at, 1, r.OneIn(2) ? L'\xD83D' : L'\xDE00');
        else
            pText->insert(at, L"\xD83D\xDE00");
    }
}

// One random file in one of the forms. Bytes that UTF-8 does not allow, and
// files of random bytes, come in now and then.
std::string RandomFile(Rng &r, Form *pForm)
{
    const Form forms[] = {ANSI, ANSI, ANSI, UTF16LE, UTF16LE, UTF16BE, UTF8_BOM, UTF8_BOM, UTF8, UTF8};
    Form form = forms[r.Below(ARRAYSIZE(forms))];
    *pForm = form;
    if (r.OneIn(15)) {
        std::wstring junk = RandomText(r, {form != ANSI, true}, r.Below(3000));
        for (size_t i = 0; i < junk.size(); i++) {
            if (r.OneIn(40))
                junk[i] = r.OneIn(2) ? L'\r' : L'\n';
        }
        if (form == ANSI)
            return Narrow(junk);
        std::string bytes;
        Encode(junk, form == UTF8 ? UTF8_BOM : form, &bytes);
        return bytes;
    }
    Palette p = {form != ANSI, !r.OneIn(3)};
    std::wstring text = RandomIniText(r, p);
    if (form == ANSI) {
        std::string bytes = Narrow(text);   /* every character is below 256: any byte */
        return bytes;
    }
    AddSurrogates(r, &text, form == UTF16LE || form == UTF16BE);
    std::string bytes;
    Encode(text, form, &bytes);
    if ((form == UTF8 || form == UTF8_BOM) && r.OneIn(5)) {
        static const char kBad[] = "\x80\xC3\xFF\xED\xA0\xF4\x90\xC0";
        for (unsigned n = 1 + r.Below(3); n > 0; n--) {
            size_t at = (form == UTF8_BOM ? 3 : 0) + r.Below((unsigned)bytes.size() + 1);
            bytes.insert(std::min(at, bytes.size()), 1, kBad[r.Below(sizeof(kBad) - 1)]);
        }
    }
    return bytes;
}

TEST_F(IniTextTest, RandomFilesReadAsThePlatformReadsThem)
{
    const unsigned first = EnvNumber("VESK_INI_SEED", 40001);
    const unsigned cases = EnvNumber("VESK_INI_CASES", 1000);
    int failures = 0;
    unsigned byEncoding[5] = {};
    DWORD start = GetTickCount();
    for (unsigned seed = first; seed < first + cases && failures < 5; seed++) {
        Rng r(seed);
        Form form;
        std::string bytes = RandomFile(r, &form);
        INIENCODING enc;
        std::string why = ReadAndCompare(bytes, folder, &enc);
        byEncoding[enc]++;
        if (!why.empty()) {
            failures++;
            ADD_FAILURE() << "seed " << seed << " (" << kFormNames[form] << "): " << why << "\nthe file:\n"
                          << ShownBytes(bytes, 3000);
        }
    }
    printf("%u random files from seed %u in %lu ms: %u ANSI, %u UTF-8, %u UTF-8 with mark, %u UTF-16 LE, "
           "%u UTF-16 BE\n",
           cases, first, (unsigned long)(GetTickCount() - start), byEncoding[INIENC_ANSI], byEncoding[INIENC_UTF8],
           byEncoding[INIENC_UTF8_BOM], byEncoding[INIENC_UTF16LE_BOM], byEncoding[INIENC_UTF16BE_BOM]);
}

}  // namespace
