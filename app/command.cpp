/* The commands that register or remove the event source. They run instead of
   the watch: nothing of the resident program starts, so a deployment script
   can run them on every machine without touching a running copy's files. */
#include <windows.h>
#include <string.h>
#include <strsafe.h>
#include "app/command.h"
#include "app/startup.h"
#include "base/ascii.h"
#include "base/globals.h"
#include "log/eventlog.h"
#include "settings/configfile.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"

VeskCommand ParseCommandLine(LPCSTR lpszCmdLine)
{
    if (lpszCmdLine == NULL)
        return CMD_NONE;
    char szWord[32];
    while (*lpszCmdLine == ' ' || *lpszCmdLine == '\t')
        lpszCmdLine++;
    if (*lpszCmdLine != '/' && *lpszCmdLine != '-')
        return CMD_NONE;
    if (FAILED(StringCchCopyA(szWord, ARRAYSIZE(szWord), lpszCmdLine + 1)))
        return CMD_NONE;
    size_t cch = strlen(szWord);
    while (cch > 0 && (szWord[cch - 1] == ' ' || szWord[cch - 1] == '\t'))
        szWord[--cch] = '\0';
    if (EqualNoCaseAscii(szWord, "register"))
        return CMD_REGISTER;
    if (EqualNoCaseAscii(szWord, "unregister"))
        return CMD_UNREGISTER;
    return CMD_NONE;
}

/* The outcome in one box: a failure names the platform's error and says how
   to run the command as administrator. */
static void ShowOutcome(VeskCommand cmd, LONG lResult, LPCSTR lpszModule)
{
    char szText[1024 + MAX_PATH];
    if (lResult == ERROR_SUCCESS && cmd == CMD_REGISTER)
        FormatResString(szText, ARRAYSIZE(szText), IDS_REGISTER_DONE, lpszModule);
    else if (lResult == ERROR_SUCCESS)
        LoadResStringTo(IDS_UNREGISTER_DONE, szText, ARRAYSIZE(szText));
    else
        FormatResString(szText, ARRAYSIZE(szText),
                        cmd == CMD_REGISTER ? IDS_REGISTER_FAILED : IDS_UNREGISTER_FAILED, (long)lResult);
    if (lResult == ERROR_SUCCESS)
        InfoBox(szText);
    else
        ErrorBox(szText);
}

int RunCommand(HINSTANCE hInst, VeskCommand cmd)
{
    hInstance = hInst;
    hResModule = hInst;
    SetProcessModes();

    char szModule[MAX_PATH];
    DWORD cch = GetModuleFileNameA(hInst, szModule, ARRAYSIZE(szModule));
    if (cch == 0 || cch >= ARRAYSIZE(szModule) || !DeriveProgramPaths()) {
        ErrorTextBox(IDS_NO_PROGRAM_PATH);
        return -1;
    }

    /* Only for the language of the box: nothing is written back. */
    ZeroMemory(&Settings, sizeof(Settings));
    LoadSettings();
    LoadLanguageModule(Settings.lpszIntlDll);
    LoadResStringTo(IDS_TITLE, szAppTitle, ARRAYSIZE(szAppTitle));

    LONG lResult = cmd == CMD_REGISTER ? RegisterEventLogSource(szModule) : UnregisterEventLogSource();
    ShowOutcome(cmd, lResult, szModule);

    FreeLanguageModule();
    FreeSettings();
    return lResult == ERROR_SUCCESS ? 0 : 1;
}
