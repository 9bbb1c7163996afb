/* The program's own resources (string table, tray menu, dialog templates, icons)
   and the Italian language module, which must carry the same resources under
   the same ids, since the program takes them from that module alone; and the
   built files' manifest and version information. */

/* The activation-context queries are declared for Windows Vista and later. */
#undef _WIN32_WINNT
// Has to stand above every include: the SDK headers read the value while they are being included,
// and gtest may already pull them in. The #undef keeps a value given on the compiler's command
// line from clashing with this one.
#define _WIN32_WINNT 0x0600

#include <gtest/gtest.h>

#include <windows.h>
#include <ctype.h>
#include <string.h>
#include <strsafe.h>

#include <algorithm>

#include <string>
#include <vector>

#include "res/resource_ids.h"
#include "vesk_events.h"

namespace {

// Reads through the ANSI call, so the text comes back in the code page of the process. A missing
// id and an empty string both give an empty result; callers that care test for emptiness. The
// buffer is twice kTextRoom, so a text of 1024 characters or more still comes back too long and
// fails the length checks, where a buffer of kTextRoom would cut it to 1023 and hide it.
std::string LoadText(HMODULE hMod, UINT uId)
{
    char szBuf[2048];
    int cch = LoadStringA(hMod, uId, szBuf, ARRAYSIZE(szBuf));
    // LoadStringA returns 0 when it finds nothing, and the buffer may then hold no text at all.
    // Building the string from the length avoids reading it in that case.
    return std::string(szBuf, cch > 0 ? cch : 0);
}

/* The printf placeholders of a format text, in order ("%%" is not one). */
std::string Placeholders(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%')
            continue;
        // Both characters of the pair must be passed: this ++i steps onto the second percent sign
        // and the loop's own step leaves it. Otherwise that second sign would start a placeholder
        // of its own: in "100%% %s" it would take the blank as a flag and yield "% %" in place of
        // "%s".
        if (i + 1 < s.size() && s[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Walks over flags, width, precision and length letters and stops at the conversion
        // letter. For "%-5d" j passes '-' and '5' and stops at 'd'; for "%ld" it passes 'l'.
        while (j < s.size() && strchr("-+ #0123456789.*hlLqjzt", s[j]) != NULL)
            ++j;
        if (!out.empty())
            out += ' ';
        // The + 1 takes in the conversion letter. With a lone percent sign at the end of the text
        // j equals s.size(); substr cuts the length to what is there, so the sign itself is listed
        // and a comparison with the expected arguments fails.
        out += s.substr(i, j + 1 - i);
        i = j;
    }
    return out;
}

// Takes a counted text, not a terminated one, because Sz hands over the characters without their
// final zero. Zero characters are answered at once, since WideCharToMultiByte treats a length of 0
// as an error. A text that needs more than 1024 bytes makes the conversion fail and comes back
// empty.
std::string Narrow(const WCHAR *pw, size_t cch)
{
    if (cch == 0)
        return std::string();
    char szBuf[1024];
    int n = WideCharToMultiByte(CP_ACP, 0, pw, (int)cch, szBuf, sizeof(szBuf), NULL, NULL);
    return std::string(szBuf, n > 0 ? n : 0);
}

/* Resource data of one entry, empty when the module lacks it. */
std::vector<BYTE> ResourceBytes(HMODULE hMod, LPCSTR lpType, UINT uId)
{
    // Each step runs only if the one before it succeeded, so a type or id that the module lacks
    // ends in a null pointer and an empty vector. The bytes are copied out of the mapped module,
    // which lets a caller such as ManifestText free the module and go on using them.
    HRSRC hRes = FindResourceA(hMod, MAKEINTRESOURCEA(uId), lpType);
    HGLOBAL hData = hRes ? LoadResource(hMod, hRes) : NULL;
    const BYTE *p = hData ? (const BYTE *)LockResource(hData) : NULL;
    if (p == NULL)
        return std::vector<BYTE>();
    return std::vector<BYTE>(p, p + SizeofResource(hMod, hRes));
}

/* ---- Dialog templates, read from the resource data (DLGTEMPLATE or DLGTEMPLATEEX). */

struct DlgControl {
    // Read as 32 bits from an extended template and as 16 bits from a classic one, so the same "no
    // id" value can appear as -1 or as 0xFFFF.
    int id;
    std::string cls;   /* predefined classes by name, "Button", "Static"... */
    DWORD style;
    std::string text;  /* "#106" for a resource ordinal */
};

// One dialog as its template describes it, before Windows makes any window of it. Position, size
// and font are in the template's own units, not in pixels.
struct DlgTemplate {
    // Becomes true only at the very end of ReadDialog, when no read ran past the data and there
    // are as many controls as the header announces. A dialog that the module lacks leaves it false
    // with every other field zero or empty, so test it before using the rest.
    bool ok;
    DWORD style;
    int x, y, cx, cy;
    std::string caption;
    int pointSize;
    std::string face;
    std::vector<DlgControl> controls;
};

// A cursor over the bytes of one dialog template. Running past the end sets a flag that is never
// cleared, and from then on reads give 0, so ReadDialog can read field after field without a test
// at each one and ask Bad() when it matters.
class TemplateReader {
public:
    explicit TemplateReader(const std::vector<BYTE> &data) : data_(data), pos_(0), bad_(false) {}

    bool Bad() const { return bad_; }
    WORD Word()
    {
        // A failed read leaves the position where it is and returns 0. The 0 matters to Sz, which
        // takes it as the end of its text and stops.
        if (pos_ + 2 > data_.size()) { bad_ = true; return 0; }
        // Puts the word together byte by byte, low byte first as resources store it, so the
        // position need not be aligned: bytes 34 12 give 0x1234.
        WORD w = (WORD)(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return w;
    }
    // The low word is read in a statement of its own because C++ does not fix which operand of |
    // is evaluated first. With both calls in one expression the halves could be swapped.
    DWORD Dword() { DWORD lo = Word(); return lo | ((DWORD)Word() << 16); }
    short Short() { return (short)Word(); }
    // Rounds up to a multiple of four, counted from the start of the template: 45 becomes 48 and
    // 48 stays. This may move past the end of the data without setting the flag; the next read
    // sets it.
    void AlignDword() { pos_ = (pos_ + 3) & ~(size_t)3; }
    // Landing exactly on the end is allowed, as the last control may end there. Beyond it the flag
    // is set and the position stays past the end, so later reads fail as well.
    void Skip(size_t n) { pos_ += n; if (pos_ > data_.size()) bad_ = true; }

    std::string Sz()
    {
        // Collects the UTF-16 units up to the zero and converts them in one go, so a character
        // made of two units is not split. A text without its final zero ends at the end of the
        // data with the flag set.
        std::vector<WCHAR> w;
        for (WORD c = Word(); c != 0 && !bad_; c = Word())
            w.push_back(c);
        return Narrow(w.data(), w.size());
    }

    /* A name or an ordinal; the predefined control classes come back by name. */
    std::string SzOrOrd(bool fClass)
    {
        static const char *const kAtoms[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
        // Looks at the next word without consuming it: 0xFFFF says that an ordinal follows.
        // Anything else is the first character of a text and must be left for Sz, including a 0,
        // which Sz reads as an empty text.
        if (pos_ + 2 <= data_.size() && data_[pos_] == 0xFF && data_[pos_ + 1] == 0xFF) {
            Word();
            WORD ord = Word();
            // The predefined classes have the ordinals 0x80 to 0x85 in the order of kAtoms, so
            // 0x82 gives kAtoms[2], "Static". They mean this only in a class field; elsewhere the
            // same ordinal comes back as "#130".
            if (fClass && ord >= 0x80 && ord <= 0x85)
                return kAtoms[ord - 0x80];
            return "#" + std::to_string(ord);
        }
        return Sz();
    }

private:
    const std::vector<BYTE> &data_;
    size_t pos_;
    bool bad_;
};

// Walks the template strictly front to back, as each field's place depends on the length of the
// texts before it. Leaving out or swapping one read shifts everything behind it. Both template
// formats are read into the same structure, so callers can compare dialogs without knowing how
// they were stored.
DlgTemplate ReadDialog(HMODULE hMod, UINT uId)
{
    DlgTemplate t = DlgTemplate();
    std::vector<BYTE> data = ResourceBytes(hMod, (LPCSTR)RT_DIALOG, uId);
    if (data.empty())
        return t;
    TemplateReader r(data);
    // An extended template opens with the version word 1 and the signature 0xFFFF, the bytes 01 00
    // FF FF. A classic one opens with its style instead.
    bool fEx = data.size() >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0xFF && data[3] == 0xFF;
    if (fEx) {
        r.Skip(8); /* version, signature, help id */
        r.Dword(); /* extended style */
        t.style = r.Dword();
    } else {
        // The classic format stores the style before the extended style, the reverse of the
        // extended format above. The second value is read only to move on; the same holds for each
        // control below.
        t.style = r.Dword();
        r.Dword();
    }
    int nItems = r.Word();
    // Four separate statements keep the reads in the order of the data. As arguments of one call
    // they could be evaluated in any order.
    t.x = r.Short(); t.y = r.Short(); t.cx = r.Short(); t.cy = r.Short();
    r.SzOrOrd(false); /* menu */
    r.SzOrOrd(false); /* class */
    t.caption = r.Sz();
    // The font fields are in the template only when this style bit is set. Reading them without it
    // would eat the beginning of the first control.
    if (t.style & DS_SETFONT) {
        t.pointSize = r.Word();
        if (fEx)
            r.Skip(4); /* weight, italic, charset */
        t.face = r.Sz();
    }
    // The count comes from the data itself. Stopping once the reader has failed keeps a truncated
    // template from adding controls made of zeros up to the announced count.
    for (int i = 0; i < nItems && !r.Bad(); ++i) {
        DlgControl c;
        // Every control starts on a 4-byte boundary, while the texts before it may end on any even
        // one. Without this step the first field would be read two bytes too early after such a
        // text.
        r.AlignDword();
        if (fEx) {
            r.Dword(); /* help id */
            r.Dword(); /* extended style */
            c.style = r.Dword();
        } else {
            c.style = r.Dword();
            r.Dword();
        }
        r.Skip(8); /* position and size: the layout test measures the made controls */
        c.id = fEx ? (int)r.Dword() : (int)r.Word();
        c.cls = r.SzOrOrd(true);
        c.text = r.SzOrOrd(false);
        r.Skip(r.Word()); /* creation data */
        t.controls.push_back(c);
    }
    t.ok = !r.Bad() && (int)t.controls.size() == nItems;
    return t;
}

/* ---- The built-in dialogs as they must be. */

const DWORD CV = WS_CHILD | WS_VISIBLE;
// Compared for equality with the style word of each template, so an added bit fails as much as a
// dropped one.
const DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
// The low word of -1, the id of controls that share one because nothing looks them up.
// DialogsCreateTheirControls cuts the real id to a WORD before comparing, so both -1 and 0xFFFF
// match.
const int kNone = 0xFFFF;

// What a made dialog must show. The controls stand in template order, since the test pairs them
// with the child windows by position. In a control's text "*" accepts any wording and "#106" asks
// for a loaded icon in place of a text.
struct ExpectedDialog {
    const char *name;
    UINT id;
    const char *caption;
    std::vector<DlgControl> controls;
};

const std::vector<ExpectedDialog> &BuiltInDialogs()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. A control added to, moved in or removed from a dialog needs the same change at the
    // same place here.
    static const std::vector<ExpectedDialog> dialogs = {
        {"IDD_ABOUT", IDD_ABOUT, "About", {
            {IDC_ABOUT_ICON, "Static", CV | SS_ICON, "#106"},
            {kNone, "Static", CV | SS_LEFT | SS_NOPREFIX | WS_GROUP, "VESK Version 1.1"},
            {kNone, "Static", CV | SS_LEFT | WS_GROUP, "*"},
            {kNone, "Static", CV | SS_LEFT | WS_GROUP, "*"},
            {IDOK, "Button", CV | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, "OK"},
            {IDC_ABOUT_TEXT, "Edit", CV | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
             ""},
        }},
        {"IDD_TASKLIST", IDD_TASKLIST, "Task list", {
            {IDOK, "Button", CV | BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
            {IDC_LIST1, "ListBox", CV | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_DISABLENOSCROLL | WS_VSCROLL | WS_HSCROLL |
             WS_BORDER | WS_TABSTOP, ""},
        }},
        {"IDD_OPTIONS", IDD_OPTIONS, "Vesk - Options", {
            {kNone, "Button", CV | BS_GROUPBOX | WS_GROUP, "Process watching"},
            {IDC_PROC_ACTIVE, "Button", CV | BS_AUTOCHECKBOX | WS_TABSTOP, "Ac&tive"},
            {IDC_PROC_ADD, "Button", CV | BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, "&Add"},
            {IDC_PROC_DELETE, "Button", CV | BS_PUSHBUTTON | WS_TABSTOP, "D&elete"},
            {IDC_PROC_LABEL, "Static", CV | SS_LEFT | WS_GROUP, "List of &processes to be watched"},
            {IDC_PROC_LIST, "ListBox", CV | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_TABSTOP,
             ""},
            {kNone, "Button", CV | BS_GROUPBOX | WS_GROUP, "File watching"},
            {IDC_FILE_ACTIVE, "Button", CV | BS_AUTOCHECKBOX | WS_TABSTOP, "Act&ive"},
            {IDC_FILE_ADD, "Button", CV | BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, "A&dd"},
            {IDC_FILE_DELETE, "Button", CV | BS_PUSHBUTTON | WS_TABSTOP, "De&lete"},
            {IDC_FILE_LABEL, "Static", CV | SS_LEFT | WS_GROUP, "List of &files to be watched"},
            {IDC_FILE_LIST, "ListBox", CV | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_TABSTOP,
             ""},
            {kNone, "Button", CV | BS_GROUPBOX | WS_GROUP, "Language"},
            {IDC_LANG_DEFAULT, "Button", CV | BS_AUTORADIOBUTTON, "Default (US English)"},
            {IDC_LANG_IT, "Button", CV | BS_AUTORADIOBUTTON, "Italiano"},
            {kNone, "Button", CV | BS_GROUPBOX | WS_GROUP, "Windows"},
            {IDC_EVENTLOG_ON, "Button", CV | BS_AUTOCHECKBOX | WS_TABSTOP, "Also record in the Windows event log"},
            {IDC_SIGNIN, "Button", CV | BS_AUTOCHECKBOX | WS_TABSTOP, "Start VESK when I sign in"},
            {IDC_SETTINGS_NOTE, "Static", CV | SS_LEFT | SS_NOPREFIX, ""},
            {IDOK, "Button", CV | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, "OK"},
            {IDCANCEL, "Button", CV | BS_PUSHBUTTON | WS_TABSTOP, "Cancel"},
        }},
        {"IDD_INPUT", IDD_INPUT, "", {
            {IDC_INPUT_PROMPT, "Static", CV | SS_LEFT | WS_GROUP, ""},
            {IDC_INPUT_EDIT, "Edit", CV | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, ""},
            {IDOK, "Button", CV | BS_DEFPUSHBUTTON | WS_TABSTOP, "OK"},
            {IDCANCEL, "Button", CV | BS_PUSHBUTTON | WS_TABSTOP, "Cancel"},
        }},
    };
    return dialogs;
}

// Handles nothing but WM_INITDIALOG, where a true result lets the dialog manager set the first
// focus. Since no control is filled or changed here, the tests see the texts and styles as the
// template gives them.
INT_PTR CALLBACK TrivialDlgProc(HWND, UINT uMsg, WPARAM, LPARAM)
{
    return uMsg == WM_INITDIALOG;
}

/* ---- Icons. */

#pragma pack(push, 2)
struct GroupIconEntry {
    // One directory entry of an icon group as the resource stores it, 14 bytes: four of 1, two of
    // 2, one of 4 and one of 2. The packing of 2 is needed because natural alignment would pad the
    // structure to 16 bytes, and every entry after the first would be read from the wrong place.
    BYTE bWidth, bHeight, bColorCount, bReserved;
    WORD wPlanes, wBitCount;
    DWORD dwBytesInRes;
    WORD nId;
};
#pragma pack(pop)

// Edge length in pixels of a square image, and its colour depth in bits per pixel.
struct IconFormat {
    int size;
    int bits;
};

std::vector<GroupIconEntry> GroupEntries(HMODULE hMod, UINT uId)
{
    std::vector<GroupIconEntry> entries;
    std::vector<BYTE> data = ResourceBytes(hMod, (LPCSTR)RT_GROUP_ICON, uId);
    // The directory starts with three words, the last of which, at offset 4, is the number of
    // entries. Data too short for them counts as an empty group.
    if (data.size() < 6)
        return entries;
    WORD nCount = (WORD)(data[4] | (data[5] << 8));
    // Accepts an entry only if it lies wholly inside the data, whatever the count says: three
    // entries need 6 + 3 * 14 = 48 bytes. A caller that knows how many images to expect must
    // therefore check the size of the result.
    for (WORD i = 0; i < nCount && 6 + (i + 1) * sizeof(GroupIconEntry) <= data.size(); ++i) {
        GroupIconEntry e;
        memcpy(&e, &data[6 + i * sizeof(GroupIconEntry)], sizeof(e));
        entries.push_back(e);
    }
    return entries;
}

/* The image of an icon group with that size and depth (BMP header, palette, bits, mask). */
std::vector<BYTE> IconImage(HMODULE hMod, UINT uGroup, int size, int bits)
{
    // Goes through the group because the image's own resource id is found there. The first entry
    // that fits is taken; if none does, the result is empty, and PixelColour must not be called
    // with it.
    for (const GroupIconEntry &e : GroupEntries(hMod, uGroup))
        if (e.bWidth == size && e.wBitCount == bits)
            return ResourceBytes(hMod, (LPCSTR)RT_ICON, e.nId);
    return std::vector<BYTE>();
}

/* The colour (0xRRGGBB) of one pixel of a palette image; y counts from the top. */
DWORD PixelColour(const std::vector<BYTE> &img, int x, int y)
{
    BITMAPINFOHEADER bih;
    memcpy(&bih, img.data(), sizeof(bih));
    // Rows are padded to whole 4-byte units: 32 pixels of 4 bits take 16 bytes, and 32 pixels of 8
    // bits take 32.
    int stride = ((bih.biWidth * bih.biBitCount + 31) / 32) * 4;
    // The pixels follow the header and a full palette of 4 bytes per colour: at 40 + 16 * 4 = 104
    // for 4 bits and at 40 + 256 * 4 = 1064 for 8 bits.
    size_t bitsAt = bih.biSize + ((size_t)1 << bih.biBitCount) * 4;
    // Rows are stored from the bottom up, so y is turned round. The width serves as the height
    // because the image is square and biHeight also counts the mask rows. In a 32-pixel image of 4
    // bits the top row begins at 104 + 31 * 16 = 600.
    BYTE b = img[bitsAt + (size_t)(bih.biWidth - 1 - y) * stride + x * bih.biBitCount / 8];
    // With 4 bits a byte holds two pixels, the left one in the upper half. Pixel 3 is in byte 3 *
    // 4 / 8 = 1 and, being odd, in the lower half.
    int index = bih.biBitCount == 8 ? b : (x % 2 ? b & 0x0F : b >> 4);
    // A palette entry is stored as blue, green, red and a spare byte, so the third byte becomes
    // the top part of 0xRRGGBB.
    const BYTE *q = &img[bih.biSize + index * 4];
    return ((DWORD)q[2] << 16) | ((DWORD)q[1] << 8) | q[0];
}

// The tests that compare or measure dialogs in both modules loop over this list, so a new dialog
// has to be added here to be covered by them.
const UINT kDialogIds[] = {IDD_ABOUT, IDD_TASKLIST, IDD_OPTIONS, IDD_INPUT};

/* The arguments that the program passes to each text of the string table
   ("" for a text it shows as it is): a text, and a language module's copy of
   it, must take exactly these. Every id from IDS_FIRST to IDS_LAST has a row. */
const struct { UINT id; const char *args; } kTexts[] = {
    {IDS_TITLE, ""},
    {IDS_LOG_STARTED, "%s %s"},
    {IDS_LOG_TERMINATED, "%s %s"},
    {IDS_LOG_PREVIOUS, ""},
    {IDS_LOG_NOW, ""},
    {IDS_FILE_WARNING, "%s %s"},
    {IDS_ASK_CONTINUE, ""},
    {IDS_RECORDED, ""},
    {IDS_PROCESS_WARNING, "%s %s %ld"},
    {IDS_ABOUT_TEXT, ""},
    {IDS_MAX_PROCESSES, "%d"},
    {IDS_MAX_FILES, "%d"},
    {IDS_PROC_PROMPT, ""},
    {IDS_PROC_TITLE, ""},
    {IDS_FILE_PROMPT, ""},
    {IDS_FILE_TITLE, ""},
    {IDS_TIP_WARNING, ""},
    {IDS_NOT_RECORDED, ""},
    {IDS_REGISTER_DONE, "%s"},
    {IDS_REGISTER_FAILED, "%ld"},
    {IDS_UNREGISTER_DONE, ""},
    {IDS_UNREGISTER_FAILED, "%ld"},
    {IDS_SIGNIN_FAILED, "%ld"},
    {IDS_NO_PROGRAM_PATH, ""},
    {IDS_NO_MEMORY, ""},
    {IDS_NO_PROCESS_HELPERS, ""},
    {IDS_LOG_OPEN_FAILED, ""},
    {IDS_INI_WRITE_FAILED, "%s"},
    {IDS_TEXT_MISSING, "%d"},
    {IDS_MODULE_NOT_FOUND, "%s"},
    {IDS_SYSTEM_ERROR, "%ld %s"},
    {IDS_SIGNIN_EVERYONE, ""},
    {IDS_ARG_UNKNOWN, "%s"},
    {IDS_ARG_TWICE, "%s"},
    {IDS_ARG_USAGE, ""},
    {IDS_MODULE_PATH_TOO_LONG, "%s"},
    {IDS_LOG_PATH_TOO_LONG, "%s"},
    {IDS_ENTRY_TOO_LONG, "%d %d"},
    {IDS_ENTRIES_TOO_LONG, "%d %d %d"},
    {IDS_LISTS_TOO_LONG, "%d %d %d"},
    {IDS_COPY_ENDING, "%d"},
    {IDS_COPY_STARTING, "%d"},
    {IDS_INI_READ_FAILED, "%s %ld"},
    {IDS_INI_UNREAD_NOTE, ""},
    {IDS_SETTINGS_MANAGED, ""},
    {IDS_RECORDED_NO_LISTS, ""},
    {IDS_NOT_RECORDED_NO_LISTS, ""},
    {IDS_ENTRY_LINE_END, ""},
    {IDS_INI_WRITE_NOT_KEPT, "%s"},
    {IDS_HASH_ENTRY_MALFORMED, ""},
    {IDS_TASK_NO_HASH, "%s %d"},
    {IDS_FOUND_FOR_ENTRY, "%s %s"},
};

/* The room the program loads a text into (LoadResStringTo's callers). */
const size_t kTextRoom = 1024;

// The test program carries the built-in resources itself, so its own module stands for the
// program's. The handle is not counted and must not be freed.
HMODULE Self() { return GetModuleHandleA(NULL); }

} // namespace

TEST(ResourceHelpers, PlaceholdersAreListedInOrder)
{
    // The double sign drops out, the brackets around "%ld" are left behind, and the flag and width
    // of "%-5d" are kept as part of the placeholder.
    EXPECT_EQ("%s %ld %-5d", Placeholders("100%% %s (%ld) %-5d"));
    EXPECT_EQ("", Placeholders("no placeholder"));
}

/* ======== Built-in resources ======== */

TEST(BuiltInResources, EveryTextTakesTheArgumentsTheProgramPasses)
{
    std::vector<UINT> ids;
    for (const auto &t : kTexts)
        ids.push_back(t.id);
    std::vector<UINT> range;
    for (UINT id = IDS_FIRST; id <= IDS_LAST; id++)
        range.push_back(id);
    // Comparing the two lists whole finds a missing row, a duplicate and a wrong order at once. It
    // is an ASSERT because the loop below proves something about the whole table only if every id
    // has its row.
    ASSERT_EQ(range, ids) << "one row for every id of the string table, in order";
    for (const auto &t : kTexts) {
        std::string text = LoadText(Self(), t.id);
        EXPECT_FALSE(text.empty()) << "string " << t.id;
        // Strictly less, because the terminating zero needs a place too: 1023 characters are the
        // most that fit.
        EXPECT_LT(text.size(), kTextRoom) << "string " << t.id;
        // Order and type both count, as printf takes its arguments by position: a text with "%ld
        // %s" where the program passes a string and then a number would read each as the other.
        EXPECT_EQ(t.args, Placeholders(text)) << "string " << t.id << ": " << text;
    }
    // Ties IDS_LAST to the real end of the table. A text added behind it without moving IDS_LAST
    // would be left out of the range checked above.
    EXPECT_TRUE(LoadText(Self(), IDS_LAST + 1).empty()) << "a text past IDS_LAST";
}

/* What the user reads in the tray tip and the About box. */
TEST(BuiltInResources, TipAndAboutTextFitWhereTheyAreShown)
{
    /* The tip field holds 63 characters: the title and the warning suffix. */
    EXPECT_LT(LoadText(Self(), IDS_TITLE).size() + LoadText(Self(), IDS_TIP_WARNING).size(), 64u);
    std::string about = LoadText(Self(), IDS_ABOUT_TEXT);
    size_t nBreaks = 0;
    // Starting again at at + 2 passes the pair just found, so an empty line, two pairs in a row,
    // counts as two breaks.
    for (size_t at = about.find("\r\n"); at != std::string::npos; at = about.find("\r\n", at + 2))
        ++nBreaks;
    EXPECT_EQ(3u, nBreaks) << "four paragraphs, each on a line of its own in the box";
    // The count alone would also accept three paragraphs with a break after the last one; this
    // rules that out.
    EXPECT_NE("\r\n", about.substr(about.size() - 2));
}

/* Every control lies inside its dialog, and none covers another (a group
   box holds its own controls): in the program's dialogs and in the Italian
   module's, whose longer texts must fit too. */
void ExpectControlsInsideAndApart(HMODULE hModule, UINT idDialog)
{
    SCOPED_TRACE("dialog " + std::to_string(idDialog));
    // Measures real windows because a template gives sizes in dialog units, which become pixels
    // only through the dialog's font. The modeless call returns at once, so no message loop is
    // needed.
    HWND hDlg = CreateDialogParamA(hModule, MAKEINTRESOURCEA(idDialog), NULL, TrivialDlgProc, 0);
    ASSERT_TRUE(hDlg != NULL);
    RECT rcClient;
    GetClientRect(hDlg, &rcClient);
    std::vector<std::pair<HWND, RECT>> controls;
    for (HWND h = GetWindow(hDlg, GW_CHILD); h != NULL; h = GetWindow(h, GW_HWNDNEXT)) {
        RECT rc;
        GetWindowRect(h, &rc);
        // A RECT is passed as its two corner points, which turns screen coordinates into those of
        // the dialog's client area, where the limits are 0 and rcClient.
        MapWindowPoints(NULL, hDlg, (POINT *)&rc, 2);
        char szText[256];
        GetWindowTextA(h, szText, ARRAYSIZE(szText));
        EXPECT_TRUE(rc.left >= 0 && rc.top >= 0 && rc.right <= rcClient.right && rc.bottom <= rcClient.bottom)
            << "control " << GetDlgCtrlID(h) << " (" << szText << ") leaves the dialog";
        // The low style bits have a meaning of their own in each window class: a static with
        // SS_BLACKFRAME has the same value as BS_GROUPBOX. Only the class name settles that this
        // is a group box. It is left out before it reaches the list, so it is compared with no
        // other control in either direction.
        if ((GetWindowLongA(h, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX) {
            char szClass[16];
            GetClassNameA(h, szClass, ARRAYSIZE(szClass));
            if (lstrcmpiA(szClass, "Button") == 0)
                continue;
        }
        // Compares each control with those already seen, so every pair is tested once. Rectangles
        // that merely share an edge do not intersect, because right and bottom lie just outside a
        // RECT.
        for (const auto &other : controls) {
            RECT rcBoth;
            EXPECT_FALSE(IntersectRect(&rcBoth, &rc, &other.second))
                << "controls " << GetDlgCtrlID(h) << " (" << szText << ") and " << GetDlgCtrlID(other.first)
                << " overlap";
        }
        controls.push_back({h, rc});
    }
    DestroyWindow(hDlg);
}

TEST(BuiltInResources, DialogsKeepEveryControlInsideAndApart)
{
    for (UINT id : kDialogIds) {
        // The style is taken from the template and not from a made window, since Windows may
        // change style bits while it makes one.
        DlgTemplate t = ReadDialog(Self(), id);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(kDialogStyle, t.style) << "dialog " << id;
        ExpectControlsInsideAndApart(Self(), id);
    }
}

/* The templates also have to come alive: every control in template order, of
   its class, with its text and style bits, once the dialog manager has made it. */
TEST(BuiltInResources, DialogsCreateTheirControls)
{
    for (const ExpectedDialog &d : BuiltInDialogs()) {
        SCOPED_TRACE(d.name);
        HWND hDlg = CreateDialogParamA(Self(), MAKEINTRESOURCEA(d.id), NULL, TrivialDlgProc, 0);
        ASSERT_TRUE(hDlg != NULL);
        char szCaption[128];
        GetWindowTextA(hDlg, szCaption, ARRAYSIZE(szCaption));
        EXPECT_STREQ(d.caption, szCaption);
        size_t i = 0;
        for (HWND h = GetWindow(hDlg, GW_CHILD); h != NULL; h = GetWindow(h, GW_HWNDNEXT), ++i) {
            if (i >= d.controls.size())
                break;
            const DlgControl &e = d.controls[i];
            SCOPED_TRACE("control " + std::to_string(i) + " (" + e.text + ")");
            char szClass[64], szText[256];
            GetClassNameA(h, szClass, ARRAYSIZE(szClass));
            GetWindowTextA(h, szText, ARRAYSIZE(szText));
            // Windows may report the shared id as -1; cut to a WORD it equals kNone.
            EXPECT_EQ(e.id, (int)(WORD)GetDlgCtrlID(h));
            EXPECT_STRCASEEQ(e.cls.c_str(), szClass);
            // Starts as the expected style and only loses bits below, one group for each thing
            // that Windows itself may change in a control of that class.
            DWORD dwWanted = e.style;
            /* Edit fields and list boxes may trade their flat border for a sunken
               client edge. */
            if ((e.cls == "Edit" || e.cls == "ListBox") && (GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
                dwWanted &= ~WS_BORDER;
            /* A list box shows its scroll bars only while they are needed, unless
               it keeps them disabled. */
            if (e.cls == "ListBox" && !(e.style & LBS_DISABLENOSCROLL))
                dwWanted &= ~(WS_VSCROLL | WS_HSCROLL);
            DWORD dwStyle = (DWORD)GetWindowLongA(h, GWL_STYLE);
            // Masking with the wanted bits means that each of them must be present, while further
            // bits set by Windows do no harm.
            EXPECT_EQ(dwWanted, dwStyle & dwWanted) << std::hex << "style 0x" << dwStyle;
            // For an icon the text field names a resource, so there is no window text to compare.
            // A handle from the control proves that the dialog manager found and loaded the icon.
            if (e.text == "#106") {
                EXPECT_TRUE(SendMessageA(h, STM_GETICON, 0, 0) != 0);
            } else if (e.text != "*") {
                EXPECT_STREQ(e.text.c_str(), szText);
            }
        }
        EXPECT_EQ(d.controls.size(), i);
        DestroyWindow(hDlg);
    }
}

TEST(BuiltInResources, TrayMenuHasOnePopupWithTheCommands)
{
    // The popup's items by position; a row without text stands for a separator.
    static const struct { const char *text; UINT id; } kItems[] = {
        {"&Options...", IDM_OPTIONS}, {"&Task list...", IDM_TASKLIST}, {"View &log", IDM_VIEWLOG},
        {NULL, 0}, {"&About...", IDM_ABOUT}, {NULL, 0}, {"E&xit", IDM_EXIT},
    };
    HMENU hMenu = LoadMenuA(Self(), MAKEINTRESOURCEA(IDR_TRAYMENU));
    ASSERT_TRUE(hMenu != NULL);
    EXPECT_EQ(1, GetMenuItemCount(hMenu));
    char szText[64];
    GetMenuStringA(hMenu, 0, szText, ARRAYSIZE(szText), MF_BYPOSITION);
    EXPECT_STREQ("&File", szText);
    // The popup belongs to hMenu and is destroyed with it at the end, so it is not freed
    // separately.
    HMENU hPopup = GetSubMenu(hMenu, 0);
    ASSERT_TRUE(hPopup != NULL);
    ASSERT_EQ((int)ARRAYSIZE(kItems), GetMenuItemCount(hPopup));
    for (int i = 0; i < (int)ARRAYSIZE(kItems); ++i) {
        SCOPED_TRACE("position " + std::to_string(i));
        UINT uState = GetMenuState(hPopup, i, MF_BYPOSITION);
        if (kItems[i].text == NULL) {
            EXPECT_TRUE(uState & MF_SEPARATOR);
            continue;
        }
        // Every command must be a plain, enabled, unchecked item in the resource itself.
        EXPECT_FALSE(uState & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED));
        EXPECT_EQ(kItems[i].id, GetMenuItemID(hPopup, i));
        GetMenuStringA(hPopup, i, szText, ARRAYSIZE(szText), MF_BYPOSITION);
        EXPECT_STREQ(kItems[i].text, szText);
    }
    DestroyMenu(hMenu);
}

TEST(BuiltInResources, IconsHoldTheirImagesInOrder)
{
    // The images are compared by their index in the group, so their order here is part of what is
    // tested and not only their presence.
    static const struct { UINT id; std::vector<IconFormat> images; } kIcons[] = {
        {IDI_NORMAL, {{32, 4}, {16, 4}, {32, 8}}},
        {IDI_ALARM, {{16, 4}, {32, 8}, {32, 4}}},
        {IDI_ABOUT, {{32, 4}, {32, 8}}},
    };
    for (const auto &icon : kIcons) {
        std::vector<GroupIconEntry> entries = GroupEntries(Self(), icon.id);
        ASSERT_EQ(icon.images.size(), entries.size()) << "icon " << icon.id;
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE("icon " + std::to_string(icon.id) + " image " + std::to_string(i));
            const GroupIconEntry &e = entries[i];
            int size = icon.images[i].size, bits = icon.images[i].bits;
            EXPECT_EQ(size, e.bWidth);
            EXPECT_EQ(size, e.bHeight);
            EXPECT_EQ(bits, e.wBitCount);
            // The field is a single byte: 16 colours fit into it, 256 do not and are stored as 0.
            EXPECT_EQ(bits == 4 ? 16 : 0, e.bColorCount);
            /* The image itself: a classic BMP with palette and AND mask. */
            std::vector<BYTE> img = ResourceBytes(Self(), (LPCSTR)RT_ICON, e.nId);
            ASSERT_GE(img.size(), sizeof(BITMAPINFOHEADER));
            EXPECT_EQ(e.dwBytesInRes, img.size());
            BITMAPINFOHEADER bih;
            memcpy(&bih, img.data(), sizeof(bih));
            EXPECT_EQ(sizeof(BITMAPINFOHEADER), bih.biSize);
            EXPECT_EQ(size, bih.biWidth);
            // An icon's header counts the colour rows and the mask rows together, so a 32-pixel
            // image says 64.
            EXPECT_EQ(2 * size, bih.biHeight);
            EXPECT_EQ(bits, bih.biBitCount);
            EXPECT_EQ((DWORD)BI_RGB, bih.biCompression);
            // The mask has one bit per pixel with rows padded to 4 bytes, which gives 4 bytes a
            // row for 16 and for 32 pixels alike. With 4 bits a 32-pixel image is 40 + 64 + 512 +
            // 128 = 744 bytes, and with 8 bits 40 + 1024 + 1024 + 128 = 2216.
            size_t xorBytes = (size_t)size * size * bits / 8, andBytes = (size_t)size * 4;
            EXPECT_EQ(sizeof(bih) + ((size_t)1 << bits) * 4 + xorBytes + andBytes, img.size());
        }
        EXPECT_TRUE(LoadImageA(Self(), MAKEINTRESOURCEA(icon.id), IMAGE_ICON, 32, 32, 0) != NULL) << icon.id;
    }
}

TEST(BuiltInResources, IconPicturesDifferOnlyInTheField)
{
    const DWORD kBlue = 0x0000FF, kRed = 0xFF0000, kBlack = 0x000000;
    for (int bits : {4, 8}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        std::vector<BYTE> normal = IconImage(Self(), IDI_NORMAL, 32, bits);
        std::vector<BYTE> alarm = IconImage(Self(), IDI_ALARM, 32, bits);
        ASSERT_FALSE(normal.empty());
        ASSERT_FALSE(alarm.empty());
        // Four samples fix the colours first: black at the corners, and at 3,3 a blue field in the
        // normal icon and a red one in the alarm icon. The loop below relies on this, as it
        // compares only pixels that are not field.
        EXPECT_EQ(kBlack, PixelColour(normal, 0, 0));
        EXPECT_EQ(kBlack, PixelColour(alarm, 31, 31));
        EXPECT_EQ(kBlue, PixelColour(normal, 3, 3));
        EXPECT_EQ(kRed, PixelColour(alarm, 3, 3));
        int nLetter = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                DWORD c = PixelColour(normal, x, y);
                nLetter += c == 0xFFFF00 || c == 0xFFFFFF;
                // Yellow, white and black pixels of the normal icon must be the same in the alarm
                // icon. Pixels of any other colour are field and may differ.
                if (c == 0xFFFF00 || c == 0xFFFFFF || c == kBlack) {
                    EXPECT_EQ(c, PixelColour(alarm, x, y)) << x << "," << y;
                }
            }
        // Shows that the loop really met a picture; with no yellow or white pixels the comparison
        // above would have covered little but the border.
        EXPECT_GT(nLetter, 100);
        EXPECT_EQ(normal, IconImage(Self(), IDI_ABOUT, 32, bits));
    }
}

/* ======== The Italian language module ======== */

namespace {

std::string ItalianModulePath()
{
    char szPath[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, szPath, ARRAYSIZE(szPath));
    // A full buffer means that the path was cut, and a cut path would name some other file. The
    // empty result makes the load fail visibly instead.
    if (n == 0 || n >= ARRAYSIZE(szPath))
        return std::string();
    std::string path(szPath);
    // The + 1 keeps the separator. Without any separator npos + 1 wraps to 0, the folder part is
    // empty and the bare file name is left.
    return path.substr(0, path.find_last_of("\\/") + 1) + "VESK_IT.DLL";
}

// Gives each test the Italian module mapped for its resources alone, so none of its code would
// run. Mapping it as an image also puts the sections at their final distances, which the header
// test needs to follow addresses from the base.
class ItalianModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        hIt = LoadLibraryExA(ItalianModulePath().c_str(), NULL,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(hIt != NULL) << ItalianModulePath() << " error " << GetLastError();
    }
    void TearDown() override
    {
        // gtest calls TearDown even after an ASSERT in SetUp has failed, and the handle is then
        // still NULL.
        if (hIt != NULL)
            FreeLibrary(hIt);
    }
    HMODULE hIt = NULL;
};

} // namespace

TEST_F(ItalianModule, HasNoCodeAndNoImports)
{
    /* A module loaded as an image resource is mapped like an image; the low bits
       of the handle only mark it as such. */
    const BYTE *pBase = (const BYTE *)((ULONG_PTR)hIt & ~(ULONG_PTR)3);
    const IMAGE_DOS_HEADER *pDos = (const IMAGE_DOS_HEADER *)pBase;
    ASSERT_EQ(IMAGE_DOS_SIGNATURE, pDos->e_magic);
    const IMAGE_NT_HEADERS *pNt = (const IMAGE_NT_HEADERS *)(pBase + pDos->e_lfanew);
    ASSERT_EQ((DWORD)IMAGE_NT_SIGNATURE, pNt->Signature);
    // IMAGE_NT_HEADERS has a 32-bit and a 64-bit layout, and the build of the tests chooses one.
    // Only if the module has the same kind may the optional header's fields below be read through
    // it.
    ASSERT_EQ(IMAGE_NT_OPTIONAL_HDR_MAGIC, pNt->OptionalHeader.Magic);
    EXPECT_TRUE(pNt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    // With an entry point of 0 the loader has nothing to call in the module, even when it is
    // loaded as a library.
    EXPECT_EQ(0u, pNt->OptionalHeader.AddressOfEntryPoint);
    const IMAGE_DATA_DIRECTORY &imports = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The list of imported libraries ends with an entry of zeros. If the directory exists at all,
    // a first entry without a name therefore means an empty list.
    if (imports.VirtualAddress != 0 && imports.Size >= sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR *pFirst = (const IMAGE_IMPORT_DESCRIPTOR *)(pBase + imports.VirtualAddress);
        EXPECT_EQ(0u, pFirst->Name) << "the module imports a library";
    }
}

TEST_F(ItalianModule, StringsKeepThePlaceholders)
{
    for (const auto &t : kTexts) {
        std::string it = LoadText(hIt, t.id);
        EXPECT_FALSE(it.empty()) << "string " << t.id;
        EXPECT_LT(it.size(), kTextRoom) << "string " << t.id;
        EXPECT_EQ(t.args, Placeholders(it)) << "string " << t.id << ": " << it;
        // The title is the program's name and is the same in both languages, so it alone may equal
        // the built-in text.
        if (t.id != IDS_TITLE) {
            EXPECT_NE(LoadText(Self(), t.id), it) << "string " << t.id << " is not translated";
        }
    }
    std::string about = LoadText(hIt, IDS_ABOUT_TEXT);
    size_t nBreaks = 0;
    for (size_t at = about.find("\r\n"); at != std::string::npos; at = about.find("\r\n", at + 2))
        ++nBreaks;
    EXPECT_EQ(3u, nBreaks);
    EXPECT_NE("\r\n", about.substr(about.size() - 2));
}

TEST_F(ItalianModule, MenuCarriesTheCommandsWithOptionsFirst)
{
    HMENU hMenu = LoadMenuA(hIt, MAKEINTRESOURCEA(IDR_TRAYMENU));
    ASSERT_TRUE(hMenu != NULL);
    HMENU hPopup = GetSubMenu(hMenu, 0);
    ASSERT_TRUE(hPopup != NULL);
    // Keeps the commands without the separators. Only the first place is fixed, for Options; the
    // others may stand in any order as long as each is there.
    std::vector<UINT> ids;
    for (int i = 0; i < GetMenuItemCount(hPopup); ++i)
        if (!(GetMenuState(hPopup, i, MF_BYPOSITION) & MF_SEPARATOR))
            ids.push_back(GetMenuItemID(hPopup, i));
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ((UINT)IDM_OPTIONS, ids[0]);
    for (UINT id : {IDM_OPTIONS, IDM_TASKLIST, IDM_VIEWLOG, IDM_ABOUT, IDM_EXIT})
        EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), id)) << "command " << id;
    DestroyMenu(hMenu);
}

TEST_F(ItalianModule, DialogsHaveTheBuiltInControls)
{
    for (UINT id : kDialogIds) {
        SCOPED_TRACE("dialog " + std::to_string(id));
        // The built-in dialog is the model here, read in the same way as the module's. Ids,
        // classes and styles must agree control by control; the wording is free.
        DlgTemplate builtIn = ReadDialog(Self(), id), it = ReadDialog(hIt, id);
        ASSERT_TRUE(it.ok);
        EXPECT_EQ(builtIn.style, it.style);
        ASSERT_EQ(builtIn.controls.size(), it.controls.size());
        for (size_t i = 0; i < it.controls.size(); ++i) {
            SCOPED_TRACE("control " + std::to_string(i) + " (" + it.controls[i].text + ")");
            EXPECT_EQ(builtIn.controls[i].id, it.controls[i].id);
            EXPECT_STRCASEEQ(builtIn.controls[i].cls.c_str(), it.controls[i].cls.c_str());
            EXPECT_EQ(builtIn.controls[i].style, it.controls[i].style);
            // Only the icon's reference has to be the same in both, as it names a resource and not
            // something to translate.
            if (builtIn.controls[i].text == "#106") {
                EXPECT_EQ("#106", it.controls[i].text);
            }
        }
    }
}

TEST_F(ItalianModule, AboutIconHasTheBuiltInImages)
{
    std::vector<GroupIconEntry> builtIn = GroupEntries(Self(), IDI_ABOUT), it = GroupEntries(hIt, IDI_ABOUT);
    ASSERT_EQ(builtIn.size(), it.size());
    for (size_t i = 0; i < it.size(); ++i) {
        EXPECT_EQ(builtIn[i].bWidth, it[i].bWidth) << i;
        EXPECT_EQ(builtIn[i].wBitCount, it[i].wBitCount) << i;
    }
}

/* The program loads the module as a library; the dialog manager then finds the
   About icon in that module, next to the template. */
/* What a user of today reads, in both languages: where VESK runs now and
   where help is (not Windows 9x, NT 4.0 and a Resource Kit tool), the
   version line kept, and one word for Cancel in each module, its own. */
TEST_F(ItalianModule, WordsAreTrueInBothLanguages)
{
    // Not static, unlike the other tables, because hIt is a member that SetUp fills anew for each
    // test.
    const struct {
        const char *name;
        HMODULE hModule;
        const char *cancel;
        const char *version;
    } modules[] = {{"built-in", Self(), "Cancel", "VESK Version 1.1"}, {"Italian", hIt, "Annulla", "VESK Versione 1.1"}};
    for (const auto &m : modules) {
        SCOPED_TRACE(m.name);
        const std::string about = LoadText(m.hModule, IDS_ABOUT_TEXT);
        for (const char *said : {"Windows 10", "Windows 11", "x86_64", "i686", "32 bit", "README.TXT"}) {
            const std::string word = said;
            // The term for 32 bit may be written with a blank or a hyphen; the other words must
            // appear exactly as listed.
            const bool found = about.find(word) != std::string::npos ||
                               (word == "32 bit" && about.find("32-bit") != std::string::npos);
            EXPECT_TRUE(found) << "the About text does not say " << said << ":\n" << about;
        }
        for (const char *stale : {"9x", "NT 4.0", "SRVANY", "Resource Kit"})
            EXPECT_EQ(std::string::npos, about.find(stale)) << "the About text still says " << stale;
        EXPECT_LT(about.size(), kTextRoom) << "the box shows the text whole";

        const DlgTemplate dlgAbout = ReadDialog(m.hModule, IDD_ABOUT);
        ASSERT_TRUE(dlgAbout.ok);
        std::vector<std::string> lines;
        for (const auto &c : dlgAbout.controls)
            lines.push_back(c.text);
        // The whole text of a control must equal the version line, while the mention of README.TXT
        // just below may be part of a longer line.
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), m.version));
        EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
                      return l.find("README.TXT") != std::string::npos;
                  })) << "a line of the box says where help is";

        for (UINT id : {IDD_OPTIONS, IDD_INPUT}) {
            const DlgTemplate dlg = ReadDialog(m.hModule, id);
            ASSERT_TRUE(dlg.ok);
            // The starting value equals neither language's word, so a dialog without an IDCANCEL
            // control fails the comparison.
            std::string cancel = "<none>";
            for (const auto &c : dlg.controls)
                if (c.id == IDCANCEL)
                    cancel = c.text;
            EXPECT_EQ(m.cancel, cancel) << "dialog " << id;
        }
    }
}

