/* The program-wide names: the types and globals that every module may read.
   A name that one module alone uses lives in that module's own header. */
#ifndef VESK_GLOBALS_H
#define VESK_GLOBALS_H

#include <windows.h>
#include "base/longpath.h"
#include "res/resource_ids.h"

#define PROGRAM_NAME     L"VESK"
#define MAIN_CLASS_NAME  L"VESK"

#define SNAP_SLOTS       1000

/* One tick's list of running processes; slots past nProcesses keep an earlier
   fill so an unchanged process list costs no allocations. */
typedef struct ProcessSnapshot {
    WCHAR  szTime[20];
    LONG   nProcesses;
    DWORD  dwProcessId[SNAP_SLOTS];
    LPWSTR lpszFileName[SNAP_SLOTS];
} ProcessSnapshot;

/* base/globals.cpp; start-up fills them. The folder ends in a backslash;
   both hold paths of any length the platform allows. */
extern HINSTANCE hInstance;
extern WCHAR szProgramDir[PATH_CCH];
extern WCHAR szIniFile[PATH_CCH];
extern ProcessSnapshot *pSnapCurrent;
extern ProcessSnapshot *pSnapPrevious;

/* ui/resmod.cpp */
extern HINSTANCE hResModule;
extern HMENU hTrayMenu;
extern WCHAR szAppTitle[100];

#endif
