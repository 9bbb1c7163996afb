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
    // N counts the terminator that ends the literal, so N - 1 keeps just the characters typed:
    // L"ab\0" has N = 4 and gives three characters, the NUL among them. A string built from the
    // pointer alone would stop at "ab".
    return std::wstring(s, N - 1);   // NUL characters inside included
}

// The same for byte strings. A literal turned into std::string by itself ends at its first NUL, so
// file contents with a NUL inside have to come through here.
template <size_t N>
std::string B(const char (&s)[N])
{
    return std::string(s, N - 1);
}

// Each char becomes one wchar_t by plain conversion, which is right for 0 to 0x7F; where char is
// signed, byte 0xE9 would come out as 0xFFE9. Callers pass paths and file contents that are ASCII.
std::wstring Widen(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// Keeps the low eight bits of each character. Besides ASCII paths, RandomFile uses this for ANSI
// files: a character below 256 becomes the byte of the same number, whatever the code page makes
// of it.
std::string Narrow(const std::wstring &ascii)
{
    std::string s;
    for (wchar_t c : ascii)
        s += (char)c;
    return s;
}

// Escapes a text so that it prints on one line and two different texts look different: a real line
// end shows as \n, while a backslash in the text is doubled and cannot be taken for an escape.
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
    // The length given is that of the whole text, so two long texts with the same start still show
    // different when their lengths differ.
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

// Copies by length: NUL characters inside are kept and no terminator is needed after the text. The
// copy stays valid when the document it came from is changed or freed.
std::wstring Text(const INITEXT &t)
{
    return std::wstring(t.pch, t.cch);
}

// Creates the file or empties an old one, then writes the bytes. The function returns void because
// the ASSERT macros leave by a plain return.
void PutBytes(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    // A fatal failure here leaves PutBytes alone: the calling test is marked as failed but runs
    // on.
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << Narrow(path);
    DWORD put = 0;
    // With no bytes nothing is written and put stays 0, which the check at the end compares with a
    // size of 0.
    if (!bytes.empty())
        WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, NULL);
    CloseHandle(h);
    ASSERT_EQ(bytes.size(), put);
}

// Reads the whole file in pieces until ReadFile gives no more bytes.
std::string GetBytes(const std::wstring &path)
{
    std::string out;
    // Sharing everything keeps this open from clashing with access that another handle already
    // has, so a file can be read back while a test still holds it open for reading.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, 0, NULL);
    // A text of its own instead of an empty string, so that a file that cannot be opened is told
    // from an empty one in the comparisons and shows in their messages.
    if (h == INVALID_HANDLE_VALUE)
        return "<none>";
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got > 0)
        out.append(buf, got);
    CloseHandle(h);
    return out;
}

// True for a directory as well as for a file; the tests use it for both.
bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in a folder, "." and ".." left out.
std::vector<std::wstring> FilesIn(const std::wstring &dir)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    // The folder must come with its final backslash, as "*" is put straight after it. A folder
    // that cannot be listed gives the same empty result as one without files.
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // The order in which a search returns names is up to the file system; sorted, the lists can be
    // compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of the test's own, removed with everything in it.
struct Folder {
    std::wstring dir;   // ends in a backslash
    // Counts the paths handed out. Calls give f1.ini, f2.ini, then for another ending f3.bom.ini,
    // so no two files of one test share a name, and the number of files can be checked at the end.
    int n = 0;
    // The folder is made here and removed by the destructor, so a test that leaves early through
    // an ASSERT cleans up too.
    explicit Folder(const char *tag) : dir(Widen(vt::MakeTempDir(tag))) {}
    ~Folder() { vt::RemoveTree(Narrow(dir)); }
    std::wstring NewPath(const wchar_t *ext = L".ini") { return dir + L"f" + std::to_wstring(++n) + ext; }
};

// The values serve as indexes into kFormNames and into the tables of expected encodings in the
// tests below; a new form or another order has to be carried through all of them.
enum Form { ANSI, UTF8, UTF8_BOM, UTF16LE, UTF16BE };
const char *const kFormNames[] = {"ANSI", "UTF-8", "UTF-8 with mark", "UTF-16 LE", "UTF-16 BE"};

// The text in the ANSI code page; false when a character does not fit.
bool ToAnsi(const std::wstring &text, std::string *pOut)
{
    pOut->clear();
    // A length of 0 is an error to WideCharToMultiByte, so the empty text is answered before the
    // call.
    if (text.empty())
        return true;
    // Without WC_NO_BEST_FIT_CHARS a character the code page lacks could turn into a similar one,
    // U+0100 into a plain A for example, and the text would seem to fit. With it such a character
    // becomes the default character and sets this flag.
    BOOL fUsedDefault = FALSE;
    int cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), (int)text.size(), NULL, 0, NULL,
                                 &fUsedDefault);
    if (cb <= 0 || fUsedDefault)
        return false;
    pOut->resize((size_t)cb);
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), (int)text.size(), &(*pOut)[0], cb, NULL, NULL);
    // The bytes are turned back and must give the same text again, a second test beside the flag.
    // cb characters are room enough, since a byte yields one character at most.
    std::wstring back((size_t)cb, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, pOut->data(), cb, &back[0], cb);
    return back.substr(0, (size_t)n) == text;
}

// With flags 0 a surrogate without its partner does not fail but is written as U+FFFD, so the
// bytes then no longer hold the given text. The hand-made test skips the UTF-8 forms for such a
// text.
std::string ToUtf8(const std::wstring &text)
{
    // The conversion refuses a length of 0; the empty text is simply no bytes.
    if (text.empty())
        return std::string();
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string s((size_t)cb, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &s[0], cb, NULL, NULL);
    return s;
}

// Writes the byte order mark and then two bytes for each wchar_t, so a surrogate, alone or in a
// pair, passes through unchanged. U+0141 becomes 41 01 in little-endian order and 01 41 in
// big-endian order.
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
    // The code page form is the one that can fail; the others report success for any text.
    case ANSI: return ToAnsi(text, pOut);
    case UTF8: *pOut = ToUtf8(text); return true;
    case UTF8_BOM: *pOut = "\xEF\xBB\xBF" + ToUtf8(text); return true;
    case UTF16LE: *pOut = ToUtf16(text, false); return true;
    case UTF16BE: *pOut = ToUtf16(text, true); return true;
    }
    return false;
}

// Tells whether a text has the same bytes in the code page and in UTF-8 without a mark, in which
// case the file counts as ANSI.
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

// Takes apart the lists of the profile functions, where each string ends in a NUL. "a=1\0b=2\0"
// with cch = 8 gives "a=1" and "b=2". Two NULs in a row give an empty string, which is kept, and
// characters after the last NUL are dropped.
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

// Asks the profile functions about one file. Each method passes the path again and keeps nothing
// between calls, so the answers follow whatever is in the file at that moment.
struct Platform {
    std::wstring path;
    // With less room the profile functions cut their answer short instead of failing, and the cut
    // would look like a difference between the two readers.
    DWORD cchRoom;   // more than any answer about the file can hold

    // The section names as the platform lists them, in its order and with repeated names kept; the
    // comparisons are strict about both.
    std::vector<std::wstring> Names() const
    {
        std::vector<WCHAR> buf(cchRoom);
        DWORD n = GetPrivateProfileSectionNamesW(buf.data(), cchRoom, path.c_str());
        return SplitAtNuls(buf, n);
    }
    // The lines of one section as "name=value" strings, or bare names for lines without '='.
    std::vector<std::wstring> Section(const std::wstring &name) const
    {
        std::vector<WCHAR> buf(cchRoom);
        DWORD n = GetPrivateProfileSectionW(name.c_str(), buf.data(), cchRoom, path.c_str());
        return SplitAtNuls(buf, n);
    }
    // False when the platform has no value for the key; *pValue then holds kNone, just as MyValue
    // leaves it, so the callers can compare flag and text alike.
    bool Value(const std::wstring &section, const std::wstring &key, std::wstring *pValue) const
    {
        std::vector<WCHAR> buf(cchRoom);
        // The default is what comes back for a missing key. With an empty default, a missing key
        // and a key with an empty value would look the same.
        DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), kNone, buf.data(), cchRoom, path.c_str());
        *pValue = std::wstring(buf.data(), n);
        return *pValue != kNone;
    }
};

// ---- What the module reads ----

bool EqualAsciiNoCase(const std::wstring &a, const std::wstring &b)
{
    // Folds A to Z alone: the pair U+00C9 and U+00E9, capital and small e with an acute accent,
    // stays different.
    auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? (wchar_t)(c + 32) : c; };
    // Walks the length of a and indexes b with it, so the caller must have found the two sizes
    // equal first.
    for (size_t i = 0; i < a.size(); i++) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// The module's counterpart of Platform::Names: walks the lines in file order and takes the name of
// each header. Headers with an empty name are left out; the same name twice is listed twice.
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
        // The sizes are compared first because EqualAsciiNoCase relies on it; otherwise "VE" would
        // match the start of "VESK".
        std::wstring mine = Text(IniLineName(&ini, i));
        if (mine.size() == name.size() && EqualAsciiNoCase(mine, name))
            return i;
    }
    // MySection hands this -1 on to IniNextEntry as it is, and expects no entries for it, as the
    // platform lists none for a section that is not there.
    return -1;
}

// The module's counterpart of Platform::Section. Each entry is put together from the trimmed name,
// a '=' and the raw value, so blanks around the '=' are gone while quotes stay: the line q = "x"
// becomes q="x".
std::vector<std::wstring> MySection(const INIFILE &ini, const std::wstring &name)
{
    std::vector<std::wstring> entries;
    int iSection = FindSectionExactly(ini, name);
    for (int i = IniNextEntry(&ini, iSection, -1); i >= 0; i = IniNextEntry(&ini, iSection, i)) {
        std::wstring entry = Text(IniLineName(&ini, i));
        INITEXT value;
        // A line without '=' has no value and is listed by its name alone, which keeps "x" apart
        // from "x=".
        if (IniLineValue(&ini, i, INIVALUE_RAW, &value))
            entry += L"=" + Text(value);
        entries.push_back(entry);
    }
    return entries;
}

// The module's counterpart of Platform::Value. INIVALUE_PROFILE asks for the value as the profile
// functions give it, without the quotes around it; *pValue becomes kNone when there is none.
bool MyValue(const INIFILE &ini, const std::wstring &section, const std::wstring &key, std::wstring *pValue)
{
    INITEXT value;
    BOOL f = IniGetValue(&ini, section.c_str(), key.c_str(), INIVALUE_PROFILE, &value);
    *pValue = f ? Text(value) : kNone;
    return f != FALSE;
}

// Asked of every section that is compared, whether the file has them or not, and drawn on by the
// random files and edits, so that questions, lines and edits often meet in the same key.
const wchar_t *const kVeskKeys[] = {
    L"fInizializzato", L"fProcessiOn", L"fFilesOn", L"fEventLogOn", L"lpszIntlDll", L"nProcessi", L"nFiles",
    L"lpszNomiProcessi_0", L"lpszNomiProcessi_1", L"lpszNomiFiles_0", L"lpszNomiFiles_1"};

// Changes letters beyond ASCII too, unlike EqualAsciiNoCase. A key with an accented letter thus
// yields a spelling that the platform does not take for the same key, and the module has to agree.
std::wstring Upper(std::wstring s)
{
    if (!s.empty())
        CharUpperBuffW(&s[0], (DWORD)s.size());
    return s;
}