TEST(ItalianModuleAsLibrary, AboutDialogShowsItsIcon)
{
    // A plain load this time, without data-file flags. The dialog manager looks for the icon named
    // in the template in the module it is given, so this shows that the module can serve the
    // dialog alone.
    HMODULE hIt = LoadLibraryA(ItalianModulePath().c_str());
    ASSERT_TRUE(hIt != NULL) << ItalianModulePath() << " error " << GetLastError();
    for (UINT id : kDialogIds) {
        HWND hDlg = CreateDialogParamA(hIt, MAKEINTRESOURCEA(id), NULL, TrivialDlgProc, 0);
        ASSERT_TRUE(hDlg != NULL) << "dialog " << id;
        if (id == IDD_ABOUT) {
            HWND hIcon = GetDlgItem(hDlg, IDC_ABOUT_ICON);
            ASSERT_TRUE(hIcon != NULL);
            EXPECT_TRUE(SendMessageA(hIcon, STM_GETICON, 0, 0) != 0);
        }
        DestroyWindow(hDlg);
        ExpectControlsInsideAndApart(hIt, id);
    }
    // Comes last because the dialogs were made from this module; each has been destroyed by now.
    FreeLibrary(hIt);
}

/* Whichever way the module is mapped, its strings, menu, dialogs and About icon
   are found. */
