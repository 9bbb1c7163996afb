/* What a process alarm tells about the process found, besides its id and
   path: its program's SHA-256 and signer, its parent and its command line,
   as lines of the report and strings of the event. */
#ifndef VESK_ALARMFACTS_H
#define VESK_ALARMFACTS_H

#include <windows.h>
#include "log/log.h"
#include "procenum/imagework.h"
#include "procenum/procfacts.h"

/* How long an alarm waits for the worker to hash and check a program it
   has not seen before (messages are dispatched meanwhile: ticks, windows
   and other boxes go on); past it, the report says the facts were not
   ready. */
#define ALARM_FACTS_WAIT_MS 2000

typedef struct AlarmFacts AlarmFacts;

/* Gathers the facts of the process (fProcess; none for a file alarm) and
   sets them for the reports that follow. Every Begin has its End, which
   frees them and puts back those of an alarm whose boxes this one opened
   over. */
AlarmFacts *BeginAlarmFacts(BOOL fProcess, DWORD dwProcessId);
void EndAlarmFacts(AlarmFacts *pFacts);

/* Where the facts of the program's file stand when the report is written. */
typedef enum AlarmImageState {
    ALARM_IMAGE_READY,        /* facts holds the hash and the signer */
    ALARM_IMAGE_NO_PATH,      /* the process's program file is not known */
    ALARM_IMAGE_CANNOT_READ,  /* its file cannot be found or asked: dwError */
    ALARM_IMAGE_NOT_READY,    /* the worker had not finished within the wait */
    ALARM_IMAGE_NO_WORKER     /* no worker thread runs */
} AlarmImageState;

typedef struct AlarmImage {
    AlarmImageState state;
    DWORD           dwError;
    ImageFacts      facts;
} AlarmImage;

/* The texts, from the facts gathered, each in a block to free() (null
   without memory); exposed for the tests of their wording. Line breaks and
   other control characters of a text become blanks, so that each stays one
   line of the report. */
LPWSTR FormatHashFact(const AlarmImage *pImage);
LPWSTR FormatSignerFact(const AlarmImage *pImage);
LPWSTR FormatParentFact(const ProcessFacts *pFacts);
LPWSTR FormatCommandLineFact(const ProcessFacts *pFacts);

#endif
