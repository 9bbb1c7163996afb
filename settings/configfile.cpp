/* The configuration file: read once at start-up and written whenever the
   Options dialog is confirmed. The document of settings/initext reads each
   value as the platform's key read gives it (blanks trimmed, one pair of
   quotes dropped), whole, and a save rewrites only the lines it changes, in
   the file's own encoding. */
#include "settings/configfile.h"

#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/exitguard.h"
#include "base/globals.h"
#include "settings/initext.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

/* A number is read from its first 19 characters, as the key read with a
   buffer of 20 gave it to earlier versions. */
#define INT_VALUE_CCH  20
#define KEY_NAME_CCH   40

#define PROCESS_KEY_FORMAT L"lpszNomiProcessi_%d"
#define FILE_KEY_FORMAT    L"lpszNomiFiles_%d"

/* What the last load found: the read's error, the counts the file gave
   (before the record's limit) and the entries too long to watch. */
static DWORD dwReadError = ERROR_FILE_NOT_FOUND;
static WORD wProcessiInFile;
static WORD wFilesInFile;
static int nProcessiTooLong;
static int nFilesTooLong;

DWORD SettingsReadError(void)
{
    return dwReadError;
}

BOOL IsSettingsFileUnread(void)
{
    return dwReadError != ERROR_SUCCESS && dwReadError != ERROR_FILE_NOT_FOUND &&
           dwReadError != ERROR_PATH_NOT_FOUND;
}

void ReportUnreadSettings(void)
{
    if (!IsSettingsFileUnread())
        return;
    size_t cchText = wcslen(szIniFile) + 1024;
    LPWSTR lpszText = (LPWSTR)malloc(cchText * sizeof(WCHAR));
    if (lpszText == NULL)
        return;
    FormatResString(lpszText, cchText, IDS_INI_READ_FAILED, szIniFile, (long)dwReadError);
    ErrorBox(lpszText);
    free(lpszText);
}

static BOOL fManaged;

void UseManagedSettings(BOOL fOn)
{
    fManaged = fOn;
}

BOOL AreSettingsManaged(void)
{
    return fManaged;
}

BOOL OpensOptionsAtStart(void)
{
    return Settings.fInizializzato == 0 && !IsSettingsFileUnread() && !fManaged;
}

