/* The settings record: its lists, the marks kept beside each entry, and the
   blocks its strings live in. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <strsafe.h>
#include "settings/settings.h"

SETTINGS Settings;

/* What an entry holds when its own block could not be had: the list's
   invariant is that every entry below the count has a string. Never written,
   never freed. */
static WCHAR szEmptyEntry[1] = L"";

LPWSTR AllocEntry(size_t cch)
{
    LPWSTR p = cch != 0 && cch <= ((size_t)-1) / sizeof(WCHAR) ? (LPWSTR)malloc(cch * sizeof(WCHAR)) : NULL;
    if (p == NULL)
        return szEmptyEntry;
    p[0] = L'\0';
    return p;
}

BOOL HasOwnBlock(LPCWSTR lpsz)
{
    return lpsz != NULL && lpsz != szEmptyEntry;
}

LPWSTR DupEntry(LPCWSTR lpszText)
{
    size_t cch = wcslen(lpszText) + 1;
    LPWSTR p = AllocEntry(cch);
    if (HasOwnBlock(p))
        memcpy(p, lpszText, cch * sizeof(WCHAR));
    return p;
}

BOOL IsEntryTooLong(LPCWSTR lpszEntry)
{
    size_t cch;
    return FAILED(StringCchLengthW(lpszEntry, ENTRY_MAX_CCH + 1, &cch));
}

/* The blanks that the platform's reads trim around a value. */
static BOOL IsTrimmedBlank(WCHAR c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A;
}

void TidyEntry(LPWSTR lpszEntry)
{
    if (lpszEntry == NULL || !HasOwnBlock(lpszEntry))
        return;
    size_t ichFirst = 0, ichEnd = wcslen(lpszEntry);
    for (;;) {
        while (ichFirst < ichEnd && IsTrimmedBlank(lpszEntry[ichFirst]))
            ichFirst++;
        while (ichEnd > ichFirst && IsTrimmedBlank(lpszEntry[ichEnd - 1]))
            ichEnd--;
        /* The read drops one pair of quotes: a second pair, or blanks inside
           the first, would come back otherwise than they went in. */
        WCHAR c = lpszEntry[ichFirst];
        if (ichEnd - ichFirst < 2 || (c != L'"' && c != L'\'') || lpszEntry[ichEnd - 1] != c)
            break;
        ichFirst++;
        ichEnd--;
    }
    if (ichFirst > 0)
        MoveMemory(lpszEntry, lpszEntry + ichFirst, (ichEnd - ichFirst) * sizeof(WCHAR));
    lpszEntry[ichEnd - ichFirst] = L'\0';
}

BOOL IsEntryStorable(LPCWSTR lpszEntry)
{
    return wcspbrk(lpszEntry, L"\r\n") == NULL;
}

static void FreeEntry(LPWSTR *ppsz)
{
    if (HasOwnBlock(*ppsz))
        free(*ppsz);
    *ppsz = NULL;
}

static LPWSTR *SlotsOfList(WatchList list)
{
    return list == PROCESS_LIST ? Settings.lpszNomiProcessi : Settings.lpszNomiFiles;
}

/* ---- The entries' marks ---- */

static ENTRYMARKS ProcessMarks;
static ENTRYMARKS FileMarks;
/* The last id handed out; ids are never reused within a run. */
static DWORD dwLastEntryId;

static ENTRYMARKS *MarksOfList(WatchList list)
{
    return list == PROCESS_LIST ? &ProcessMarks : &FileMarks;
}

static UINT CountOfList(WatchList list)
{
    return list == PROCESS_LIST ? Settings.nProcessi : Settings.nFiles;
}

WatchListView ViewOfList(WatchList list)
{
    WatchListView view;
    view.list = list;
    view.lpszEntries = SlotsOfList(list);
    view.pnEntries = list == PROCESS_LIST ? &Settings.nProcessi : &Settings.nFiles;
    return view;
}

BOOL IsListWatched(WatchList list)
{
    return (list == PROCESS_LIST ? Settings.fProcessiOn : Settings.fFilesOn) != 0;
}

static DWORD NewEntryId(void)
{
    if (++dwLastEntryId == 0)
        ++dwLastEntryId;
    return dwLastEntryId;
}

/* Every entry gets its id on first use, whoever placed it in the list. */
DWORD EntryIdOf(WatchList list, int i)
{
    ENTRYMARKS *pMarks = MarksOfList(list);
    if (i < 0 || (UINT)i >= CountOfList(list) || i >= MAX_ENTRIES)
        return 0;
    if (pMarks->dwId[i] == 0)
        pMarks->dwId[i] = NewEntryId();
    return pMarks->dwId[i];
}

