/* The declarations of ntdll's process list that the walk and the benchmarks
   share: mingw-w64 declares the record (SYSTEM_PROCESS_INFORMATION) but
   neither the call's pointer type nor the class of the image path by id. */
#ifndef VESK_NTAPI_H
#define VESK_NTAPI_H

#include <windows.h>
#include <winternl.h>

typedef NTSTATUS (NTAPI *NtQuerySystemInformationProc)(ULONG SystemInformationClass,
                                                       PVOID SystemInformation,
                                                       ULONG SystemInformationLength,
                                                       PULONG ReturnLength);

#define PROCESS_LIST_CLASS        5    /* SystemProcessInformation */
#define PROCESS_ID_IMAGE_CLASS    88   /* SystemProcessIdInformation (Windows Vista and later) */

/* The record of the image path by process id. */
typedef struct ProcessIdImageName {
    HANDLE         ProcessId;
    UNICODE_STRING ImageName;
} ProcessIdImageName;

#define NT_SUCCEEDED(status)      ((NTSTATUS)(status) >= 0)
#define NT_INFO_LENGTH_MISMATCH   ((NTSTATUS)0xC0000004L)

#endif