// For messages: at most 40 items of 80 characters each, then the count of the whole list.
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
    // Key reads trim the section name, so the lookup here is IniFindSection and not
    // FindSectionExactly.
    int iSection = IniFindSection(&ini, section.c_str());
    // With no such section iSection is negative and the condition ends the loop before a line is
    // looked at. The loop goes over lines and not entries, because comment lines are wanted too.
    for (int i = IniNextLine(&ini, iSection); iSection >= 0 && i >= 0; i = IniNextLine(&ini, i)) {
        const INILINE *pLine = IniLine(&ini, i);
        if (pLine->kind == INILINE_SECTION)
            break;
        // The names of comment lines are asked for as well: whether such a name can be found as a
        // key is something both readers must answer alike.
        if (pLine->kind == INILINE_KEY || pLine->kind == INILINE_COMMENT)
            keys.push_back(Text(IniLineName(&ini, i)));
    }
    /* Every profile call opens the file again: of a long section, the first
       lines and then an even spread of the others. */
    const size_t kMaxOwn = 40;
    // Keeps the first 20 and then every step-th key. For 100 keys the step is 80 / 20 + 1 = 5,
    // which takes indexes 20, 25 up to 95: 16 more, 36 in all. The + 1 keeps the total from going
    // over kMaxOwn.
    if (keys.size() > kMaxOwn) {
        std::vector<std::wstring> some(keys.begin(), keys.begin() + kMaxOwn / 2);
        size_t step = (keys.size() - kMaxOwn / 2) / (kMaxOwn / 2) + 1;
        for (size_t i = kMaxOwn / 2; i < keys.size(); i += step)
            some.push_back(keys[i]);
        keys.swap(some);
    }
    // Taken before the loop because the loop itself adds to keys; otherwise a short list would
    // have its new capital copies copied again.
    size_t nOwn = keys.size();
    for (size_t i = 0; i < nOwn && i < 8; i++)
        keys.push_back(Upper(keys[i]));
    for (const wchar_t *k : kVeskKeys)
        keys.push_back(k);
    keys.push_back(L"no such key");
    // unique removes neighbours only, hence the sort. Each key left over would cost another
    // opening of the file.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Empty when the module and the platform read the file alike; else the first
// difference.
std::string CompareReads(const INIFILE &ini, const Platform &platform)
{
    // Order and repeats count in this comparison. If the names already differ, the later questions
    // would only repeat the same difference, so the function returns at once.
    std::vector<std::wstring> names = platform.Names(), mine = MyNames(ini);
    if (names != mine)
        return "section names: platform " + ShownList(names) + ", module " + ShownList(mine);
    /* Every call opens the file again: the names are compared whole, the
       sections and keys of the first few of them. */
    const size_t kMaxSections = 8;
    std::vector<std::wstring> sections(names.begin(), names.begin() + std::min(names.size(), kMaxSections));
    // The program's own section is asked for even when the file lacks it, to check that both
    // readers find nothing.
    sections.push_back(L"VESK");
    for (size_t i = 0; i < names.size() && i < 3; i++)
        sections.push_back(Upper(names[i]));
    // The names can repeat, and a name in capitals may equal one already there; each spelling is
    // asked once.
    std::set<std::wstring> asked;
    for (const std::wstring &section : sections) {
        if (!asked.insert(section).second)
            continue;
        // The section is read under its exact name, while the keys below go through a lookup that
        // trims the name, so both ways of finding a section are compared.
        std::vector<std::wstring> theirs = platform.Section(section), ours = MySection(ini, section);
        if (theirs != ours)
            return "section [" + Shown(section) + "]: platform " + ShownList(theirs) + ", module " + ShownList(ours);
        for (const std::wstring &key : KeysToAsk(ini, section)) {
            // Both texts are kNone when the key is missing, so two missing keys compare equal, and
            // a key with an empty value differs from a missing one.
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
    // A file of n bytes holds at most n characters in any of the forms; the 256 on top leave room
    // for terminators and for kNone.
    Platform p = {path, (DWORD)(bytes.size() + 256)};
    // Decided by the encoding the module found, not by the form the test wrote: a UTF-8 file with
    // a broken sequence counts as ANSI and is read by the platform directly. The ending .bom.ini
    // also tells the edit test that the copy has been written already.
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
    // Filled in after a failed read too, since the document can be used in that case as well.
    if (pEncoding != NULL)
        *pEncoding = ini.encoding;
    std::string why;
    // When the read fails, only the error is reported; comparing an empty document with the
    // platform's reading would hide the cause.
    if (dw != ERROR_SUCCESS)
        why = "read failed with " + std::to_string(dw);
    else
        why = CompareReads(ini, PlatformFor(ini, path, bytes, folder));
    // Every read is followed by IniFree, the failed ones included. The texts in why are copies and
    // outlive it.
    IniFree(&ini);
    return why;
}

// A decimal number from the environment. An unset or empty variable gives 0 characters, and one
// too long for buf gives the size it needs, which is at least ARRAYSIZE(buf); both fall back to
// the default.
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
    // A wstring and not a pointer, so that a text may hold NUL characters; such texts must be
    // written with W().
    std::wstring text;
};

std::wstring Repeat(wchar_t c, size_t n)
{
    return std::wstring(n, c);
}

// Must stay above kReadCases, which copies it: objects of one source file are initialized in the
// order of their definitions.
const std::wstring kProgramsOwn =
    L"[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nfFilesOn=0\r\nfEventLogOn=1\r\nlpszIntlDll=IT\r\n"
    L"nProcessi=2\r\nlpszNomiProcessi_0=NOTEPAD.EXE\r\nlpszNomiProcessi_1=\r\nnFiles=1\r\n"
    L"lpszNomiFiles_0=C:\\VIRUS.TXT\r\n";

// No expected result stands here, as the platform's answer is the expectation and a new case needs
// a name and a text only. A \x escape takes in all hex digits that follow it, so the next
// character after one must not be 0 to 9 or a to f.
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
    // The framework builds a new fixture for each test, so every test starts with an empty folder.
    Folder folder{"initext"};
};

// Writes each text in every form that can hold it and compares the module's reading with the
// platform's. A text of plain ASCII gives four files, all forms but UTF-8 without a mark.
TEST_F(IniTextTest, HandMadeFilesReadAsThePlatformReadsThem)
{
    const Form forms[] = {ANSI, UTF16LE, UTF16BE, UTF8_BOM, UTF8};
    int nCompared = 0;
    for (const ReadCase &c : kReadCases) {
        for (Form form : forms) {
            std::string bytes;
            if (!Encode(c.text, form, &bytes))
                continue;   /* beyond the code page */
            // Without characters beyond ASCII the bytes equal the ANSI form, already covered, and
            // the module would report INIENC_ANSI and not INIENC_UTF8.
            if (form == UTF8 && IsAscii(c.text))
                continue;   /* that is an ANSI file */
            // Looks for U+D800 alone, which suffices for the table as it is; a new case with a
            // different surrogate standing alone has to be caught here too.
            bool fLoneSurrogate = c.text.find(L'\xD800') != std::wstring::npos;
            if ((form == UTF8 || form == UTF8_BOM) && fLoneSurrogate)
                continue;   /* UTF-8 cannot hold it */
            INIENCODING enc;
            EXPECT_EQ("", ReadAndCompare(bytes, folder, &enc)) << c.name << ", " << kFormNames[form];
            // In the order of Form, as form is the index.
            const INIENCODING expected[] = {INIENC_ANSI, INIENC_UTF8, INIENC_UTF8_BOM, INIENC_UTF16LE_BOM,
                                            INIENC_UTF16BE_BOM};
            EXPECT_EQ(expected[form], enc) << c.name << ", " << kFormNames[form];
            nCompared++;
        }
    }
    // The skips above could leave the test with little to compare and still let it pass; this
    // floor makes it fail then.
    EXPECT_GT(nCompared, 80);
}

// ---- Reading: random files ----

struct Rng {
    // A small generator of the tests' own, so that a seed gives the same numbers regardless of the
    // C library. Each case starts one from its seed, which lets a failing case be replayed without
    // those before it.
    unsigned long long s;
    // The state must not be 0, or the shifts and xors below would give 0 for ever. The + 1 gives
    // seed 0 the state 1.
    explicit Rng(unsigned seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // What a seed means is the row of draws made from it: adding, removing or moving a draw in the
    // generating functions changes the files that all seeds stand for.
    unsigned Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (unsigned)(s >> 11);
    }
    // A number from 0 to n - 1. For n = 0 it gives 0 without a draw, so a choice from an empty
    // range needs no check of its own.
    unsigned Below(unsigned n) { return n ? Next() % n : 0; }
    bool OneIn(unsigned n) { return Below(n) == 0; }
};

// What a random file may hold: in the ANSI form any byte, in the others any
// character (NUL and the marks' own included); fNul false leaves NUL out.
struct Palette {
    // False keeps every character below 256, which Narrow needs to turn a text into ANSI bytes
    // without loss.
    bool fWide;
    bool fNul;
    bool fNamedHeaders;   // no header without a name: the platform's write drops those
};