TEST(ItalianModuleLoading, ResourcesAreFoundInEveryLoadMode)
{
    static const struct { const char *name; DWORD dwFlags; } kModes[] = {
        {"as library", 0},
        {"as data file", LOAD_LIBRARY_AS_DATAFILE},
        {"as image resource", LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE},
    };
    for (const auto &mode : kModes) {
        SCOPED_TRACE(mode.name);
        HMODULE hIt = LoadLibraryExA(ItalianModulePath().c_str(), NULL, mode.dwFlags);
        ASSERT_TRUE(hIt != NULL) << GetLastError();
        EXPECT_EQ("Vesk", LoadText(hIt, IDS_TITLE));
        HMENU hMenu = LoadMenuA(hIt, MAKEINTRESOURCEA(IDR_TRAYMENU));
        EXPECT_TRUE(hMenu != NULL);
        if (hMenu != NULL)
            DestroyMenu(hMenu);
        // Only looks the templates up; making windows from them is left to the test above.
        for (UINT id : kDialogIds)
            EXPECT_TRUE(FindResourceA(hIt, MAKEINTRESOURCEA(id), (LPCSTR)RT_DIALOG) != NULL) << "dialog " << id;
        EXPECT_TRUE(FindResourceA(hIt, MAKEINTRESOURCEA(IDI_ABOUT), (LPCSTR)RT_GROUP_ICON) != NULL);
        FreeLibrary(hIt);
    }
}

