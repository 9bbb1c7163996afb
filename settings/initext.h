/* The configuration file as UTF-16 text, read and written by the program
   itself instead of through the profile functions.

   A file is read whole into a document of lines. Each line keeps the bytes it
   had in the file (its line end apart) until the program changes it, so a
   save rewrites only the lines it changed; sections and keys are found by the
   rules the platform's own profile reads follow (the first section of a name,
   the first key of a name in it, names without regard to the case of ASCII
   letters, blanks and 0x1A trimmed, a key line without '=' reading as
   missing), and values come back whole, without any length cut.

   Everything is plain records and calls: no exceptions, every buffer owned
   by the document and freed by IniFree. */
#ifndef VESK_INITEXT_H
#define VESK_INITEXT_H

#include <windows.h>

/* How long a file that another program holds without sharing is tried
   again before it counts as unreadable, and the step between tries. */
#define INI_RETRY_MS      2000
#define INI_RETRY_STEP_MS 50

/* Larger files are refused as unreadable (ERROR_FILE_TOO_LARGE): far beyond
   anything the program writes, and a bound on the memory a read takes. */
#define INI_MAX_FILE_BYTES (32u * 1024u * 1024u)

typedef enum INIENCODING {
    INIENC_ANSI = 0,      /* the ANSI code page, no mark: what the old program wrote */
    INIENC_UTF8,          /* UTF-8 without a mark: valid UTF-8 that is not plain ASCII */
    INIENC_UTF8_BOM,
    INIENC_UTF16LE_BOM,
    INIENC_UTF16BE_BOM
} INIENCODING;

typedef enum INIEOL {
    INIEOL_NONE = 0,      /* the file's last line, without a line end */
    INIEOL_CRLF,
    INIEOL_LF,
    INIEOL_CR
} INIEOL;

typedef enum INILINEKIND {
    INILINE_BLANK = 0,    /* nothing but blanks */
    INILINE_SECTION,      /* '[' first and a ']' after it: the name between them */
    INILINE_COMMENT,      /* ';' first: left out of a section's entries, yet found by its name */
    INILINE_KEY           /* name=value, or a name alone (which reads as missing) */
} INILINEKIND;

#define INI_NO_VALUE ((DWORD)-1)

/* A piece of the document's text: not terminated, valid until the document
   changes or is freed. */
typedef struct INITEXT {
    LPCWSTR pch;
    DWORD   cch;
} INITEXT;

/* One line. Offsets are into the line's own text; names and values are
   trimmed of blanks, and their "seen" lengths end at a NUL character, where
   the profile functions stop reading. */
typedef struct INILINE {
    LPCWSTR pchText;          /* the line without its line end */
    DWORD   cchText;
    LPWSTR  pszOwned;         /* the text once the program has set it, else NULL */
    DWORD   ibContent;        /* where the line's bytes are in INIFILE.pbFile */
    DWORD   cbContent;
    DWORD   cbEol;
    BYTE    eol;              /* INIEOL */
    BYTE    kind;             /* INILINEKIND */
    BYTE    fTextChanged;     /* the bytes must be encoded anew from the text */
    BYTE    fEolChanged;
    BYTE    fListed;          /* one of the entries that a section read gives */
    int     iNext;            /* the next line in the file, -1 after the last */
    int     iSection;         /* the header of its section, -1 before the first header */
    int     iLastKey;         /* on a header: its section's last key line, or itself */
    DWORD   ichName, cchName, cchNameSeen;
    DWORD   ichValue, cchValue, cchValueSeen;   /* cchValue INI_NO_VALUE: no '=' */
} INILINE;

/* The document. Callers read it through the functions below. */
typedef struct INIFILE {
    LPWSTR      pszPath;      /* full path, in the \\?\ form when it is long */
    DWORD       dwReadError;  /* ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or why it could not be read */
    INIENCODING encoding;
    BYTE       *pbFile;       /* the bytes as last read or saved */
    DWORD       cbFile;
    DWORD       cbMark;       /* the byte-order mark at the start of pbFile */
    DWORD       cbTail;       /* an odd last byte of a UTF-16 file, held by no line */
    WCHAR      *pszText;      /* the decoded text the unchanged lines point into */
    INILINE    *pLines;       /* in the order they came; iFirstLine and iNext give the file's */
    int         nLines;
    int         nLinesAlloc;
    int         iFirstLine;
    int         iLastLine;
    BYTE        eolNew;       /* the line end of the lines the program adds */
    BOOL        fChanged;     /* some line differs from the file */
    int        *piHash;       /* first line of each (section, name): headers and keys */
    DWORD       cHash;
    DWORD       cHashUsed;
} INIFILE;

/* Reads the file at pszPath (any length) into pIni, which is always left a
   valid document to free with IniFree. Returns ERROR_SUCCESS; or
   ERROR_FILE_NOT_FOUND when there is no file (or no folder), an empty
   document whose save creates the file; or the error that kept the file from
   being read (a directory in its place, access denied, still held without
   sharing after INI_RETRY_MS, too large, out of memory), also kept in
   dwReadError: such a document reads as empty and refuses to be saved, so
   the file is never written over with defaults. The file is opened with full
   sharing, so an editor holding it open is no obstacle. */