wchar_t RandomChar(Rng &r, const Palette &p)
{
    // A string, so its terminator is one of its elements and the draw leaves it out with ARRAYSIZE
    // - 1. kOdd and kWide are plain arrays and drawn whole; the final 0x00 of kOdd is a choice
    // like the others, thrown back below when fNul is false.
    static const wchar_t kStruct[] = L"[]=;\"' \t#\\/.%_";
    static const wchar_t kOdd[] = {0x1A, 0x0B, 0x0C, 0x09, 0x20, 0xA0, 0x85, 0xE9, 0xC9, 0xFF, 0x81, 0x8D, 0x00};
    static const wchar_t kWide[] = {0x0141, 0x0142, 0x0416, 0x0436, 0x5DE5, 0x3000, 0xFEFF, 0xFFFD, 0x2028,
                                    0xFFFE, 0x0130, 0x0131};
    // Draws until a character is allowed. CR and LF are thrown back, so the number of lines and
    // their ends stay in the hands of the callers.
    for (;;) {
        // Of 20 draws, 8 give a letter, 4 a character with a meaning in such files, 3 an odd one.
        // In wide texts 3 more come from kWide and the rest from 0x20 to 0xD7FF, just below the
        // surrogates; in ANSI texts all the rest are any byte.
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

// n characters without a line end, so the result stays within one line.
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
    // None, one or two blanks.
    for (unsigned n = r.Below(3); n > 0; n--)
        s += kBlanks[r.Below(ARRAYSIZE(kBlanks) - 1)];
    return s;
}

// Turns about one ASCII letter in four to the other case and leaves other characters as they are.
// Names changed this way must still be found, since both readers ignore the case of ASCII letters.
std::wstring RandomCase(Rng &r, std::wstring s)
{
    for (wchar_t &c : s) {
        if (r.OneIn(4))
            c = (c >= L'a' && c <= L'z') ? (wchar_t)(c - 32) : (c >= L'A' && c <= L'Z') ? (wchar_t)(c + 32) : c;
    }
    return s;
}

// Three in eight are the program's keys in mixed case. One in eight is empty, which makes lines
// such as "=x" and lines with no name at all.
std::wstring RandomName(Rng &r, const Palette &p)
{
    switch (r.Below(8)) {
    case 0:
    case 1:
    case 2: return RandomCase(r, kVeskKeys[r.Below(ARRAYSIZE(kVeskKeys))]);
    case 3: return L"";
    case 4: return p.fNul ? W(L"ab\0") + RandomText(r, p, r.Below(4)) : L"ab";
    case 5: return RandomText(r, p, 1 + r.Below(12));
    // Six different names only, so that a file often has the same key twice and the rule of the
    // first one is tried.
    default: return L"k" + std::to_wstring(r.Below(6));
    }
}

// Cases 7 to 11 share the default, so five in twelve are short plain texts; the others aim at
// quotes, blanks at the ends and length.
std::wstring RandomValue(Rng &r, const Palette &p)
{
    switch (r.Below(12)) {
    case 0: return L"";
    case 1: return L"\"" + RandomText(r, p, r.Below(12)) + L"\"";
    case 2: return L"'" + RandomText(r, p, r.Below(12)) + L"'";
    case 3: return RandomBlanks(r) + RandomText(r, p, r.Below(12)) + RandomBlanks(r);
    // 200 to 599 characters, or 10000 one time in twenty, to go past any fixed buffer.
    case 4: return RandomText(r, p, r.OneIn(20) ? 10000 : 200 + r.Below(400));
    // A single quote character by itself, which must not be taken for both the opening and the
    // closing one.
    case 5: return r.OneIn(2) ? L"\"" : L"'";
    case 6: return L"\"" + RandomText(r, p, r.Below(6)) + L"'";
    default: return RandomText(r, p, r.Below(30));
    }
}

std::wstring RandomHeader(Rng &r, const Palette &p)
{
    // The last two entries are the headers without a name; the draw leaves them out by taking 2
    // off the count when fNamedHeaders is set. New entries go before them.
    static const wchar_t *const kHeads[] = {L"[VESK]", L"[vesk]", L"[ VESK ]", L"[\tVESK\x1A]", L"[VESK",
                                            L"[VESK] junk", L"[VESK]x]", L"[Other]", L"[other]", L"[VESK]]",
                                            L"[]", L"[ ]"};
    switch (r.Below(6)) {
    // The leading h gives the header a name even when the random text is empty or blank.
    case 0: return L"[" + std::wstring(p.fNamedHeaders ? L"h" : L"") + RandomText(r, p, r.Below(10)) + L"]";
    case 1: return p.fNul ? W(L"[VE\0SK]") : L"[VE SK]";
    default: return RandomCase(r, kHeads[r.Below(ARRAYSIZE(kHeads) - (p.fNamedHeaders ? 2 : 0))]);
    }
}

// Half of the lines, cases 7 to 13, are "name = value" with blanks where they may stand; the
// others are blank lines, comments, headers, bare names, values without a name and plain junk.
std::wstring RandomLine(Rng &r, const Palette &p)
{
    switch (r.Below(14)) {
    case 0: return RandomBlanks(r);
    case 1: return RandomBlanks(r) + L";" + RandomText(r, p, r.Below(20));
    case 2:
    case 3: return RandomBlanks(r) + RandomHeader(r, p) + RandomBlanks(r);
    case 4: return RandomBlanks(r) + RandomName(r, p) + RandomBlanks(r);
    case 5: return L"=" + RandomValue(r, p);
    // Junk can happen to be a header, even one without a name, which is why RandomIniText looks at
    // the finished line again.
    case 6: return RandomText(r, p, r.OneIn(10) ? 5000 : r.Below(40));
    default:
        return RandomBlanks(r) + RandomName(r, p) + RandomBlanks(r) + L"=" + RandomBlanks(r) + RandomValue(r, p) +
               RandomBlanks(r);
    }
}

// The characters trimmed from the ends of lines and names: 0x09 to 0x0D, the space and 0x1A. The
// no-break space 0xA0 is not one of them.
bool IsBlankForTest(wchar_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A;
}

// Whether a line is a header whose name is empty ("[]", "[ ]x"): the
// platform's own write drops such a header, joining its keys to the section
// before, so the edit test keeps them out.
bool IsNamelessHeader(const std::wstring &line)
{
    // Traced for "[ ]x": nothing to trim, the line starts with '[', the last ']' is at 2, and the
    // one character between is a blank, so the result is true. For "[a]" the loop meets the a and
    // the result is false.
    size_t a = 0, b = line.size();
    while (a < b && IsBlankForTest(line[a]))
        a++;
    while (b > a && IsBlankForTest(line[b - 1]))
        b--;
    // a == b is a blank line; the test also keeps line[a] and b - 1 within the line.
    if (a == b || line[a] != L'[')
        return false;
    // Searches backwards, as the last ']' closes the name: "[Two]x]" has the name "Two]x".
    size_t close = line.rfind(L']', b - 1);
    if (close == std::wstring::npos || close <= a)
        return false;
    for (size_t i = a + 1; i < close; i++) {
        // The first character that is no blank decides; a NUL there counts as no name.
        if (!IsBlankForTest(line[i]))
            return line[i] == L'\0';
    }
    return true;
}

std::wstring RandomIniText(Rng &r, const Palette &p)
{
    static const wchar_t *const kEols[] = {L"\r\n", L"\n", L"\r", L"\n\r", L"\r\r\n"};
    // Two files in three take CR LF, the others one of the first three kinds. The last two kinds
    // come in through the one line end in ten that is drawn from the whole table.
    unsigned style = r.OneIn(3) ? r.Below(3) : 0;
    // Two files in three open with the program's section, so that the lines after it belong to
    // one; the others may start with keys before any header.
    std::wstring t = r.OneIn(3) ? std::wstring() : RandomCase(r, L"[VESK]") + kEols[style];
    unsigned nLines = r.OneIn(8) ? 100 + r.Below(300) : r.Below(30);
    for (unsigned i = 0; i < nLines; i++) {
        std::wstring line = RandomLine(r, p);
        // An x in front makes "[]" into "x[]", an ordinary line without '=', and so keeps the
        // number of lines as drawn.
        if (p.fNamedHeaders && IsNamelessHeader(line))
            line = L"x" + line;
        t += line;
        // Every line but the last gets its line end; the last one goes without in one file of
        // three.
        if (i + 1 < nLines || !r.OneIn(3))
            t += kEols[r.OneIn(10) ? r.Below(ARRAYSIZE(kEols)) : style];
    }
    return t;
}

// Surrogates, paired and alone, at random places (not in a line end).
void AddSurrogates(Rng &r, std::wstring *pText, bool fLoneToo)
{
    for (unsigned n = r.Below(4); n > 0 && !pText->empty(); n--) {
        // at is below the size, so the insertion goes before an existing character; the loop stops
        // for an empty text, which has no such place.
        size_t at = r.Below((unsigned)pText->size());
        if (fLoneToo && r.OneIn(2))
            pText->insert(at, 1, r.OneIn(2) ? L'\xD83D' : L'\xDE00');
        else
            pText->insert(at, L"\xD83D\xDE00");
    }
}

// One random file in one of the forms. Bytes that UTF-8 does not allow, and
// files of random bytes, come in now and then.
std::string RandomFile(Rng &r, Form *pForm, bool fForEdits = false)
{
    // Repeated entries are weights: of ten files three are ANSI, two UTF-16 LE, one UTF-16 BE, two
    // UTF-8 with a mark and two without.
    const Form forms[] = {ANSI, ANSI, ANSI, UTF16LE, UTF16LE, UTF16BE, UTF8_BOM, UTF8_BOM, UTF8, UTF8};
    Form form = forms[r.Below(ARRAYSIZE(forms))];
    *pForm = form;
    // One file in fifteen is junk without any plan of lines. The edit test gets none, as junk may
    // hold NULs and headers without a name, which its comparison leaves out.
    if (!fForEdits && r.OneIn(15)) {
        // RandomText gives no line ends, so the loop after it puts one in place of about every
        // fortieth character.
        std::wstring junk = RandomText(r, {form != ANSI, true, false}, r.Below(3000));
        for (size_t i = 0; i < junk.size(); i++) {
            if (r.OneIn(40))
                junk[i] = r.OneIn(2) ? L'\r' : L'\n';
        }
        if (form == ANSI)
            return Narrow(junk);
        std::string bytes;
        // Junk drawn for UTF-8 is written with a mark although *pForm still says UTF8. The test's
        // counts go by the encoding that the module found.
        Encode(junk, form == UTF8 ? UTF8_BOM : form, &bytes);
        return bytes;
    }
    // Files for edits have no NUL characters and no headers without a name; of the others two in
    // three may hold NULs.
    Palette p = {form != ANSI, !fForEdits && !r.OneIn(3), fForEdits};
    std::wstring text = RandomIniText(r, p);
    if (form == ANSI) {
        std::string bytes = Narrow(text);   /* every character is below 256: any byte */
        return bytes;
    }
    // Surrogates alone are asked for in the UTF-16 forms, which can hold them.
    AddSurrogates(r, &text, form == UTF16LE || form == UTF16BE);
    std::string bytes;
    Encode(text, form, &bytes);
    if ((form == UTF8 || form == UTF8_BOM) && r.OneIn(5)) {
        // One UTF-8 file in five gets one to three of these bytes at random places. Without a mark
        // such a file may turn into an ANSI one for the module; with a mark it stays what it is.
        // The terminator is left out of the draw.
        static const char kBad[] = "\x80\xC3\xFF\xED\xA0\xF4\x90\xC0";
        for (unsigned n = 1 + r.Below(3); n > 0; n--) {
            // The 3 puts the place behind the mark, which must stay whole for the file to keep its
            // form. The sum can go past the end, and min brings it back to the end.
            size_t at = (form == UTF8_BOM ? 3 : 0) + r.Below((unsigned)bytes.size() + 1);
            bytes.insert(std::min(at, bytes.size()), 1, kBad[r.Below(sizeof(kBad) - 1)]);
        }
    }
    return bytes;
}

TEST_F(IniTextTest, RandomFilesReadAsThePlatformReadsThem)
{
    // A seed given in the environment becomes the first one, so with a single case it is the only
    // one run.
    const unsigned first = EnvNumber("VESK_INI_SEED", 40001);
    const unsigned cases = EnvNumber("VESK_INI_CASES", 300);
    int failures = 0;
    // Indexed by the INIENC_ values, which must therefore lie between 0 and 4.
    unsigned byEncoding[5] = {};
    DWORD start = GetTickCount();
    // Stops after five failures, so that one broken rule does not fill the log with files.
    for (unsigned seed = first; seed < first + cases && failures < 5; seed++) {
        Rng r(seed);
        Form form;
        std::string bytes = RandomFile(r, &form);
        INIENCODING enc;
        std::string why = ReadAndCompare(bytes, folder, &enc);
        // Counts what the module took the file for, which may differ from the form drawn, for
        // instance after bad bytes were put into UTF-8 text.
        byEncoding[enc]++;
        if (!why.empty()) {
            failures++;
            ADD_FAILURE() << "seed " << seed << " (" << kFormNames[form] << "): " << why << "\nthe file:\n"
                          << ShownBytes(bytes, 3000);
        }
    }
    // The counts show whether the draw reached all five encodings.
    printf("%u random files from seed %u in %lu ms: %u ANSI, %u UTF-8, %u UTF-8 with mark, %u UTF-16 LE, "
           "%u UTF-16 BE\n",
           cases, first, (unsigned long)(GetTickCount() - start), byEncoding[INIENC_ANSI], byEncoding[INIENC_UTF8],
           byEncoding[INIENC_UTF8_BOM], byEncoding[INIENC_UTF16LE_BOM], byEncoding[INIENC_UTF16BE_BOM]);
}


// ---- Editing: what a save writes, byte for byte ----

struct Set {
    // One call of IniSetValue. The pointers refer to literals, so nothing has to be freed.
    const wchar_t *section;
    const wchar_t *key;
    const wchar_t *value;
};

struct EditCase {
    const char *name;
    const char *start;   // nullptr: no file
    // Applied in this order to one document before the single save.
    std::vector<Set> sets;
    // The whole file after the save. When it equals start, the save must also report that it wrote
    // nothing.
    const char *expected;
};

// start and expected are plain pointers, compared with strcmp and copied up to their terminator,
// so these cases cannot hold NUL characters. All of them are ASCII, and the test expects each file
// to stay INIENC_ANSI.
const EditCase kEditCases[] = {
    {"a key's line is replaced in place, its name, indent and spacing as the file has them",
     "[VESK]\r\n  LPSZNOMIFILES_0 =  old  \r\nnFiles=1\r\n", {{L"VESK", L"lpszNomiFiles_0", L"new"}},
     "[VESK]\r\n  LPSZNOMIFILES_0 =  new\r\nnFiles=1\r\n"},
    {"the first of two lines of a key is the one replaced", "[VESK]\r\nnProcessi=2\r\nnProcessi=5\r\n",
     {{L"VESK", L"nProcessi", L"3"}}, "[VESK]\r\nnProcessi=3\r\nnProcessi=5\r\n"},
    {"a key's first line without '=' gets one", "[VESK]\r\nfFilesOn\r\nfFilesOn=1\r\n",
     {{L"VESK", L"fFilesOn", L"0"}}, "[VESK]\r\nfFilesOn=0\r\nfFilesOn=1\r\n"},
    {"a new key goes after the last key line; comments and blank lines after it stay after it",
     "[VESK]\r\na=1\r\n; about Other\r\n\r\n[Other]\r\nb=2\r\n", {{L"VESK", L"c", L"3"}},
     "[VESK]\r\na=1\r\nc=3\r\n; about Other\r\n\r\n[Other]\r\nb=2\r\n"},
    {"comment lines inside the section stay where they are",
     "[VESK]\r\n; by hand\r\na=1\r\n; note\r\nb=2\r\n;\r\n",
     {{L"VESK", L"a", L"9"}, {L"VESK", L"b", L"8"}, {L"VESK", L"c", L"7"}, {L"VESK", L"d", L"6"}},
     "[VESK]\r\n; by hand\r\na=9\r\n; note\r\nb=8\r\nc=7\r\nd=6\r\n;\r\n"},
    {"an empty section takes its first key right after its header", "[A]\r\n[VESK]\r\n\r\n[B]\r\n",
     {{L"VESK", L"k", L"v"}}, "[A]\r\n[VESK]\r\nk=v\r\n\r\n[B]\r\n"},
    {"a missing section goes at the end, no blank line before it", "[Other]\r\nx=1\r\n",
     {{L"VESK", L"k", L"v"}, {L"VESK", L"l", L"w"}}, "[Other]\r\nx=1\r\n[VESK]\r\nk=v\r\nl=w\r\n"},
    {"a last line without a line end gets one when a line follows", "[Other]\r\nx=1",
     {{L"VESK", L"k", L"v"}}, "[Other]\r\nx=1\r\n[VESK]\r\nk=v\r\n"},
    {"a last line without a line end replaced in place keeps having none", "[VESK]\r\na=1",
     {{L"VESK", L"a", L"2"}}, "[VESK]\r\na=2"},
    {"LF lines stay LF, CR lines CR", "[VESK]\na=1\n\n[X]\ry=1\r",
     {{L"VESK", L"b", L"2"}, {L"X", L"z", L"3"}, {L"New", L"n", L"4"}},
     "[VESK]\na=1\nb=2\n\n[X]\ry=1\rz=3\n[New]\nn=4\n"},
    {"later sections of the same name stay as they are", "[VESK]\r\na=1\r\n[vesk]\r\na=5\r\nb=6\r\n; kept\r\n",
     {{L"VESK", L"a", L"2"}, {L"VESK", L"b", L"3"}}, "[VESK]\r\na=2\r\nb=3\r\n[vesk]\r\na=5\r\nb=6\r\n; kept\r\n"},
    {"the first section of the name is edited, empty as it is", "[vesk]\r\n[VESK]\r\na=1\r\n",
     {{L"VESK", L"a", L"2"}}, "[vesk]\r\na=2\r\n[VESK]\r\na=1\r\n"},
    {"a header with blanks and words after it is the section's", "[ VESK ] ; mine\r\na=1\r\n",
     {{L"VESK", L"b", L"2"}}, "[ VESK ] ; mine\r\na=1\r\nb=2\r\n"},
    {"a header without ']' is no section", "[VESK\r\na=1\r\n", {{L"VESK", L"a", L"2"}},
     "[VESK\r\na=1\r\n[VESK]\r\na=2\r\n"},
    {"keys before any section stay", "k=0\r\n[VESK]\r\n", {{L"VESK", L"k", L"1"}}, "k=0\r\n[VESK]\r\nk=1\r\n"},
    {"no file: created with CR LF lines, keys in the order set", nullptr,
     {{L"VESK", L"fInizializzato", L"1"}, {L"VESK", L"lpszIntlDll", L""}, {L"VESK", L"nProcessi", L"1"},
      {L"VESK", L"lpszNomiProcessi_0", L"NOTEPAD.EXE"}},
     "[VESK]\r\nfInizializzato=1\r\nlpszIntlDll=\r\nnProcessi=1\r\nlpszNomiProcessi_0=NOTEPAD.EXE\r\n"},
    {"an empty file", "", {{L"VESK", L"k", L"v"}}, "[VESK]\r\nk=v\r\n"},
    {"values are written as given", "[VESK]\r\nk=1\r\n", {{L"VESK", L"k", L" \"a\" "}, {L"VESK", L"m", L"x=y;z"}},
     "[VESK]\r\nk= \"a\" \r\nm=x=y;z\r\n"},
    {"setting the value a key holds changes nothing", "[VESK]\r\nk = v   \r\nE=\r\n;c\r\n",
     {{L"VESK", L"k", L"v"}, {L"vesk", L"e", L""}}, "[VESK]\r\nk = v   \r\nE=\r\n;c\r\n"},
    {"setting the same key twice", "[VESK]\r\nk=1\r\n", {{L"VESK", L"k", L"2"}, {L"VESK", L"k", L"3"},
     {L"VESK", L"n", L"4"}, {L"VESK", L"n", L"5"}}, "[VESK]\r\nk=3\r\nn=5\r\n"},
};

// For each case: read, apply the sets, save once, compare the file byte for byte, then ask the
// module and the platform for the keys that were set.
TEST_F(IniTextTest, SavesWriteOnlyTheLinesTheyChange)
{
    for (const EditCase &c : kEditCases) {
        std::wstring path = folder.NewPath();
        if (c.start != nullptr)
            PutBytes(path, c.start);
        INIFILE ini;
        DWORD dwRead = IniReadFile(path.c_str(), &ini);
        // A missing file is reported, but the document is still usable: the same sets and the same
        // save follow and create it.
        EXPECT_EQ(c.start != nullptr ? (DWORD)ERROR_SUCCESS : (DWORD)ERROR_FILE_NOT_FOUND, dwRead) << c.name;
        for (const Set &set : c.sets)
            EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, set.section, set.key, set.value)) << c.name;
        INISAVEINFO info;
        EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info)) << c.name;
        // Equal texts mean that the sets change nothing, and then a rewrite with the same bytes
        // counts as a failure too.
        bool fSame = c.start != nullptr && strcmp(c.start, c.expected) == 0;
        EXPECT_EQ(fSame ? INISAVE_NOTHING : INISAVE_REPLACED, info.how) << c.name;
        EXPECT_EQ(INIENC_ANSI, info.encoding) << c.name;
        // Both sides are shown with escapes, so that a difference in line ends can be seen in the
        // message.
        EXPECT_EQ(ShownBytes(c.expected), ShownBytes(GetBytes(path))) << c.name;
        // The module's document is the file now, and the platform reads what was set.
        Platform platform = {path, 4096};
        // The module is compared with the platform and not with the value set: a later set of the
        // same key wins, and a value such as " \"a\" " reads back as a without blanks and quotes.
        for (const Set &set : c.sets) {
            std::wstring want, mine, theirs;
            ASSERT_TRUE(MyValue(ini, set.section, set.key, &mine)) << c.name;
            ASSERT_TRUE(platform.Value(set.section, set.key, &theirs)) << c.name;
            EXPECT_EQ(Shown(theirs), Shown(mine)) << c.name;
        }
        IniFree(&ini);
    }
    // Nothing but the files themselves: no temporary file left behind.
    EXPECT_EQ(ARRAYSIZE(kEditCases), FilesIn(folder.dir).size());
    for (const std::wstring &name : FilesIn(folder.dir))
        EXPECT_EQ(std::wstring::npos, name.find(L".tmp")) << Narrow(name);
}