/* ======== The built files: manifest and version information ======== */

namespace {

// Takes the folder from ItalianModulePath, so the built files are expected beside the test
// program. If that path is empty, the bare file name comes back.
std::string BuiltFile(const char *lpszName)
{
    std::string dir = ItalianModulePath();
    return dir.substr(0, dir.find_last_of("\\/") + 1) + lpszName;
}

std::string Lower(std::string s)
{
    // The cast matters for letters outside ASCII: as a signed char they would be negative, and
    // tolower is not defined for such values.
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

std::string ManifestText(const std::string &path)
{
    HMODULE h = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (h == NULL)
        return std::string();
    std::vector<BYTE> data = ResourceBytes(h, MAKEINTRESOURCEA(24), 1);
    // The bytes were copied by ResourceBytes, so the module can go before they are used. An empty
    // result means that the file did not load or has no such resource.
    FreeLibrary(h);
    return std::string(data.begin(), data.end());
}

/* The activation context that Windows makes from VESK.EXE's manifest: the
   platform's own reading of it, not a search for words in its text. */
class VeskManifest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = BuiltFile("VESK.EXE");
        ACTCTXA ac;
        ZeroMemory(&ac, sizeof(ac));
        ac.cbSize = sizeof(ac);
        // Tells Windows that lpResourceName is filled in; without the flag the field is ignored.
        ac.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        ac.lpSource = path.c_str();
        ac.lpResourceName = MAKEINTRESOURCEA(1);
        hCtx = CreateActCtxA(&ac);
        // CreateActCtxA reports failure with INVALID_HANDLE_VALUE and not with NULL. The member
        // starts with the same value, so TearDown releases only a context that was really made.
        ASSERT_NE(INVALID_HANDLE_VALUE, hCtx) << path << " error " << GetLastError();
    }
    void TearDown() override
    {
        if (hCtx != INVALID_HANDLE_VALUE)
            ReleaseActCtx(hCtx);
    }

