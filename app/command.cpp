/* The commands that register or remove the event source. They run instead of
   the watch: nothing of the resident program starts, so a deployment script
   can run them on every machine without touching a running copy's files. A
   line the program does not understand is refused in the same way, so that a
   script with a typo ends with exit code 1 instead of staying resident. */
#include <windows.h>
#include <stdlib.h>
#include <strsafe.h>
#include "app/command.h"
#include "app/startup.h"
#include "base/ascii.h"
#include "base/globals.h"
#include "base/longpath.h"
#include "log/eventlog.h"
#include "settings/configfile.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

/* The next word from *pp into the buffer, cut to fit (*pfCut says so); FALSE
   when only blanks are left. A pair of quotes with nothing between them is a
   word too, an empty one. */
static BOOL NextWord(LPCWSTR *pp, LPWSTR lpszWord, size_t cchWord, BOOL *pfCut)
{
    LPCWSTR p = *pp;
    while (*p == L' ' || *p == L'\t')
        p++;
    if (*p == L'\0')
        return FALSE;
    size_t cch = 0;
    BOOL fQuoted = FALSE;
    *pfCut = FALSE;
    for (; *p != L'\0' && (fQuoted || (*p != L' ' && *p != L'\t')); p++) {
        if (*p == L'"') {
            fQuoted = !fQuoted;
            continue;
        }
        if (cch + 1 < cchWord)
            lpszWord[cch++] = *p;
        else
            *pfCut = TRUE;
    }
    lpszWord[cch] = L'\0';
    *pp = p;
    return TRUE;
}

typedef enum ArgKind { KIND_OTHER, KIND_REGISTER, KIND_UNREGISTER, KIND_QUIET } ArgKind;

static ArgKind KindOf(LPCWSTR lpszWord, BOOL fCut)
{
    if (fCut || (lpszWord[0] != L'/' && lpszWord[0] != L'-'))
        return KIND_OTHER;
    LPCWSTR lpszName = lpszWord + 1;
    if (EqualNoCaseAscii(lpszName, L"register"))
        return KIND_REGISTER;
    if (EqualNoCaseAscii(lpszName, L"unregister"))
        return KIND_UNREGISTER;
    if (EqualNoCaseAscii(lpszName, L"quiet"))
        return KIND_QUIET;
    return KIND_OTHER;
}

/* The first fault is the one told; later ones change nothing. */
static void Refuse(CommandLine *pLine, ArgFault fault, LPCWSTR lpszWord)
{
    if (pLine->fault != ARG_OK)
        return;
    pLine->fault = fault;
    StringCchCopyW(pLine->szWord, ARRAYSIZE(pLine->szWord), lpszWord);
}

void ParseCommandLine(LPCWSTR lpszCmdLine, CommandLine *pLine)
{
    ZeroMemory(pLine, sizeof(*pLine));
    pLine->cmd = CMD_NONE;
    pLine->fault = ARG_OK;
    if (lpszCmdLine == NULL)
        return;

    WCHAR szWord[ARG_WORD_CCH];
    BOOL fCut = FALSE, fAny = FALSE;
    VeskCommand cmd = CMD_NONE;
    LPCWSTR p = lpszCmdLine;
    while (NextWord(&p, szWord, ARRAYSIZE(szWord), &fCut)) {
        fAny = TRUE;
        switch (KindOf(szWord, fCut)) {
        case KIND_REGISTER:
        case KIND_UNREGISTER:
            if (cmd != CMD_NONE)
                Refuse(pLine, ARG_TWICE, szWord);
            else
                cmd = KindOf(szWord, fCut) == KIND_REGISTER ? CMD_REGISTER : CMD_UNREGISTER;
            break;
        case KIND_QUIET:
            if (pLine->fQuiet)
                Refuse(pLine, ARG_TWICE, szWord);
            pLine->fQuiet = TRUE;
            break;
        default:
            Refuse(pLine, ARG_UNKNOWN, szWord);
            break;
        }
    }
    if (fAny && cmd == CMD_NONE)
        Refuse(pLine, ARG_NO_COMMAND, L"");
    pLine->cmd = pLine->fault == ARG_OK ? cmd : CMD_BAD;
}

/* The outcome in one box: a failure names the platform's error and says how
   to run the command as administrator. */
static void ShowOutcome(VeskCommand cmd, LONG lResult, LPCWSTR lpszModule)
{
    size_t cchText = wcslen(lpszModule) + 1024;
    LPWSTR lpszText = (LPWSTR)malloc(cchText * sizeof(WCHAR));
    if (lpszText == NULL)
        return;
    if (lResult == ERROR_SUCCESS && cmd == CMD_REGISTER)
        FormatResString(lpszText, cchText, IDS_REGISTER_DONE, lpszModule);
    else if (lResult == ERROR_SUCCESS)
        LoadResStringTo(IDS_UNREGISTER_DONE, lpszText, (int)cchText);
    else
        FormatResString(lpszText, cchText,
                        cmd == CMD_REGISTER ? IDS_REGISTER_FAILED : IDS_UNREGISTER_FAILED, (long)lResult);
    if (lResult == ERROR_SUCCESS)
        InfoBox(lpszText);
    else
        ErrorBox(lpszText);
    free(lpszText);
}

/* The fault, then how the program is called. */
static void ShowRefusal(const CommandLine *pLine)
{
    WCHAR szText[2048];
    FormatResString(szText, ARRAYSIZE(szText), pLine->fault == ARG_TWICE ? IDS_ARG_TWICE : IDS_ARG_UNKNOWN,
                    pLine->szWord);
    StringCchCatW(szText, ARRAYSIZE(szText), L"\n\n");
    WCHAR szUsage[1024];
    LoadResStringTo(IDS_ARG_USAGE, szUsage, ARRAYSIZE(szUsage));
    StringCchCatW(szText, ARRAYSIZE(szText), szUsage);
    ErrorBox(szText);
}

int RunCommand(HINSTANCE hInst, const CommandLine *pLine)
{
    hInstance = hInst;
    hResModule = hInst;
    SetProcessModes();
    BOOL fQuiet = pLine->fQuiet;

    LPWSTR lpszModule = DupModulePath(hInst);
    if (lpszModule == NULL || !DeriveProgramPaths()) {
        free(lpszModule);
        if (fQuiet)
            return 1;
        ErrorTextBox(IDS_NO_PROGRAM_PATH);
        return -1;
    }

    /* Only for the language of the box: nothing is written back. A quiet run
       reads neither, so no fault of theirs can open a box. */
    ZeroMemory(&Settings, sizeof(Settings));
    if (!fQuiet) {
        LoadSettings();
        LoadLanguageModule(Settings.lpszIntlDll);
        LoadResStringTo(IDS_TITLE, szAppTitle, ARRAYSIZE(szAppTitle));
    }

    int nExit;
    if (pLine->cmd == CMD_REGISTER || pLine->cmd == CMD_UNREGISTER) {
        LONG lResult = pLine->cmd == CMD_REGISTER ? RegisterEventLogSource(lpszModule) : UnregisterEventLogSource();
        if (!fQuiet)
            ShowOutcome(pLine->cmd, lResult, lpszModule);
        nExit = lResult == ERROR_SUCCESS ? 0 : 1;
    } else {
        if (!fQuiet)
            ShowRefusal(pLine);
        nExit = 1;
    }

    if (!fQuiet) {
        FreeLanguageModule();
        FreeSettings();
    }
    free(lpszModule);
    return nExit;
}