BOOL IsEntrySilenced(WatchList list, UINT i)
{
    return i < MAX_ENTRIES && MarksOfList(list)->fSilenced[i];
}

BOOL SilenceEntry(WatchList list, DWORD dwId)
{
    ENTRYMARKS *pMarks = MarksOfList(list);
    if (dwId == 0)
        return FALSE;
    UINT nCount = CountOfList(list);
    for (UINT i = 0; i < nCount && i < MAX_ENTRIES; i++) {
        if (pMarks->dwId[i] == dwId) {
            pMarks->fSilenced[i] = TRUE;
            return TRUE;
        }
    }
    return FALSE;
}

static DWORD dwListChanges;

DWORD ListChangeCount(void)
{
    return dwListChanges;
}

void ClearEntryMarks(void)
{
    dwListChanges++;
    ZeroMemory(&ProcessMarks, sizeof(ProcessMarks));
    ZeroMemory(&FileMarks, sizeof(FileMarks));
}

/* The marks of the entry a row came from, found by the id the row carries; a
   row added in the dialog (id 0), or one whose entry has gone, is a new
   entry. */
static void MarksForRow(const ENTRYMARKS *pOld, UINT nOldCount, DWORD dwRowId, DWORD *pdwId,
                        BOOL *pfSilenced)
{
    for (UINT j = 0; dwRowId != 0 && j < nOldCount && j < MAX_ENTRIES; j++) {
        if (pOld->dwId[j] == dwRowId) {
            *pdwId = dwRowId;
            *pfSilenced = pOld->fSilenced[j];
            return;
        }
    }
    *pdwId = NewEntryId();
    *pfSilenced = FALSE;
}


void ReplaceList(WatchList list, const LPCWSTR *lpszTexts, const DWORD *pdwRowIds, WORD nCount)
{
    LPWSTR *lpszList = SlotsOfList(list);
    WORD *pnCount = list == PROCESS_LIST ? &Settings.nProcessi : &Settings.nFiles;
    const int nSlots = list == PROCESS_LIST ? MAX_PROCESSI : MAX_FILES;
    if (nCount > nSlots)
        nCount = (WORD)nSlots;
    ENTRYMARKS *pMarks = MarksOfList(list);
    ENTRYMARKS old = *pMarks;
    UINT nOldCount = *pnCount;
    dwListChanges++;
    ZeroMemory(pMarks, sizeof(*pMarks));
    for (int i = 0; i < nSlots; i++) {
        FreeEntry(&lpszList[i]);
        if (i >= nCount)
            continue;
        lpszList[i] = DupEntry(lpszTexts[i] != NULL ? lpszTexts[i] : L"");
        TidyEntry(lpszList[i]);
        MarksForRow(&old, nOldCount, pdwRowIds[i], &pMarks->dwId[i], &pMarks->fSilenced[i]);
    }
    *pnCount = nCount;
}

void FreeSettings(void)
{
    ClearEntryMarks();
    FreeEntry(&Settings.lpszIntlDll);
    for (int i = 0; i < MAX_PROCESSI; i++)
        FreeEntry(&Settings.lpszNomiProcessi[i]);
    for (int i = 0; i < MAX_FILES; i++)
        FreeEntry(&Settings.lpszNomiFiles[i]);
    /* No count may promise entries that are gone. */
    Settings.nProcessi = 0;
    Settings.nFiles = 0;
}

/* The digits are checked here as the watch reads them: "sha256:" without
   case, then exactly 64 hexadecimal digits of either case. */
BOOL IsMalformedHashEntry(LPCWSTR lpszEntry)
{
    static const WCHAR szPrefix[] = L"sha256:";
    if (lpszEntry == NULL)
        return FALSE;
    for (size_t i = 0; i + 1 < ARRAYSIZE(szPrefix); i++) {
        WCHAR ch = lpszEntry[i];
        if (ch >= L'A' && ch <= L'Z')
            ch = (WCHAR)(ch - L'A' + L'a');
        if (ch != szPrefix[i])
            return FALSE;
    }
    LPCWSTR lpszDigits = lpszEntry + ARRAYSIZE(szPrefix) - 1;
    for (int i = 0; i < 64; i++) {
        WCHAR ch = lpszDigits[i];
        if (!((ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f') || (ch >= L'A' && ch <= L'F')))
            return TRUE;
    }
    return lpszDigits[64] != L'\0';
}