/* Leading blanks, one sign, then digits up to the first other character. */
static LONG ParseProfileInt(LPCWSTR p)
{
    while (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\r' || *p == L'\v' || *p == L'\f')
        p++;
    BOOL fNegative = FALSE;
    if (*p == L'+' || *p == L'-')
        fNegative = (*p++ == L'-');
    unsigned long ulValue = 0;
    while (*p >= L'0' && *p <= L'9')
        ulValue = ulValue * 10u + (unsigned long)(*p++ - L'0');   /* wraps like the platform's */
    return (LONG)(fNegative ? 0u - ulValue : ulValue);
}

/* The count as a list's key gives it: its low 16 bits, as earlier versions
   took it. */
static WORD CountOfValue(LONG lValue)
{
    return (WORD)(lValue & 0xFFFF);
}

static void FormatEntryKey(LPCWSTR lpszFormat, int i, LPWSTR lpszKey, size_t cchKey)
{
    StringCchPrintfW(lpszKey, cchKey, lpszFormat, i);
}

/* The value of a key, or the default when the section lacks it or holds it
   without '='. */
static INITEXT ValueOf(const INIFILE *pIni, LPCWSTR lpszKey, LPCWSTR lpszDefault)
{
    INITEXT value;
    if (!IniGetValue(pIni, SETTINGS_SECTION, lpszKey, INIVALUE_PROFILE, &value)) {
        value.pch = lpszDefault;
        value.cch = (DWORD)wcslen(lpszDefault);
    }
    return value;
}

static LONG IntOf(const INIFILE *pIni, LPCWSTR lpszKey, LPCWSTR lpszDefault = L"0")
{
    INITEXT value = ValueOf(pIni, lpszKey, lpszDefault);
    WCHAR szValue[INT_VALUE_CCH];
    DWORD cch = value.cch < INT_VALUE_CCH - 1 ? value.cch : INT_VALUE_CCH - 1;
    CopyMemory(szValue, value.pch, cch * sizeof(WCHAR));
    szValue[cch] = L'\0';
    return ParseProfileInt(szValue);
}

/* A text value whole, in a block of its own; the shared empty entry when
   memory runs out. */
static LPWSTR TextOf(const INIFILE *pIni, LPCWSTR lpszKey)
{
    INITEXT value = ValueOf(pIni, lpszKey, L"");
    LPWSTR p = AllocEntry((size_t)value.cch + 1);
    if (HasOwnBlock(p)) {
        CopyMemory(p, value.pch, value.cch * sizeof(WCHAR));
        p[value.cch] = L'\0';
    }
    return p;
}

/* Reads the first nCount entries; returns how many are too long to watch. */
static int LoadList(const INIFILE *pIni, LPCWSTR lpszKeyFormat, WORD nCount, LPWSTR *lpszList)
{
    int nTooLong = 0;
    for (int i = 0; i < nCount; i++) {
        WCHAR szKey[KEY_NAME_CCH];
        FormatEntryKey(lpszKeyFormat, i, szKey, ARRAYSIZE(szKey));
        lpszList[i] = TextOf(pIni, szKey);
        TidyEntry(lpszList[i]);
        if (IsEntryTooLong(lpszList[i]))
            nTooLong++;
    }
    return nTooLong;
}

/* Every key is taken from the first [VESK] section, exactly as a read of
   that one key gives it. */
void LoadSettings(void)
{
    INIFILE ini;
    dwReadError = IniReadFile(szIniFile, &ini);

    Settings.fInizializzato = IntOf(&ini, L"fInizializzato");
    Settings.fProcessiOn = IntOf(&ini, L"fProcessiOn");
    Settings.fFilesOn = IntOf(&ini, L"fFilesOn");
    Settings.fEventLogOn = IntOf(&ini, L"fEventLogOn", L"1");   /* on unless turned off */
    wProcessiInFile = CountOfValue(IntOf(&ini, L"nProcessi"));
    wFilesInFile = CountOfValue(IntOf(&ini, L"nFiles"));
    /* At most the record's room is read; the count then says how many were. */
    Settings.nProcessi = wProcessiInFile > MAX_PROCESSI ? (WORD)MAX_PROCESSI : wProcessiInFile;
    Settings.nFiles = wFilesInFile > MAX_FILES ? (WORD)MAX_FILES : wFilesInFile;

    Settings.lpszIntlDll = TextOf(&ini, L"lpszIntlDll");
    nProcessiTooLong = LoadList(&ini, PROCESS_KEY_FORMAT, Settings.nProcessi, Settings.lpszNomiProcessi);
    nFilesTooLong = LoadList(&ini, FILE_KEY_FORMAT, Settings.nFiles, Settings.lpszNomiFiles);
    IniFree(&ini);
    ClearEntryMarks();
}

void ReportSettingsLimits(void)
{
    WCHAR szText[1024];
    if (nProcessiTooLong > 0 || nFilesTooLong > 0) {
        FormatResString(szText, ARRAYSIZE(szText), IDS_ENTRIES_TOO_LONG, ENTRY_MAX_CCH, nProcessiTooLong,
                        nFilesTooLong);
        ErrorBox(szText);
    }
    if (wProcessiInFile > MAX_PROCESSI || wFilesInFile > MAX_FILES) {
        int nProcessesLeft = wProcessiInFile > MAX_PROCESSI ? wProcessiInFile - MAX_PROCESSI : 0;
        int nFilesLeft = wFilesInFile > MAX_FILES ? wFilesInFile - MAX_FILES : 0;
        FormatResString(szText, ARRAYSIZE(szText), IDS_LISTS_TOO_LONG, MAX_PROCESSI, nProcessesLeft, nFilesLeft);
        ErrorBox(szText);
    }
}

/* The platform's own key write drops the leading blanks of what it stores;
   earlier versions stored entries so, and a save that changes nothing must
   leave their lines alone. */
static LPCWSTR WithoutLeadingBlanks(LPCWSTR p)
{
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r') || *p == 0x1A)
        p++;
    return p;
}

static DWORD SetInt(INIFILE *pIni, LPCWSTR lpszKey, LONG lValue)
{
    WCHAR szValue[INT_VALUE_CCH];
    StringCchPrintfW(szValue, ARRAYSIZE(szValue), L"%ld", (long)lValue);
    return IniSetValue(pIni, SETTINGS_SECTION, lpszKey, szValue);
}

static DWORD SetList(INIFILE *pIni, LPCWSTR lpszCountKey, LPCWSTR lpszKeyFormat, WatchList list)
{
    WatchListView view = ViewOfList(list);
    DWORD dwError = SetInt(pIni, lpszCountKey, *view.pnEntries);
    for (int i = 0; dwError == ERROR_SUCCESS && i < *view.pnEntries; i++) {
        WCHAR szKey[KEY_NAME_CCH];
        FormatEntryKey(lpszKeyFormat, i, szKey, ARRAYSIZE(szKey));
        dwError = IniSetValue(pIni, SETTINGS_SECTION, szKey, WithoutLeadingBlanks(view.lpszEntries[i]));
    }
    return dwError;
}

/* The values in the order in which earlier versions wrote the keys, so a
   key the file lacks goes where they put it: after those set before it. */
static DWORD SetValues(INIFILE *pIni)
{
    DWORD dwError = SetInt(pIni, L"fInizializzato", Settings.fInizializzato);
    if (dwError == ERROR_SUCCESS)
        dwError = SetInt(pIni, L"fProcessiOn", Settings.fProcessiOn);
    if (dwError == ERROR_SUCCESS)
        dwError = SetInt(pIni, L"fFilesOn", Settings.fFilesOn);
    if (dwError == ERROR_SUCCESS)
        dwError = SetInt(pIni, L"fEventLogOn", Settings.fEventLogOn);
    if (dwError == ERROR_SUCCESS)
        dwError = IniSetValue(pIni, SETTINGS_SECTION, L"lpszIntlDll", Settings.lpszIntlDll);
    if (dwError == ERROR_SUCCESS)
        dwError = SetList(pIni, L"nProcessi", PROCESS_KEY_FORMAT, PROCESS_LIST);
    if (dwError == ERROR_SUCCESS)
        dwError = SetList(pIni, L"nFiles", FILE_KEY_FORMAT, FILE_LIST);
    return dwError;
}

/* A save that did not land whole: the old file is kept as it was, or, where
   even that could not be done, the box says the file may be incomplete. */
static void ReportFailedSave(BOOL fOldFileKept)
{
    size_t cchText = wcslen(szIniFile) + 1024;
    LPWSTR lpszText = (LPWSTR)malloc(cchText * sizeof(WCHAR));
    if (lpszText == NULL)
        return;
    FormatResString(lpszText, cchText, fOldFileKept ? IDS_INI_WRITE_FAILED : IDS_INI_WRITE_NOT_KEPT, szIniFile);
    ErrorBox(lpszText);
    free(lpszText);
}

/* The record takes the values and the file gets them, with no message
   dispatched in between: after the save the file and the running program
   agree. A file that could not be read is never written over (the document
   refuses the save with the read's error). A failed write is reported, and
   the record keeps the new values all the same. */
void SaveSettings(const SettingsUpdate *pUpdate)
{
    if (fManaged)
        return;
    EnterExitGuard();

    Settings.fInizializzato = 1;
    LPWSTR lpszCode = DupEntry(pUpdate->lpszIntlDll != NULL ? pUpdate->lpszIntlDll : L"");
    if (HasOwnBlock(Settings.lpszIntlDll))
        free(Settings.lpszIntlDll);
    Settings.lpszIntlDll = lpszCode;
    Settings.fProcessiOn = pUpdate->fProcessiOn;
    Settings.fFilesOn = pUpdate->fFilesOn;
    Settings.fEventLogOn = pUpdate->fEventLogOn;
    ReplaceList(PROCESS_LIST, pUpdate->lpszNomiProcessi, pUpdate->dwProcessRowIds, pUpdate->nProcessi);
    ReplaceList(FILE_LIST, pUpdate->lpszNomiFiles, pUpdate->dwFileRowIds, pUpdate->nFiles);

    INIFILE ini;
    IniReadFile(szIniFile, &ini);
    DWORD dwError = SetValues(&ini);
    INISAVEINFO info;
    info.fOldFileKept = TRUE;
    if (dwError == ERROR_SUCCESS)
        dwError = IniSaveFile(&ini, &info);
    IniFree(&ini);
    if (dwError == ERROR_SUCCESS)
        dwReadError = ERROR_SUCCESS;   /* the file now holds what Options showed */
    else
        ReportFailedSave(info.fOldFileKept);

    LeaveExitGuard();
}
