/* The resource module: the program itself, or a language module beside it. */
#include <windows.h>
#include <stdarg.h>
#include <string.h>
#include <strsafe.h>
#include "app/app.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

HINSTANCE hResModule;
HMENU hTrayMenu;
char szAppTitle[100];
char szResStringBuf[1024];

/* What is known of each message text of the resource module in use: whether
   its failure has been reported, and whether its conversions have been
   compared with the built-in text's and were found the same. A tick uses some
   texts every two seconds; a module's fault is told once, not on every tick,
   and the comparison is made once. Both are forgotten when the module goes. */
#define TEXT_REPORTED 0x01
#define TEXT_CHECKED  0x02
#define TEXT_UNSAFE   0x04
#define FIRST_TEXT_ID IDS_TITLE
#define TEXT_COUNT    (IDS_ARG_USAGE - IDS_TITLE + 1)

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
    if (uId < FIRST_TEXT_ID || uId >= FIRST_TEXT_ID + TEXT_COUNT)
        return NULL;
    return &bTextState[uId - FIRST_TEXT_ID];
}

static void ForgetTextStates(void)
{
    ZeroMemory(bTextState, sizeof(bTextState));
    hTextModule = NULL;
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
    char szText[64];
    StringCchPrintfA(szText, ARRAYSIZE(szText), "Error loading resource string #%d.", (int)uId);
    ErrorBox(szText);
}

/* Skips the digits of a width or a precision: FALSE for more than three, or
   for a '*' that would take the number from the arguments. */
static BOOL SkipFieldDigits(LPCSTR *pp)
{
    LPCSTR p = *pp;
    int nDigits = 0;
    while (*p >= '0' && *p <= '9') {
        p++;
        nDigits++;
    }
    *pp = p;
    return *p != '*' && nDigits <= 3;
}

/* Reads the next conversion of a format from *pp and leaves what it consumes
   (length modifier and conversion letter) in szType. Returns 1 for a
   conversion, 0 at the end of the text, -1 for anything that could read an
   argument it was not given, write through one (%n), or take a width or
   precision from the arguments. Widths and precisions are limited to three
   digits, so no text can make a format run long. */
static int NextConversion(LPCSTR *pp, LPSTR szType, size_t cchType)
{
    LPCSTR p = *pp;
    if (p == NULL)
        return 0;
    for (;;) {
        p = strchr(p, '%');
        if (p == NULL) {
            *pp = NULL;
            return 0;
        }
        p++;
        if (*p != '%')
            break;
        p++;
    }

    while (*p != '\0' && strchr("-+ #0", *p) != NULL)
        p++;
    if (!SkipFieldDigits(&p))
        return -1;
    if (*p == '.') {
        p++;
        if (!SkipFieldDigits(&p))
            return -1;
    }

    static const char *const aszLength[] = {"I64", "I32", "hh", "ll", "h", "l", "L", "I", "w",
                                            "z", "j", "t"};
    size_t cchLength = 0;
    for (size_t i = 0; i < ARRAYSIZE(aszLength); i++) {
        size_t cch = strlen(aszLength[i]);
        if (strncmp(p, aszLength[i], cch) == 0) {
            cchLength = cch;
            break;
        }
    }
    char chConversion = p[cchLength];
    if (chConversion == '\0' || strchr("diouxXeEfgGaAcCsSp", chConversion) == NULL)
        return -1;
    if (FAILED(StringCchCopyNA(szType, cchType, p, cchLength + 1)))
        return -1;
    *pp = p + cchLength + 1;
    return 1;
}

BOOL SameConversions(LPCSTR lpszText, LPCSTR lpszBuiltIn)
{
    LPCSTR p = lpszText;
    LPCSTR q = lpszBuiltIn;
    for (;;) {
        char szMine[8], szTheirs[8];
        int nMine = NextConversion(&p, szMine, ARRAYSIZE(szMine));
        int nTheirs = NextConversion(&q, szTheirs, ARRAYSIZE(szTheirs));
        if (nMine < 0 || nTheirs < 0 || nMine != nTheirs)
            return FALSE;
        if (nMine == 0)
            return TRUE;
        if (strcmp(szMine, szTheirs) != 0)
            return FALSE;
    }
}

/* A code that could name a file outside the program directory is not a
   language code. */
static BOOL IsSafeLanguageCode(LPCSTR lpszCode)
{
    return strpbrk(lpszCode, "\\/:") == NULL && strstr(lpszCode, "..") == NULL;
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
            char szText[MAX_PATH + 64];
            StringCchPrintfA(szText, ARRAYSIZE(szText), "%s: not found. Using default language.",
                             szPath);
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
        /* Emptied after the report: its box dispatches ticks, whose own
           loads may have written into a shared buffer meanwhile. */
        lpszBuffer[0] = '\0';
    }
}

LPSTR LoadResString(UINT uId)
{
    LoadResStringTo(uId, szResStringBuf, ARRAYSIZE(szResStringBuf));
    return szResStringBuf;
}

static void LoadBuiltInText(UINT uId, LPSTR lpszBuffer, int cchBuffer)
{
    if (LoadStringA(hInstance, uId, lpszBuffer, cchBuffer) <= 0)
        lpszBuffer[0] = '\0';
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