    std::vector<BYTE> Query(ULONG ulClass)
    {
        SIZE_T cb = 0;
        // Asks for the size first: without a buffer the call fails but stores the number of bytes
        // needed in cb. Its result is ignored for that reason, and a cb still 0 means that there
        // is nothing to fetch.
        QueryActCtxW(0, hCtx, NULL, ulClass, NULL, 0, &cb);
        std::vector<BYTE> data(cb);
        if (cb == 0 || !QueryActCtxW(0, hCtx, NULL, ulClass, data.data(), cb, &cb))
            data.clear();
        return data;
    }

    std::string path;
    HANDLE hCtx = INVALID_HANDLE_VALUE;
};

} // namespace

TEST_F(VeskManifest, IsResourceOneOfTheProgramAloneAndKeepsTheUsersCodePage)
{
    std::string xml = ManifestText(path);
    ASSERT_FALSE(xml.empty());
    // The text is lowered first, so the word is found in any spelling of its capitals.
    EXPECT_EQ(std::string::npos, Lower(xml).find("activecodepage")) << "the program stays in the user's code page";
    EXPECT_TRUE(ManifestText(BuiltFile("VESK_IT.DLL")).empty()) << "a resource-only module needs none";
}

TEST_F(VeskManifest, RunsAsInvokerWithoutUiAccess)
{
    std::vector<BYTE> data = Query(RunlevelInformationInActivationContext);
    ASSERT_GE(data.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION info;
    // Copied into a structure of its own, after the size check, rather than read through a cast
    // pointer into the byte vector.
    memcpy(&info, data.data(), sizeof(info));
    EXPECT_EQ(ACTCTX_RUN_LEVEL_AS_INVOKER, info.RunLevel);
    EXPECT_EQ(0u, info.UiAccess);
}

TEST_F(VeskManifest, DeclaresEveryWindowsFromVistaOn)
{
    static const struct { const char *name; GUID id; } kSystems[] = {
        {"Vista", {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}}},
        {"7", {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}}},
        {"8", {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}}},
        {"8.1", {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}}},
        {"10 and 11", {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}}},
    };
    std::vector<BYTE> data = Query(CompatibilityInformationInActivationContext);
    ASSERT_GE(data.size(), sizeof(DWORD));
    DWORD nElements;
    memcpy(&nElements, data.data(), sizeof(nElements));
    // The record begins with the number of entries. Together with the search for each id below, an
    // equal count shows that no other system is declared.
    EXPECT_EQ((DWORD)ARRAYSIZE(kSystems), nElements);
    /* The elements' size differs between SDK versions: look for each id in
       the record instead of walking it. */
    for (const auto &os : kSystems) {
        const BYTE *pId = (const BYTE *)&os.id;
        EXPECT_NE(data.end(), std::search(data.begin(), data.end(), pId, pId + sizeof(GUID))) << "Windows " << os.name;
    }
}