TEST_F(IniTextTest, NamesAndValuesASaveCannotWriteAreRefused)
{
    std::wstring path = folder.NewPath();
    PutBytes(path, "[VESK]\r\n;c=1\r\n");
    INIFILE ini;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    // Written to a file, these would read back as something else: "a=b" as the key a, ";c" as a
    // comment, and a line end would cut the line in two. They must be refused before the document
    // changes.
    const Set bad[] = {{L"", L"k", L"v"},       {L"  ", L"k", L"v"},     {L"VESK", L"", L"v"},
                       {L"VESK", L" \t", L"v"}, {L"VESK", L"a=b", L"v"}, {L"VESK", L";c", L"v"},
                       {L"VESK", L"[x", L"v"},  {L"VE\nSK", L"k", L"v"}, {L"VESK", L"k\rx", L"v"},
                       {L"VESK", L"k", L"a\nb"}, {L"VESK", L"k", L"a\rb"}};
    for (const Set &set : bad) {
        EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, IniSetValue(&ini, set.section, set.key, set.value))
            << Shown(set.section) << " " << Shown(set.key) << " " << Shown(set.value);
    }
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, IniSetValue(&ini, L"VESK", L"k", NULL));
    INISAVEINFO info;
    // The refused calls have left no change behind, so there is nothing to write.
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info));
    EXPECT_EQ(INISAVE_NOTHING, info.how);
    // Names are trimmed as the platform trims them (a line end at either
    // end is a blank), and the only line of the section is a comment.
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L" VESK\t", L"\x1A key\r\n", L"v"));
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info));
    EXPECT_EQ("[VESK]\r\nkey=v\r\n;c=1\r\n", GetBytes(path));
    IniFree(&ini);
}

// ---- Editing: random files, against the platform's own writes ----

// A value that a read gives back as it is: no blanks at its ends, not in
// quotes; in the ANSI form only what code page 1252 holds.
std::wstring SafeValue(Rng &r, bool fAnsi)
{
    // Quotes, ';', '=', '[' and '#' may stand inside a value, where they have no meaning to the
    // reader.
    static const wchar_t kAscii[] = L"abcXYZ019._-\\:/%[]=;# '\"";
    static const wchar_t kWide[] = {0x00E9, 0x0141, 0x5DE5, 0x0416, 0x00C9};
    std::wstring v;
    for (unsigned n = r.Below(20); n > 0; n--) {
        if (r.OneIn(5))
            v += fAnsi ? std::wstring(1, L'\u00e9') : (r.OneIn(6) ? std::wstring(L"\xD83D\xDE00")
                                                                   : std::wstring(1, kWide[r.Below(ARRAYSIZE(kWide))]));
        else
            v += kAscii[r.Below(ARRAYSIZE(kAscii) - 1)];
    }
    // Blanks and quotes go in one loop, as removing one can bring up the other: ' "a becomes a.
    // Quotes at the end may stay, since a value that does not start with a quote is not in quotes.
    while (!v.empty() && (v[0] == L' ' || v[0] == L'\'' || v[0] == L'"'))
        v.erase(0, 1);
    // The last character can be a blank again after the first loop, and a read would trim it.
    while (!v.empty() && v.back() == L' ')
        v.pop_back();
    return v;
}

