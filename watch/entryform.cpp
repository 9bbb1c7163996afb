/* The forms of a process entry, each entry read once.

   A tick compares every process with every entry, so what an entry's text
   says (its form, a path's expansion, a hash's digest) is kept beside the
   list, slot for slot, with a copy of the text it was read from. Where the
   slot's text is still the same block the round before saw, nothing is
   looked at; a block that changed is compared with the copy once per
   round, and read again only when its text differs. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/ascii.h"
#include "base/ordinal.h"
#include "procenum/imagefacts.h"
#include "settings/settings.h"
#include "watch/entryform.h"

typedef struct EntryForm {
    LPCWSTR lpszBlock;      /* the list's block the form was last seen in */
    DWORD   dwRound;        /* the round it was last seen in */
    LPWSTR  lpszText;       /* a copy of the text it was read from */
    ProcessEntryForm form;
    LPWSTR  lpszPattern;    /* PATH: the expanded text */
    size_t  cchPattern;
    BYTE    digest[IMAGE_SHA256_BYTES];  /* HASH */
} EntryForm;

static EntryForm forms[MAX_PROCESSI];
/* Starts at 1, so that a slot of zeros is never current. */
static DWORD dwRound = 1;
static DWORD dwWantedRound;
static DWORD dwListChangesSeen;
/* Counts the readings of an entry's text: what was decided from the forms
   holds while it stays. */
static DWORD dwFormsRead = 1;
static UINT nEntriesSeen;
static DWORD fWantedInRound;

static BOOL HasPrefixNoCase(LPCWSTR lpszText, const char *pszPrefix)
{
    for (; *pszPrefix != '\0'; pszPrefix++, lpszText++) {
        if (*lpszText == L'\0' || FoldAscii(*lpszText) != FoldAscii((WCHAR)*pszPrefix))
            return FALSE;
    }
    return TRUE;
}

ProcessEntryForm ProcessEntryFormOf(LPCWSTR lpszEntry)
{
    if (lpszEntry == NULL || lpszEntry[0] == L'\0' || IsEntryTooLong(lpszEntry))
        return ENTRY_FORM_NOTHING;
    if (HasPrefixNoCase(lpszEntry, "sha256:"))
        return ParseHashEntry(lpszEntry, NULL) == HASH_ENTRY_VALID ? ENTRY_FORM_HASH : ENTRY_FORM_NOTHING;
    if (HasPrefixNoCase(lpszEntry, "publisher:")) {
        size_t cchName;
        return PublisherEntryName(lpszEntry, &cchName) != NULL ? ENTRY_FORM_PUBLISHER : ENTRY_FORM_NOTHING;
    }
    return wcschr(lpszEntry, L'\\') != NULL ? ENTRY_FORM_PATH : ENTRY_FORM_NAME;
}

LPWSTR ExpandPathEntry(LPCWSTR lpszEntry)
{
    DWORD cch = ExpandEnvironmentStringsW(lpszEntry, NULL, 0);
    for (int nTry = 0; cch != 0 && nTry < 3; nTry++) {
        LPWSTR lpszExpanded = (LPWSTR)malloc((size_t)cch * sizeof(WCHAR));
        if (lpszExpanded == NULL)
            return NULL;
        DWORD cchGot = ExpandEnvironmentStringsW(lpszEntry, lpszExpanded, cch);
        if (cchGot != 0 && cchGot <= cch)
            return lpszExpanded;
        free(lpszExpanded);
        /* The environment grew between the two calls. */
        cch = cchGot;
    }
    /* Not expandable: the text as written. */
    size_t cchEntry = wcslen(lpszEntry) + 1;
    LPWSTR lpszCopy = (LPWSTR)malloc(cchEntry * sizeof(WCHAR));
    if (lpszCopy != NULL)
        StringCchCopyW(lpszCopy, cchEntry, lpszEntry);
    return lpszCopy;
}

/* One character of a path against one of a pattern, as the file system
   compares names: ASCII by its fold, the rest by the ordinal comparison. */
