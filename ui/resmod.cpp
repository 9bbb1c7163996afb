/* The resource module: the program itself, or a language module beside it. */
#include <windows.h>
#include <stdarg.h>
#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/globals.h"
#include "base/longpath.h"
#include "ui/formats.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

HINSTANCE hResModule;
HMENU hTrayMenu;
WCHAR szAppTitle[100];

/* What is known of each message text of the resource module in use: whether
   its failure has been reported, and whether its conversions have been
   compared with the built-in text's and were found the same. A tick uses some
   texts every two seconds; a module's fault is told once, not on every tick,
   and the comparison is made once. Both are forgotten when the module goes. */
#define TEXT_REPORTED 0x01
#define TEXT_CHECKED  0x02
#define TEXT_UNSAFE   0x04
#define TEXT_COUNT    (IDS_LAST - IDS_FIRST + 1)

static HINSTANCE hTextModule;
static BYTE bTextState[TEXT_COUNT];

/* The state of a text of the module in use; null for an id outside the
   string table, which then has no memory. The handle is compared, too, since
   tests and start-up set hResModule directly. */
static BYTE *TextState(UINT uId)
{
    if (hTextModule != hResModule) {
        ZeroMemory(bTextState, sizeof(bTextState));
        hTextModule = hResModule;
    }
    if (uId < IDS_FIRST || uId > IDS_LAST)
        return NULL;
    return &bTextState[uId - IDS_FIRST];
}

static void ForgetTextStates(void)
{
    ZeroMemory(bTextState, sizeof(bTextState));
    hTextModule = NULL;
}

/* A code that could name a file outside the program directory is not a
   language code. */
static BOOL IsSafeLanguageCode(LPCWSTR lpszCode)
{
    return wcspbrk(lpszCode, L"\\/:") == NULL && wcsstr(lpszCode, L"..") == NULL;
}

static void LoadBuiltInText(UINT uId, LPWSTR lpszBuffer, int cchBuffer)
{
    if (LoadStringW(hInstance, uId, lpszBuffer, cchBuffer) <= 0)
        lpszBuffer[0] = L'\0';
}

/* The format of the report of a faulty text: the module's where it has one
   with the built-in text's conversions, else the built-in one. It is never
   reported itself, so a module without it cannot make the report recur. */
static void LoadTextReportFormat(LPWSTR lpszFormat, int cchFormat)
{
    WCHAR szBuiltIn[256];
    LoadBuiltInText(IDS_TEXT_MISSING, szBuiltIn, ARRAYSIZE(szBuiltIn));
    if (hResModule == hInstance || LoadStringW(hResModule, IDS_TEXT_MISSING, lpszFormat, cchFormat) <= 0 ||
        !SameConversions(lpszFormat, szBuiltIn))
        StringCchCopyW(lpszFormat, (size_t)cchFormat, szBuiltIn);
}

/* The error box for a text that is missing, empty or unusable, the first time
   only. Marked before the box is shown: the box's own message loop runs ticks
   that use the same text, and they must not open a box on top of it. */
static void ReportTextOnce(UINT uId)
{
    BYTE *pState = TextState(uId);
    if (pState != NULL) {
        if (*pState & TEXT_REPORTED)
            return;
        *pState |= TEXT_REPORTED;
    }
    WCHAR szFormat[256], szText[300];
    LoadTextReportFormat(szFormat, ARRAYSIZE(szFormat));
    StringCchPrintfW(szText, ARRAYSIZE(szText), szFormat, (int)uId);
    ErrorBox(szText);
}

void FreeLanguageModule(void)
{
    if (hResModule != NULL && hResModule != hInstance)
        FreeLibrary(hResModule);
    hResModule = hInstance;
    /* A module loaded next may come at the same address. */
    ForgetTextStates();
}

/* The module's file, as the loader takes it: the loader reaches no path of
   MAX_PATH or more (and no \\?\ form at all), so a longer one goes by the
   file's short (8.3) path where its volume keeps short names. An image of
   resources only: none of its code ever runs. *pfTooLong says that the file
   is there but no path the loader takes leads to it. */
static HINSTANCE LoadModuleFile(LPCWSTR lpszPath, BOOL *pfTooLong)
{
    const DWORD dwFlags = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
    *pfTooLong = FALSE;
    if (wcslen(lpszPath) < MAX_PATH)
        return LoadLibraryExW(lpszPath, NULL, dwFlags);
    LPWSTR lpszForm = DupFileCallPath(lpszPath, L"");
    BOOL fThere = lpszForm != NULL && GetFileAttributesW(lpszForm) != INVALID_FILE_ATTRIBUTES;
    free(lpszForm);
    if (!fThere)
        return NULL;
    WCHAR szShort[MAX_PATH];
    if (!ShortPathOf(lpszPath, szShort)) {
        *pfTooLong = TRUE;
        return NULL;
    }
    return LoadLibraryExW(szShort, NULL, dwFlags);
}

