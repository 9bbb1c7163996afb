/* The configuration file: read once at start-up and rewritten whenever the
   Options dialog is confirmed, through the profile functions' rules (their
   quirks are named where each is handled). */
#include "settings/configfile.h"

#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include "base/ascii.h"
#include "base/exitguard.h"
#include "base/globals.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

/* Leading blanks, one sign, then digits up to the first other character. */
static LONG ParseProfileInt(LPCSTR p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    BOOL fNegative = FALSE;
    if (*p == '+' || *p == '-')
        fNegative = (*p++ == '-');
    unsigned long ulValue = 0;
    while (*p >= '0' && *p <= '9')
        ulValue = ulValue * 10u + (unsigned long)(*p++ - '0');   /* wraps like the platform's */
    return (LONG)(fNegative ? 0u - ulValue : ulValue);
}

/* At most the record's room is read; the count then says how many were. */
static WORD LimitCount(LONG lValue, WORD wMax)
{
    WORD w = (WORD)(lValue & 0xFFFF);
    return w > wMax ? wMax : w;
}

/* The keys of the section, numbered in the order in which a save writes them:
   a key that a save adds to the file comes after those added before it. */
#define KEY_FINIZIALIZZATO 0
#define KEY_FPROCESSION    1
#define KEY_FFILESON       2
#define KEY_FEVENTLOGON    3
#define KEY_INTLDLL        4
#define KEY_NPROCESSI      5
#define KEY_PROCESS0       6
#define KEY_NFILES         (KEY_PROCESS0 + MAX_PROCESSI)
#define KEY_FILE0          (KEY_NFILES + 1)
#define KEY_COUNT          (KEY_FILE0 + MAX_FILES)

#define KEY_NAME_CCH   40
#define INT_VALUE_CCH  20    /* a number is read from its first 19 characters */
#define TEXT_VALUE_CCH 256   /* a text from its first 255 */

#define PROCESS_KEY_PREFIX "lpszNomiProcessi_"
#define FILE_KEY_PREFIX    "lpszNomiFiles_"

/* The keys whose name is a word of its own; every other key of the section
   is a list entry, named by its list's prefix and its index. */
typedef struct NamedKey {
    LPCSTR lpszName;
    int    idKey;
} NamedKey;

static const NamedKey NamedKeys[] = {
    {"fInizializzato", KEY_FINIZIALIZZATO},
    {"fProcessiOn", KEY_FPROCESSION},
    {"fFilesOn", KEY_FFILESON},
    {"fEventLogOn", KEY_FEVENTLOGON},
    {"lpszIntlDll", KEY_INTLDLL},
    {"nProcessi", KEY_NPROCESSI},
    {"nFiles", KEY_NFILES},
};

static void FormatKeyName(int idKey, LPSTR lpszName, size_t cchName)
{
    lpszName[0] = '\0';
    if (idKey >= KEY_PROCESS0 && idKey < KEY_PROCESS0 + MAX_PROCESSI) {
        StringCchPrintfA(lpszName, cchName, PROCESS_KEY_PREFIX "%d", idKey - KEY_PROCESS0);
        return;
    }
    if (idKey >= KEY_FILE0 && idKey < KEY_FILE0 + MAX_FILES) {
        StringCchPrintfA(lpszName, cchName, FILE_KEY_PREFIX "%d", idKey - KEY_FILE0);
        return;
    }
    for (size_t i = 0; i < ARRAYSIZE(NamedKeys); i++) {
        if (NamedKeys[i].idKey == idKey) {
            StringCchCopyA(lpszName, cchName, NamedKeys[i].lpszName);
            return;
        }
    }
}

/* An entry index exactly as a save spells it: lpszNomiFiles_07 is another
   key than lpszNomiFiles_7. -1 when it is none below nMax. */
static int ParseKeyIndex(LPCSTR p, int nMax)
{
    if (p[0] < '0' || p[0] > '9' || (p[0] == '0' && p[1] != '\0'))
        return -1;
    int n = 0;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
        if (n >= nMax)
            return -1;
    }
    return n;
}

/* Which of the section's keys a name is, ignoring case as the profile
   functions do; -1 for any other name. */
