/* The About box: the description comes from the resource module, so a
   language module shows its own. A modeless window, one at most. */
#include "ui/about.h"

#include <windows.h>

#include "base/globals.h"
#include "base/modeless.h"
#include "ui/resmod.h"

HWND hwndAbout;

void ShowAbout(HWND hwndOwner)
{
    ShowModeless(&hwndAbout, IDD_ABOUT, hwndOwner, AboutDlgProc);
}

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (uMsg) {
    case WM_INITDIALOG:
    {
        WCHAR szText[1024];
        LoadResStringTo(IDS_ABOUT_TEXT, szText, ARRAYSIZE(szText));
        SetWindowTextW(GetDlgItem(hDlg, IDC_ABOUT_TEXT), szText);
    }
        return TRUE;

    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            DestroyWindow(hDlg);
            return TRUE;
        }
        return FALSE;

    case WM_DESTROY:
        ForgetModeless(&hwndAbout, hDlg);
        return FALSE;

    default:
        return FALSE;
    }
}