// The file's lines with their line ends, in units of one byte or two.
std::vector<std::string> RawLines(const std::string &bytes, size_t cbMark, size_t cbUnit, bool fBig)
{
    std::vector<std::string> lines;
    size_t start = cbMark, i = cbMark;
    // The code unit at a byte offset: one byte, or two in the file's byte order. It reads at + 1
    // for two-byte units, so the callers check first that a whole unit is left.
    auto unit = [&](size_t at) -> unsigned {
        if (cbUnit == 1)
            return (unsigned char)bytes[at];
        unsigned char a = (unsigned char)bytes[at], b = (unsigned char)bytes[at + 1];
        return fBig ? (a << 8 | b) : (b << 8 | a);
    };
    // Stops when less than a whole unit is left; an odd last byte then ends up in the final piece.
    while (i + cbUnit <= bytes.size()) {
        unsigned c = unit(i);
        i += cbUnit;
        // CR LF counts as one line end, while LF CR is two: a line ended by LF and then an empty
        // one ended by CR. What matters is that old and new file are cut by the same rule.
        if (c == '\r' && i + cbUnit <= bytes.size() && unit(i) == '\n')
            i += cbUnit;
        if (c == '\r' || c == '\n') {
            lines.push_back(bytes.substr(start, i - start));
            start = i;
        }
    }
    // What remains after the last line end is a line too, without an end of its own.
    if (start < bytes.size())
        lines.push_back(bytes.substr(start));
    return lines;
}

// How many of the old lines are not found, in their order, among the new.
size_t LinesNotKept(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
    // j is the place after the last match and moves only when a line is found. Before {a, b, c}
    // and after {a, x, c}: a matches at 0, b is not found from 1 on and counts as lost, c matches
    // at 2, so the result is 1.
    size_t j = 0, nLost = 0;
    for (const std::string &line : before) {
        size_t k = j;
        while (k < after.size() && after[k] != line)
            k++;
        if (k == after.size()) {
            nLost++;
        } else {
            j = k + 1;
        }
    }
    return nLost;
}

// The part before the first '=', or the whole entry if it has none. Entries with an empty name are
// left out, as there is no key to ask for.
std::vector<std::wstring> EntryNames(const std::vector<std::wstring> &entries)
{
    std::vector<std::wstring> names;
    for (const std::wstring &e : entries) {
        std::wstring name = e.substr(0, e.find(L'='));
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

// Empty when the platform reads the two files alike.
std::string ComparePlatformReads(const Platform &a, const Platform &b, const std::vector<std::wstring> &moreKeys)
{
    // Here both files are read by the platform, so a difference comes from what was written and
    // not from how the module reads.
    std::vector<std::wstring> namesA = a.Names(), namesB = b.Names();
    if (namesA != namesB)
        return "section names " + ShownList(namesA) + " and " + ShownList(namesB);
    const size_t kMaxSections = 8;
    std::vector<std::wstring> sections(namesA.begin(), namesA.begin() + std::min(namesA.size(), kMaxSections));
    sections.push_back(L"VESK");
    std::set<std::wstring> asked;
    for (const std::wstring &section : sections) {
        if (!asked.insert(section).second)
            continue;
        std::vector<std::wstring> entriesA = a.Section(section), entriesB = b.Section(section);
        if (entriesA != entriesB)
            return "[" + Shown(section) + "] lists " + ShownList(entriesA) + " and " + ShownList(entriesB);
        // The entries of both files are equal by now, so the names of the first serve for both.
        std::vector<std::wstring> keys = EntryNames(entriesA);
        // The keys that were set are asked in every section compared, so one written into the
        // wrong section shows up as well.
        keys.insert(keys.end(), moreKeys.begin(), moreKeys.end());
        for (const std::wstring &key : keys) {
            std::wstring va, vb;
            bool fa = a.Value(section, key, &va), fb = b.Value(section, key, &vb);
            if (fa != fb || va != vb)
                return "[" + Shown(section) + "] \"" + Shown(key) + "\": \"" + Shown(va) + "\" and \"" + Shown(vb) + "\"";
        }
    }
    return std::string();
}

// Holds its own strings, unlike Set, because the values are made at run time.
struct RandomSet {
    std::wstring section, key, value;
};

// Keys to set: the program's, the file's own, new ones.
RandomSet PickSet(Rng &r, const INIFILE &ini, bool fAnsi)
{
    RandomSet set;
    std::vector<std::wstring> names = MyNames(ini);
    // Half of the edits go to the program's section in any case of letters, three in ten to a
    // section the file has, two in ten to Sec0 to Sec2, which usually have to be created. A file
    // without named sections gets the program's section in place of its own.
    unsigned k = r.Below(10);
    if (k < 5 || names.empty())
        set.section = RandomCase(r, L"VESK");
    else if (k < 8)
        set.section = names[r.Below((unsigned)names.size())];
    else
        set.section = L"Sec" + std::to_wstring(r.Below(3));
    std::vector<std::wstring> own;
    int iSection = IniFindSection(&ini, set.section.c_str());
    for (int i = IniNextEntry(&ini, iSection, -1); i >= 0; i = IniNextEntry(&ini, iSection, i)) {
        std::wstring name = Text(IniLineName(&ini, i));
        // A key whose name starts with '[' is refused by IniSetValue, so such a line cannot be
        // picked for an edit.
        if (!name.empty() && name[0] != L'[')
            own.push_back(name);
    }
    // Four in ten are the program's keys, three in ten keys the section already has, if any, and
    // three in ten new0 to new3; with so few new names a later edit may change a key that an
    // earlier one added.
    k = r.Below(10);
    if (k < 4 || (k < 7 && own.empty()))
        set.key = RandomCase(r, kVeskKeys[r.Below(ARRAYSIZE(kVeskKeys))]);
    else if (k < 7)
        set.key = own[r.Below((unsigned)own.size())];
    else
        set.key = L"new" + std::to_wstring(r.Below(4));
    set.value = SafeValue(r, fAnsi);
    return set;
}

// Makes the same edits twice, by the module and by WritePrivateProfileStringW on a copy, and
// requires the platform to read both files alike. Line order and layout may differ between the
// two; the module's own file is then checked for the bytes it had to leave alone.
TEST_F(IniTextTest, RandomEditsReadAsThePlatformsOwnWritesRead)
{
    const unsigned first = EnvNumber("VESK_INI_SEED", 60001);
    const unsigned cases = EnvNumber("VESK_INI_CASES", 120);
    int failures = 0;
    unsigned nConverted = 0, nLinesKept = 0;
    DWORD start = GetTickCount();
    for (unsigned seed = first; seed < first + cases && failures < 5; seed++) {
        Rng r(seed);
        Form form;
        std::string bytes = RandomFile(r, &form, true);
        std::wstring mine = folder.NewPath();
        PutBytes(mine, bytes);
        INIFILE ini;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(mine.c_str(), &ini)) << seed;
        // Encoding and mark length are noted before the edits, as the checks after the save are
        // against the file as it was, while ini follows the file as it is now.
        const INIENCODING before = ini.encoding;
        const DWORD cbMark = ini.cbMark;
        // An ANSI file gets values that code page 1252 holds, so that the platform's own write
        // into its ANSI copy loses nothing.
        bool fAnsi = before == INIENC_ANSI;
        // The platform writes to its own copy; UTF-8 without a mark is given one.
        Platform theirs = PlatformFor(ini, folder.NewPath(L".ref.ini"), bytes, folder);
        // A copy with the ending .bom.ini was already written by PlatformFor, mark included;
        // writing the plain bytes here would take the mark away again.
        if (theirs.path.find(L".bom.ini") == std::wstring::npos)
            PutBytes(theirs.path, bytes);

        std::vector<std::wstring> keys;
        size_t nReplaced = 0;
        std::string why;
        for (unsigned n = 1 + r.Below(6); n > 0 && why.empty(); n--) {
            RandomSet set = PickSet(r, ini, fAnsi);
            // Looked up before the set: a line that exists and has not been changed yet will be
            // replaced, so it may lose its bytes. A line set for the second time is already marked
            // as changed and is not counted again.
            int iKey = IniFindKey(&ini, IniFindSection(&ini, set.section.c_str()), set.key.c_str());
            nReplaced += iKey >= 0 && IniLine(&ini, iKey)->fTextChanged == 0;
            DWORD dw = IniSetValue(&ini, set.section.c_str(), set.key.c_str(), set.value.c_str());
            if (dw != ERROR_SUCCESS)
                why = "setting [" + Shown(set.section) + "] " + Shown(set.key) + " failed with " + std::to_string(dw);
            // The same edit in the same order on the platform's copy.
            WritePrivateProfileStringW(set.section.c_str(), set.key.c_str(), set.value.c_str(), theirs.path.c_str());
            keys.push_back(set.key);
        }
        INISAVEINFO info;
        DWORD dw = why.empty() ? IniSaveFile(&ini, &info) : ERROR_SUCCESS;
        if (why.empty() && dw != ERROR_SUCCESS)
            why = "the save failed with " + std::to_string(dw);
        // Read even after a failure, since the failure message shows it.
        std::string saved = GetBytes(mine);
        if (why.empty()) {
            Platform ours = PlatformFor(ini, mine, saved, folder);
            // Both get the same room, enough for the two files together, so that no answer is cut
            // short for one of them only.
            ours.cchRoom = theirs.cchRoom = (DWORD)(saved.size() + GetBytes(theirs.path).size() + 256);
            why = ComparePlatformReads(ours, theirs, keys);
        }
        if (why.empty()) {
            nConverted += info.fConverted;
            // SafeValue gives surrogates in pairs only, so any value fits a file in a Unicode
            // encoding. A code page file and UTF-8 without a mark are allowed to convert here.
            if (info.fConverted && before != INIENC_ANSI && before != INIENC_UTF8)
                why = "a file in a Unicode encoding was converted";
            else if (!info.fConverted && info.encoding != before)
                why = "the encoding changed without a conversion";
            else if (!info.fConverted && saved.compare(0, cbMark, bytes, 0, cbMark) != 0)
                why = "the mark changed";
        }
        // A conversion changes the bytes of every line, so there is nothing to compare in that
        // case.
        if (why.empty() && !info.fConverted) {
            // Every line not replaced keeps its bytes; the last may gain a line end.
            size_t cbUnit = (before == INIENC_UTF16LE_BOM || before == INIENC_UTF16BE_BOM) ? 2 : 1;
            std::vector<std::string> old = RawLines(bytes, cbMark, cbUnit, before == INIENC_UTF16BE_BOM);
            size_t nLost = LinesNotKept(old, RawLines(saved, cbMark, cbUnit, before == INIENC_UTF16BE_BOM));
            // The + 1 is for a last line without a line end, which gets one when a line is added
            // after it. nReplaced is an upper bound: a set to the value already there leaves the
            // line as it was.
            if (nLost > nReplaced + 1)
                why = std::to_string(nLost) + " lines lost their bytes, " + std::to_string(nReplaced) + " replaced";
            nLinesKept += (unsigned)(old.size() - nLost);
        }
        IniFree(&ini);
        if (!why.empty()) {
            failures++;
            ADD_FAILURE() << "seed " << seed << " (" << kFormNames[form] << "): " << why << "\nthe file:\n"
                          << ShownBytes(bytes, 3000) << "\nsaved:\n" << ShownBytes(saved, 3000)
                          << "\nthe platform's:\n" << ShownBytes(GetBytes(theirs.path), 3000);
        }
    }
    // The number of lines kept shows that the byte comparison had something to compare.
    printf("%u random files edited from seed %u in %lu ms: %u converted to UTF-16 LE, %u lines kept byte for byte\n",
           cases, first, (unsigned long)(GetTickCount() - start), nConverted, nLinesKept);
}

// ---- Values ----

TEST_F(IniTextTest, ValuesComeWholeInBothForms)
{
    std::wstring path = folder.NewPath();
    const std::wstring longValue = Repeat(L'x', 100000);
    // One line for each way a value can look: very long, in quotes with blanks around, in single
    // quotes, without '=', empty, a comment, and a key of another section.
    PutBytes(path, Narrow(L"[VESK]\r\nlong=" + longValue + L"\r\nq = \t\"quoted \" \r\ns='x'\r\nnoeq\r\n"
                          L"empty=\r\n; note=1\r\n[Other]\r\nz=1\r\n"));
    INIFILE ini;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    INITEXT v;
    ASSERT_TRUE(IniGetValue(&ini, L"VESK", L"long", INIVALUE_PROFILE, &v));
    EXPECT_EQ(longValue.size(), v.cch) << "no cut at 255 or any other length";
    ASSERT_TRUE(IniGetValue(&ini, L"vesk", L"Q", INIVALUE_RAW, &v));
    // The blanks and the tab around the value are gone, while the blank inside the quotes is part
    // of it. The profile form below takes off the quotes and keeps that blank.
    EXPECT_EQ(L"\"quoted \"", Text(v));
    ASSERT_TRUE(IniGetValue(&ini, L"VESK", L"q", INIVALUE_PROFILE, &v));
    EXPECT_EQ(L"quoted ", Text(v));
    // A terminated copy of the value, which has to be given back with IniFreeText.
    LPWSTR psz = IniDupText(v);
    ASSERT_NE(nullptr, psz);
    EXPECT_STREQ(L"quoted ", psz);
    IniFreeText(psz);
    EXPECT_FALSE(IniGetValue(&ini, L"VESK", L"noeq", INIVALUE_RAW, &v)) << "a line without '=' reads as missing";
    EXPECT_FALSE(IniGetValue(&ini, L"VESK", L"z", INIVALUE_PROFILE, &v)) << "another section's key";
    EXPECT_FALSE(IniGetValue(&ini, L"Missing", L"q", INIVALUE_PROFILE, &v));
    ASSERT_TRUE(IniGetValue(&ini, L"VESK", L"empty", INIVALUE_PROFILE, &v));
    // An empty value is found, with length 0; the line without '=' above is not. Callers can tell
    // the two apart by the return value.
    EXPECT_EQ(0u, v.cch);
    // Entries keep the file's order and raw values, quotes included; the comment is not listed,
    // and noeq appears without a '='.
    EXPECT_EQ((std::vector<std::wstring>{L"long=" + longValue, L"q=\"quoted \"", L"s='x'", L"noeq", L"empty="}),
              MySection(ini, L"VESK"));
    IniFree(&ini);
}

// ---- Encodings ----

TEST_F(IniTextTest, EncodingIsTakenFromTheMarkOrTheContent)
{
    // A mark decides by itself. Without one, the whole file must be valid UTF-8 with something
    // beyond ASCII in it to count as UTF-8; a single broken or cut sequence, or part of a mark,
    // makes it ANSI.
    const struct { const char *name; std::string bytes; INIENCODING expected; } cases[] = {
        {"empty", "", INIENC_ANSI},
        {"plain ASCII", "[VESK]\r\na=1\r\n", INIENC_ANSI},
        {"code page 1252", "a=Caf\xE9", INIENC_ANSI},
        {"UTF-8 without a mark", "a=Caf\xC3\xA9", INIENC_UTF8},
        {"UTF-8 of four bytes", "a=\xF0\x9F\x98\x80", INIENC_UTF8},
        {"a broken sequence", "a=\xC3\x28", INIENC_ANSI},
        {"an overlong form", "a=\xC0\xAF", INIENC_ANSI},
        {"a surrogate in UTF-8", "a=\xED\xA0\x80", INIENC_ANSI},
        {"beyond U+10FFFF", "a=\xF4\x90\x80\x80", INIENC_ANSI},
        {"cut at the end", "a=\xE2\x82", INIENC_ANSI},
        {"UTF-8 mark", "\xEF\xBB\xBF", INIENC_UTF8_BOM},
        {"half a UTF-8 mark", "\xEF\xBB[VESK]", INIENC_ANSI},
        {"UTF-16 LE mark", "\xFF\xFE", INIENC_UTF16LE_BOM},
        {"UTF-16 BE mark", "\xFE\xFF", INIENC_UTF16BE_BOM},
        {"one byte of a mark", "\xFF", INIENC_ANSI},
    };
    for (const auto &c : cases) {
        std::wstring path = folder.NewPath();
        PutBytes(path, c.bytes);
        INIFILE ini;
        EXPECT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini)) << c.name;
        EXPECT_EQ(c.expected, ini.encoding) << c.name;
        IniFree(&ini);
    }
}

