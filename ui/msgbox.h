/* Every message box of the program goes through these three operations (and
   SystemErrorBox of ui/resmod.h, which formats a text of the string table
   for ErrorBox), and they go through pfnMessageBox, which tests replace to
   answer the boxes. */
#ifndef VESK_MSGBOX_H
#define VESK_MSGBOX_H

#include <windows.h>

typedef int (WINAPI *MessageBoxProc)(HWND hwnd, LPCWSTR lpszText, LPCWSTR lpszCaption, UINT uType);
extern MessageBoxProc pfnMessageBox;

void ErrorBox(LPCWSTR lpszText);
/* The alarm's question and the note after it: these two come up in front of
   every window. */
BOOL AskYesNo(LPCWSTR lpszText);
void InfoBox(LPCWSTR lpszText);

#endif
