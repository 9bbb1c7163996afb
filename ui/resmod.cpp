/* The resource module: the program itself, or a language module beside it. */
#include <windows.h>
#include <string.h>
#include <strsafe.h>
#include "app/app.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

HINSTANCE hResModule;
HMENU hTrayMenu;
char szAppTitle[100];
char szResStringBuf[1024];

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
}

void LoadLanguageModule(void)
{
    FreeLanguageModule();

    LPCSTR lpszCode = Settings.lpszIntlDll ? Settings.lpszIntlDll : "";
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
        lpszBuffer[0] = '\0';
        char szText[64];
        StringCchPrintfA(szText, ARRAYSIZE(szText), "Error loading resource string #%d.", (int)uId);
        ErrorBox(szText);
    }
}

LPSTR LoadResString(UINT uId)
{
    LoadResStringTo(uId, szResStringBuf, ARRAYSIZE(szResStringBuf));
    return szResStringBuf;
}
