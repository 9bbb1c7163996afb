/* The settings record: the one global that holds the configuration while
   the program runs, the marks kept beside its entries, and the view of a
   list that the watches read. Its file is settings/configfile.h; the dialog
   that edits it is settings/options.h. */
#ifndef VESK_SETTINGS_H
#define VESK_SETTINGS_H

#include <windows.h>

#define MAX_PROCESSI 200
#define MAX_FILES    200

/* The longest entry that is watched, in characters: the longest path the
   platform handles. A longer one (only a hand-edited file can hold it) is
   kept as it is in the record and in the file, and never watched. */
#define ENTRY_MAX_CCH 32767

/* Every text is UTF-16, in a block of its own length. */
typedef struct SETTINGS {
    LONG   fInizializzato;
    LPWSTR lpszIntlDll;                      /* owned */
    LONG   fProcessiOn;
    LONG   fFilesOn;
    WORD   nProcessi;
    WORD   nFiles;
    LPWSTR lpszNomiProcessi[MAX_PROCESSI];   /* entries below nProcessi are never null */
    LPWSTR lpszNomiFiles[MAX_FILES];
    LONG   fEventLogOn;                      /* records also go to the Windows event log */
} SETTINGS;

extern SETTINGS Settings;

/* Frees the language code block and every list string, clearing the slots,
   their marks and the counts. */
void FreeSettings(void);

/* A block for a string of the record, holding an empty text, of cch
   characters; when memory runs out, the record's shared empty entry instead,
   which HasOwnBlock tells apart: it must never be written. */
LPWSTR AllocEntry(size_t cch);
BOOL   HasOwnBlock(LPCWSTR lpsz);
/* A copy of a text in a block of its own, or the shared empty entry. */
LPWSTR DupEntry(LPCWSTR lpszText);
/* Longer than ENTRY_MAX_CCH: never watched. */
BOOL   IsEntryTooLong(LPCWSTR lpszEntry);

/* An entry as the file stores it and the watch compares it: blanks (those
   the file's reads trim) and enclosing pairs of quotes taken away from both
   ends until none is left, in place. A text typed, pasted or read thus
   means the same in Options, in the file and in the watch. */
void   TidyEntry(LPWSTR lpszEntry);
/* Whether the file can hold the entry on one line: no line end inside. */
BOOL   IsEntryStorable(LPCWSTR lpszEntry);

/* A process entry that begins with "sha256:" (without case) but is not
   followed by exactly 64 hexadecimal digits: the input box refuses it. */
BOOL   IsMalformedHashEntry(LPCWSTR lpszEntry);

/* The two watch lists, named wherever a list is handed on. */
typedef enum WatchList { PROCESS_LIST, FILE_LIST } WatchList;

/* A list as the watches and the alarm read it: which list, its entries and
   its count. The count is read through the pointer at every use, since an
   alarm's boxes let the Options dialog replace the list meanwhile. */
typedef struct WatchListView {
    WatchList     list;
    const LPCWSTR *lpszEntries;  /* entries below the count are never null */
    const WORD   *pnEntries;
} WatchListView;

/* The view of one of the record's lists. */
WatchListView ViewOfList(WatchList list);

/* Whether the watch of that list is switched on now. The watches ask it
   before every entry: Options may switch a watch off while an alarm's boxes
   hold a scan, and the scan must not ask about another entry of it. */
BOOL IsListWatched(WatchList list);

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
/* Counts the changes of the lists' entries (a replace, a load, a fresh
   start of the marks), so that what is read from them can be kept until
   the next. */
DWORD ListChangeCount(void);

/* Replaces a list's entries with tidied copies of the first nCount texts,
   each in a block of its own, and sets its count. pdwRowIds[i] is the id of
   the entry that text i came from (0 for a new one): the entry keeps its
   marks, so a silenced one stays silenced in whatever row it now stands. */
void ReplaceList(WatchList list, const LPCWSTR *lpszTexts, const DWORD *pdwRowIds, WORD nCount);

/* New values for the record, as a save takes them: the texts are the
   caller's, and the save copies them. Each list row carries the id of the
   entry it shows (0 for a row added since). */
typedef struct SettingsUpdate {
    LONG   fProcessiOn;
    LONG   fFilesOn;
    LONG   fEventLogOn;
    LPCWSTR lpszIntlDll;
    WORD    nProcessi;
    WORD    nFiles;
    LPCWSTR lpszNomiProcessi[MAX_PROCESSI];
    LPCWSTR lpszNomiFiles[MAX_FILES];
    DWORD  dwProcessRowIds[MAX_PROCESSI];
    DWORD  dwFileRowIds[MAX_FILES];
} SettingsUpdate;

#endif