static int KeyIdOfName(LPCSTR lpszName)
{
    LPCSTR pRest = SkipPrefixNoCaseAscii(lpszName, PROCESS_KEY_PREFIX);
    if (pRest != NULL) {
        int i = ParseKeyIndex(pRest, MAX_PROCESSI);
        return i < 0 ? -1 : KEY_PROCESS0 + i;
    }
    pRest = SkipPrefixNoCaseAscii(lpszName, FILE_KEY_PREFIX);
    if (pRest != NULL) {
        int i = ParseKeyIndex(pRest, MAX_FILES);
        return i < 0 ? -1 : KEY_FILE0 + i;
    }
    for (size_t i = 0; i < ARRAYSIZE(NamedKeys); i++) {
        if (EqualNoCaseAscii(lpszName, NamedKeys[i].lpszName))
            return NamedKeys[i].idKey;
    }
    return -1;
}

/* The blanks that the profile functions drop around names and values. */
static BOOL IsProfileBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

static LPSTR TrimProfileText(LPSTR p)
{
    while (IsProfileBlank(*p))
        p++;
    size_t cch = strlen(p);
    while (cch > 0 && IsProfileBlank(p[cch - 1]))
        p[--cch] = '\0';
    return p;
}

/* One line of the section: a name and, after an equals sign, a value. */
typedef struct SectionLine {
    LPSTR lpszName;
    LPSTR lpszValue;     /* NULL for a line without '=' */
    int   idKey;         /* the key, on the first line that holds it; else -1 */
} SectionLine;

/* The section as one read gives it, split into lines in place. */
typedef struct SettingsSection {
    LPSTR        pText;
    SectionLine *pLines;
    int          nLines;
    int          iLineOfKey[KEY_COUNT];   /* first line with the key, or -1 */
} SettingsSection;

/* Room for the longest section the program writes (every entry of both
   lists at 255 characters, with its key), so that one read takes it. */
#define FIRST_SECTION_CCH 131072

static void FreeSection(SettingsSection *pSec)
{
    free(pSec->pLines);
    free(pSec->pText);
    pSec->pLines = NULL;
    pSec->pText = NULL;
    pSec->nLines = 0;
}

/* A profile call that fills a list of strings, each ending in a terminator
   and the list in one more, into a buffer that grows until the list fits:
   a list that does not fit comes back cut, reported as the size less 2.
   NULL when memory runs out. */
typedef DWORD (*ReadListProc)(LPSTR pBuffer, DWORD cchBuffer);

static LPSTR ReadProfileList(ReadListProc pfnRead, DWORD cchFirst)
{
    for (DWORD cchText = cchFirst;; cchText *= 2) {
        LPSTR pText = (LPSTR)malloc(cchText);
        if (pText == NULL)
            return NULL;
        if (pfnRead(pText, cchText) + 2 < cchText)
            return pText;
        free(pText);
        if (cchText > 0x7FFFFFFF / 2)
            return NULL;
    }
}

static DWORD ReadSettingsSection(LPSTR pBuffer, DWORD cchBuffer)
{
    return GetPrivateProfileSectionA(SETTINGS_SECTION, pBuffer, cchBuffer, szIniFile);
}

static DWORD ReadSectionNames(LPSTR pBuffer, DWORD cchBuffer)
{
    return GetPrivateProfileSectionNamesA(pBuffer, cchBuffer, szIniFile);
}

/* Splits the text of a read into its lines, each into its name and value,
   and notes the line that holds each key: of two lines with one key the
   profile functions see the first. FALSE when memory runs out. */
static BOOL SplitSectionLines(SettingsSection *pSec)
{
    int nLines = 0;
    for (LPSTR p = pSec->pText; *p != '\0'; p += strlen(p) + 1)
        nLines++;
    if (nLines == 0)
        return TRUE;
    pSec->pLines = (SectionLine *)malloc(sizeof(SectionLine) * (size_t)nLines);
    if (pSec->pLines == NULL)
        return FALSE;

    LPSTR p = pSec->pText;
    for (int iLine = 0; iLine < nLines; iLine++) {
        LPSTR pNext = p + strlen(p) + 1;
        SectionLine *pLine = &pSec->pLines[iLine];
        LPSTR pEquals = strchr(p, '=');
        pLine->lpszValue = NULL;
        if (pEquals != NULL) {
            *pEquals = '\0';
            pLine->lpszValue = TrimProfileText(pEquals + 1);
        }
        pLine->lpszName = TrimProfileText(p);
        int idKey = KeyIdOfName(pLine->lpszName);
        pLine->idKey = -1;
        if (idKey >= 0 && pSec->iLineOfKey[idKey] < 0) {
            pSec->iLineOfKey[idKey] = iLine;
            pLine->idKey = idKey;
        }
        p = pNext;
    }
    pSec->nLines = nLines;
    return TRUE;
}

