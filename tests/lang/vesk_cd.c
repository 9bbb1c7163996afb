/* Test language module VESK_CD.DLL with code of its own: should anything ever
   run it, its entry point leaves CODE_RAN.TXT beside the module. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE hModule, DWORD dwReason, LPVOID lpReserved)
{
    (void)lpReserved;
    if (dwReason == DLL_PROCESS_ATTACH) {
        char szPath[MAX_PATH + 16];
        DWORD cch = GetModuleFileNameA(hModule, szPath, MAX_PATH);
        if (cch > 0 && cch < MAX_PATH) {
            char *pSlash = szPath;
            for (char *p = szPath; *p != '\0'; p++) {
                if (*p == '\\' || *p == '/')
                    pSlash = p + 1;
            }
            lstrcpynA(pSlash, "CODE_RAN.TXT", 16);
            HANDLE h = CreateFileA(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
    }
    return TRUE;
}

/* Something to call, so the library is plainly a library of code. */
__declspec(dllexport) int WINAPI VeskTestEntry(void)
{
    return 42;
}
