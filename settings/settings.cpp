/* The settings record and the configuration file, read once at start-up and
   rewritten whenever the Options dialog is confirmed. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include "app/app.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

SETTINGS Settings;

static char szEmptyEntry[1] = "";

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

static LONG ReadProfileInt(LPCSTR lpszKey)
{
    char szValue[20];
    GetPrivateProfileStringA(SETTINGS_SECTION, lpszKey, "0", szValue, ARRAYSIZE(szValue), szIniFile);
    return ParseProfileInt(szValue);
}

static void WriteProfileInt(LPCSTR lpszKey, LONG lValue)
{
    char szValue[20];
    StringCchPrintfA(szValue, ARRAYSIZE(szValue), "%ld", (long)lValue);
    WritePrivateProfileStringA(SETTINGS_SECTION, lpszKey, szValue, szIniFile);
}

/* At most the record's room is read; the count then says how many were. */
static WORD LimitCount(LONG lValue, WORD wMax)
{
    WORD w = (WORD)(lValue & 0xFFFF);
    return w > wMax ? wMax : w;
}

/* An entry that cannot get its own block still needs a string: the list's
   invariant is that every entry below the count has one. */
static LPSTR AllocEntry(size_t cch)
{
    LPSTR p = (LPSTR)malloc(cch);
    if (p != NULL)
        p[0] = '\0';
    return p;
}

static void FreeEntry(LPSTR *ppsz)
{
    if (*ppsz != NULL && *ppsz != szEmptyEntry)
        free(*ppsz);
    *ppsz = NULL;
}

static void LoadList(LPCSTR lpszKeyFormat, WORD nCount, LPSTR *lpszList)
{
    for (int i = 0; i < nCount; i++) {
        char szKey[40];
        StringCchPrintfA(szKey, ARRAYSIZE(szKey), lpszKeyFormat, i);
        LPSTR p = AllocEntry(256);
        if (p == NULL) {
            lpszList[i] = szEmptyEntry;
            continue;
        }
        GetPrivateProfileStringA(SETTINGS_SECTION, szKey, "", p, 256, szIniFile);
        lpszList[i] = p;
    }
}

void LoadSettings(void)
{
    Settings.fInizializzato = ReadProfileInt("fInizializzato");
    Settings.fProcessiOn = ReadProfileInt("fProcessiOn");
    Settings.fFilesOn = ReadProfileInt("fFilesOn");
    Settings.nProcessi = LimitCount(ReadProfileInt("nProcessi"), MAX_PROCESSI);
    Settings.nFiles = LimitCount(ReadProfileInt("nFiles"), MAX_FILES);

    Settings.lpszIntlDll = AllocEntry(256);
    if (Settings.lpszIntlDll == NULL)
        Settings.lpszIntlDll = szEmptyEntry;
    else
        GetPrivateProfileStringA(SETTINGS_SECTION, "lpszIntlDll", "", Settings.lpszIntlDll, 256,
                                 szIniFile);

    LoadList("lpszNomiProcessi_%d", Settings.nProcessi, Settings.lpszNomiProcessi);
    LoadList("lpszNomiFiles_%d", Settings.nFiles, Settings.lpszNomiFiles);
}

/* Warns when a list box holds more rows than the record has room for. */
static WORD ListCountForSave(HWND hDlg, int idList, UINT idsWarning, WORD wMax)
{
    LRESULT lRows = SendDlgItemMessageA(hDlg, idList, LB_GETCOUNT, 0, 0);
    if (lRows < 0)
        lRows = 0;
    if (lRows > wMax) {
        char szText[256];
        FormatResString(szText, ARRAYSIZE(szText), idsWarning, (int)wMax);
        ErrorBox(szText);
        return wMax;
    }
    return (WORD)lRows;
}

/* Replaces all slots of one list from its list box and writes the entries. */
static void SaveList(HWND hDlg, int idList, LPCSTR lpszKeyFormat, WORD nCount, LPSTR *lpszList,
                     int nSlots)
{
    HWND hList = GetDlgItem(hDlg, idList);
    for (int i = 0; i < nSlots; i++) {
        FreeEntry(&lpszList[i]);
        if (i >= nCount)
            continue;
        LRESULT cch = SendMessageA(hList, LB_GETTEXTLEN, (WPARAM)i, 0);
        LPSTR p = (cch >= 0) ? AllocEntry((size_t)cch + 1) : NULL;
        if (p != NULL) {
            if (SendMessageA(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)p) < 0)
                p[0] = '\0';
            lpszList[i] = p;
        } else {
            lpszList[i] = szEmptyEntry;
        }
        char szKey[40];
        StringCchPrintfA(szKey, ARRAYSIZE(szKey), lpszKeyFormat, i);
        WritePrivateProfileStringA(SETTINGS_SECTION, szKey, lpszList[i], szIniFile);
    }
}

void SaveSettings(HWND hDlg)
{
    /* The warning boxes below let ticks and menu commands run. */
    EnterExitGuard();

    BOOL fItalian = IsDlgButtonChecked(hDlg, IDC_LANG_IT) == BST_CHECKED;
    BOOL fProcOn = IsDlgButtonChecked(hDlg, IDC_PROC_ACTIVE) == BST_CHECKED;
    BOOL fFileOn = IsDlgButtonChecked(hDlg, IDC_FILE_ACTIVE) == BST_CHECKED;

    Settings.fInizializzato = 1;
    if (Settings.lpszIntlDll != szEmptyEntry) {
        Settings.lpszIntlDll[0] = '\0';
        if (fItalian)
            StringCchCopyA(Settings.lpszIntlDll, 256, "IT");
    }
    Settings.fProcessiOn = fProcOn ? 1 : 0;
    Settings.fFilesOn = fFileOn ? 1 : 0;

    WriteProfileInt("fInizializzato", Settings.fInizializzato);
    WriteProfileInt("fProcessiOn", Settings.fProcessiOn);
    WriteProfileInt("fFilesOn", Settings.fFilesOn);
    WritePrivateProfileStringA(SETTINGS_SECTION, "lpszIntlDll", Settings.lpszIntlDll, szIniFile);

    WORD nProc = ListCountForSave(hDlg, IDC_PROC_LIST, IDS_MAX_PROCESSES, MAX_PROCESSI);
    Settings.nProcessi = nProc;
    WriteProfileInt("nProcessi", nProc);
    SaveList(hDlg, IDC_PROC_LIST, "lpszNomiProcessi_%d", nProc, Settings.lpszNomiProcessi,
             MAX_PROCESSI);

    WORD nFile = ListCountForSave(hDlg, IDC_FILE_LIST, IDS_MAX_FILES, MAX_FILES);
    Settings.nFiles = nFile;
    WriteProfileInt("nFiles", nFile);
    SaveList(hDlg, IDC_FILE_LIST, "lpszNomiFiles_%d", nFile, Settings.lpszNomiFiles, MAX_FILES);

    LeaveExitGuard();
}

void FreeSettings(void)
{
    FreeEntry(&Settings.lpszIntlDll);
    for (int i = 0; i < MAX_PROCESSI; i++)
        FreeEntry(&Settings.lpszNomiProcessi[i]);
    for (int i = 0; i < MAX_FILES; i++)
        FreeEntry(&Settings.lpszNomiFiles[i]);
}