/* Reads the whole section with one call and splits it. A missing file or
   section reads as an empty one; FALSE only when memory runs out, with the
   section then empty too. */
static BOOL ReadSection(SettingsSection *pSec)
{
    ZeroMemory(pSec, sizeof(*pSec));
    for (int i = 0; i < KEY_COUNT; i++)
        pSec->iLineOfKey[i] = -1;
    pSec->pText = ReadProfileList(ReadSettingsSection, FIRST_SECTION_CCH);
    if (pSec->pText == NULL)
        return FALSE;
    if (!SplitSectionLines(pSec)) {
        FreeSection(pSec);
        return FALSE;
    }
    return TRUE;
}

/* How many sections of the file bear the settings' name, compared as the
   profile functions compare it; -1 when memory runs out. */
static int CountSettingsSections(void)
{
    LPSTR pNames = ReadProfileList(ReadSectionNames, 1024);
    if (pNames == NULL)
        return -1;
    int nSections = 0;
    for (LPCSTR p = pNames; *p != '\0'; p += strlen(p) + 1) {
        if (EqualNoCaseAscii(p, SETTINGS_SECTION))
            nSections++;
    }
    free(pNames);
    return nSections;
}

/* A value as the key-by-key read hands it over: one pair of enclosing quotes
   dropped and the text cut to the buffer. The last character copied goes as
   the closing quote whenever the buffer could take the whole rest of the
   value, which costs a quoted text of exactly 255 characters its last one. */
static void CopyProfileValue(LPSTR lpszDest, size_t cchDest, LPCSTR lpszValue)
{
    char chQuote = '\0';
    if ((lpszValue[0] == '"' || lpszValue[0] == '\'') && lpszValue[1] != '\0' &&
        lpszValue[strlen(lpszValue) - 1] == lpszValue[0])
        chQuote = *lpszValue++;
    StringCchCopyA(lpszDest, cchDest, lpszValue);
    if (chQuote != '\0' && cchDest >= strlen(lpszValue)) {
        size_t cch = strlen(lpszDest);
        if (cch > 0)
            lpszDest[cch - 1] = '\0';
    }
}

/* The value of a key, or lpszDefault when the section lacks it or holds it
   without a value. */
static void SectionValue(const SettingsSection *pSec, int idKey, LPCSTR lpszDefault, LPSTR lpszDest,
                         size_t cchDest)
{
    int iLine = pSec->iLineOfKey[idKey];
    LPCSTR lpszValue = lpszDefault;
    if (iLine >= 0 && pSec->pLines[iLine].lpszValue != NULL)
        lpszValue = pSec->pLines[iLine].lpszValue;
    CopyProfileValue(lpszDest, cchDest, lpszValue);
}

static LONG SectionInt(const SettingsSection *pSec, int idKey, LPCSTR lpszDefault = "0")
{
    char szValue[INT_VALUE_CCH];
    SectionValue(pSec, idKey, lpszDefault, szValue, ARRAYSIZE(szValue));
    return ParseProfileInt(szValue);
}

static void LoadList(const SettingsSection *pSec, int idFirstKey, WORD nCount, LPSTR *lpszList)
{
    for (int i = 0; i < nCount; i++) {
        LPSTR p = AllocEntry(TEXT_VALUE_CCH);
        if (HasOwnBlock(p))
            SectionValue(pSec, idFirstKey + i, "", p, TEXT_VALUE_CCH);
        lpszList[i] = p;
    }
}

/* The section is read once and every key taken from that copy, each exactly
   as a read of that one key would give it. Of a file with the section twice
   both kinds of read see the first only. Without memory for the copy the
   keys read as missing. */