TEST_F(VeskManifest, IsDpiAware)
{
    WCHAR szValue[32] = L"";
    SIZE_T cch = 0;
    ASSERT_TRUE(QueryActCtxSettingsW(0, hCtx, NULL, L"dpiAware", szValue, ARRAYSIZE(szValue), &cch))
        << GetLastError();
    // Compared whole, so a longer value that merely begins with this word would fail.
    EXPECT_STREQ(L"true", szValue);
}

/* With the context active, the dialog manager makes the version 6 controls,
   and every dialog of both languages still shows each text whole. */
TEST_F(VeskManifest, DialogsKeepTheirLayoutWithTheVersion6Controls)
{
    ULONG_PTR cookie = 0;
    // The context holds for this thread from here until DeactivateActCtx, which needs the cookie.
    // It must be active before the first dialog is made, because the class names in a template are
    // resolved when the windows are created.
    ASSERT_TRUE(ActivateActCtx(hCtx, &cookie));

    ACTCTX_SECTION_KEYED_DATA keyed;
    ZeroMemory(&keyed, sizeof(keyed));
    keyed.cbSize = sizeof(keyed);
    // Looks the class up in the active context: success means that "Button" is redirected to a
    // side-by-side library. The size field has to be set before the call.
    EXPECT_TRUE(FindActCtxSectionStringA(0, NULL, ACTIVATION_CONTEXT_SECTION_WINDOW_CLASS_REDIRECTION, "Button", &keyed))
        << "no version 6 controls in the context";

    HMODULE hIt = LoadLibraryA(ItalianModulePath().c_str());
    ASSERT_TRUE(hIt != NULL) << GetLastError();
    // The approximate width that a check box or radio button needs for its mark and the gap before
    // the text.
    const int cxCheck = GetSystemMetrics(SM_CXMENUCHECK) + 4;
    for (HMODULE hMod : {Self(), hIt}) {
        for (UINT id : kDialogIds) {
            SCOPED_TRACE(std::string(hMod == hIt ? "Italian" : "built-in") + " dialog " + std::to_string(id));
            HWND hDlg = CreateDialogParamA(hMod, MAKEINTRESOURCEA(id), NULL, TrivialDlgProc, 0);
            ASSERT_TRUE(hDlg != NULL);
            if (id == IDD_ABOUT) {
                EXPECT_TRUE(SendDlgItemMessageA(hDlg, IDC_ABOUT_ICON, STM_GETICON, 0, 0) != 0);
            }
            for (HWND h = GetWindow(hDlg, GW_CHILD); h != NULL; h = GetWindow(h, GW_HWNDNEXT)) {
                char szClass[64], szText[256];
                GetClassNameA(h, szClass, ARRAYSIZE(szClass));
                int cchText = GetWindowTextA(h, szText, ARRAYSIZE(szText));
                DWORD dwStyle = (DWORD)GetWindowLongA(h, GWL_STYLE);
                std::string cls = Lower(szClass);
                // Only buttons and statics with a text are measured; edit fields and list boxes
                // have no fixed wording that could be cut.
                if (cchText == 0 || (cls != "button" && cls != "static") || (cls == "static" && (dwStyle & SS_ICON)))
                    continue;
                SCOPED_TRACE(szText);
                RECT rc;
                GetClientRect(h, &rc);
                HDC hdc = GetDC(h);
                // A fresh device context has the system font selected. The text must be measured
                // in the font that the control draws with, or the widths would mean nothing.
                HGDIOBJ hOld = SelectObject(hdc, (HGDIOBJ)SendMessageA(h, WM_GETFONT, 0, 0));
                RECT rcText = {0, 0, rc.right, 0};
                // DT_CALCRECT measures without drawing. An ampersand normally marks the access key
                // and takes no room; in a static with SS_NOPREFIX it is shown, so it has to be
                // measured. The bit is asked only of statics because it means something else in a
                // button.
                UINT uFormat = DT_CALCRECT | ((dwStyle & SS_NOPREFIX) && cls == "static" ? DT_NOPREFIX : 0);
                DWORD dwType = dwStyle & BS_TYPEMASK;
                bool fCheck = cls == "button" && (dwType == BS_AUTOCHECKBOX || dwType == BS_AUTORADIOBUTTON ||
                                                  dwType == BS_CHECKBOX || dwType == BS_RADIOBUTTON);
                if (cls == "static") {
                    /* A static text wraps: it must fit in the control's height. */
                    DrawTextA(hdc, szText, cchText, &rcText, uFormat | DT_WORDBREAK);
                    EXPECT_LE(rcText.bottom, rc.bottom);
                    // Wrapping cannot break a single long word; DrawTextA then widens the
                    // rectangle beyond the control, which shows up here.
                    EXPECT_LE(rcText.right, rc.right);
                } else {
                    DrawTextA(hdc, szText, cchText, &rcText, uFormat | DT_SINGLELINE);
                    // A check box loses the room of its mark. Any other button loses its two edges
                    // and 2 pixels more: with edges of 2 pixels that is 6.
                    int cxRoom = rc.right - (fCheck ? cxCheck : 2 * GetSystemMetrics(SM_CXEDGE) + 2);
                    EXPECT_LE(rcText.right, cxRoom) << "room " << cxRoom;
                    EXPECT_LE(rcText.bottom, rc.bottom);
                }
                // The old font goes back before the device context is released, so the control's
                // font is not left selected in it.
                SelectObject(hdc, hOld);
                ReleaseDC(h, hdc);
            }
            DestroyWindow(hDlg);
        }
    }

    /* The controls came from the version 6 library. */
    HMODULE hComCtl = GetModuleHandleA("comctl32.dll");
    // Stays empty if the library is not loaded, and the search below then fails as it should.
    char szComCtl[MAX_PATH] = "";
    if (hComCtl != NULL)
        GetModuleFileNameA(hComCtl, szComCtl, ARRAYSIZE(szComCtl));
    EXPECT_NE(std::string::npos, Lower(szComCtl).find("\\winsxs\\")) << szComCtl;

    FreeLibrary(hIt);
    DeactivateActCtx(0, cookie);
}

