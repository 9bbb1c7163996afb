/* The resource module: the program itself, or a language module beside it. */
#include <windows.h>
#include <stdarg.h>
#include <string.h>
#include <strsafe.h>
#include "base/globals.h"
#include "ui/formats.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

HINSTANCE hResModule;
HMENU hTrayMenu;
char szAppTitle[100];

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
static BOOL IsSafeLanguageCode(LPCSTR lpszCode)
{
    return strpbrk(lpszCode, "\\/:") == NULL && strstr(lpszCode, "..") == NULL;
}

static void LoadBuiltInText(UINT uId, LPSTR lpszBuffer, int cchBuffer)
{
    if (LoadStringA(hInstance, uId, lpszBuffer, cchBuffer) <= 0)
        lpszBuffer[0] = '\0';
}

/* The format of the report of a faulty text: the module's where it has one
   with the built-in text's conversions, else the built-in one. It is never
   reported itself, so a module without it cannot make the report recur. */
static void LoadTextReportFormat(LPSTR lpszFormat, int cchFormat)
{
    char szBuiltIn[256];
    LoadBuiltInText(IDS_TEXT_MISSING, szBuiltIn, ARRAYSIZE(szBuiltIn));
    if (hResModule == hInstance || LoadStringA(hResModule, IDS_TEXT_MISSING, lpszFormat, cchFormat) <= 0 ||
        !SameConversions(lpszFormat, szBuiltIn))
        StringCchCopyA(lpszFormat, (size_t)cchFormat, szBuiltIn);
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
    char szFormat[256], szText[300];
    LoadTextReportFormat(szFormat, ARRAYSIZE(szFormat));
    StringCchPrintfA(szText, ARRAYSIZE(szText), szFormat, (int)uId);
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

void LoadLanguageModule(LPCSTR lpszCode)
{
    FreeLanguageModule();

    if (lpszCode == NULL)
        lpszCode = "";
    if (lpszCode[0] != '\0') {
        char szPath[MAX_PATH];
        BOOL fPath = SUCCEEDED(StringCchPrintfA(szPath, ARRAYSIZE(szPath), "%s%s_%s.DLL",
                                                szProgramDir, PROGRAM_NAME, lpszCode));
        HINSTANCE hModule = NULL;
        /* Loaded as an image of resources only: none of its code ever runs. */
        if (fPath && IsSafeLanguageCode(lpszCode))
            hModule = LoadLibraryExA(szPath, NULL,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        if (hModule != NULL) {
            hResModule = hModule;
        } else {
            char szText[MAX_PATH + 256];
            FormatResString(szText, ARRAYSIZE(szText), IDS_MODULE_NOT_FOUND, szPath);
            ErrorBox(szText);
        }
    }

    if (hTrayMenu != NULL)
        DestroyMenu(hTrayMenu);
    hTrayMenu = LoadMenuA(hResModule, MAKEINTRESOURCEA(IDR_TRAYMENU));
}

void LoadResStringTo(UINT uId, LPSTR lpszBuffer, int cchBuffer)
{
    if (cchBuffer <= 0)
        return;
    lpszBuffer[0] = '\0';
    if (LoadStringA(hResModule, uId, lpszBuffer, cchBuffer) <= 0) {
        ReportTextOnce(uId);
        /* Empty also after the report, whatever its box's ticks did. */
        lpszBuffer[0] = '\0';
    }
}

void ErrorTextBox(UINT uId)
{
    char szText[1024];
    LoadResStringTo(uId, szText, ARRAYSIZE(szText));
    ErrorBox(szText);
}

void SystemErrorBox(LPCSTR lpszContext)
{
    LONG lError = (LONG)GetLastError();
    char szText[512];
    FormatResString(szText, ARRAYSIZE(szText), IDS_SYSTEM_ERROR, (long)lError, lpszContext);
    ErrorBox(szText);
}

void FormatResString(LPSTR lpszBuffer, size_t cchBuffer, UINT uId, ...)
{
    if (cchBuffer == 0)
        return;
    char szText[1024];
    char szBuiltIn[1024];
    LoadResStringTo(uId, szText, ARRAYSIZE(szText));
    LPCSTR lpszFormat = szText;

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
            if (szText[0] != '\0')
                ReportTextOnce(uId);
            if (!fBuiltIn)
                LoadBuiltInText(uId, szBuiltIn, ARRAYSIZE(szBuiltIn));
            lpszFormat = szBuiltIn;
        }
    }

    va_list args;
    va_start(args, uId);
    StringCchVPrintfA(lpszBuffer, cchBuffer, lpszFormat, args);
    va_end(args);
}