struct EncodingCase {
    const char *name;
    // What the file is written in. For a missing file it names the encoding the empty document
    // starts with.
    Form form;
    bool fNoFile;
    std::wstring value;
    // What the file is in after the save, and also after the second save of the same document.
    Form after;
    bool fConverted;
};

// Lines of every kind around the one that changes, the last one without a
// line end, and text beyond ASCII that code page 1252 holds.
const std::wstring kEncodingStart =
    L"; Caf\u00e9 list\r\n[VESK]\r\nnProcessi=2\r\nlpszNomiProcessi_0=Caf\u00e9.exe\r\n"
    L"lpszNomiProcessi_1=old\r\n\r\n[Other]\r\nx=\u00e9\u00e8";

// A code page file converts when the value has a character outside the code page, UTF-8 when the
// value has a surrogate without its partner. Each conversion in the table goes to UTF-16 LE, which
// holds both.
const EncodingCase kEncodingCases[] = {
    {"code page, ASCII value", ANSI, false, L"NOTEPAD.EXE", ANSI, false},
    {"code page, a value the code page holds", ANSI, false, L"Caf\u00e9 L\u00f3dz.exe", ANSI, false},
    {"code page, Polish", ANSI, false, L"\u0141\u00f3d\u017a.exe", UTF16LE, true},
    {"code page, Chinese", ANSI, false, L"\u8BB0\u4E8B\u672C.exe", UTF16LE, true},
    {"code page, Cyrillic", ANSI, false, L"\u0412\u0438\u0440\u0443\u0441.exe", UTF16LE, true},
    {"code page, best fit is no fit", ANSI, false, L"\u0100.exe", UTF16LE, true},
    {"UTF-16 LE", UTF16LE, false, L"\u8BB0\u4E8B\u672C.exe", UTF16LE, false},
    {"UTF-16 LE, a surrogate alone", UTF16LE, false, L"x\xD800y", UTF16LE, false},
    {"UTF-16 BE", UTF16BE, false, L"\u0141\u00f3d\u017a.exe", UTF16BE, false},
    {"UTF-8 with mark", UTF8_BOM, false, L"\u5DE5\u5177\U0001F600", UTF8_BOM, false},
    {"UTF-8 with mark, a surrogate alone", UTF8_BOM, false, L"x\xDC00", UTF16LE, true},
    {"UTF-8", UTF8, false, L"\u0141\u00f3d\u017a.exe", UTF8, false},
    {"UTF-8, a surrogate alone", UTF8, false, L"\xD800", UTF16LE, true},
    {"no file, ASCII", ANSI, true, L"NOTEPAD.EXE", ANSI, false},
    {"no file, a value the code page holds", ANSI, true, L"Caf\u00e9.exe", ANSI, false},
    {"no file, Polish", ANSI, true, L"\u0141\u00f3d\u017a.exe", UTF16LE, true},
};

// Changes the first place only and returns the text as it is when from does not occur.
std::wstring ReplaceOnce(std::wstring s, const std::wstring &from, const std::wstring &to)
{
    size_t at = s.find(from);
    if (at != std::wstring::npos)
        s.replace(at, from.size(), to);
    return s;
}

TEST_F(IniTextTest, SavesKeepTheEncodingOrConvertOnceWithoutLoss)
{
    // The ANSI rows depend on which characters the code page holds, so with another one their
    // expected encodings would be wrong.
    ASSERT_EQ(1252u, GetACP()) << "the table is written for code page 1252";
    const INIENCODING kEnc[] = {INIENC_ANSI, INIENC_UTF8, INIENC_UTF8_BOM, INIENC_UTF16LE_BOM, INIENC_UTF16BE_BOM};
    for (const EncodingCase &c : kEncodingCases) {
        std::wstring path = folder.NewPath();
        std::wstring start = c.fNoFile ? std::wstring() : kEncodingStart;
        // "=old" occurs once in the starting text, so just the line of lpszNomiProcessi_1 changes.
        // Without a file the save has to create the section and this one line.
        std::wstring expected = c.fNoFile ? L"[VESK]\r\nlpszNomiProcessi_1=" + c.value + L"\r\n"
                                          : ReplaceOnce(start, L"=old", L"=" + c.value);
        std::string bytes;
        if (!c.fNoFile) {
            ASSERT_TRUE(Encode(start, c.form, &bytes)) << c.name;
            PutBytes(path, bytes);
        }
        INIFILE ini;
        // The result is not checked, as it is an error for the rows without a file; the encoding
        // is checked instead.
        IniReadFile(path.c_str(), &ini);
        EXPECT_EQ(kEnc[c.form], ini.encoding) << c.name;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"lpszNomiProcessi_1", c.value.c_str())) << c.name;
        INISAVEINFO info;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info)) << c.name;
        EXPECT_EQ(c.fConverted, info.fConverted != FALSE) << c.name;
        EXPECT_EQ(kEnc[c.after], info.encoding) << c.name;
        std::string want;
        // The expected text is encoded as a whole in the new form, so after a conversion the old
        // lines are checked as well as the changed one.
        ASSERT_TRUE(Encode(expected, c.after, &want)) << c.name;
        std::string saved = GetBytes(path);
        EXPECT_EQ(ShownBytes(want), ShownBytes(saved)) << c.name;

        // The platform reads every value as it was meant, old ones included.
        Platform platform = PlatformFor(ini, path, saved, folder);
        std::wstring got;
        // Value runs before the comparison because && goes left to right, so got is filled in by
        // then.
        EXPECT_TRUE(platform.Value(L"VESK", L"lpszNomiProcessi_1", &got) && got == c.value)
            << c.name << ": " << Shown(got);
        if (!c.fNoFile) {
            EXPECT_TRUE(platform.Value(L"VESK", L"lpszNomiProcessi_0", &got) && got == L"Caf\u00e9.exe")
                << c.name << ": " << Shown(got);
            EXPECT_TRUE(platform.Value(L"Other", L"x", &got) && got == L"\u00e9\u00e8") << c.name << ": " << Shown(got);
        }

        // The next save goes on in the file's encoding now, changing one line.
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"nProcessi", L"3")) << c.name;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info)) << c.name;
        EXPECT_FALSE(info.fConverted) << c.name;
        // With no file at the start nProcessi is a new key and goes to the end of the section.
        // Otherwise the first "=2" in the text is the one of nProcessi and turns into "=3".
        ASSERT_TRUE(Encode(c.fNoFile ? expected + L"nProcessi=3\r\n" : ReplaceOnce(expected, L"=2", L"=3"), c.after,
                           &want));
        EXPECT_EQ(ShownBytes(want), ShownBytes(GetBytes(path))) << c.name << ", saved again";
        IniFree(&ini);
    }
}

