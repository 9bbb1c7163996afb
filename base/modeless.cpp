/* Opening and raising the modeless windows. */
#include "base/modeless.h"
#include "base/globals.h"

/* A window with an input box or a warning open is disabled; the box is what
   the user must see. */
void BringToFront(HWND hwnd)
{
    HWND hPopup = GetLastActivePopup(hwnd);
    if (hPopup == NULL || !IsWindowVisible(hPopup))
        hPopup = hwnd;
    /* Raised also when the system refuses the foreground: it then at least
       stands above the program's other windows. */
    SetWindowPos(hPopup, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hPopup);
}

/* The kinds whose window is being created: an error box while it fills
   itself (a text missing from the language module) lets a second request
   in before its handle is known. */
#define MAX_OPENING 8
static HWND *aphwndOpening[MAX_OPENING];
static int nOpening;

static BOOL IsOpening(HWND *phwnd)
{
    for (int i = 0; i < nOpening; i++)
        if (aphwndOpening[i] == phwnd)
            return TRUE;
    return FALSE;
}

void ShowModeless(HWND *phwnd, UINT idTemplate, HWND hwndOwner, DLGPROC lpfnProc)
{
    if (*phwnd != NULL && IsWindow(*phwnd)) {
        BringToFront(*phwnd);
        return;
    }
    if (IsOpening(phwnd) || nOpening >= MAX_OPENING)
        return;
    aphwndOpening[nOpening++] = phwnd;
    HWND hDlg = CreateDialogParamW(hResModule, MAKEINTRESOURCEW(idTemplate), hwndOwner, lpfnProc, 0);
    nOpening--;
    /* Creations nest, so the one that ends is the latest. A window closed
       while it was being created is no window. */
    *phwnd = (hDlg != NULL && IsWindow(hDlg)) ? hDlg : NULL;
    if (*phwnd == NULL)
        return;
    ShowWindow(hDlg, SW_SHOW);
    SetForegroundWindow(hDlg);
}

void ForgetModeless(HWND *phwnd, HWND hwnd)
{
    if (*phwnd == hwnd)
        *phwnd = NULL;
}