DWORD IniReadFile(LPCWSTR pszPath, INIFILE *pIni);

/* Frees every buffer of the document and leaves it empty. */
void IniFree(INIFILE *pIni);

/* The header line of the first section named pszSection, or -1: blanks
   around the name are ignored, as the platform's key read ignores them (its
   section read takes them as part of the name), and ASCII letters match in
   either case (no other letters do). */
int IniFindSection(const INIFILE *pIni, LPCWSTR pszSection);

/* The first line of that section whose name is pszKey (compared so), or -1. */
int IniFindKey(const INIFILE *pIni, int iSection, LPCWSTR pszKey);

/* Forms of a value. INIVALUE_PROFILE: as the platform's key read returns it
   (blanks trimmed, one pair of enclosing quotes, " or ', dropped).
   INIVALUE_RAW: as the section read lists it (blanks trimmed). Both end
   where a NUL character would end them. */
#define INIVALUE_PROFILE 0
#define INIVALUE_RAW     1

/* The value of pszKey in the first section named pszSection. FALSE when the
   section or the key is missing or the key's line has no '=': the caller
   takes its default then. */
BOOL IniGetValue(const INIFILE *pIni, LPCWSTR pszSection, LPCWSTR pszKey, DWORD dwForm, INITEXT *pValue);

/* The lines, one by one in the file's order: the first, and the one after
   iLine; -1 at the end. */
int IniFirstLine(const INIFILE *pIni);
int IniNextLine(const INIFILE *pIni, int iLine);
const INILINE *IniLine(const INIFILE *pIni, int iLine);

/* The entries of the section whose header is iSection, as a section read
   gives them (comments and blanks left out), one by one: the first when
   iLine is -1, else the one after iLine; -1 at the end. */
int IniNextEntry(const INIFILE *pIni, int iSection, int iLine);

/* A line's name as the platform sees it: a header's section name, a key's
   name. Empty for a blank line. */
INITEXT IniLineName(const INIFILE *pIni, int iLine);

/* A key line's value in one of the forms above; FALSE when it has no '='. */
BOOL IniLineValue(const INIFILE *pIni, int iLine, DWORD dwForm, INITEXT *pValue);

/* A copy of a piece of text with a terminator, to free with IniFreeText;
   NULL when memory runs out. */
LPWSTR IniDupText(INITEXT text);
void IniFreeText(LPWSTR psz);

/* Sets pszKey to pszValue in the first section named pszSection, exactly as
   given (blanks and quotes included: trim or quote it first where the read
   should give it back). The first line of the key is replaced in place, its
   name spelled as the file spells it; a new key goes after the section's
   last key line (comments and blank lines after it stay after it); a missing
   section is added at the end of the file. Lines of later sections of that
   name, and every line not replaced, stay as they are. Setting the value a
   key already holds changes nothing. ERROR_INVALID_PARAMETER for a name that
   is empty, holds a line end, or (a key) holds '=' or starts with ';' or '[',
   and for a value with a line end; ERROR_NOT_ENOUGH_MEMORY. */
DWORD IniSetValue(INIFILE *pIni, LPCWSTR pszSection, LPCWSTR pszKey, LPCWSTR pszValue);

typedef enum INISAVEHOW {
    INISAVE_NOTHING = 0,  /* nothing changed: nothing was written */
    INISAVE_REPLACED,     /* a verified new file took the old one's place */
    INISAVE_IN_PLACE      /* written over the old file and read back: the folder took no new
                             file, or another program holds the old one open, letting
                             others write to it but not replace it */
} INISAVEHOW;

typedef struct INISAVEINFO {
    INISAVEHOW  how;
    INIENCODING encoding;     /* of the file now */
    BOOL        fConverted;   /* a text did not fit the file's encoding: all of it is UTF-16 LE now */
    BOOL        fOldFileKept; /* after a failure: the old file is as it was */
} INISAVEINFO;

/* Writes the document back to its path when it has changed: to a new file
   beside it, flushed, read back and compared, that then replaces the old one
   (ReplaceFileW, which keeps the old file's attributes and security); where
   the folder refuses a new file or the old one cannot be replaced but can be
   written, over the old file, growing it first so that a full disk fails
   before any old byte is overwritten, then read back (a failure after that
   point writes the old bytes back). A file that another program holds is
   tried again until INI_RETRY_MS have passed; a read-only file or a directory
   in its place is refused (ERROR_ACCESS_DENIED), as the platform's writes
   refuse them. Unchanged lines keep their bytes and the file its encoding;
   when a changed line cannot be encoded in the code page (or UTF-8) without
   loss, the whole file becomes UTF-16 LE with a mark, once. A new file holding
   only code-page text is written in the code page. Returns ERROR_SUCCESS or
   the Windows error; on an error the old file is kept (pInfo says whether it
   could be), no new file is left behind, and the document still holds the
   changes. (One exception: when the platform's replace has removed the old
   file and the new one cannot take its name, the new one stays beside it
   under its temporary name rather than lose both.) pInfo may be NULL. */
DWORD IniSaveFile(INIFILE *pIni, INISAVEINFO *pInfo);

#endif