void LoadSettings(void)
{
    SettingsSection sec;
    ReadSection(&sec);

    Settings.fInizializzato = SectionInt(&sec, KEY_FINIZIALIZZATO);
    Settings.fProcessiOn = SectionInt(&sec, KEY_FPROCESSION);
    Settings.fFilesOn = SectionInt(&sec, KEY_FFILESON);
    Settings.fEventLogOn = SectionInt(&sec, KEY_FEVENTLOGON, "1");   /* on unless turned off */
    Settings.nProcessi = LimitCount(SectionInt(&sec, KEY_NPROCESSI), MAX_PROCESSI);
    Settings.nFiles = LimitCount(SectionInt(&sec, KEY_NFILES), MAX_FILES);

    Settings.lpszIntlDll = AllocEntry(TEXT_VALUE_CCH);
    if (HasOwnBlock(Settings.lpszIntlDll))
        SectionValue(&sec, KEY_INTLDLL, "", Settings.lpszIntlDll, TEXT_VALUE_CCH);

    LoadList(&sec, KEY_PROCESS0, Settings.nProcessi, Settings.lpszNomiProcessi);
    LoadList(&sec, KEY_FILE0, Settings.nFiles, Settings.lpszNomiFiles);
    FreeSection(&sec);
    ClearEntryMarks();
}

/* The values a save writes, gathered while the record is filled, so the file
   gets exactly what the record holds once the save is done. */
typedef struct PendingValues {
    LPSTR  pText;
    size_t cchUsed;
    size_t cchAlloc;
    size_t iValueOfKey[KEY_COUNT];   /* offset into pText, or NO_VALUE */
    BOOL   fOutOfMemory;
} PendingValues;

#define NO_VALUE ((size_t)-1)

static void InitPending(PendingValues *pPending)
{
    ZeroMemory(pPending, sizeof(*pPending));
    for (int i = 0; i < KEY_COUNT; i++)
        pPending->iValueOfKey[i] = NO_VALUE;
}

static void SetPending(PendingValues *pPending, int idKey, LPCSTR lpszValue)
{
    size_t cch = strlen(lpszValue) + 1;
    if (pPending->cchAlloc - pPending->cchUsed < cch) {
        size_t cchNew = pPending->cchAlloc != 0 ? pPending->cchAlloc : 4096;
        while (cchNew - pPending->cchUsed < cch)
            cchNew *= 2;
        LPSTR pNew = (LPSTR)realloc(pPending->pText, cchNew);
        if (pNew == NULL) {
            pPending->fOutOfMemory = TRUE;
            return;
        }
        pPending->pText = pNew;
        pPending->cchAlloc = cchNew;
    }
    memcpy(pPending->pText + pPending->cchUsed, lpszValue, cch);
    pPending->iValueOfKey[idKey] = pPending->cchUsed;
    pPending->cchUsed += cch;
}

static void SetPendingInt(PendingValues *pPending, int idKey, LONG lValue)
{
    char szValue[INT_VALUE_CCH];
    StringCchPrintfA(szValue, ARRAYSIZE(szValue), "%ld", (long)lValue);
    SetPending(pPending, idKey, szValue);
}

static LPCSTR PendingValue(const PendingValues *pPending, int idKey)
{
    return pPending->iValueOfKey[idKey] == NO_VALUE ? NULL : pPending->pText + pPending->iValueOfKey[idKey];
}

/* Whether writing lpszNew over a key that holds lpszOld changes it: a write
   drops the leading blanks of what it stores. */
static BOOL ValueChanges(LPCSTR lpszOld, LPCSTR lpszNew)
{
    if (lpszOld == NULL)
        return TRUE;
    while (IsProfileBlank(*lpszNew))
        lpszNew++;
    return strcmp(lpszOld, lpszNew) != 0;
}

/* The last key, in write order, whose write would change the file; -1 when
   none would. */
static int FindLastChangedKey(const PendingValues *pPending, const SettingsSection *pSec)
{
    int idLastChanged = -1;
    for (int idKey = 0; idKey < KEY_COUNT; idKey++) {
        LPCSTR lpszNew = PendingValue(pPending, idKey);
        if (lpszNew == NULL)
            continue;
        int iLine = pSec->iLineOfKey[idKey];
        if (iLine < 0 || ValueChanges(pSec->pLines[iLine].lpszValue, lpszNew))
            idLastChanged = idKey;
    }
    return idLastChanged;
}

/* How much of a new value the file keeps. Each key-by-key write reads the
   file anew, which drops the trailing blanks of every value but the one it
   writes: only the last key that changes keeps them. */
static size_t KeptLength(LPCSTR lpszValue, int idKey, int idLastChanged)
{
    size_t cch = strlen(lpszValue);
    if (idKey != idLastChanged) {
        while (cch > 0 && IsProfileBlank(lpszValue[cch - 1]))
            cch--;
    }
    return cch;
}

