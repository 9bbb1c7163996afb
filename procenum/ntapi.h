/* The declarations of ntdll that the walk, the process facts and the
   benchmarks share: mingw-w64 declares the record (SYSTEM_PROCESS_INFORMATION)
   but neither the calls' pointer types nor the class of the image path by
   id. */
#ifndef VESK_NTAPI_H
#define VESK_NTAPI_H

#include <windows.h>
#include <winternl.h>

typedef NTSTATUS (NTAPI *NtQuerySystemInformationProc)(ULONG SystemInformationClass,
                                                       PVOID SystemInformation,
                                                       ULONG SystemInformationLength,
                                                       PULONG ReturnLength);

typedef NTSTATUS (NTAPI *NtQueryInformationProcessProc)(HANDLE ProcessHandle,
                                                        ULONG ProcessInformationClass,
                                                        PVOID ProcessInformation,
                                                        ULONG ProcessInformationLength,
                                                        PULONG ReturnLength);

#define PROCESS_LIST_CLASS        5    /* SystemProcessInformation */
#define PROCESS_ID_IMAGE_CLASS    88   /* SystemProcessIdInformation (Windows Vista and later) */

/* The record of the image path by process id. */
typedef struct ProcessIdImageName {
    HANDLE         ProcessId;
    UNICODE_STRING ImageName;
} ProcessIdImageName;

/* Wine lists a process in its first moments with this create time, and
   GetProcessTimes gives it too, until the process has started up: a time
   not known yet, which the real one replaces. No real create time comes
   near it (it lies in the year 21,000). */
#define CREATE_TIME_NOT_YET       ((LONGLONG)0x5555555555555555LL)

#define NT_SUCCEEDED(status)      ((NTSTATUS)(status) >= 0)
#define NT_INFO_LENGTH_MISMATCH   ((NTSTATUS)0xC0000004L)

#endif
