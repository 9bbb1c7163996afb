/* The settings record and its configuration file. */
#ifndef VESK_SETTINGS_H
#define VESK_SETTINGS_H

#include <windows.h>

#define MAX_PROCESSI 200
#define MAX_FILES    200
#define SETTINGS_SECTION "VESK"

typedef struct SETTINGS {
    LONG  fInizializzato;
    LPSTR lpszIntlDll;                      /* owned block of 256 characters */
    LONG  fProcessiOn;
    LONG  fFilesOn;
    WORD  nProcessi;
    WORD  nFiles;
    LPSTR lpszNomiProcessi[MAX_PROCESSI];   /* entries below nProcessi are never null */
    LPSTR lpszNomiFiles[MAX_FILES];
    LONG  fEventLogOn;                      /* records also go to the Windows event log */
} SETTINGS;

extern SETTINGS Settings;

void LoadSettings(void);
void SaveSettings(HWND hDlg);
/* Frees the language code block and every list string, clearing the slots. */
void FreeSettings(void);

/* Options dialog and input box (settings/options.cpp). */
typedef struct InputBoxParams {
    LPCSTR lpszPrompt;
    LPCSTR lpszTitle;
    LPSTR  lpszText;
} InputBoxParams;

extern char szInputText[256];
extern InputBoxParams *pInputBoxParams;

INT_PTR CALLBACK OptionsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
void EnableOptionsControls(HWND hDlg);
LPSTR InputBox(HWND hwndParent, LPCSTR lpszPrompt, LPCSTR lpszTitle, LPCSTR lpszInitial);
INT_PTR CALLBACK InputDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

#endif
