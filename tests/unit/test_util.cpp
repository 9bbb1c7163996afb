/*
 * Puts the program's globals into a known state for the tests and takes them out again. Message
 * boxes are diverted through pfnMessageBox to BoxRecorder, whose static lists outlive a single
 * test, so install and removal both reset it. The snapshots are global too, so a test that
 * installs them must also remove them. MakeOptionsControls changes no global and leaves its window
 * to the caller.
 */
#include "test_util.h"
#include <stdlib.h>
#include "base/globals.h"
#include "ui/msgbox.h"
#include "watch/alarm.h"
#include "watch/watch.h"

namespace vt {

void UseBuiltInTextsAndRecordBoxes()
{
    hInstance = GetModuleHandleA(NULL);
    hResModule = hInstance;
    StringCchCopyW(szAppTitle, ARRAYSIZE(szAppTitle), L"Vesk");
    BoxRecorder::Reset();
    pfnMessageBox = BoxRecorder::Show;
}

void StopRecordingBoxes()
{
    pfnMessageBox = MessageBoxW;
    BoxRecorder::Reset();
}

HWND MakeOptionsControls(bool italian, bool procOn, bool fileOn, const std::vector<std::string> &procs,
                         const std::vector<std::string> &files, int eventLogBox)
{
    HWND hParent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    const struct { int id; const wchar_t *cls; DWORD style; } ctl[] = {
        {IDC_LANG_IT, L"BUTTON", BS_AUTORADIOBUTTON}, {IDC_PROC_ACTIVE, L"BUTTON", BS_AUTOCHECKBOX},
        {IDC_FILE_ACTIVE, L"BUTTON", BS_AUTOCHECKBOX}, {IDC_PROC_LIST, L"LISTBOX", 0},
        {IDC_FILE_LIST, L"LISTBOX", 0}, {IDC_EVENTLOG_ON, L"BUTTON", BS_AUTOCHECKBOX}};
    for (const auto &c : ctl) {
        // The control is left out, not just unchecked, so code that looks it up finds no window;
        // the CheckDlgButton after the loop is skipped for the same value.
        if (c.id == IDC_EVENTLOG_ON && eventLogBox == kNoBox)
            continue;
        CreateWindowExW(0, c.cls, L"", WS_CHILD | c.style, 0, 0, 5, 5, hParent, (HMENU)(INT_PTR)c.id, NULL, NULL);
    }
    if (eventLogBox != kNoBox)
        CheckDlgButton(hParent, IDC_EVENTLOG_ON, (UINT)eventLogBox);
    CheckDlgButton(hParent, IDC_LANG_IT, italian ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hParent, IDC_PROC_ACTIVE, procOn ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hParent, IDC_FILE_ACTIVE, fileOn ? BST_CHECKED : BST_UNCHECKED);
    for (const auto &s : procs)
        SendDlgItemMessageW(hParent, IDC_PROC_LIST, LB_ADDSTRING, 0, (LPARAM)W(s).c_str());
    for (const auto &s : files)
        SendDlgItemMessageW(hParent, IDC_FILE_LIST, LB_ADDSTRING, 0, (LPARAM)W(s).c_str());
    return hParent;
}

std::vector<Box> BoxRecorder::boxes;
std::function<int(const Box &)> BoxRecorder::answer;
std::function<void(const Box &)> BoxRecorder::onBox;

void InstallSnapshots()
{
    // The zero fill matters: name pointers start out null and the process count at 0, before a
    // walk has run.
    pSnapCurrent = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    pSnapPrevious = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
}

void RemoveSnapshots()
{
    for (ProcessSnapshot *s : {pSnapCurrent, pSnapPrevious}) {
        // Names go first, because the pointers to them are inside the block freed next.
        FreeSnapshotNames(s);
        free(s);
    }
    pSnapCurrent = pSnapPrevious = NULL;
}

void RaiseAlarmOf(WatchList list, int i, DWORD dwProcessId)
{
    WatchListView view = ViewOfList(list);
    RaiseAlarm(NULL, &view, i, dwProcessId);
}
}  // namespace vt
