// How long walks of the real process list take: 100 walks, the total and the
// time per walk. Prints figures only; it judges nothing.
#include <windows.h>
#include <stdio.h>

#include "procenum/procenum.h"

static const int kWalks = 100;

static BOOL CALLBACK CountProc(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName, LPARAM lParam)
{
    (void)dwProcessId;
    (void)dwTask;
    (void)lpszFileName;
    ++*reinterpret_cast<long *>(lParam);
    return TRUE;
}

int main()
{
    if (!LoadProcessHelpers()) {
        printf("the process helper libraries cannot be loaded\n");
        FreeProcessHelpers();
        return 1;
    }

    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    long nReports = 0;
    int nFailed = 0;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kWalks; i++)
        if (!EnumerateProcesses(CountProc, reinterpret_cast<LPARAM>(&nReports)))
            nFailed++;
    QueryPerformanceCounter(&end);
    FreeProcessHelpers();

    double ms = 1000.0 * (double)(end.QuadPart - start.QuadPart) / (double)freq.QuadPart;
    printf("walks:            %d (%d failed)\n", kWalks, nFailed);
    printf("entries per walk: %.1f\n", (double)nReports / kWalks);
    printf("total:            %.3f ms\n", ms);
    printf("per walk:         %.3f ms\n", ms / kWalks);
    return 0;
}
