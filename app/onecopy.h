/* One copy of the program per program folder on a user's desktop. Copies in
   one folder share the configuration file and the log, so a second start
   there hands its request to the running copy and ends; copies in other
   folders run side by side.

   The folder's mark is a hidden window of the program's own mark class,
   held by the copy from its first moments to the end of its process. Its
   text says how far that copy is. A mark counts only when the process that
   owns it runs a program file of this folder, so no program elsewhere can
   forge one, and there is no named object that another program could take
   first or fill with an object of another kind. */
#ifndef VESK_ONECOPY_H
#define VESK_ONECOPY_H

#include <stddef.h>
#include <windows.h>

/* Longest key of a folder. */
#define FOLDER_KEY_CCH MAX_PATH

/* The key of the folder of a program file, from its full path: the folder,
   in its long form, case-folded, with one kind of separator; a folder too
   long for the key is keyed by a hash of it instead. FALSE when the path
   names no folder. */
BOOL ProgramFolderKey(LPCWSTR lpszProgramPath, LPWSTR lpszKey, size_t cchKey);

/* The mark window's class and the texts of its states. */
#define COPY_MARK_CLASS L"VESK copy"
#define MARK_CLAIMING   L"claiming"   /* a start that is deciding whether it may run */
#define MARK_RUNNING    L"running"    /* the folder's copy, its start-up included */
#define MARK_ENDING     L"ending"     /* an Exit is under way, held or not */

/* A mark window of this process in the given state; null when none can be
   made. Nothing but this process's end, or its own DestroyWindow, removes
   it, and only this process changes its state. */
HWND CreateCopyMark(LPCWSTR lpszState);
void SetCopyMarkState(HWND hwndMark, LPCWSTR lpszState);

/* What one look at the desktop's windows found of the folder's other copies.
   Zero it before the first NoteCopyMark. */
typedef struct CopyScan {
    int   nMarks;          /* marks of other processes of the folder, in any state */
    HWND  hwndRunning;     /* the mark of a running copy, or null */
    DWORD dwRunningPid;
    BOOL  fEnding;         /* a copy is ending */
    BOOL  fLowerClaim;     /* a start that is claiming, under a lower process id */
    DWORD dwCheckedPid;    /* the last process looked at, and whether it is of the folder */
    BOOL  fCheckedOfFolder;
} CopyScan;

/* Counts the window into the scan when it is a mark of a process other than
   dwSelf that runs a program file of the folder with this key. A mark whose
   state cannot be read counts as a claim. */
void NoteCopyMark(HWND hwnd, LPCWSTR lpszKey, DWORD dwSelf, CopyScan *pScan);

/* What a start does after a look. A start never runs while another mark of
   its folder is there: the mark that was first there when both looked is seen
   by the other. Among starts that claim at once, the lowest process id goes
   on and the others step back, so one of them runs. */
typedef enum CopyStep {
    COPY_TAKE,        /* nobody else: the claim becomes the running copy's mark */
    COPY_CLAIM,       /* nobody in the way: make the claim, look again */
    COPY_WAIT,        /* keep what is held and look again shortly */
    COPY_YIELD,       /* drop the claim and look again shortly */
    COPY_HAND_OVER    /* a copy runs: hand the request to it and end */
} CopyStep;
CopyStep NextCopyStep(const CopyScan *pScan, BOOL fClaiming);

/* How long a start waits for a copy that is ending (or for other starts to
   settle) before it gives up. */
#define CLAIM_WAIT_MS 30000

typedef enum CopyClaim {
    CLAIM_RUN,             /* this copy is the folder's: it holds the mark until it ends */
    CLAIM_HANDED_OVER,     /* a copy runs and has the request: end with 0, writing nothing */
    CLAIM_COPY_ENDING,     /* a copy is still ending after CLAIM_WAIT_MS */
    CLAIM_COPY_STARTING,   /* other starts have not settled after CLAIM_WAIT_MS */
    CLAIM_NO_MARK          /* no mark window could be made */
} CopyClaim;

/* Decides whether this copy may run, waiting for a copy of the folder that
   is ending. A running copy is asked to bring its Options window to the
   front. When the program's folder cannot be told, the copy runs. */
CopyClaim ClaimProgramFolder(void);

/* From the first Exit request on, a start waits for this copy's end instead
   of handing it a request. */
void MarkCopyEnding(void);

#endif