TEST(BuiltFiles, CarryTheirVersionInformation)
{
    static const struct {
        const char *file;
        WORD wLang;
        DWORD dwType;
        const char *description, *internal;
    } kFiles[] = {
        {"VESK.EXE", 0x0409, VFT_APP, "VESK process and file watchdog", "VESK"},
        {"VESK_IT.DLL", 0x0410, VFT_DLL, "Modulo della lingua italiana di VESK", "VESK_IT"},
    };
    for (const auto &f : kFiles) {
        SCOPED_TRACE(f.file);
        const std::string path = BuiltFile(f.file);
        DWORD dwHandle = 0;
        DWORD cb = GetFileVersionInfoSizeA(path.c_str(), &dwHandle);
        ASSERT_NE(0u, cb) << GetLastError();
        // The pointers that VerQueryValueA returns lead into this buffer, so it has to live as
        // long as they are used.
        std::vector<BYTE> info(cb);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, cb, info.data()));

        VS_FIXEDFILEINFO *pFixed = NULL;
        UINT cbValue = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (LPVOID *)&pFixed, &cbValue));
        ASSERT_GE(cbValue, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(0xFEEF04BDu, pFixed->dwSignature);
        // The upper word holds the major number and the lower word the minor one, so version 1.1
        // is 0x00010001. The two remaining parts are in the LS field and must be 0.
        EXPECT_EQ(MAKELONG(1, 1), (LONG)pFixed->dwFileVersionMS) << std::hex << pFixed->dwFileVersionMS;
        EXPECT_EQ(0u, pFixed->dwFileVersionLS);
        EXPECT_EQ(MAKELONG(1, 1), (LONG)pFixed->dwProductVersionMS) << std::hex << pFixed->dwProductVersionMS;
        EXPECT_EQ(0u, pFixed->dwProductVersionLS);
        EXPECT_EQ(f.dwType, pFixed->dwFileType);
        // Only the flags named in the mask are valid, so the others are masked off first.
        EXPECT_EQ(0u, pFixed->dwFileFlags & pFixed->dwFileFlagsMask) << "no debug, pre-release or patched build";

        WORD *pTranslation = NULL;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", (LPVOID *)&pTranslation, &cbValue));
        // A translation is a pair of words, the language and then the code page. Exactly one pair
        // means that the strings exist in one language only, the one used for the keys below.
        ASSERT_EQ(2 * sizeof(WORD), cbValue) << "one language";
        EXPECT_EQ(f.wLang, pTranslation[0]);
        EXPECT_EQ(1252, pTranslation[1]);

        /* The copyright and the version are those of the module's About box. */
        HMODULE hMod = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(hMod != NULL);
        DlgTemplate about = ReadDialog(hMod, IDD_ABOUT);
        // ReadDialog has copied all its texts, so the module is no longer needed.
        FreeLibrary(hMod);
        ASSERT_TRUE(about.ok);
        ASSERT_GE(about.controls.size(), 3u);
        const std::string &versionLine = about.controls[1].text;
        ASSERT_GE(versionLine.size(), 4u);
        // Looks at the last four characters only, which suits the English and the Italian wording
        // alike.
        EXPECT_EQ(" 1.1", versionLine.substr(versionLine.size() - 4)) << versionLine;

        const struct { const char *name; std::string value; } kStrings[] = {
            {"FileDescription", f.description},
            {"FileVersion", "1.1"},
            {"InternalName", f.internal},
            {"LegalCopyright", about.controls[2].text},
            {"OriginalFilename", f.file},
            {"ProductName", "VESK"},
            {"ProductVersion", "1.1"},
        };
        for (const auto &str : kStrings) {
            char szKey[128];
            // The strings are filed under language and code page as eight hex digits. Code page
            // 1252 is 04e4, so the program's file version is under
            // \StringFileInfo\040904e4\FileVersion.
            StringCchPrintfA(szKey, ARRAYSIZE(szKey), "\\StringFileInfo\\%04x%04x\\%s", f.wLang, 1252, str.name);
            LPCSTR pValue = NULL;
            EXPECT_TRUE(VerQueryValueA(info.data(), szKey, (LPVOID *)&pValue, &cbValue)) << szKey;
            // A missing entry leaves the pointer NULL, from which no std::string may be built; the
            // empty text stands in for it and the comparison fails.
            EXPECT_EQ(str.value, pValue != NULL ? std::string(pValue) : std::string()) << szKey;
        }
    }
}