/* The room the merged section needs: every line of the section with its new
   value where it gets one, then the new keys with names of at most
   KEY_NAME_CCH, and the list's end. */
static size_t MeasureMergedSection(const PendingValues *pPending, const SettingsSection *pSec)
{
    size_t cchOut = 1;
    for (int iLine = 0; iLine < pSec->nLines; iLine++) {
        const SectionLine *pLine = &pSec->pLines[iLine];
        cchOut += strlen(pLine->lpszName) + 2;
        LPCSTR lpszNew = pLine->idKey >= 0 ? PendingValue(pPending, pLine->idKey) : NULL;
        if (lpszNew != NULL)
            cchOut += strlen(lpszNew);
        else if (pLine->lpszValue != NULL)
            cchOut += strlen(pLine->lpszValue);
    }
    for (int idKey = 0; idKey < KEY_COUNT; idKey++) {
        LPCSTR lpszNew = PendingValue(pPending, idKey);
        if (pSec->iLineOfKey[idKey] < 0 && lpszNew != NULL)
            cchOut += KEY_NAME_CCH + 1 + strlen(lpszNew) + 1;
    }
    return cchOut;
}

/* Puts one line of the merged section at *pp, which has room for it. */
static void PutSectionLine(LPSTR *pp, size_t *pcchLeft, LPCSTR lpszName, LPCSTR lpszValue,
                           size_t cchValue)
{
    if (lpszValue != NULL)
        StringCchPrintfExA(*pp, *pcchLeft, pp, pcchLeft, 0, "%s=%.*s", lpszName, (int)cchValue,
                           lpszValue);
    else
        StringCchCopyExA(*pp, *pcchLeft, lpszName, pp, pcchLeft, 0);
    (*pp)++;
    (*pcchLeft)--;
}

/* Puts the merged section into pOut, sized by MeasureMergedSection: the
   lines of the file in their order, a key the file holds with its new value
   on its first line, then the keys the file lacks in key order. */
static void PutMergedLines(const PendingValues *pPending, const SettingsSection *pSec, int idLastChanged,
                           LPSTR pOut, size_t cchOut)
{
    LPSTR p = pOut;
    size_t cchLeft = cchOut;
    for (int iLine = 0; iLine < pSec->nLines; iLine++) {
        const SectionLine *pLine = &pSec->pLines[iLine];
        if (pLine->lpszName[0] == '\0' && pLine->lpszValue == NULL)
            continue;   /* would end the list of lines early */
        LPCSTR lpszNew = pLine->idKey >= 0 ? PendingValue(pPending, pLine->idKey) : NULL;
        /* A line without '=' goes back as it came; the platform decides. */
        if (lpszNew == NULL)
            PutSectionLine(&p, &cchLeft, pLine->lpszName, pLine->lpszValue,
                           pLine->lpszValue != NULL ? strlen(pLine->lpszValue) : 0);
        else
            PutSectionLine(&p, &cchLeft, pLine->lpszName, lpszNew,
                           KeptLength(lpszNew, pLine->idKey, idLastChanged));
    }
    for (int idKey = 0; idKey < KEY_COUNT; idKey++) {
        LPCSTR lpszNew = PendingValue(pPending, idKey);
        if (pSec->iLineOfKey[idKey] >= 0 || lpszNew == NULL)
            continue;
        char szKey[KEY_NAME_CCH];
        FormatKeyName(idKey, szKey, ARRAYSIZE(szKey));
        PutSectionLine(&p, &cchLeft, szKey, lpszNew, KeptLength(lpszNew, idKey, idLastChanged));
    }
    *p = '\0';
}

/* One section write of the values merged into the section as it is in the
   file now, so that the file comes out as writing the keys one by one leaves
   it: a key the file holds keeps its place (its first line, should it appear
   twice), a new one follows in key order, every other line stays. Comment
   lines inside the section are the exception: neither the section read nor
   the section write keeps them. When no value changes the file is not
   touched, as none of the key-by-key writes would touch it. */
