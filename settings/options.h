/* The Options window, the only place where the user changes the settings,
   and the one-line input box of its Add buttons. */
#ifndef VESK_OPTIONS_H
#define VESK_OPTIONS_H

#include <windows.h>

/* The Options window while it is open, else null: there is one at most. */
extern HWND hwndOptions;

/* Opens the Options window owned by hwndOwner, or brings the open one to the
   front. */
void ShowOptions(HWND hwndOwner);
/* An entry for the process list from the Task list: shown, selected, in the
   Options dialog, which saves it only at OK. */
void OfferProcessEntry(HWND hwndOwner, LPCWSTR lpszEntry);
INT_PTR CALLBACK OptionsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

/* What OK does before the language is switched: warns of rows beyond the
   record's room, then takes every control of the window (the lists, the
   switches, the language, the sign-in box) and saves them. Nothing is saved
   when the window went while a warning was open. */
void SaveOptions(HWND hDlg);

#endif