/* The message table of VESK.EXE, the message file of the registered source:
   a sentence for every event id in both languages, each using exactly the
   strings that the program reports with that id. */
TEST(BuiltFiles, ProgramCarriesASentenceForEveryEventInBothLanguages)
{
    static const struct { const char *name; DWORD dwId; int nStrings; } kEvents[] = {
        {"start", MSG_VESK_STARTED, 1},
        {"terminate", MSG_VESK_TERMINATED, 1},
        {"process alarm", MSG_PROCESS_ALARM, 10},
        {"file alarm", MSG_FILE_ALARM, 5},
        {"incomplete list", MSG_LIST_INCOMPLETE, 2},
    };
    static const WORD kLanguages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                      MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN)};
    HMODULE hExe = LoadLibraryExA(BuiltFile("VESK.EXE").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(hExe != NULL) << GetLastError();
    // One marker for each possible insert. The closing bracket keeps the marker for 1 from being
    // found inside the one for 10.
    static const char *const kInserts[] = {"<1>", "<2>", "<3>", "<4>", "<5>", "<6>", "<7>", "<8>", "<9>", "<10>"};
    DWORD_PTR args[ARRAYSIZE(kInserts)];
    for (size_t i = 0; i < ARRAYSIZE(kInserts); ++i)
        args[i] = (DWORD_PTR)kInserts[i];
    for (const auto &e : kEvents) {
        std::string texts[ARRAYSIZE(kLanguages)];
        for (size_t l = 0; l < ARRAYSIZE(kLanguages); ++l) {
            SCOPED_TRACE(std::string(e.name) + (l == 0 ? ", English" : ", Italian"));
            char szText[4096];
            // With the array flag the inserts are read from args as pointers to text, not from a
            // real va_list. A specific language id makes FormatMessageA look in that language
            // alone, so a missing Italian sentence is an error and not an English answer.
            DWORD cch = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, hExe, e.dwId,
                                       kLanguages[l], szText, ARRAYSIZE(szText), (va_list *)args);
            ASSERT_NE(0u, cch) << "error " << GetLastError();
            texts[l].assign(szText, cch);
            // Checks both directions: a marker up to nStrings must appear and one above it must
            // not. For the start event that means the first marker is present and the other nine
            // are absent.
            for (int n = 1; n <= (int)ARRAYSIZE(kInserts); ++n)
                EXPECT_EQ(n <= e.nStrings, texts[l].find(kInserts[n - 1]) != std::string::npos)
                    << "string " << n << " in: " << texts[l];
            // A percent sign left in the result would be an insert that was not replaced.
            EXPECT_EQ(std::string::npos, texts[l].find('%')) << texts[l];
            EXPECT_TRUE(isupper((unsigned char)texts[l][0])) << texts[l];
            EXPECT_NE('\n', texts[l].back()) << "no line end of its own";
        }
        EXPECT_NE(texts[0], texts[1]) << e.name << ": the Italian sentence is a table of its own";
    }
    /* Only VESK.EXE is the message file: the language module carries none. */
    HMODULE hIt = LoadLibraryExA(BuiltFile("VESK_IT.DLL").c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(hIt != NULL);
    EXPECT_TRUE(FindResourceA(hIt, MAKEINTRESOURCEA(1), (LPCSTR)RT_MESSAGETABLE) == NULL);
    FreeLibrary(hIt);
    FreeLibrary(hExe);
}
