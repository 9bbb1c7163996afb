/* The program-wide globals; start-up fills them. */
#include "base/globals.h"

HINSTANCE hInstance;
char szProgramDir[MAX_PATH];
char szIniFile[MAX_PATH];
ProcessSnapshot *pSnapCurrent;
ProcessSnapshot *pSnapPrevious;