// Bytes that the code page leaves undefined, and NUL characters, come through
// a conversion as the platform read them.
TEST_F(IniTextTest, AConversionKeepsWhatThePlatformReadOfTheOldFile)
{
    std::wstring path = folder.NewPath();
    // B() keeps the bytes after the NUL; a plain literal would end the file in the middle of the
    // line for b.
    PutBytes(path, B("[VESK]\r\na=\x81\x8D\x90\r\nb=x\0y\r\nc=\xE9\r\n"));
    Platform platform = {path, 4096};
    std::wstring a, b, c;
    // Taken from the old file before the edit, as these readings are what the converted file must
    // give.
    ASSERT_TRUE(platform.Value(L"VESK", L"a", &a) && platform.Value(L"VESK", L"b", &b) &&
                platform.Value(L"VESK", L"c", &c));
    INIFILE ini;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    // U+0141 is not in code page 1252, so this value forces the conversion. The test thereby
    // expects that code page, as do the bytes compared below.
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"d", L"\u0141"));
    INISAVEINFO info;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info));
    EXPECT_TRUE(info.fConverted);
    IniFree(&ini);
    // Bytes 81, 8D and 90 become the characters of the same number, and the NUL becomes a NUL
    // character; neither is dropped or replaced.
    EXPECT_EQ(ToUtf16(W(L"[VESK]\r\na=\u0081\u008D\u0090\r\nb=x\0y\r\nc=\u00e9\r\nd=\u0141\r\n"), false), GetBytes(path));
    Platform after = {path, 4096};
    std::wstring v;
    EXPECT_TRUE(after.Value(L"VESK", L"a", &v) && v == a) << Shown(v);
    EXPECT_TRUE(after.Value(L"VESK", L"b", &v) && v == b) << Shown(v);
    EXPECT_TRUE(after.Value(L"VESK", L"c", &v) && v == c) << Shown(v);
}

// An odd last byte of a UTF-16 file is no line's: it stays at the end.
TEST_F(IniTextTest, AnOddByteAtTheEndOfAUtf16FileStaysThere)
{
    std::wstring path = folder.NewPath();
    // The mark and every character take two bytes, so the added one makes the size odd.
    PutBytes(path, ToUtf16(L"[VESK]\r\na=1\r\n", false) + "x");
    INIFILE ini;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"a", L"2"));
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"b", L"3"));
    // The save information is optional: NULL is accepted for it.
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, NULL));
    IniFree(&ini);
    // The new line goes in front of the odd byte, which still ends the file. Placed after it, each
    // following character would be read shifted by one byte.
    EXPECT_EQ(ToUtf16(L"[VESK]\r\na=2\r\nb=3\r\n", false) + "x", GetBytes(path));
}

// ---- Files that are not there, cannot be read or cannot be written ----

// The folder's file names but those of the test's own starting files.
std::vector<std::wstring> LeftBehind(const std::wstring &dir, const std::vector<std::wstring> &expected)
{
    // Reports files that should not be there and ignores expected ones that are missing, so a
    // caller may list names that exist on some systems only.
    std::vector<std::wstring> names = FilesIn(dir), extra;
    for (const std::wstring &n : names) {
        if (std::find(expected.begin(), expected.end(), n) == expected.end())
            extra.push_back(n);
    }
    return extra;
}

TEST_F(IniTextTest, NoFileReadsAsEmptyAndIsCreatedOnlyBySaving)
{
    std::wstring path = folder.dir + L"VESK.ini";
    INIFILE ini;
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, IniReadFile(path.c_str(), &ini));
    EXPECT_FALSE(Exists(path)) << "reading must not create the file";
    INITEXT v;
    // The document of a missing file can be asked like any other and simply has no keys.
    EXPECT_FALSE(IniGetValue(&ini, L"VESK", L"fInizializzato", INIVALUE_PROFILE, &v));
    INISAVEINFO info;
    // Saving without a change must not create an empty file.
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info)) << "nothing to write";
    EXPECT_EQ(INISAVE_NOTHING, info.how);
    EXPECT_FALSE(Exists(path));
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"fInizializzato", L"1"));
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info));
    EXPECT_EQ(INISAVE_REPLACED, info.how);
    EXPECT_EQ("[VESK]\r\nfInizializzato=1\r\n", GetBytes(path));
    IniFree(&ini);
    EXPECT_TRUE(LeftBehind(folder.dir, {L"VESK.ini"}).empty());

    // No folder: no file either; the save says why it cannot write.
    std::wstring nowhere = folder.dir + L"no such folder\\VESK.ini";
    // The read reports a missing folder just as a missing file, so a caller needs to know one code
    // for "nothing there yet". The save tells the two apart.
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, IniReadFile(nowhere.c_str(), &ini));
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"fInizializzato", L"1"));
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, IniSaveFile(&ini, &info));
    // Also set when there was no old file: it says that the save did no harm to what was there.
    EXPECT_TRUE(info.fOldFileKept);
    IniFree(&ini);
    EXPECT_FALSE(Exists(folder.dir + L"no such folder"));
}

TEST_F(IniTextTest, UnchangedValuesWriteNothing)
{
    std::wstring path = folder.NewPath();
    // Blanks, an empty value and quotes, to show that a value is compared with what the line holds
    // and not with how the line is laid out.
    const std::string start = "[VESK]\n  fProcessiOn = 1  \nlpszIntlDll=\nnFiles=\"2\"\n";
    PutBytes(path, start);
    WIN32_FILE_ATTRIBUTE_DATA before, after;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &before));
    INIFILE ini;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"fProcessiOn", L"1"));
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"LPSZINTLDLL", L""));
    // The value is given with its quotes, as it stands in the file.
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"nFiles", L"\"2\""));
    INISAVEINFO info;
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info));
    EXPECT_EQ(INISAVE_NOTHING, info.how);
    IniFree(&ini);
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after));
    // Equal bytes alone would not show a rewrite with the same contents; the time of the last
    // write does.
    EXPECT_EQ(0, CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime));
    EXPECT_EQ(start, GetBytes(path));
}

TEST_F(IniTextTest, ADirectoryInTheFilesPlaceIsNeitherReadNorReplaced)
{
    std::wstring path = folder.dir + L"VESK.ini";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
    INIFILE ini;
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, IniReadFile(path.c_str(), &ini));
    // The error of the read stays in the document, and the save below returns it instead of
    // writing.
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, ini.dwReadError);
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"k", L"v"));
    INISAVEINFO info;
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, IniSaveFile(&ini, &info)) << "a file that could not be read is not written";
    IniFree(&ini);

    // A directory that appeared after the read.
    RemoveDirectoryW(path.c_str());
    // This time the read finds nothing and allows a later save, so the directory is met by the
    // save itself and not by the remembered read error.
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, IniReadFile(path.c_str(), &ini));
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"k", L"v"));
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, IniSaveFile(&ini, &info));
    EXPECT_TRUE(info.fOldFileKept);
    IniFree(&ini);
    // It must still be there and still be a directory, not moved away to make room for a file.
    DWORD dwAttributes = GetFileAttributesW(path.c_str());
    EXPECT_TRUE(dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(LeftBehind(folder.dir, {L"VESK.ini"}).empty());
}

// Another program's handle on the file, closed by a thread of the test
// after a while (never: INFINITE).
struct Holder {
    // Checked by the tests right after construction: if the open failed, nothing is held and the
    // test would prove nothing.
    HANDLE hFile = INVALID_HANDLE_VALUE;
    HANDLE hThread = NULL;
    DWORD dwMs = INFINITE;
    Holder(const std::wstring &path, DWORD dwAccess, DWORD dwShare, DWORD dwReleaseAfterMs)
        : dwMs(dwReleaseAfterMs)
    {
        hFile = CreateFileW(path.c_str(), dwAccess, dwShare, NULL, OPEN_EXISTING, 0, NULL);
        // The thread gets a pointer to this object, so the object must stay where it is until the
        // thread has ended; the destructor waits for that.
        if (dwMs != INFINITE && hFile != INVALID_HANDLE_VALUE)
            hThread = CreateThread(NULL, 0, Release, this, 0, NULL);
    }
    // Closes the handle after the delay, while the test's own thread is inside a read that keeps
    // trying.
    static DWORD WINAPI Release(LPVOID pv)
    {
        Holder *p = (Holder *)pv;
        Sleep(p->dwMs);
        CloseHandle(p->hFile);
        return 0;
    }
    ~Holder()
    {
        // When there is a thread, it is the one that closes the file, so the destructor waits for
        // it and closes only the thread's handle. Otherwise the file is closed here, and not
        // twice.
        if (hThread != NULL) {
            WaitForSingleObject(hThread, INFINITE);
            CloseHandle(hThread);
        } else if (hFile != INVALID_HANDLE_VALUE) {
            CloseHandle(hFile);
        }
    }
};

const char kHeldStart[] = "[VESK]\r\nfInizializzato=1\r\nfProcessiOn=1\r\nnProcessi=1\r\nlpszNomiProcessi_0=A.EXE\r\n";

TEST_F(IniTextTest, AFileHeldWithoutSharingIsTriedAgainThenReported)
{
    std::wstring path = folder.dir + L"VESK.ini";
    PutBytes(path, kHeldStart);
    INIFILE ini;
    {
        // A share mode of 0 makes every other open of the file fail with a sharing violation for
        // as long as the handle lives.
        Holder held(path, GENERIC_READ | GENERIC_WRITE, 0, INFINITE);
        ASSERT_NE(INVALID_HANDLE_VALUE, held.hFile);
        DWORD t0 = GetTickCount();
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, IniReadFile(path.c_str(), &ini));
        DWORD dwMs = GetTickCount() - t0;
        // The 100 ms allow for the coarse steps of GetTickCount, the 30 seconds below for a
        // machine under load.
        EXPECT_GE(dwMs, (DWORD)INI_RETRY_MS - 100) << "tried again for a while";
        EXPECT_LT(dwMs, (DWORD)INI_RETRY_MS + 30000) << "and then given up";
        INISAVEINFO info;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"fInizializzato", L"0"));
        // A document whose read failed holds none of the file's lines; writing it would replace
        // the user's settings with the few values just set.
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, IniSaveFile(&ini, &info)) << "defaults never go over the file";
        IniFree(&ini);
    }
    EXPECT_EQ(kHeldStart, GetBytes(path));

    // Held for a moment only: the read waits for it.
    {
        // Released after 300 ms, which has to be shorter than the time the module goes on trying.
        // The end of the block waits for the thread, so the file is free from there on.
        Holder held(path, GENERIC_READ | GENERIC_WRITE, 0, 300);
        ASSERT_NE(INVALID_HANDLE_VALUE, held.hFile);
        EXPECT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    }
    INITEXT v;
    ASSERT_TRUE(IniGetValue(&ini, L"VESK", L"lpszNomiProcessi_0", INIVALUE_PROFILE, &v));
    EXPECT_EQ(L"A.EXE", Text(v));

    // A save while the file is held: refused, the old file kept, and the
    // document still holds the change for a later save.
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"lpszNomiProcessi_0", L"B.EXE"));
    {
        Holder held(path, GENERIC_READ | GENERIC_WRITE, 0, INFINITE);
        INISAVEINFO info;
        EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, IniSaveFile(&ini, &info));
        EXPECT_TRUE(info.fOldFileKept);
    }
    EXPECT_EQ(kHeldStart, GetBytes(path));
    EXPECT_TRUE(LeftBehind(folder.dir, {L"VESK.ini"}).empty());
    INISAVEINFO info;
    // The same document as in the refused save, without a new set: the change was still pending in
    // it.
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info));
    EXPECT_EQ(INISAVE_REPLACED, info.how);
    IniFree(&ini);
    EXPECT_EQ(ReplaceOnce(Widen(kHeldStart), L"A.EXE", L"B.EXE"), Widen(GetBytes(path)));
}

