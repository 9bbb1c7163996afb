#include "test_util.h"
#include <stdlib.h>
#include "base/globals.h"
#include "ui/msgbox.h"
#include "watch/alarm.h"
#include "watch/watch.h"

namespace vt {

void UseBuiltInTextsAndRecordBoxes()
{
    hResModule = GetModuleHandleA(NULL);
    lstrcpynA(szAppTitle, "Vesk", ARRAYSIZE(szAppTitle));
    BoxRecorder::Reset();
    pfnMessageBox = BoxRecorder::Show;
}

std::vector<Box> BoxRecorder::boxes;
std::function<int(const Box &)> BoxRecorder::answer;
std::function<void(const Box &)> BoxRecorder::onBox;

void InstallSnapshots()
{
    pSnapCurrent = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
    pSnapPrevious = (ProcessSnapshot *)calloc(1, sizeof(ProcessSnapshot));
}

void RemoveSnapshots()
{
    for (ProcessSnapshot *s : {pSnapCurrent, pSnapPrevious}) {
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