void LoadLanguageModule(LPCWSTR lpszCode)
{
    FreeLanguageModule();

    if (lpszCode == NULL)
        lpszCode = L"";
    if (lpszCode[0] != L'\0') {
        /* "<program dir>VESK_<code>.DLL", whole at any length. */
        size_t cchPath = wcslen(szProgramDir) + wcslen(PROGRAM_NAME) + 1 + wcslen(lpszCode) + 5;
        LPWSTR lpszPath = (LPWSTR)malloc(cchPath * sizeof(WCHAR));
        BOOL fPath = lpszPath != NULL && SUCCEEDED(StringCchPrintfW(lpszPath, cchPath, L"%s%s_%s.DLL",
                                                                    szProgramDir, PROGRAM_NAME, lpszCode));
        HINSTANCE hModule = NULL;
        BOOL fTooLong = FALSE;
        if (fPath && IsSafeLanguageCode(lpszCode))
            hModule = LoadModuleFile(lpszPath, &fTooLong);
        if (hModule != NULL) {
            hResModule = hModule;
        } else {
            /* The box names the whole path, however long. */
            size_t cchText = (fPath ? cchPath : 0) + 1024;
            LPWSTR lpszText = (LPWSTR)malloc(cchText * sizeof(WCHAR));
            if (lpszText != NULL) {
                FormatResString(lpszText, cchText, fTooLong ? IDS_MODULE_PATH_TOO_LONG : IDS_MODULE_NOT_FOUND,
                                fPath ? lpszPath : L"");
                ErrorBox(lpszText);
                free(lpszText);
            }
        }
        free(lpszPath);
    }

    if (hTrayMenu != NULL)
        DestroyMenu(hTrayMenu);
    hTrayMenu = LoadMenuW(hResModule, MAKEINTRESOURCEW(IDR_TRAYMENU));
}

void LoadResStringTo(UINT uId, LPWSTR lpszBuffer, int cchBuffer)
{
    if (cchBuffer <= 0)
        return;
    lpszBuffer[0] = L'\0';
    if (LoadStringW(hResModule, uId, lpszBuffer, cchBuffer) <= 0) {
        ReportTextOnce(uId);
        /* Empty also after the report, whatever its box's ticks did. */
        lpszBuffer[0] = L'\0';
    }
}

void ErrorTextBox(UINT uId)
{
    WCHAR szText[1024];
    LoadResStringTo(uId, szText, ARRAYSIZE(szText));
    ErrorBox(szText);
}

void SystemErrorBox(LPCWSTR lpszContext)
{
    LONG lError = (LONG)GetLastError();
    WCHAR szText[512];
    FormatResString(szText, ARRAYSIZE(szText), IDS_SYSTEM_ERROR, (long)lError, lpszContext);
    ErrorBox(szText);
}

void FormatResString(LPWSTR lpszBuffer, size_t cchBuffer, UINT uId, ...)
{
    if (cchBuffer == 0)
        return;
    WCHAR szText[1024];
    WCHAR szBuiltIn[1024];
    LoadResStringTo(uId, szText, ARRAYSIZE(szText));
    LPCWSTR lpszFormat = szText;

    if (hResModule != hInstance) {
        BYTE *pState = TextState(uId);
        BOOL fBuiltIn = FALSE;
        BOOL fSafe;
        if (pState != NULL && (*pState & TEXT_CHECKED)) {
            fSafe = !(*pState & TEXT_UNSAFE);
        } else {
            LoadBuiltInText(uId, szBuiltIn, ARRAYSIZE(szBuiltIn));
            fBuiltIn = TRUE;
            fSafe = SameConversions(szText, szBuiltIn);
            if (pState != NULL)
                *pState |= TEXT_CHECKED | (fSafe ? 0 : TEXT_UNSAFE);
        }
        if (!fSafe) {
            /* A missing text has been reported by the load already. */
            if (szText[0] != L'\0')
                ReportTextOnce(uId);
            if (!fBuiltIn)
                LoadBuiltInText(uId, szBuiltIn, ARRAYSIZE(szBuiltIn));
            lpszFormat = szBuiltIn;
        }
    }

    va_list args;
    va_start(args, uId);
    StringCchVPrintfW(lpszBuffer, cchBuffer, lpszFormat, args);
    va_end(args);
}
