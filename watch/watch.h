/* The process watch, the file watch and the alarm they share. */
#ifndef VESK_WATCH_H
#define VESK_WATCH_H

#include <windows.h>

void ScanProcesses(HWND hwnd);
BOOL CALLBACK CheckProcessProc(DWORD dwProcessId, DWORD dwTask, LPCSTR lpszFileName, LPARAM lParam);
/* lpszList is Settings.lpszNomiProcessi or Settings.lpszNomiFiles. */
void RaiseAlarm(HWND hwnd, LPSTR *lpszList, int i, DWORD dwProcessId);
void ScanFiles(HWND hwnd);

/* The compared name of a process file name: drive and directory dropped. */
void ComparedProcessName(LPCSTR lpszFileName, LPSTR lpszName, size_t cchName);
/* Equal when ASCII letters are compared without regard to case. */
BOOL EqualNoCaseAscii(LPCSTR a, LPCSTR b);

#endif