static BOOL SameCharNoCase(WCHAR chPattern, WCHAR chPath)
{
    if (chPattern == chPath)
        return TRUE;
    if (chPattern < 0x80 && chPath < 0x80)
        return FoldAscii(chPattern) == FoldAscii(chPath);
    return EqualNoCaseOrdinal(&chPattern, 1, &chPath, 1);
}

/* A piece of the pattern without '*' against as many characters of the path. */
static BOOL PieceMatches(LPCWSTR lpszPiece, size_t cchPiece, LPCWSTR lpszAt)
{
    for (size_t k = 0; k < cchPiece; k++) {
        if (lpszPiece[k] != L'?' && !SameCharNoCase(lpszPiece[k], lpszAt[k]))
            return FALSE;
    }
    return TRUE;
}

/* The pieces between stars: the first is held to the start of the path, the
   last to its end, each one between them taken at its leftmost place after
   the one before (which is enough: a later place never leaves more room).
   The last piece is compared first, since program paths mostly share their
   beginning and differ at their file name. */
BOOL PathPatternMatches(LPCWSTR lpszPattern, size_t cchPattern, LPCWSTR lpszPath, size_t cchPath)
{
    const WCHAR *pFirstStar = wmemchr(lpszPattern, L'*', cchPattern);
    if (pFirstStar == NULL)
        return cchPattern == cchPath && PieceMatches(lpszPattern, cchPattern, lpszPath);

    size_t cchHead = (size_t)(pFirstStar - lpszPattern);
    size_t iLastStar = cchPattern - 1;
    while (lpszPattern[iLastStar] != L'*')
        iLastStar--;
    size_t cchTail = cchPattern - iLastStar - 1;
    if (cchHead + cchTail > cchPath)
        return FALSE;
    if (!PieceMatches(lpszPattern + iLastStar + 1, cchTail, lpszPath + cchPath - cchTail) ||
        !PieceMatches(lpszPattern, cchHead, lpszPath))
        return FALSE;

    size_t iPath = cchHead;
    size_t iEnd = cchPath - cchTail;
    size_t iPat = cchHead + 1;
    while (iPat < iLastStar + 1) {
        size_t iNextStar = iPat;
        while (lpszPattern[iNextStar] != L'*')
            iNextStar++;
        size_t cchPiece = iNextStar - iPat;
        if (cchPiece > 0) {
            for (;;) {
                if (iPath + cchPiece > iEnd)
                    return FALSE;
                if (PieceMatches(lpszPattern + iPat, cchPiece, lpszPath + iPath))
                    break;
                iPath++;
            }
            iPath += cchPiece;
        }
        iPat = iNextStar + 1;
    }
    return TRUE;
}

static void ClearForm(EntryForm *pForm)
{
    free(pForm->lpszText);
    free(pForm->lpszPattern);
    ZeroMemory(pForm, sizeof(*pForm));
}

static void ReadForm(EntryForm *pForm, LPCWSTR lpszEntry)
{
    dwFormsRead++;
    ClearForm(pForm);
    size_t cch = wcslen(lpszEntry) + 1;
    pForm->lpszText = (LPWSTR)malloc(cch * sizeof(WCHAR));
    if (pForm->lpszText != NULL)
        StringCchCopyW(pForm->lpszText, cch, lpszEntry);
    pForm->form = ProcessEntryFormOf(lpszEntry);
    if (pForm->form == ENTRY_FORM_HASH) {
        ParseHashEntry(lpszEntry, pForm->digest);
    } else if (pForm->form == ENTRY_FORM_PATH) {
        pForm->lpszPattern = ExpandPathEntry(lpszEntry);
        if (pForm->lpszPattern == NULL)
            pForm->form = ENTRY_FORM_NOTHING;
        else
            pForm->cchPattern = wcslen(pForm->lpszPattern);
    }
    /* Without its copy the form cannot be checked later: read it again
       every round. */
    pForm->lpszBlock = pForm->lpszText != NULL ? lpszEntry : NULL;
}

