/* The program-wide names: the types and globals that every module may read.
   A name that one module alone uses lives in that module's own header. */
#ifndef VESK_GLOBALS_H
#define VESK_GLOBALS_H

#include <windows.h>
#include "res/resource_ids.h"

#define PROGRAM_NAME     "VESK"
#define MAIN_CLASS_NAME  "VESK"

#define SNAP_SLOTS       1000

/* One tick's list of running processes; slots past nProcesses keep an earlier
   fill so an unchanged process list costs no allocations. */
typedef struct ProcessSnapshot {
    char  szTime[20];
    LONG  nProcesses;
    DWORD dwProcessId[SNAP_SLOTS];
    LPSTR lpszFileName[SNAP_SLOTS];
} ProcessSnapshot;

/* base/globals.cpp; start-up fills them */
extern HINSTANCE hInstance;
extern char szProgramDir[MAX_PATH];
extern char szIniFile[MAX_PATH];
extern ProcessSnapshot *pSnapCurrent;
extern ProcessSnapshot *pSnapPrevious;

/* ui/resmod.cpp */
extern HINSTANCE hResModule;
extern HMENU hTrayMenu;
extern char szAppTitle[100];

#endif
