/* The forms of a process entry, and the process list as the watch reads it:
   - a file name without a backslash: the program's file name;
   - a path with a backslash: the program's full path, without case, with *
     (any run of characters, backslashes too) and ? (any one character), and
     %NAME% variables expanded from the environment VESK was started in;
   - "sha256:" and 64 hexadecimal digits: the SHA-256 of the program's file;
   - "publisher:" and a name: who signed the program's file, when the
     signature verifies.
   A malformed hash entry, or a publisher entry that names nobody, matches
   nothing. Each entry is read into its form once, not on every tick: the
   list is looked at again only where its text changed. */
#ifndef VESK_ENTRYFORM_H
#define VESK_ENTRYFORM_H

#include <stddef.h>
#include <windows.h>
#include "procenum/imagework.h"
#include "settings/settings.h"

typedef enum ProcessEntryForm {
    ENTRY_FORM_NAME,
    ENTRY_FORM_PATH,
    ENTRY_FORM_HASH,
    ENTRY_FORM_PUBLISHER,
    ENTRY_FORM_NOTHING    /* a hash entry that is not one, a publisher entry naming nobody */
} ProcessEntryForm;

ProcessEntryForm ProcessEntryFormOf(LPCWSTR lpszEntry);

/* A path entry's text with its %NAME% variables expanded, in a block to
   free(); an unknown variable stays as it is written. Null without memory. */
LPWSTR ExpandPathEntry(LPCWSTR lpszEntry);
/* Whether a path matches a (expanded) path pattern. */
BOOL PathPatternMatches(LPCWSTR lpszPattern, size_t cchPattern, LPCWSTR lpszPath, size_t cchPath);

/* A new round of the process list: every entry's text is looked at again
   at its next use (once per round). The watch starts one per walk and one
   after every alarm, whose boxes let Options change the list. */
void BeginEntryFormRound(void);
/* The form of entry i of the process list, whose text is lpszEntry now. */
ProcessEntryForm FormOfProcessEntry(UINT i, LPCWSTR lpszEntry);
/* Entry i, read as a path, matches the program's path. */
BOOL PathEntryMatches(UINT i, LPCWSTR lpszPath, size_t cchPath);
/* Entry i, a hash or publisher entry, matches the facts of a program. */
BOOL FactsEntryMatches(UINT i, const ImageFacts *pFacts);
/* Reads every entry of the list whose text changed; returns a number that
   stays the same while no entry's form changes. *ppForms (may be null)
   receives the forms of entries 0 to MAX_PROCESSI - 1 as they stand now
   (ProcessEntryForm values; ENTRY_FORM_NOTHING beyond the list), valid
   until the next refresh: a walk reads them without a call per entry. */
DWORD RefreshEntryForms(const WatchListView *pList, const BYTE **ppForms);
/* IMAGE_FACT_* that the hash and publisher entries of the list need; 0
   when it has none (as of the round's reading of each entry). */
DWORD FactsWantedByProcessList(const WatchListView *pList);
/* Frees what the forms keep (at shutdown; tests). */
void ForgetEntryForms(void);

#endif
