/* The About box: the description comes from the resource module, so a
   language module shows its own. */
#include <windows.h>

#include "app/app.h"
#include "ui/dialogs.h"
#include "ui/resmod.h"

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (uMsg) {
    case WM_INITDIALOG:
        SetWindowTextA(GetDlgItem(hDlg, IDC_ABOUT_TEXT), LoadResString(IDS_ABOUT_TEXT));
        return TRUE;

    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;

    default:
        return FALSE;
    }
}
