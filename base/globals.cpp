/* The program-wide globals; start-up fills them. */
#include "base/globals.h"

HINSTANCE hInstance;
WCHAR szProgramDir[PATH_CCH];
WCHAR szIniFile[PATH_CCH];
ProcessSnapshot *pSnapCurrent;
ProcessSnapshot *pSnapPrevious;
