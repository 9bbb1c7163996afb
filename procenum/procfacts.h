/* Facts about a running process for an alarm's report: its program's full
   path, its parent (only while the parent is still the process that started
   it) and its command line. Asked with the limited rights of the platform
   where it has them; ntdll's entries are looked up at run time. Text is
   UTF-16, in blocks of the process heap that FreeProcessFacts frees. */
#ifndef VESK_PROCFACTS_H
#define VESK_PROCFACTS_H

#include <windows.h>
#include "procenum/ntapi.h"

/* Characters of a command line that a report keeps (Windows allows 32,767);
   a longer one is cut there and marked as cut. */
#define PROCESS_COMMAND_LINE_CHARS 2048

typedef enum ProcessFactOutcome {
    PROCESS_FACT_KNOWN,          /* the fact is there */
    PROCESS_FACT_NONE,           /* parent only: the system started it (the list names no parent) */
    PROCESS_FACT_GONE,           /* the process (or the parent) has ended, or its id now belongs to a
                                    later process */
    PROCESS_FACT_NOT_AVAILABLE,  /* this platform or this build cannot tell (dwError says why) */
    PROCESS_FACT_CANNOT_READ     /* refused or failed: dwError is the Windows error; for a command
                                    line ERROR_INVALID_DATA when the process has not written its
                                    parameters yet (its first moments under Wine) or blanked them */
} ProcessFactOutcome;

/* One text fact. lpszText is null unless KNOWN; cchWhole is more than
   cchText when the text was cut. */
typedef struct ProcessText {
    ProcessFactOutcome outcome;
    DWORD              dwError;
    LPWSTR             lpszText;
    DWORD              cchText;
    DWORD              cchWhole;
} ProcessText;

typedef struct ProcessFacts {
    /* KNOWN while the process runs; GONE when it has ended (or the id is a
       later process's: the create time did not match); NOT_AVAILABLE
       without the one-call process list. Nothing else is filled unless
       KNOWN. */
    ProcessFactOutcome process;
    DWORD              dwError;            /* NOT_AVAILABLE: why the list failed */
    DWORD              dwProcessId;
    LONGLONG           llCreateTime;       /* as the process list gives it; 0 while the
                                              platform does not know it yet (Wine, a
                                              process in its first moments) */
    ProcessText        imagePath;          /* the program's full path */
    /* KNOWN: dwParentId is the parent's, parentPath its program. GONE: the
       process that started it has ended; dwParentId is the id it had, which
       may belong to another process by now. */
    ProcessFactOutcome parent;
    DWORD              dwParentId;
    LONGLONG           llParentCreateTime;
    ProcessText        parentPath;
    ProcessText        commandLine;        /* cut at the caller's length */
} ProcessFacts;

/* Gathers the facts of the process with this id. llCreateTime (0: any) is
   the create time the caller knows the process by, so that a later process
   under a reused id is not taken for it; a time that either side does not
   know yet is not compared. cchCommandLine (at least 1) is
   where the command line is cut, PROCESS_COMMAND_LINE_CHARS as a rule; a
   cut never splits a surrogate pair. Returns pFacts->process == KNOWN. */
BOOL GatherProcessFacts(DWORD dwProcessId, LONGLONG llCreateTime, DWORD cchCommandLine, ProcessFacts *pFacts);
/* Frees the texts and empties the record; a record of zeros is fine. */
void FreeProcessFacts(ProcessFacts *pFacts);

/* The platform entry points that a test stands in for: the process list and
   the process queries (to answer as Windows 8.1 and later do where Wine
   does not, or to fail), the open (to refuse a right as for a protected
   process) and the memory reads (to fail). The ntdll entries of the real
   table look ntdll up once and report STATUS_NOT_IMPLEMENTED when it lacks
   them. */
typedef struct ProcessFactServices {
    NtQuerySystemInformationProc  NtQuerySystemInformation;
    NtQueryInformationProcessProc NtQueryInformationProcess;
    HANDLE (WINAPI *OpenProcess)(DWORD dwAccess, BOOL fInherit, DWORD dwProcessId);
    BOOL   (WINAPI *ReadProcessMemory)(HANDLE hProcess, LPCVOID lpBase, LPVOID lpBuffer, SIZE_T cbRead,
                                       SIZE_T *pcbRead);
} ProcessFactServices;

extern ProcessFactServices ProcFactSvc;             /* the services in use */
extern const ProcessFactServices RealProcFactSvc;   /* the platform's own */

#endif
