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
/* Frees the language code block and every list string, clearing the slots,
   their marks and the counts. */
void FreeSettings(void);

/* The two watch lists, named wherever a list is handed on. */
typedef enum WatchList { PROCESS_LIST, FILE_LIST } WatchList;

/* A list as the watches and the alarm read it: which list, its entries and
   its count. The count is read through the pointer at every use, since an
   alarm's boxes let the Options dialog replace the list meanwhile. */
typedef struct WatchListView {
    WatchList     list;
    const LPCSTR *lpszEntries;   /* entries below the count are never null */
    const WORD   *pnEntries;
} WatchListView;

/* The view of one of the record's lists. */
WatchListView ViewOfList(WatchList list);

/* Marks kept beside each list, slot for slot. The id names an entry for the
   whole run, whatever row it moves to (the Options rows carry it as their
   item data); the flag is a No answer's, which stops the watch for that
   entry until the next start without touching its text. */
#define MAX_ENTRIES (MAX_PROCESSI > MAX_FILES ? MAX_PROCESSI : MAX_FILES)
typedef struct ENTRYMARKS {
    DWORD dwId[MAX_ENTRIES];
    BOOL  fSilenced[MAX_ENTRIES];
} ENTRYMARKS;

/* The id of entry i, given one on first use; 0 for no entry. */
DWORD EntryIdOf(WatchList list, int i);
BOOL  IsEntrySilenced(WatchList list, UINT i);
/* Silences the entry with that id wherever it stands now; FALSE when the
   list no longer holds it. */
BOOL  SilenceEntry(WatchList list, DWORD dwId);
/* A fresh start for every entry: ids are handed out anew, nothing silenced.
   Loading and freeing the settings do it; a test that fills the lists
   itself does it too. */
void  ClearEntryMarks(void);

/* Options dialog and input box (settings/options.cpp). */
typedef struct InputBoxParams {
    LPCSTR lpszPrompt;
    LPCSTR lpszTitle;
    LPSTR  lpszText;
} InputBoxParams;

extern char szInputText[256];
extern InputBoxParams *pInputBoxParams;

/* The Options window while it is open, else null: there is one at most. */
extern HWND hwndOptions;

INT_PTR CALLBACK OptionsDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
/* Opens the Options window owned by hwndOwner, or brings the open one to the
   front. */
void ShowOptions(HWND hwndOwner);
void EnableOptionsControls(HWND hDlg);
LPSTR InputBox(HWND hwndParent, LPCSTR lpszPrompt, LPCSTR lpszTitle, LPCSTR lpszInitial);
INT_PTR CALLBACK InputDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

#endif