static BOOL WriteMergedSection(const PendingValues *pPending)
{
    SettingsSection sec;
    if (!ReadSection(&sec))
        return FALSE;
    int idLastChanged = FindLastChangedKey(pPending, &sec);
    if (idLastChanged < 0) {
        FreeSection(&sec);
        return TRUE;
    }
    size_t cchOut = MeasureMergedSection(pPending, &sec);
    LPSTR pOut = (LPSTR)malloc(cchOut);
    if (pOut == NULL) {
        FreeSection(&sec);
        return FALSE;
    }
    PutMergedLines(pPending, &sec, idLastChanged, pOut, cchOut);
    BOOL fWritten = WritePrivateProfileSectionA(SETTINGS_SECTION, pOut, szIniFile);
    free(pOut);
    FreeSection(&sec);
    return fWritten;
}

/* Every value with a write of its own, in key order. */
static BOOL WriteKeyByKey(const PendingValues *pPending)
{
    for (int idKey = 0; idKey < KEY_COUNT; idKey++) {
        LPCSTR lpszNew = PendingValue(pPending, idKey);
        if (lpszNew == NULL)
            continue;
        char szKey[KEY_NAME_CCH];
        FormatKeyName(idKey, szKey, ARRAYSIZE(szKey));
        if (!WritePrivateProfileStringA(SETTINGS_SECTION, szKey, lpszNew, szIniFile))
            return FALSE;
    }
    return TRUE;
}

/* A section write empties every section of the name, where a key write
   changes the first and leaves the others alone: a file that holds the
   section more than once (edited by hand, or two files pasted together) is
   written key by key, slower but without losing the later sections. */
static BOOL WritePendingValues(const PendingValues *pPending)
{
    if (pPending->fOutOfMemory)
        return FALSE;
    int nSections = CountSettingsSections();
    if (nSections < 0)
        return FALSE;
    return nSections > 1 ? WriteKeyByKey(pPending) : WriteMergedSection(pPending);
}

/* Queues the entries of one list, as the record now holds them. */
static void QueueList(WatchList list, int idFirstKey, PendingValues *pPending)
{
    WatchListView view = ViewOfList(list);
    for (int i = 0; i < *view.pnEntries; i++)
        SetPending(pPending, idFirstKey + i, view.lpszEntries[i]);
}

/* The record takes the values and the file gets them in one write, with no
   message dispatched in between: after the save the file and the running
   program agree. A failed write is reported, and the record keeps the new
   values all the same. */
void SaveSettings(const SettingsUpdate *pUpdate)
{
    EnterExitGuard();

    Settings.fInizializzato = 1;
    if (HasOwnBlock(Settings.lpszIntlDll))
        StringCchCopyA(Settings.lpszIntlDll, TEXT_VALUE_CCH,
                       pUpdate->lpszIntlDll != NULL ? pUpdate->lpszIntlDll : "");
    Settings.fProcessiOn = pUpdate->fProcessiOn;
    Settings.fFilesOn = pUpdate->fFilesOn;
    Settings.fEventLogOn = pUpdate->fEventLogOn;
    ReplaceList(PROCESS_LIST, pUpdate->lpszNomiProcessi, pUpdate->dwProcessRowIds, pUpdate->nProcessi);
    ReplaceList(FILE_LIST, pUpdate->lpszNomiFiles, pUpdate->dwFileRowIds, pUpdate->nFiles);

    PendingValues pending;
    InitPending(&pending);
    SetPendingInt(&pending, KEY_FINIZIALIZZATO, Settings.fInizializzato);
    SetPendingInt(&pending, KEY_FPROCESSION, Settings.fProcessiOn);
    SetPendingInt(&pending, KEY_FFILESON, Settings.fFilesOn);
    SetPendingInt(&pending, KEY_FEVENTLOGON, Settings.fEventLogOn);
    SetPending(&pending, KEY_INTLDLL, Settings.lpszIntlDll);
    SetPendingInt(&pending, KEY_NPROCESSI, Settings.nProcessi);
    QueueList(PROCESS_LIST, KEY_PROCESS0, &pending);
    SetPendingInt(&pending, KEY_NFILES, Settings.nFiles);
    QueueList(FILE_LIST, KEY_FILE0, &pending);

    BOOL fWritten = WritePendingValues(&pending);
    free(pending.pText);
    if (!fWritten) {
        char szText[MAX_PATH + 256];
        FormatResString(szText, ARRAYSIZE(szText), IDS_INI_WRITE_FAILED, szIniFile);
        ErrorBox(szText);
    }

    LeaveExitGuard();
}