// An editor that keeps the file open: one that lets others delete it is
// replaced as usual; one that only lets others write is written over.
TEST_F(IniTextTest, AnEditorHoldingTheFileOpenIsNoObstacle)
{
    // Replacing a file needs the other handle to share deletion. Without FILE_SHARE_DELETE the
    // module has to write into the existing file, which FILE_SHARE_WRITE allows.
    const struct { const char *name; DWORD dwShare; INISAVEHOW how; } cases[] = {
        {"read, write and delete shared", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, INISAVE_REPLACED},
        {"read and write shared", FILE_SHARE_READ | FILE_SHARE_WRITE, INISAVE_IN_PLACE},
    };
    for (const auto &c : cases) {
        std::wstring path = folder.NewPath();
        PutBytes(path, kHeldStart);
        // Stays open to the end of the loop body, so the read, the save and the final look at the
        // file all happen beside it.
        Holder editor(path, GENERIC_READ, c.dwShare, INFINITE);
        ASSERT_NE(INVALID_HANDLE_VALUE, editor.hFile) << c.name;
        INIFILE ini;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini)) << c.name;
        // Longer than the old value, so the file has to grow in either way of saving.
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"lpszNomiProcessi_0", L"LONGER NAME.EXE"));
        INISAVEINFO info;
        EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info)) << c.name;
        EXPECT_EQ(c.how, info.how) << c.name;
        IniFree(&ini);
        EXPECT_EQ(ReplaceOnce(Widen(kHeldStart), L"A.EXE", L"LONGER NAME.EXE"), Widen(GetBytes(path))) << c.name;
    }
    EXPECT_EQ(ARRAYSIZE(cases), FilesIn(folder.dir).size()) << "no temporary file left";
}

TEST_F(IniTextTest, AReadOnlyFileIsNotWritten)
{
    std::wstring path = folder.dir + L"VESK.ini";
    PutBytes(path, kHeldStart);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    INIFILE ini;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"fProcessiOn", L"0"));
    INISAVEINFO info;
    // Neither way of saving may get round the attribute: the file is not replaced, nor written in
    // place.
    EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, IniSaveFile(&ini, &info));
    EXPECT_TRUE(info.fOldFileKept);
    IniFree(&ini);
    EXPECT_EQ(kHeldStart, GetBytes(path));
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_READONLY, GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(LeftBehind(folder.dir, {L"VESK.ini"}).empty());
    // A read-only file cannot be deleted, so the attribute goes before the folder is removed.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Beyond 260 characters, where the profile functions report success and
// write nothing: given plain or in the \\?\ form.
TEST_F(IniTextTest, PathsOfAnyLength)
{
    // The prefix lifts the limit of MAX_PATH for the calls of the test itself, which make the
    // folders.
    std::wstring dir = L"\\\\?\\" + folder.dir;
    std::vector<std::wstring> made;
    for (int i = 0; i < 3; i++) {
        // Three levels of 100 equal letters, aaa..., bbb... and ccc..., which makes 303 characters
        // with the backslashes.
        dir += std::wstring(100, (wchar_t)(L'a' + i)) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), NULL)) << GetLastError();
        made.push_back(dir);
    }
    // Without the four characters of the prefix: the plain form that the module has to lengthen by
    // itself.
    std::wstring longPath = dir.substr(4) + L"VESK.ini";
    ASSERT_GT(longPath.size(), 330u);
    for (const std::wstring &path : {longPath, L"\\\\?\\" + longPath}) {
        INIFILE ini;
        EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, IniReadFile(path.c_str(), &ini));
        // The document keeps the path with the prefix, whichever form it was given.
        EXPECT_EQ(0, wcsncmp(ini.pszPath, L"\\\\?\\", 4));
        // The path also serves as the value, so a value of more than 255 characters is written and
        // read back too.
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"lpszNomiFiles_0", path.c_str()));
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, NULL));
        IniFree(&ini);
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
        INITEXT v;
        ASSERT_TRUE(IniGetValue(&ini, L"VESK", L"lpszNomiFiles_0", INIVALUE_PROFILE, &v));
        EXPECT_EQ(path, Text(v));
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"nFiles", L"1"));
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, NULL));
        IniFree(&ini);
        EXPECT_EQ(FilesIn(dir), std::vector<std::wstring>{L"VESK.ini"}) << "no temporary file left";
        // The second form of the path must start from a missing file again.
        EXPECT_TRUE(DeleteFileW((dir + L"VESK.ini").c_str()));
    }
    // Innermost first, as a directory has to be empty to be removed.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        RemoveDirectoryW(it->c_str());
}

// ---- Faults that need file systems of their own ----
//
// The ctest entry IniTextMounted prepares them as root (tests/mounted-fs.sh):
// a folder that refuses new files while its file can be written (chattr +i),
// and a small tmpfs that can be filled, holding such a folder too. What
// could not be made without root is skipped, saying so.

class IniTextMountedTest : public ::testing::Test {
protected:
    std::wstring base;
    // Without the variable, or with a path too long for the buffer, every test of the fixture is
    // skipped and not failed. "/mnt/x" becomes "Z:\mnt\x\", ready to have a name added.
    void SetUp() override
    {
        WCHAR sz[MAX_PATH];
        DWORD n = GetEnvironmentVariableW(L"VESK_MOUNTED_FS", sz, ARRAYSIZE(sz));
        if (n == 0 || n >= ARRAYSIZE(sz))
            GTEST_SKIP() << "run by the ctest entry IniTextMounted, which prepares the file systems";
        base = L"Z:" + std::wstring(sz) + L"/";   /* a Unix path: Z: is the Unix root */
        std::replace(base.begin(), base.end(), L'/', L'\\');
    }
    // The script leaves a marker file for each thing it managed to prepare.
    bool Ready(const wchar_t *marker) { return Exists(base + marker); }
    // Empty until Fill is called, which tells TearDown whether there is a file to delete.
    std::wstring filler;
    // Fills the small file system to its last byte.
    void Fill()
    {
        filler = base + L"smallfs\\filler";
        HANDLE h = CreateFileW(filler.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        std::string chunk(4096, 'f');
        DWORD put = 0;
        // Ends at the first write that fails or comes out short. The file stays after its handle
        // is closed and keeps the space taken.
        while (WriteFile(h, chunk.data(), (DWORD)chunk.size(), &put, NULL) && put == chunk.size()) {
        }
        CloseHandle(h);
    }
    // Runs after a failed test too, so the next one finds room again. If the test has deleted the
    // file itself, the second attempt just fails.
    void TearDown() override
    {
        if (!filler.empty())
            DeleteFileW(filler.c_str());
    }
};

// Each value has 63 characters, "C:\" and 60 letters; the test that writes in place on a full disk
// counts on that length when it builds its expected text.
std::string BigIni(char c)
{
    std::string s = "[VESK]\r\nnFiles=200\r\n";
    for (int i = 0; i < 200; i++)
        s += "lpszNomiFiles_" + std::to_string(i) + "=C:\\" + std::string(60, c) + "\r\n";
    return s;
}

TEST_F(IniTextMountedTest, AFolderThatRefusesNewFilesIsWrittenInPlace)
{
    if (!Ready(L"refusing.ready"))
        GTEST_SKIP() << "no folder could be made to refuse new files (needs root and chattr)";
    std::wstring dir = base + L"refusing\\", path = dir + L"VESK.ini";
    // Makes sure first that the folder really refuses a new file; otherwise the save could replace
    // the file as usual and the test would say nothing about writing in place.
    HANDLE h = CreateFileW((dir + L"new.txt").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_EQ(INVALID_HANDLE_VALUE, h) << "the folder takes new files";
    PutBytes(path, "[VESK]\r\nnFiles=1\r\nlpszNomiFiles_0=C:\\OLD.TXT\r\n");
    // First longer and then shorter than what the file holds: the first has to extend the file,
    // the second must cut it off and leave no rest of the longer text.
    for (const wchar_t *value : {L"C:\\A MUCH LONGER NAME THAN BEFORE.TXT", L"C:\\S.TXT"}) {
        INIFILE ini;
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"lpszNomiFiles_0", value));
        INISAVEINFO info;
        EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info)) << Narrow(value);
        EXPECT_EQ(INISAVE_IN_PLACE, info.how);
        IniFree(&ini);
        EXPECT_EQ("[VESK]\r\nnFiles=1\r\nlpszNomiFiles_0=" + Narrow(value) + "\r\n", GetBytes(path));
    }
    EXPECT_EQ(FilesIn(dir), std::vector<std::wstring>{L"VESK.ini"});
}

TEST_F(IniTextMountedTest, AFullDiskKeepsTheOldFile)
{
    if (!Ready(L"smallfs.ready"))
        GTEST_SKIP() << "no small file system could be mounted (needs root)";
    std::wstring dir = base + L"smallfs\\", path = dir + L"VESK.ini";
    const std::string before = BigIni('a');
    PutBytes(path, before);
    INIFILE ini;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    // Every value grows from 63 to 83 characters, 4000 bytes in all, so the new file cannot fit
    // where the old one was.
    for (int i = 0; i < 200; i++) {
        std::wstring key = L"lpszNomiFiles_" + std::to_wstring(i);
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", key.c_str(), (L"D:\\" + std::wstring(80, L'b')).c_str()));
    }
    // After the read and the edits, so that only the save meets the full disk.
    Fill();
    INISAVEINFO info;
    EXPECT_EQ((DWORD)ERROR_DISK_FULL, IniSaveFile(&ini, &info));
    EXPECT_TRUE(info.fOldFileKept);
    EXPECT_EQ(before, GetBytes(path)) << "the old file is whole";
    // Whatever the save had begun to write must be gone again. The other names belong to the
    // prepared file system.
    EXPECT_TRUE(LeftBehind(dir, {L"VESK.ini", L"filler", L"refusing", L"lost+found"}).empty());
    // Gives the space back; the same document is then saved without setting anything again.
    DeleteFileW(filler.c_str());
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info)) << "the document kept the changes";
    EXPECT_EQ(INISAVE_REPLACED, info.how);
    IniFree(&ini);
    // The start of the file shows the new values; 0 is the position at which the text is found.
    EXPECT_EQ(0u, GetBytes(path).find("[VESK]\r\nnFiles=200\r\nlpszNomiFiles_0=D:\\bbbb"));
}

TEST_F(IniTextMountedTest, AFullDiskKeepsTheOldFileWrittenInPlace)
{
    if (!Ready(L"smallfs.ready") || !Ready(L"smallfs-refusing.ready"))
        GTEST_SKIP() << "no small file system with a folder refusing new files (needs root and chattr)";
    // The folder takes no new file, so the way over a second file is closed and the save has to
    // write into the old one.
    std::wstring dir = base + L"smallfs\\refusing\\", path = dir + L"VESK.ini";
    const std::string before = BigIni('a');
    PutBytes(path, before);
    INIFILE ini;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    // Growing by 4000 bytes is what makes this save need room that the disk does not have.
    for (int i = 0; i < 200; i++) {
        std::wstring key = L"lpszNomiFiles_" + std::to_wstring(i);
        ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", key.c_str(), (L"D:\\" + std::wstring(80, L'b')).c_str()));
    }
    Fill();
    INISAVEINFO info;
    // The lack of room must be found before the first old byte is overwritten, as there is no
    // second copy to go back to.
    EXPECT_EQ((DWORD)ERROR_DISK_FULL, IniSaveFile(&ini, &info)) << "a growing file needs room";
    EXPECT_TRUE(info.fOldFileKept);
    EXPECT_EQ(before, GetBytes(path)) << "no old byte was overwritten";
    IniFree(&ini);

    // A file that shrinks needs no room: written in place on the full disk.
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniReadFile(path.c_str(), &ini));
    ASSERT_EQ((DWORD)ERROR_SUCCESS, IniSetValue(&ini, L"VESK", L"lpszNomiFiles_0", L"C:\\S"));
    EXPECT_EQ((DWORD)ERROR_SUCCESS, IniSaveFile(&ini, &info));
    EXPECT_EQ(INISAVE_IN_PLACE, info.how);
    IniFree(&ini);
    std::string after = before;
    // The first match is the value of lpszNomiFiles_0; its 63 characters give way to the 4 of the
    // new value, and the rest of the file moves up by 59 bytes.
    after.replace(after.find("C:\\aaaa"), 63, "C:\\S");
    EXPECT_EQ(after, GetBytes(path));
    EXPECT_EQ(FilesIn(dir), std::vector<std::wstring>{L"VESK.ini"});
}

}  // namespace
