/* The three message boxes. None has an owner window: an alarm must be answerable
   whatever else is open, and the main window is never shown. */
#include <windows.h>
#include <strsafe.h>
#include "base/globals.h"
#include "ui/msgbox.h"

MessageBoxProc pfnMessageBox = MessageBoxW;

void ErrorBox(LPCWSTR lpszText)
{
    pfnMessageBox(NULL, lpszText, szAppTitle, MB_OK | MB_ICONERROR);
}

/* The alarm's two boxes are raised from a timer, with no input from the user,
   so the foreground lock would keep them behind the window the user works in.
   For a box without an owner, system-modal adds nothing but the topmost style. */
#define ALARM_BOX_FLAGS (MB_SYSTEMMODAL | MB_SETFOREGROUND)

BOOL AskYesNo(LPCWSTR lpszText)
{
    return pfnMessageBox(NULL, lpszText, szAppTitle, MB_YESNO | MB_ICONQUESTION | ALARM_BOX_FLAGS) == IDYES;
}

void InfoBox(LPCWSTR lpszText)
{
    pfnMessageBox(NULL, lpszText, szAppTitle, MB_OK | MB_ICONINFORMATION | ALARM_BOX_FLAGS);
}