void BeginEntryFormRound(void)
{
    dwRound++;
    if (dwRound == 0)
        dwRound = 1;
}

ProcessEntryForm FormOfProcessEntry(UINT i, LPCWSTR lpszEntry)
{
    if (i >= MAX_PROCESSI || lpszEntry == NULL || lpszEntry[0] == L'\0')
        return ENTRY_FORM_NOTHING;
    if (ListChangeCount() != dwListChangesSeen) {
        dwListChangesSeen = ListChangeCount();
        BeginEntryFormRound();
    }
    EntryForm *pForm = &forms[i];
    if (pForm->dwRound == dwRound && pForm->lpszBlock == lpszEntry)
        return pForm->form;
    if (pForm->lpszBlock != lpszEntry || pForm->lpszText == NULL || wcscmp(pForm->lpszText, lpszEntry) != 0)
        ReadForm(pForm, lpszEntry);
    pForm->lpszBlock = lpszEntry;
    pForm->dwRound = dwRound;
    return pForm->form;
}

BOOL PathEntryMatches(UINT i, LPCWSTR lpszPath, size_t cchPath)
{
    if (i >= MAX_PROCESSI || cchPath == 0)
        return FALSE;
    const EntryForm *pForm = &forms[i];
    return pForm->form == ENTRY_FORM_PATH &&
           PathPatternMatches(pForm->lpszPattern, pForm->cchPattern, lpszPath, cchPath);
}

BOOL FactsEntryMatches(UINT i, const ImageFacts *pFacts)
{
    if (i >= MAX_PROCESSI || pFacts == NULL)
        return FALSE;
    const EntryForm *pForm = &forms[i];
    if (pForm->form == ENTRY_FORM_HASH)
        return (pFacts->fHave & IMAGE_FACT_HASH) && HashEntryMatches(pForm->digest, &pFacts->hash);
    if (pForm->form == ENTRY_FORM_PUBLISHER)
        return (pFacts->fHave & IMAGE_FACT_SIGNER) && pForm->lpszText != NULL &&
               PublisherEntryMatches(pForm->lpszText, &pFacts->signer);
    return FALSE;
}

static BYTE abFormTable[MAX_PROCESSI];

DWORD RefreshEntryForms(const WatchListView *pList, const BYTE **ppForms)
{
    UINT nEntries = *pList->pnEntries;
    for (UINT i = 0; i < MAX_PROCESSI; i++)
        abFormTable[i] = (BYTE)(i < nEntries ? FormOfProcessEntry(i, pList->lpszEntries[i]) : ENTRY_FORM_NOTHING);
    if (ppForms != NULL)
        *ppForms = abFormTable;
    /* A shorter list leaves forms beyond it that no longer count. */
    if (nEntries != nEntriesSeen) {
        nEntriesSeen = nEntries;
        dwFormsRead++;
    }
    return dwFormsRead;
}

DWORD FactsWantedByProcessList(const WatchListView *pList)
{
    if (dwWantedRound == dwRound)
        return fWantedInRound;
    DWORD fWanted = 0;
    for (UINT i = 0; i < *pList->pnEntries && i < MAX_PROCESSI; i++) {
        ProcessEntryForm form = FormOfProcessEntry(i, pList->lpszEntries[i]);
        if (form == ENTRY_FORM_HASH)
            fWanted |= IMAGE_FACT_HASH;
        else if (form == ENTRY_FORM_PUBLISHER)
            fWanted |= IMAGE_FACT_SIGNER;
    }
    dwWantedRound = dwRound;
    fWantedInRound = fWanted;
    return fWanted;
}

void ForgetEntryForms(void)
{
    for (int i = 0; i < MAX_PROCESSI; i++)
        ClearForm(&forms[i]);
    BeginEntryFormRound();
    dwWantedRound = 0;
    dwFormsRead++;
}
