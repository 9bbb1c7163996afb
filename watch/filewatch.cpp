/* The file watch: an alarm for every listed path that the file search finds. */
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>
#include "base/entrypoint.h"
#include "base/exitguard.h"
#include "base/longpath.h"
#include "base/ordinal.h"
#include "settings/settings.h"
#include "watch/alarm.h"
#include "watch/watch.h"

BOOL fFileScanBusy;

const FileSearchServices RealFileSvc = { FindFirstFileW, FindClose, GetModuleHandleA, GetProcAddress };
FileSearchServices FileSvc = RealFileSvc;

typedef BOOL (WINAPI *Wow64DisableRedirectionProc)(PVOID *ppvOldValue);
typedef BOOL (WINAPI *Wow64RevertRedirectionProc)(PVOID pvOldValue);

/* The switch of the file-system redirection, present on 64-bit Windows only. */
typedef struct RedirectionSwitch {
    Wow64DisableRedirectionProc pfnDisable;
    Wow64RevertRedirectionProc  pfnRevert;
} RedirectionSwitch;

/* Both halves of the switch, or neither: a redirection turned off that could
   not be turned on again would outlive the search. */
static void LookUpRedirectionSwitch(RedirectionSwitch *pSwitch)
{
    pSwitch->pfnDisable = NULL;
    pSwitch->pfnRevert = NULL;
    Wow64DisableRedirectionProc pfnDisable = LookUpLoadedEntry<Wow64DisableRedirectionProc>(
        FileSvc.GetModuleHandleA, FileSvc.GetProcAddress, "KERNEL32.DLL", "Wow64DisableWow64FsRedirection");
    Wow64RevertRedirectionProc pfnRevert = LookUpLoadedEntry<Wow64RevertRedirectionProc>(
        FileSvc.GetModuleHandleA, FileSvc.GetProcAddress, "KERNEL32.DLL", "Wow64RevertWow64FsRedirection");
    if (pfnDisable != NULL && pfnRevert != NULL) {
        pSwitch->pfnDisable = pfnDisable;
        pSwitch->pfnRevert = pfnRevert;
    }
}

/* Whether anything matches the entry; *pFound gets the first match. A 32-bit
   program on 64-bit Windows has its paths under the system directory
   redirected to the 32-bit one; the search runs with that turned off, so a
   listed file in the real system folder is found. It is on again before
   anything else runs: the alarm's boxes and the log must not see the 64-bit
   folder. */
static BOOL FileExistsUnredirected(LPCWSTR lpszEntry, const RedirectionSwitch *pSwitch, WIN32_FIND_DATAW *pFound)
{
    /* Only the scan uses it, and the scan is never entered twice: a path of
       any length is searched without an allocation. */
    static WCHAR szLongForm[LONG_FORM_CCH];
    LPCWSTR lpszSearched = FileCallPath(lpszEntry, szLongForm, ARRAYSIZE(szLongForm));
    if (lpszSearched == NULL)
        return FALSE;
    PVOID pvOldValue = NULL;
    BOOL fSwitchedOff = pSwitch->pfnDisable != NULL && pSwitch->pfnDisable(&pvOldValue);
    HANDLE hFind = FileSvc.FindFirstFileW(lpszSearched, pFound);
    if (fSwitchedOff)
        pSwitch->pfnRevert(pvOldValue);
    if (hFind == INVALID_HANDLE_VALUE)
        return FALSE;
    FileSvc.FindClose(hFind);
    return TRUE;
}

/* Characters of the entry's folder part: up to its last separator, or its
   drive of a relative path ("C:x*.txt"); 0 without either. */
static size_t FolderPartLength(LPCWSTR lpszEntry)
{
    size_t cchFolder = 0;
    for (size_t i = 0; lpszEntry[i] != L'\0'; i++) {
        if (lpszEntry[i] == L'\\' || lpszEntry[i] == L'/' || (i == 1 && lpszEntry[i] == L':'))
            cchFolder = i + 1;
    }
    return cchFolder;
}

/* The full path of what the search found: the entry's folder with the name
   the search gave. Null where it is the entry itself (the same name but for
   case, or an entry whose last part the search does not name: a trailing
   separator) or when there is no room: the alarm then names the entry. A
   heap block otherwise. */
static LPWSTR FoundPathOf(LPCWSTR lpszEntry, const WIN32_FIND_DATAW *pFound)
{
    const size_t cchFolder = FolderPartLength(lpszEntry);
    LPCWSTR lpszLast = lpszEntry + cchFolder;
    WCHAR szName[ARRAYSIZE(pFound->cFileName)];
    if (FAILED(StringCchCopyW(szName, ARRAYSIZE(szName), pFound->cFileName)) || szName[0] == L'\0' ||
        lpszLast[0] == L'\0' || EqualNoCaseOrdinal(lpszLast, -1, szName, -1))
        return NULL;
    const size_t cchPath = cchFolder + wcslen(szName) + 1;
    LPWSTR lpszPath = (LPWSTR)malloc(cchPath * sizeof(WCHAR));
    if (lpszPath == NULL)
        return NULL;
    StringCchCopyNW(lpszPath, cchPath, lpszEntry, cchFolder);
    StringCchCatW(lpszPath, cchPath, szName);
    return lpszPath;
}

/* The file watch of one tick. The entry goes to the search unchanged (in
   its \\?\ form from MAX_PATH characters on), so a directory or a wildcard
   that matches anything counts as found; every failure of the search counts
   as not found. An entry too long to watch has no such form and is never
   searched. */
void ScanFiles(HWND hwnd)
{
    if (!Settings.fFilesOn || fFileScanBusy)
        return;

    fFileScanBusy = TRUE;
    EnterExitGuard();
    RedirectionSwitch redirection;
    LookUpRedirectionSwitch(&redirection);
    /* The count and the switch are read anew after every entry: an alarm's
       boxes let the Options dialog change the list, or switch the watch off,
       meanwhile. */
    WatchListView files = ViewOfList(FILE_LIST);
    for (UINT i = 0; i < *files.pnEntries && IsListWatched(FILE_LIST); i++) {
        LPCWSTR lpszEntry = files.lpszEntries[i];
        if (lpszEntry == NULL || lpszEntry[0] == L'\0' || IsEntrySilenced(FILE_LIST, i))
            continue;
        WIN32_FIND_DATAW found;
        if (!FileExistsUnredirected(lpszEntry, &redirection, &found))
            continue;
        LPWSTR lpszFound = FoundPathOf(lpszEntry, &found);
        RaiseFileAlarm(hwnd, &files, (int)i, lpszFound);
        free(lpszFound);
    }
    fFileScanBusy = FALSE;
    LeaveExitGuard();
}
