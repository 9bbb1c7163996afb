/* The file watch: an alarm for every listed path that the file search finds. */
#include <windows.h>
#include "app/app.h"
#include "settings/settings.h"
#include "watch/watch.h"

BOOL fFileScanBusy;

const FileSearchServices RealFileSvc = { FindFirstFileA, FindClose };
FileSearchServices FileSvc = RealFileSvc;

/* The file watch of one tick. The entry goes to the search unchanged, so a
   directory or a wildcard that matches anything counts as found; every failure
   of the search counts as not found. */
void ScanFiles(HWND hwnd)
{
    if (!Settings.fFilesOn || fFileScanBusy)
        return;

    fFileScanBusy = TRUE;
    EnterExitGuard();
    /* The count is read anew after every entry: an alarm's boxes let the
       Options dialog change the list meanwhile. */
    for (UINT i = 0; i < Settings.nFiles; i++) {
        LPCSTR lpszEntry = Settings.lpszNomiFiles[i];
        if (lpszEntry == NULL || lpszEntry[0] == '\0')
            continue;
        WIN32_FIND_DATAA fd;
        HANDLE hFind = FileSvc.FindFirstFileA(lpszEntry, &fd);
        if (hFind == INVALID_HANDLE_VALUE)
            continue;
        FileSvc.FindClose(hFind);
        RaiseAlarm(hwnd, Settings.lpszNomiFiles, (int)i, 0);
    }
    fFileScanBusy = FALSE;
    LeaveExitGuard();
}
