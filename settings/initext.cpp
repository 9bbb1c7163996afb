/* The configuration file as UTF-16 text: read, decoded, split into lines that
   keep their bytes, parsed by the platform's profile rules, edited line by
   line, encoded again and written safely. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include "settings/initext.h"

#ifndef REPLACEFILE_IGNORE_ACL_ERRORS
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x00000004
#endif

/* Room for the temporary file's suffix beside the target: ".XXXXXXXX.tmp". */
#define TEMP_SUFFIX_CCH 14

/* Owner of a header in the name table; keys are owned by their header line. */
#define OWNER_SECTIONS (-2)

/* ---- Characters ---- */

/* The blanks the profile functions trim around lines, names and values:
   ASCII white space and 0x1A, the DOS end of file; no other Unicode space. */
static BOOL IsProfileBlank(WCHAR c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A;
}

/* Names compare without regard to the case of ASCII letters only, as the
   platform's profile functions compare them. */
static WCHAR FoldAsciiW(WCHAR c)
{
    return (c >= L'A' && c <= L'Z') ? (WCHAR)(c - L'A' + L'a') : c;
}

static BOOL EqualNoCaseAsciiN(LPCWSTR a, LPCWSTR b, DWORD cch)
{
    for (DWORD i = 0; i < cch; i++) {
        if (FoldAsciiW(a[i]) != FoldAsciiW(b[i]))
            return FALSE;
    }
    return TRUE;
}

static DWORD LengthUpToNul(LPCWSTR pch, DWORD cch)
{
    DWORD i = 0;
    while (i < cch && pch[i] != L'\0')
        i++;
    return i;
}

/* A query name as the profile functions take it: trimmed of blanks. */
static INITEXT TrimmedQuery(LPCWSTR psz)
{
    INITEXT t = {psz, 0};
    if (psz == NULL)
        return t;
    size_t cch = 0;
    if (FAILED(StringCchLengthW(psz, STRSAFE_MAX_CCH, &cch)))
        return t;
    while (cch > 0 && IsProfileBlank(*t.pch)) {
        t.pch++;
        cch--;
    }
    while (cch > 0 && IsProfileBlank(t.pch[cch - 1]))
        cch--;
    t.cch = (DWORD)cch;
    return t;
}

/* ---- Growing byte buffers ---- */

typedef struct ByteBuf {
    BYTE  *pb;
    DWORD  cb;
    DWORD  cbAlloc;
    BOOL   fFailed;
} ByteBuf;

static BOOL Reserve(ByteBuf *pBuf, DWORD cbMore)
{
    if (pBuf->fFailed)
        return FALSE;
    if (cbMore > 0x7FFFFFFFu - pBuf->cb) {
        pBuf->fFailed = TRUE;
        return FALSE;
    }
    if (pBuf->cbAlloc - pBuf->cb >= cbMore)
        return TRUE;
    DWORD cbNew = pBuf->cbAlloc != 0 ? pBuf->cbAlloc : 4096;
    while (cbNew - pBuf->cb < cbMore)
        cbNew = cbNew > 0x3FFFFFFFu ? 0x7FFFFFFFu : cbNew * 2;
    BYTE *pbNew = (BYTE *)realloc(pBuf->pb, cbNew);
    if (pbNew == NULL) {
        pBuf->fFailed = TRUE;
        return FALSE;
    }
    pBuf->pb = pbNew;
    pBuf->cbAlloc = cbNew;
    return TRUE;
}

static void Append(ByteBuf *pBuf, const void *pv, DWORD cb)
{
    if (cb == 0 || !Reserve(pBuf, cb))
        return;
    memcpy(pBuf->pb + pBuf->cb, pv, cb);
    pBuf->cb += cb;
}

/* ---- Paths ---- */

/* The full path, in the \\?\ form when it (with the temporary suffix) would
   reach the classic limit, so that long folders work without the manifest's
   long-path setting. */
static DWORD MakeIoPath(LPCWSTR pszPath, LPWSTR *ppszOut)
{
    *ppszOut = NULL;
    if (pszPath == NULL || pszPath[0] == L'\0')
        return ERROR_INVALID_PARAMETER;
    DWORD cchFull = GetFullPathNameW(pszPath, 0, NULL, NULL);
    if (cchFull == 0)
        return GetLastError();
    LPWSTR pszFull = (LPWSTR)malloc(sizeof(WCHAR) * cchFull);
    if (pszFull == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD cch = GetFullPathNameW(pszPath, cchFull, pszFull, NULL);
    if (cch == 0 || cch >= cchFull) {
        DWORD dw = cch == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
        free(pszFull);
        return dw;
    }
    BOOL fLong = cch + TEMP_SUFFIX_CCH >= MAX_PATH;
    BOOL fPrefixed = wcsncmp(pszFull, L"\\\\?\\", 4) == 0 || wcsncmp(pszFull, L"\\\\.\\", 4) == 0;
    if (!fLong || fPrefixed) {
        *ppszOut = pszFull;
        return ERROR_SUCCESS;
    }
    BOOL fUnc = pszFull[0] == L'\\' && pszFull[1] == L'\\';
    LPCWSTR pszPrefix = fUnc ? L"\\\\?\\UNC" : L"\\\\?\\";
    LPCWSTR pszRest = fUnc ? pszFull + 1 : pszFull;   /* UNC keeps one backslash */
    size_t cchOut = (fUnc ? 7 : 4) + (cch - (fUnc ? 1 : 0)) + 1;
    LPWSTR pszOut = (LPWSTR)malloc(sizeof(WCHAR) * cchOut);
    if (pszOut == NULL) {
        free(pszFull);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    StringCchCopyW(pszOut, cchOut, pszPrefix);
    StringCchCatW(pszOut, cchOut, pszRest);
    free(pszFull);
    *ppszOut = pszOut;
    return ERROR_SUCCESS;
}

/* ---- Reading the bytes ---- */

static BOOL IsHeldByAnother(DWORD dw)
{
    return dw == ERROR_SHARING_VIOLATION || dw == ERROR_LOCK_VIOLATION;
}

/* The whole file into a new block. A file held by another program is tried
   again until INI_RETRY_MS have passed; every other failure is final. */
static DWORD ReadAllBytes(LPCWSTR pszPath, BYTE **ppb, DWORD *pcb)
{
    *ppb = NULL;
    *pcb = 0;
    DWORD dwStart = GetTickCount();
    for (;;) {
        DWORD dw = ERROR_SUCCESS;
        HANDLE h = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            dw = GetLastError();
        } else {
            LARGE_INTEGER size;
            if (GetFileType(h) != FILE_TYPE_DISK)
                dw = ERROR_BAD_FILE_TYPE;
            else if (!GetFileSizeEx(h, &size))
                dw = GetLastError();
            else if (size.QuadPart > (LONGLONG)INI_MAX_FILE_BYTES)
                dw = ERROR_FILE_TOO_LARGE;
            if (dw == ERROR_SUCCESS) {
                DWORD cbWant = (DWORD)size.QuadPart;
                BYTE *pb = (BYTE *)malloc(cbWant + 1);
                DWORD cbGot = 0;
                if (pb == NULL)
                    dw = ERROR_NOT_ENOUGH_MEMORY;
                while (dw == ERROR_SUCCESS && cbGot < cbWant) {
                    DWORD cbRead = 0;
                    if (!ReadFile(h, pb + cbGot, cbWant - cbGot, &cbRead, NULL))
                        dw = GetLastError();
                    else if (cbRead == 0)
                        break;   /* shorter than it was a moment ago */
                    cbGot += cbRead;
                }
                if (dw == ERROR_SUCCESS) {
                    *ppb = pb;
                    *pcb = cbGot;
                } else {
                    free(pb);
                }
            }
            CloseHandle(h);
        }
        if (!IsHeldByAnother(dw) || GetTickCount() - dwStart >= INI_RETRY_MS)
            return dw;
        Sleep(INI_RETRY_STEP_MS);
    }
}

/* ---- Encodings ---- */

/* Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
   holding at least one byte above ASCII. */
static BOOL IsUtf8BeyondAscii(const BYTE *pb, DWORD cb)
{
    BOOL fBeyond = FALSE;
    DWORD i = 0;
    while (i < cb) {
        BYTE b = pb[i];
        if (b < 0x80) {
            i++;
            continue;
        }
        fBeyond = TRUE;
        DWORD cbSeq;
        BYTE bMin = 0x80, bMax = 0xBF;   /* range of the second byte */
        if (b >= 0xC2 && b <= 0xDF) {
            cbSeq = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cbSeq = 3;
            if (b == 0xE0)
                bMin = 0xA0;
            else if (b == 0xED)
                bMax = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cbSeq = 4;
            if (b == 0xF0)
                bMin = 0x90;
            else if (b == 0xF4)
                bMax = 0x8F;
        } else {
            return FALSE;
        }
        if (cb - i < cbSeq || pb[i + 1] < bMin || pb[i + 1] > bMax)
            return FALSE;
        for (DWORD k = 2; k < cbSeq; k++) {
            if (pb[i + k] < 0x80 || pb[i + k] > 0xBF)
                return FALSE;
        }
        i += cbSeq;
    }
    return fBeyond;
}

/* The marks the platform's reads know, and then the content's own test. */
static INIENCODING DetectEncoding(const BYTE *pb, DWORD cb, DWORD *pcbMark)
{
    *pcbMark = 0;
    if (cb >= 3 && pb[0] == 0xEF && pb[1] == 0xBB && pb[2] == 0xBF) {
        *pcbMark = 3;
        return INIENC_UTF8_BOM;
    }
    if (cb >= 2 && pb[0] == 0xFF && pb[1] == 0xFE) {
        *pcbMark = 2;
        return INIENC_UTF16LE_BOM;
    }
    if (cb >= 2 && pb[0] == 0xFE && pb[1] == 0xFF) {
        *pcbMark = 2;
        return INIENC_UTF16BE_BOM;
    }
    return IsUtf8BeyondAscii(pb, cb) ? INIENC_UTF8 : INIENC_ANSI;
}

static BOOL IsUtf16(INIENCODING enc)
{
    return enc == INIENC_UTF16LE_BOM || enc == INIENC_UTF16BE_BOM;
}

static UINT CodePageOf(INIENCODING enc)
{
    return enc == INIENC_ANSI ? CP_ACP : CP_UTF8;
}

/* Code pages that take no conversion flags and no used-default flag. */
static BOOL TakesNoFlags(UINT cp)
{
    if (cp == CP_ACP)
        cp = GetACP();
    return cp == CP_UTF8 || cp == CP_UTF7 || cp == 42 || (cp >= 50220 && cp <= 50229) ||
           cp == 54936 || (cp >= 57002 && cp <= 57011);
}

/* ---- Lines ---- */

static int AddLine(INIFILE *pIni)
{
    if (pIni->nLines == pIni->nLinesAlloc) {
        int nNew = pIni->nLinesAlloc != 0 ? pIni->nLinesAlloc * 2 : 64;
        if (nNew > 0x7FFFFFFF / (int)sizeof(INILINE))
            return -1;
        INILINE *pNew = (INILINE *)realloc(pIni->pLines, sizeof(INILINE) * (size_t)nNew);
        if (pNew == NULL)
            return -1;
        pIni->pLines = pNew;
        pIni->nLinesAlloc = nNew;
    }
    int i = pIni->nLines++;
    INILINE *pLine = &pIni->pLines[i];
    ZeroMemory(pLine, sizeof(*pLine));
    pLine->iNext = -1;
    pLine->iSection = -1;
    pLine->iLastKey = -1;
    pLine->cchValue = INI_NO_VALUE;
    return i;
}

/* The line end at pch[i] (i < cch), and how many characters it takes. */
static BYTE EolAt(const WCHAR *pch, DWORD i, DWORD cch, DWORD *pcchEol)
{
    if (pch[i] == L'\r' && i + 1 < cch && pch[i + 1] == L'\n') {
        *pcchEol = 2;
        return INIEOL_CRLF;
    }
    *pcchEol = 1;
    return pch[i] == L'\r' ? INIEOL_CR : INIEOL_LF;
}

static BYTE EolAtByte(const BYTE *pb, DWORD i, DWORD cb, DWORD *pcbEol)
{
    if (pb[i] == '\r' && i + 1 < cb && pb[i + 1] == '\n') {
        *pcbEol = 2;
        return INIEOL_CRLF;
    }
    *pcbEol = 1;
    return pb[i] == '\r' ? INIEOL_CR : INIEOL_LF;
}

/* Splits the decoded text into lines. Byte offsets follow the text one to
   one for UTF-16 (two bytes a character) and are found in the bytes for the
   8-bit encodings, where line ends are single bytes that no character of a
   code page or of UTF-8 contains. FALSE when the two splits disagree (a
   broken double-byte character before a line end swallowed it) or memory
   runs out. */
static BOOL SplitLines(INIFILE *pIni, DWORD cchText, BOOL *pfOutOfMemory)
{
    const WCHAR *pch = pIni->pszText;
    const BYTE *pb = pIni->pbFile;
    BOOL fUtf16 = IsUtf16(pIni->encoding);
    DWORD cbEnd = pIni->cbFile - pIni->cbTail;
    DWORD ich = 0, ib = pIni->cbMark;
    int iPrev = -1;
    *pfOutOfMemory = FALSE;
    while (ich < cchText) {
        if (!fUtf16 && ib >= cbEnd)
            return FALSE;   /* text beyond the bytes' lines */
        DWORD ichEnd = ich;
        while (ichEnd < cchText && pch[ichEnd] != L'\r' && pch[ichEnd] != L'\n')
            ichEnd++;
        DWORD cchEol = 0;
        BYTE eol = ichEnd < cchText ? EolAt(pch, ichEnd, cchText, &cchEol) : (BYTE)INIEOL_NONE;

        DWORD ibEnd, cbEol;
        if (fUtf16) {
            ibEnd = ib + 2 * (ichEnd - ich);
            cbEol = 2 * cchEol;
        } else {
            ibEnd = ib;
            while (ibEnd < cbEnd && pb[ibEnd] != '\r' && pb[ibEnd] != '\n')
                ibEnd++;
            cbEol = 0;
            BYTE eolBytes = ibEnd < cbEnd ? EolAtByte(pb, ibEnd, cbEnd, &cbEol) : (BYTE)INIEOL_NONE;
            if (eolBytes != eol)
                return FALSE;
        }
        int i = AddLine(pIni);
        if (i < 0) {
            *pfOutOfMemory = TRUE;
            return FALSE;
        }
        INILINE *pLine = &pIni->pLines[i];
        pLine->pchText = pch + ich;
        pLine->cchText = ichEnd - ich;
        pLine->ibContent = ib;
        pLine->cbContent = ibEnd - ib;
        pLine->cbEol = cbEol;
        pLine->eol = eol;
        if (iPrev < 0)
            pIni->iFirstLine = i;
        else
            pIni->pLines[iPrev].iNext = i;
        iPrev = i;
        ich = ichEnd + cchEol;
        ib = ibEnd + cbEol;
    }
    pIni->iLastLine = iPrev;
    if (!fUtf16 && ib != cbEnd)
        return FALSE;
    return TRUE;
}

/* Decodes the bytes after the mark into pszText and splits them into lines;
   for an 8-bit file whose whole decoding does not split as its bytes do,
   each line's bytes are decoded on their own. */
static DWORD DecodeAndSplit(INIFILE *pIni)
{
    const BYTE *pbBody = pIni->pbFile + pIni->cbMark;
    DWORD cbBody = pIni->cbFile - pIni->cbMark;
    DWORD cchText = 0;
    if (IsUtf16(pIni->encoding)) {
        pIni->cbTail = cbBody & 1;
        cchText = cbBody / 2;
        pIni->pszText = (WCHAR *)malloc(sizeof(WCHAR) * (cchText + 1));
        if (pIni->pszText == NULL)
            return ERROR_NOT_ENOUGH_MEMORY;
        BOOL fBig = pIni->encoding == INIENC_UTF16BE_BOM;
        for (DWORD i = 0; i < cchText; i++) {
            BYTE b0 = pbBody[2 * i], b1 = pbBody[2 * i + 1];
            pIni->pszText[i] = fBig ? (WCHAR)((b0 << 8) | b1) : (WCHAR)((b1 << 8) | b0);
        }
    } else {
        /* No code page of a file gives more characters than bytes. */
        pIni->pszText = (WCHAR *)malloc(sizeof(WCHAR) * (cbBody + 1));
        if (pIni->pszText == NULL)
            return ERROR_NOT_ENOUGH_MEMORY;
        if (cbBody > 0) {
            int n = MultiByteToWideChar(CodePageOf(pIni->encoding), 0, (LPCSTR)pbBody, (int)cbBody,
                                        pIni->pszText, (int)cbBody);
            if (n <= 0)
                return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_NO_UNICODE_TRANSLATION;
            cchText = (DWORD)n;
        }
    }
    BOOL fOutOfMemory;
    if (SplitLines(pIni, cchText, &fOutOfMemory))
        return ERROR_SUCCESS;
    if (fOutOfMemory)
        return ERROR_NOT_ENOUGH_MEMORY;

    /* Line by line: the bytes' own lines, each decoded alone. */
    pIni->nLines = 0;
    pIni->iFirstLine = pIni->iLastLine = -1;
    UINT cp = CodePageOf(pIni->encoding);
    DWORD ib = pIni->cbMark, cchUsed = 0;
    int iPrev = -1;
    while (ib < pIni->cbFile) {
        DWORD ibEnd = ib;
        while (ibEnd < pIni->cbFile && pIni->pbFile[ibEnd] != '\r' && pIni->pbFile[ibEnd] != '\n')
            ibEnd++;
        DWORD cbEol = 0;
        BYTE eol = ibEnd < pIni->cbFile ? EolAtByte(pIni->pbFile, ibEnd, pIni->cbFile, &cbEol)
                                        : (BYTE)INIEOL_NONE;
        int n = 0;
        if (ibEnd > ib) {
            n = MultiByteToWideChar(cp, 0, (LPCSTR)pIni->pbFile + ib, (int)(ibEnd - ib),
                                    pIni->pszText + cchUsed, (int)(cbBody - cchUsed));
            if (n <= 0)
                return ERROR_NO_UNICODE_TRANSLATION;
        }
        int i = AddLine(pIni);
        if (i < 0)
            return ERROR_NOT_ENOUGH_MEMORY;
        INILINE *pLine = &pIni->pLines[i];
        pLine->pchText = pIni->pszText + cchUsed;
        pLine->cchText = (DWORD)n;
        pLine->ibContent = ib;
        pLine->cbContent = ibEnd - ib;
        pLine->cbEol = cbEol;
        pLine->eol = eol;
        if (iPrev < 0)
            pIni->iFirstLine = i;
        else
            pIni->pLines[iPrev].iNext = i;
        iPrev = i;
        cchUsed += (DWORD)n;
        ib = ibEnd + cbEol;
    }
    pIni->iLastLine = iPrev;
    return ERROR_SUCCESS;
}

/* What a line is, and where its name and value are, by the profile rules:
   the line is trimmed of blanks; '[' first with a ']' after it is a header
   whose name runs to the last ']'; else the name runs to the first '=' and
   the value after it, each trimmed. Only then is a NUL the end of what the
   platform sees. A name that starts with ';' is a comment's. */
static void ParseLine(INILINE *pLine)
{
    LPCWSTR p = pLine->pchText;
    DWORD ich = 0, ichEnd = pLine->cchText;
    while (ich < ichEnd && IsProfileBlank(p[ich]))
        ich++;
    while (ichEnd > ich && IsProfileBlank(p[ichEnd - 1]))
        ichEnd--;
    pLine->ichName = ich;
    pLine->cchName = pLine->cchNameSeen = 0;
    pLine->ichValue = ichEnd;
    pLine->cchValue = pLine->cchValueSeen = INI_NO_VALUE;
    if (ich == ichEnd) {
        pLine->kind = INILINE_BLANK;
        return;
    }
    if (p[ich] == L'[') {
        DWORD ichClose = ichEnd;
        while (ichClose > ich + 1 && p[ichClose - 1] != L']')
            ichClose--;
        if (ichClose > ich + 1) {
            DWORD ichStart = ich + 1, ichStop = ichClose - 1;
            while (ichStart < ichStop && IsProfileBlank(p[ichStart]))
                ichStart++;
            while (ichStop > ichStart && IsProfileBlank(p[ichStop - 1]))
                ichStop--;
            pLine->kind = INILINE_SECTION;
            pLine->ichName = ichStart;
            pLine->cchName = ichStop - ichStart;
            pLine->cchNameSeen = LengthUpToNul(p + ichStart, pLine->cchName);
            return;
        }
    }
    DWORD ichEquals = ich;
    while (ichEquals < ichEnd && p[ichEquals] != L'=')
        ichEquals++;
    DWORD ichNameEnd = ichEquals;
    if (ichEquals < ichEnd) {
        while (ichNameEnd > ich && IsProfileBlank(p[ichNameEnd - 1]))
            ichNameEnd--;
        DWORD ichValue = ichEquals + 1;
        while (ichValue < ichEnd && IsProfileBlank(p[ichValue]))
            ichValue++;
        pLine->ichValue = ichValue;
        pLine->cchValue = ichEnd - ichValue;
        pLine->cchValueSeen = LengthUpToNul(p + ichValue, pLine->cchValue);
    }
    pLine->cchName = ichNameEnd - ich;
    pLine->cchNameSeen = LengthUpToNul(p + ich, pLine->cchName);
    pLine->kind = (pLine->cchName > 0 && p[ich] == L';') ? INILINE_COMMENT : INILINE_KEY;
}

/* ---- The name table: the first header of each name, the first line of
   each name within each section ---- */

static DWORD HashName(int iOwner, LPCWSTR pch, DWORD cch)
{
    DWORD h = 2166136261u ^ (DWORD)iOwner;
    for (DWORD i = 0; i < cch; i++) {
        h ^= FoldAsciiW(pch[i]);
        h *= 16777619u;
    }
    return h;
}

static int OwnerOf(const INILINE *pLine)
{
    return pLine->kind == INILINE_SECTION ? OWNER_SECTIONS : pLine->iSection;
}

/* The line of that owner and name, or -1; *piSlot gets the slot where it is
   or where it would go. */
static int LookUp(const INIFILE *pIni, int iOwner, LPCWSTR pch, DWORD cch, DWORD *piSlot)
{
    if (pIni->cHash == 0)
        return -1;
    DWORD iSlot = HashName(iOwner, pch, cch) & (pIni->cHash - 1);
    for (;;) {
        int iLine = pIni->piHash[iSlot];
        if (iLine < 0) {
            if (piSlot != NULL)
                *piSlot = iSlot;
            return -1;
        }
        const INILINE *pLine = &pIni->pLines[iLine];
        if (OwnerOf(pLine) == iOwner && pLine->cchNameSeen == cch &&
            EqualNoCaseAsciiN(pLine->pchText + pLine->ichName, pch, cch)) {
            if (piSlot != NULL)
                *piSlot = iSlot;
            return iLine;
        }
        iSlot = (iSlot + 1) & (pIni->cHash - 1);
    }
}

static BOOL GrowTable(INIFILE *pIni, DWORD cWanted)
{
    DWORD cNew = 64;
    while (cNew < cWanted * 2) {
        if (cNew > 0x10000000u)
            return FALSE;
        cNew *= 2;
    }
    if (cNew <= pIni->cHash)
        return TRUE;
    int *piNew = (int *)malloc(sizeof(int) * cNew);
    if (piNew == NULL)
        return FALSE;
    for (DWORD i = 0; i < cNew; i++)
        piNew[i] = -1;
    int *piOld = pIni->piHash;
    DWORD cOld = pIni->cHash;
    pIni->piHash = piNew;
    pIni->cHash = cNew;
    for (DWORD i = 0; i < cOld; i++) {
        if (piOld[i] < 0)
            continue;
        const INILINE *pLine = &pIni->pLines[piOld[i]];
        DWORD iSlot;
        LookUp(pIni, OwnerOf(pLine), pLine->pchText + pLine->ichName, pLine->cchNameSeen, &iSlot);
        pIni->piHash[iSlot] = piOld[i];
    }
    free(piOld);
    return TRUE;
}

/* Enters a header or key line unless an earlier line holds its name. */
static BOOL EnterName(INIFILE *pIni, int iLine)
{
    const INILINE *pLine = &pIni->pLines[iLine];
    if (pLine->kind == INILINE_BLANK || (pLine->kind != INILINE_SECTION && pLine->iSection < 0))
        return TRUE;
    if (pLine->kind == INILINE_SECTION && pLine->cchNameSeen == 0)
        return TRUE;   /* no read can name it */
    if (!GrowTable(pIni, pIni->cHashUsed + 1))
        return FALSE;
    DWORD iSlot;
    if (LookUp(pIni, OwnerOf(pLine), pLine->pchText + pLine->ichName, pLine->cchNameSeen, &iSlot) >= 0)
        return TRUE;
    pIni->piHash[iSlot] = iLine;
    pIni->cHashUsed++;
    return TRUE;
}

/* Sections, and which key lines a section read lists. The platform keeps a
   line with an empty name only when the line it kept before it in the
   section had a name, and lists neither comments nor a line that has no
   name it can see and no value. */
static DWORD ParseDocument(INIFILE *pIni)
{
    int iSection = -1;
    BOOL fPrevKeptNameless = FALSE;
    for (int i = pIni->iFirstLine; i >= 0; i = pIni->pLines[i].iNext) {
        INILINE *pLine = &pIni->pLines[i];
        ParseLine(pLine);
        if (pLine->kind == INILINE_SECTION) {
            iSection = i;
            pLine->iLastKey = i;
            fPrevKeptNameless = FALSE;
        } else {
            pLine->iSection = iSection;
        }
        if (pLine->kind == INILINE_KEY || pLine->kind == INILINE_COMMENT) {
            BOOL fKept = pLine->cchName > 0 || !fPrevKeptNameless;
            if (fKept)
                fPrevKeptNameless = pLine->cchNameSeen == 0;
            pLine->fListed = fKept && pLine->kind == INILINE_KEY &&
                             (pLine->cchNameSeen > 0 || pLine->cchValue != INI_NO_VALUE);
            if (pLine->kind == INILINE_KEY && iSection >= 0)
                pIni->pLines[iSection].iLastKey = i;
        }
        if (!EnterName(pIni, i))
            return ERROR_NOT_ENOUGH_MEMORY;
        if (pLine->eol != INIEOL_NONE && pIni->eolNew == INIEOL_NONE)
            pIni->eolNew = pLine->eol;
    }
    if (pIni->eolNew == INIEOL_NONE)
        pIni->eolNew = INIEOL_CRLF;
    return ERROR_SUCCESS;
}

/* ---- Reading ---- */

static void InitDocument(INIFILE *pIni)
{
    ZeroMemory(pIni, sizeof(*pIni));
    pIni->encoding = INIENC_ANSI;
    pIni->iFirstLine = pIni->iLastLine = -1;
    pIni->eolNew = INIEOL_NONE;
}

/* Drops everything read, keeping the path and the reason. */
static void EmptyDocument(INIFILE *pIni, DWORD dwError)
{
    LPWSTR pszPath = pIni->pszPath;
    pIni->pszPath = NULL;
    IniFree(pIni);
    pIni->pszPath = pszPath;
    pIni->dwReadError = dwError;
    pIni->eolNew = INIEOL_CRLF;
}

DWORD IniReadFile(LPCWSTR pszPath, INIFILE *pIni)
{
    InitDocument(pIni);
    DWORD dw = MakeIoPath(pszPath, &pIni->pszPath);
    if (dw == ERROR_SUCCESS)
        dw = ReadAllBytes(pIni->pszPath, &pIni->pbFile, &pIni->cbFile);
    if (dw == ERROR_PATH_NOT_FOUND)
        dw = ERROR_FILE_NOT_FOUND;   /* no folder, so no file */
    if (dw == ERROR_SUCCESS) {
        pIni->encoding = DetectEncoding(pIni->pbFile, pIni->cbFile, &pIni->cbMark);
        dw = DecodeAndSplit(pIni);
        if (dw == ERROR_SUCCESS)
            dw = ParseDocument(pIni);
    }
    if (dw != ERROR_SUCCESS)
        EmptyDocument(pIni, dw);
    return dw;
}

void IniFree(INIFILE *pIni)
{
    for (int i = 0; i < pIni->nLines; i++)
        free(pIni->pLines[i].pszOwned);
    free(pIni->pLines);
    free(pIni->piHash);
    free(pIni->pszText);
    free(pIni->pbFile);
    free(pIni->pszPath);
    InitDocument(pIni);
}

/* ---- Looking up ---- */

int IniFindSection(const INIFILE *pIni, LPCWSTR pszSection)
{
    INITEXT name = TrimmedQuery(pszSection);
    if (name.cch == 0)
        return -1;
    return LookUp(pIni, OWNER_SECTIONS, name.pch, name.cch, NULL);
}

int IniFindKey(const INIFILE *pIni, int iSection, LPCWSTR pszKey)
{
    if (iSection < 0 || iSection >= pIni->nLines || pIni->pLines[iSection].kind != INILINE_SECTION)
        return -1;
    INITEXT name = TrimmedQuery(pszKey);
    return LookUp(pIni, iSection, name.pch, name.cch, NULL);
}

int IniFirstLine(const INIFILE *pIni)
{
    return pIni->iFirstLine;
}

int IniNextLine(const INIFILE *pIni, int iLine)
{
    return (iLine >= 0 && iLine < pIni->nLines) ? pIni->pLines[iLine].iNext : -1;
}

const INILINE *IniLine(const INIFILE *pIni, int iLine)
{
    return (iLine >= 0 && iLine < pIni->nLines) ? &pIni->pLines[iLine] : NULL;
}

int IniNextEntry(const INIFILE *pIni, int iSection, int iLine)
{
    if (iSection < 0 || iSection >= pIni->nLines || pIni->pLines[iSection].kind != INILINE_SECTION)
        return -1;
    for (int i = IniNextLine(pIni, iLine < 0 ? iSection : iLine); i >= 0; i = pIni->pLines[i].iNext) {
        if (pIni->pLines[i].kind == INILINE_SECTION)
            return -1;
        if (pIni->pLines[i].fListed)
            return i;
    }
    return -1;
}

INITEXT IniLineName(const INIFILE *pIni, int iLine)
{
    INITEXT t = {L"", 0};
    const INILINE *pLine = IniLine(pIni, iLine);
    if (pLine != NULL) {
        t.pch = pLine->pchText + pLine->ichName;
        t.cch = pLine->cchNameSeen;
    }
    return t;
}

/* One pair of enclosing quotes goes, as the key read drops it. */
static INITEXT ProfileForm(INITEXT raw)
{
    if (raw.cch >= 2 && (raw.pch[0] == L'"' || raw.pch[0] == L'\'') && raw.pch[raw.cch - 1] == raw.pch[0]) {
        raw.pch++;
        raw.cch -= 2;
    }
    return raw;
}

BOOL IniLineValue(const INIFILE *pIni, int iLine, DWORD dwForm, INITEXT *pValue)
{
    const INILINE *pLine = IniLine(pIni, iLine);
    pValue->pch = L"";
    pValue->cch = 0;
    if (pLine == NULL || pLine->kind == INILINE_SECTION || pLine->cchValue == INI_NO_VALUE)
        return FALSE;
    INITEXT raw = {pLine->pchText + pLine->ichValue, pLine->cchValueSeen};
    *pValue = dwForm == INIVALUE_RAW ? raw : ProfileForm(raw);
    return TRUE;
}

BOOL IniGetValue(const INIFILE *pIni, LPCWSTR pszSection, LPCWSTR pszKey, DWORD dwForm, INITEXT *pValue)
{
    int iKey = IniFindKey(pIni, IniFindSection(pIni, pszSection), pszKey);
    if (iKey < 0) {
        pValue->pch = L"";
        pValue->cch = 0;
        return FALSE;
    }
    return IniLineValue(pIni, iKey, dwForm, pValue);
}

LPWSTR IniDupText(INITEXT text)
{
    if (text.cch >= 0x7FFFFFFFu / sizeof(WCHAR))
        return NULL;
    LPWSTR psz = (LPWSTR)malloc(sizeof(WCHAR) * ((size_t)text.cch + 1));
    if (psz == NULL)
        return NULL;
    if (text.cch > 0)
        memcpy(psz, text.pch, sizeof(WCHAR) * text.cch);
    psz[text.cch] = L'\0';
    return psz;
}

void IniFreeText(LPWSTR psz)
{
    free(psz);
}

/* ---- Editing ---- */

static BOOL HasLineEnd(INITEXT t)
{
    for (DWORD i = 0; i < t.cch; i++) {
        if (t.pch[i] == L'\r' || t.pch[i] == L'\n')
            return TRUE;
    }
    return FALSE;
}

/* Gives a line new text: prefix, then value. The line is parsed anew. */
static DWORD SetLineText(INILINE *pLine, LPCWSTR pchPrefix, DWORD cchPrefix, LPCWSTR pchValue, DWORD cchValue)
{
    if (cchValue > 0x3FFFFFFFu - cchPrefix)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD cch = cchPrefix + cchValue;
    LPWSTR psz = (LPWSTR)malloc(sizeof(WCHAR) * ((size_t)cch + 1));
    if (psz == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (cchPrefix > 0)
        memcpy(psz, pchPrefix, sizeof(WCHAR) * cchPrefix);
    if (cchValue > 0)
        memcpy(psz + cchPrefix, pchValue, sizeof(WCHAR) * cchValue);
    psz[cch] = L'\0';
    free(pLine->pszOwned);
    pLine->pszOwned = psz;
    pLine->pchText = psz;
    pLine->cchText = cch;
    pLine->fTextChanged = TRUE;
    ParseLine(pLine);
    return ERROR_SUCCESS;
}

/* The key's first line gets the new value after everything up to its old
   value (indent, the name as the file spells it, '=' and the blanks after
   it); a line without '=' gets one. */
static DWORD ReplaceValue(INIFILE *pIni, int iLine, INITEXT value)
{
    INILINE *pLine = &pIni->pLines[iLine];
    if (pLine->cchValue != INI_NO_VALUE) {
        if (pLine->cchValue == value.cch &&
            (value.cch == 0 || memcmp(pLine->pchText + pLine->ichValue, value.pch, sizeof(WCHAR) * value.cch) == 0))
            return ERROR_SUCCESS;
        /* The prefix is the line's own text: copy it out before it is freed. */
        LPWSTR pszPrefix = IniDupText(INITEXT{pLine->pchText, pLine->ichValue});
        if (pszPrefix == NULL)
            return ERROR_NOT_ENOUGH_MEMORY;
        DWORD dw = SetLineText(pLine, pszPrefix, pLine->ichValue, value.pch, value.cch);
        free(pszPrefix);
        if (dw == ERROR_SUCCESS)
            pIni->fChanged = TRUE;
        return dw;
    }
    DWORD cchName = pLine->ichName + pLine->cchName;
    LPWSTR pszPrefix = (LPWSTR)malloc(sizeof(WCHAR) * ((size_t)cchName + 2));
    if (pszPrefix == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(pszPrefix, pLine->pchText, sizeof(WCHAR) * cchName);
    pszPrefix[cchName] = L'=';
    DWORD dw = SetLineText(pLine, pszPrefix, cchName + 1, value.pch, value.cch);
    free(pszPrefix);
    if (dw == ERROR_SUCCESS)
        pIni->fChanged = TRUE;
    return dw;
}

/* A new line after iAfter (-1: at the start of an empty file). A last line
   that had no line end gets one. */
static int InsertLine(INIFILE *pIni, int iAfter, LPCWSTR pchPrefix, DWORD cchPrefix, LPCWSTR pchValue,
                      DWORD cchValue, int iSection)
{
    /* Room in the name table first: a failed set leaves the document as it was. */
    if (!GrowTable(pIni, pIni->cHashUsed + 1))
        return -1;
    int i = AddLine(pIni);
    if (i < 0)
        return -1;
    INILINE *pLine = &pIni->pLines[i];
    pLine->eol = pIni->eolNew;
    pLine->fEolChanged = TRUE;
    if (SetLineText(pLine, pchPrefix, cchPrefix, pchValue, cchValue) != ERROR_SUCCESS) {
        pIni->nLines--;
        return -1;
    }
    pLine->iSection = pLine->kind == INILINE_SECTION ? -1 : iSection;
    pLine->fListed = pLine->kind == INILINE_KEY;
    if (iAfter < 0) {
        pLine->iNext = pIni->iFirstLine;
        pIni->iFirstLine = i;
    } else {
        INILINE *pPrev = &pIni->pLines[iAfter];
        pLine->iNext = pPrev->iNext;
        pPrev->iNext = i;
        if (pPrev->eol == INIEOL_NONE) {
            pPrev->eol = pIni->eolNew;
            pPrev->fEolChanged = TRUE;
        }
    }
    if (pLine->iNext < 0)
        pIni->iLastLine = i;
    EnterName(pIni, i);   /* cannot fail: the table has room */
    pIni->fChanged = TRUE;
    return i;
}

static DWORD InsertKey(INIFILE *pIni, int iSection, INITEXT key, INITEXT value)
{
    INILINE *pHeader = &pIni->pLines[iSection];
    LPWSTR pszPrefix = (LPWSTR)malloc(sizeof(WCHAR) * ((size_t)key.cch + 2));
    if (pszPrefix == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(pszPrefix, key.pch, sizeof(WCHAR) * key.cch);
    pszPrefix[key.cch] = L'=';
    int i = InsertLine(pIni, pHeader->iLastKey, pszPrefix, key.cch + 1, value.pch, value.cch, iSection);
    free(pszPrefix);
    if (i < 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    pIni->pLines[iSection].iLastKey = i;
    return ERROR_SUCCESS;
}

/* A new section goes at the end of the file, right after its last line, as
   the platform's own write adds one. */
static int InsertSection(INIFILE *pIni, INITEXT section)
{
    LPWSTR pszHeader = (LPWSTR)malloc(sizeof(WCHAR) * ((size_t)section.cch + 2));
    if (pszHeader == NULL)
        return -1;
    pszHeader[0] = L'[';
    memcpy(pszHeader + 1, section.pch, sizeof(WCHAR) * section.cch);
    pszHeader[section.cch + 1] = L']';
    int i = InsertLine(pIni, pIni->iLastLine, pszHeader, section.cch + 2, NULL, 0, -1);
    free(pszHeader);
    if (i >= 0)
        pIni->pLines[i].iLastKey = i;
    return i;
}

DWORD IniSetValue(INIFILE *pIni, LPCWSTR pszSection, LPCWSTR pszKey, LPCWSTR pszValue)
{
    INITEXT section = TrimmedQuery(pszSection), key = TrimmedQuery(pszKey);
    INITEXT value = {pszValue, 0};
    size_t cchValue = 0;
    if (pszValue == NULL || FAILED(StringCchLengthW(pszValue, STRSAFE_MAX_CCH, &cchValue)) ||
        cchValue > 0x3FFFFFFFu)
        return ERROR_INVALID_PARAMETER;
    value.cch = (DWORD)cchValue;
    if (section.cch == 0 || key.cch == 0 || HasLineEnd(section) || HasLineEnd(key) || HasLineEnd(value) ||
        key.pch[0] == L';' || key.pch[0] == L'[')
        return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < key.cch; i++) {
        if (key.pch[i] == L'=')
            return ERROR_INVALID_PARAMETER;
    }

    int iSection = LookUp(pIni, OWNER_SECTIONS, section.pch, section.cch, NULL);
    if (iSection < 0) {
        iSection = InsertSection(pIni, section);
        if (iSection < 0)
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    int iKey = LookUp(pIni, iSection, key.pch, key.cch, NULL);
    if (iKey >= 0)
        return ReplaceValue(pIni, iKey, value);
    return InsertKey(pIni, iSection, key, value);
}

/* ---- Encoding ---- */

typedef struct Encoder {
    INIENCODING enc;
    UINT        cp;
    BOOL        fFlags;     /* the code page takes WC_NO_BEST_FIT_CHARS */
    WCHAR      *pchCheck;   /* room to decode a line again */
    DWORD       cchCheck;
} Encoder;

static BOOL HasLoneSurrogate(LPCWSTR pch, DWORD cch)
{
    for (DWORD i = 0; i < cch; i++) {
        if (pch[i] >= 0xD800 && pch[i] <= 0xDBFF) {
            if (i + 1 < cch && pch[i + 1] >= 0xDC00 && pch[i + 1] <= 0xDFFF) {
                i++;
                continue;
            }
            return TRUE;
        }
        if (pch[i] >= 0xDC00 && pch[i] <= 0xDFFF)
            return TRUE;
    }
    return FALSE;
}

/* Appends text in the encoder's encoding; ERROR_NO_UNICODE_TRANSLATION when
   it cannot be encoded without loss. A code page conversion is checked by
   decoding it again: the used-default flag alone misses best-fit mappings
   where the flags cannot be passed. */
static DWORD EncodeText(Encoder *pEnc, ByteBuf *pOut, LPCWSTR pch, DWORD cch)
{
    if (cch == 0)
        return ERROR_SUCCESS;
    if (IsUtf16(pEnc->enc)) {
        if (!Reserve(pOut, 2 * cch))
            return ERROR_NOT_ENOUGH_MEMORY;
        BYTE *pb = pOut->pb + pOut->cb;
        BOOL fBig = pEnc->enc == INIENC_UTF16BE_BOM;
        for (DWORD i = 0; i < cch; i++) {
            pb[2 * i] = fBig ? (BYTE)(pch[i] >> 8) : (BYTE)(pch[i] & 0xFF);
            pb[2 * i + 1] = fBig ? (BYTE)(pch[i] & 0xFF) : (BYTE)(pch[i] >> 8);
        }
        pOut->cb += 2 * cch;
        return ERROR_SUCCESS;
    }
    if (pEnc->cp == CP_UTF8 && HasLoneSurrogate(pch, cch))
        return ERROR_NO_UNICODE_TRANSLATION;
    if (cch > 0x0FFFFFFFu || !Reserve(pOut, 4 * cch))
        return ERROR_NOT_ENOUGH_MEMORY;
    BOOL fUsedDefault = FALSE;
    int cb = WideCharToMultiByte(pEnc->cp, pEnc->fFlags ? WC_NO_BEST_FIT_CHARS : 0, pch, (int)cch,
                                 (LPSTR)pOut->pb + pOut->cb, (int)(4 * cch), NULL,
                                 pEnc->fFlags ? &fUsedDefault : NULL);
    if (cb <= 0)
        return ERROR_NO_UNICODE_TRANSLATION;
    if (fUsedDefault)
        return ERROR_NO_UNICODE_TRANSLATION;
    if (pEnc->cp != CP_UTF8) {
        if (pEnc->cchCheck < cch + 1) {
            WCHAR *pchNew = (WCHAR *)realloc(pEnc->pchCheck, sizeof(WCHAR) * ((size_t)cch + 1));
            if (pchNew == NULL)
                return ERROR_NOT_ENOUGH_MEMORY;
            pEnc->pchCheck = pchNew;
            pEnc->cchCheck = cch + 1;
        }
        int n = MultiByteToWideChar(pEnc->cp, 0, (LPCSTR)pOut->pb + pOut->cb, cb, pEnc->pchCheck,
                                    (int)pEnc->cchCheck);
        if ((DWORD)n != cch || memcmp(pEnc->pchCheck, pch, sizeof(WCHAR) * cch) != 0)
            return ERROR_NO_UNICODE_TRANSLATION;
    }
    pOut->cb += (DWORD)cb;
    return ERROR_SUCCESS;
}

static DWORD EncodeEol(Encoder *pEnc, ByteBuf *pOut, BYTE eol)
{
    static const WCHAR szCrLf[] = L"\r\n";
    switch (eol) {
    case INIEOL_CRLF: return EncodeText(pEnc, pOut, szCrLf, 2);
    case INIEOL_LF:   return EncodeText(pEnc, pOut, szCrLf + 1, 1);
    case INIEOL_CR:   return EncodeText(pEnc, pOut, szCrLf, 1);
    default:          return ERROR_SUCCESS;
    }
}

/* Where each line's bytes land in the new file. */
typedef struct LinePlace {
    DWORD ibContent, cbContent, cbEol;
} LinePlace;

/* The new file's bytes. With fKeepBytes the mark, the tail and every line
   the program did not touch are copied from the file as they are; else the
   whole text is encoded in enc. */
static DWORD EncodeDocument(const INIFILE *pIni, INIENCODING enc, BOOL fKeepBytes, ByteBuf *pOut, LinePlace *pPlaces,
                            DWORD *pcbMark)
{
    static const BYTE abUtf8Mark[] = {0xEF, 0xBB, 0xBF}, abLeMark[] = {0xFF, 0xFE}, abBeMark[] = {0xFE, 0xFF};
    Encoder e;
    ZeroMemory(&e, sizeof(e));
    e.enc = enc;
    e.cp = CodePageOf(enc);
    e.fFlags = !IsUtf16(enc) && !TakesNoFlags(e.cp);

    if (fKeepBytes) {
        Append(pOut, pIni->pbFile, pIni->cbMark);
        *pcbMark = pIni->cbMark;
    } else {
        const BYTE *pbMark = NULL;
        DWORD cbMark = 0;
        if (enc == INIENC_UTF8_BOM) {
            pbMark = abUtf8Mark;
            cbMark = sizeof(abUtf8Mark);
        } else if (enc == INIENC_UTF16LE_BOM) {
            pbMark = abLeMark;
            cbMark = sizeof(abLeMark);
        } else if (enc == INIENC_UTF16BE_BOM) {
            pbMark = abBeMark;
            cbMark = sizeof(abBeMark);
        }
        Append(pOut, pbMark, cbMark);
        *pcbMark = cbMark;
    }
    DWORD dw = ERROR_SUCCESS;
    for (int i = pIni->iFirstLine; i >= 0 && dw == ERROR_SUCCESS; i = pIni->pLines[i].iNext) {
        const INILINE *pLine = &pIni->pLines[i];
        LinePlace *pPlace = &pPlaces[i];
        pPlace->ibContent = pOut->cb;
        if (fKeepBytes && !pLine->fTextChanged)
            Append(pOut, pIni->pbFile + pLine->ibContent, pLine->cbContent);
        else
            dw = EncodeText(&e, pOut, pLine->pchText, pLine->cchText);
        pPlace->cbContent = pOut->cb - pPlace->ibContent;
        DWORD ibEol = pOut->cb;
        if (dw == ERROR_SUCCESS) {
            if (fKeepBytes && !pLine->fEolChanged)
                Append(pOut, pIni->pbFile + pLine->ibContent + pLine->cbContent, pLine->cbEol);
            else
                dw = EncodeEol(&e, pOut, pLine->eol);
        }
        pPlace->cbEol = pOut->cb - ibEol;
    }
    if (fKeepBytes && dw == ERROR_SUCCESS)
        Append(pOut, pIni->pbFile + pIni->cbFile - pIni->cbTail, pIni->cbTail);
    free(e.pchCheck);
    if (dw == ERROR_SUCCESS && pOut->fFailed)
        dw = ERROR_NOT_ENOUGH_MEMORY;
    return dw;
}

/* ---- Writing ---- */

static DWORD WriteAll(HANDLE h, const BYTE *pb, DWORD cb)
{
    while (cb > 0) {
        DWORD cbPut = 0;
        if (!WriteFile(h, pb, cb, &cbPut, NULL))
            return GetLastError();
        if (cbPut == 0)
            return ERROR_WRITE_FAULT;
        pb += cbPut;
        cb -= cbPut;
    }
    return ERROR_SUCCESS;
}

static DWORD SeekTo(HANDLE h, DWORD ib)
{
    LARGE_INTEGER li;
    li.QuadPart = ib;
    return SetFilePointerEx(h, li, NULL, FILE_BEGIN) ? ERROR_SUCCESS : GetLastError();
}

/* Flushed to the disk, then read back whole from the start and compared:
   ERROR_WRITE_FAULT when the file does not hold exactly pb. */
static DWORD FlushAndCompare(HANDLE h, const BYTE *pb, DWORD cb)
{
    if (!FlushFileBuffers(h))
        return GetLastError();
    DWORD dw = SeekTo(h, 0);
    if (dw != ERROR_SUCCESS)
        return dw;
    BYTE *pbBack = (BYTE *)malloc(cb + 1);
    if (pbBack == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    DWORD cbBack = 0;
    for (;;) {
        DWORD cbRead = 0;
        if (!ReadFile(h, pbBack + cbBack, cb + 1 - cbBack, &cbRead, NULL)) {
            dw = GetLastError();
            break;
        }
        cbBack += cbRead;
        if (cbRead == 0 || cbBack == cb + 1)
            break;
    }
    if (dw == ERROR_SUCCESS && (cbBack != cb || memcmp(pbBack, pb, cb) != 0))
        dw = ERROR_WRITE_FAULT;
    free(pbBack);
    return dw;
}

/* A new file beside the target, named after it, holding the bytes, flushed
   and read back. On failure nothing of it is left. */
static DWORD WriteTempFile(LPCWSTR pszPath, const BYTE *pb, DWORD cb, LPWSTR *ppszTemp)
{
    *ppszTemp = NULL;
    size_t cchPath = 0;
    if (FAILED(StringCchLengthW(pszPath, STRSAFE_MAX_CCH - TEMP_SUFFIX_CCH - 1, &cchPath)))
        return ERROR_INVALID_PARAMETER;
    size_t cchTemp = cchPath + TEMP_SUFFIX_CCH + 1;
    LPWSTR pszTemp = (LPWSTR)malloc(sizeof(WCHAR) * cchTemp);
    if (pszTemp == NULL)
        return ERROR_NOT_ENOUGH_MEMORY;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD dwSeed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    DWORD dw = ERROR_SUCCESS;
    for (DWORD n = 0; n < 100; n++) {
        StringCchPrintfW(pszTemp, cchTemp, L"%s.%08lX.tmp", pszPath, (unsigned long)(dwSeed + n * 7919u));
        h = CreateFileW(pszTemp, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE)
            break;
        dw = GetLastError();
        if (dw != ERROR_FILE_EXISTS && dw != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        free(pszTemp);
        return dw != ERROR_SUCCESS ? dw : ERROR_FILE_EXISTS;
    }
    dw = WriteAll(h, pb, cb);
    if (dw == ERROR_SUCCESS)
        dw = FlushAndCompare(h, pb, cb);
    CloseHandle(h);
    if (dw != ERROR_SUCCESS) {
        DeleteFileW(pszTemp);
        free(pszTemp);
        return dw;
    }
    *ppszTemp = pszTemp;
    return ERROR_SUCCESS;
}

/* Over the old file, through one handle: first the bytes beyond its end
   (so that a full disk fails while every old byte is still there), then the
   rest, the new end, a flush and a read back. A failure after the first old
   byte was overwritten writes the old bytes back; *pfOldKept says whether
   the old file is as it was. */
static DWORD WriteInPlace(LPCWSTR pszPath, const BYTE *pb, DWORD cb, BOOL *pfOldKept)
{
    *pfOldKept = TRUE;
    HANDLE h = CreateFileW(pszPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD dw = ERROR_SUCCESS;
    LARGE_INTEGER size;
    BYTE *pbOld = NULL;
    DWORD cbOld = 0;
    if (!GetFileSizeEx(h, &size))
        dw = GetLastError();
    else if (size.QuadPart > (LONGLONG)INI_MAX_FILE_BYTES)
        dw = ERROR_FILE_TOO_LARGE;
    if (dw == ERROR_SUCCESS) {
        cbOld = (DWORD)size.QuadPart;
        pbOld = (BYTE *)malloc(cbOld + 1);
        if (pbOld == NULL)
            dw = ERROR_NOT_ENOUGH_MEMORY;
    }
    for (DWORD cbGot = 0; dw == ERROR_SUCCESS && cbGot < cbOld;) {
        DWORD cbRead = 0;
        if (!ReadFile(h, pbOld + cbGot, cbOld - cbGot, &cbRead, NULL))
            dw = GetLastError();
        else if (cbRead == 0)
            cbOld = cbGot;
        cbGot += cbRead;
    }
    if (dw == ERROR_SUCCESS && cb > cbOld) {
        dw = SeekTo(h, cbOld);
        if (dw == ERROR_SUCCESS)
            dw = WriteAll(h, pb + cbOld, cb - cbOld);
        if (dw != ERROR_SUCCESS) {
            /* Nothing old was touched: cut back what got written. */
            if (SeekTo(h, cbOld) != ERROR_SUCCESS || !SetEndOfFile(h))
                *pfOldKept = FALSE;
        }
    }
    BOOL fTouched = FALSE;
    if (dw == ERROR_SUCCESS) {
        fTouched = TRUE;
        dw = SeekTo(h, 0);
        if (dw == ERROR_SUCCESS)
            dw = WriteAll(h, pb, cb < cbOld ? cb : cbOld);
        if (dw == ERROR_SUCCESS)
            dw = SeekTo(h, cb);
        if (dw == ERROR_SUCCESS && !SetEndOfFile(h))
            dw = GetLastError();
        if (dw == ERROR_SUCCESS)
            dw = FlushAndCompare(h, pb, cb);
    }
    if (dw != ERROR_SUCCESS && fTouched) {
        BOOL fBack = SeekTo(h, 0) == ERROR_SUCCESS && WriteAll(h, pbOld, cbOld) == ERROR_SUCCESS &&
                     SeekTo(h, cbOld) == ERROR_SUCCESS && SetEndOfFile(h) &&
                     FlushAndCompare(h, pbOld, cbOld) == ERROR_SUCCESS;
        *pfOldKept = fBack;
    }
    free(pbOld);
    CloseHandle(h);
    return dw;
}

/* Whether the old file can be replaced now: another program's handle that
   does not share deletion keeps it in place (ERROR_SHARING_VIOLATION), and so
   does a folder or file that refuses it (ERROR_ACCESS_DENIED). Asked before
   ReplaceFileW, whose failures under Wine leave a file of their own behind. */
static DWORD CanBeReplaced(LPCWSTR pszPath)
{
    HANDLE h = CreateFileW(pszPath, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return ERROR_SUCCESS;
}

/* A refusal that writing over the file itself may overcome: its name cannot
   be taken (no deletion allowed, or the folder takes no new file), or
   another program holds it open while it may let others write. */
static BOOL MayWriteInPlace(DWORD dw)
{
    return dw == ERROR_ACCESS_DENIED || IsHeldByAnother(dw) || dw == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

/* The new file takes the old one's place. ReplaceFileW keeps the old file's
   attributes and security; where it cannot be used here the new file is
   moved over the old one. */
static DWORD ReplaceWithTemp(LPCWSTR pszPath, LPCWSTR pszTemp, BOOL *pfTempLeft, BOOL *pfOldKept)
{
    if (ReplaceFileW(pszPath, pszTemp, NULL, REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                     NULL, NULL)) {
        *pfTempLeft = FALSE;
        return ERROR_SUCCESS;
    }
    DWORD dw = GetLastError();
    if (MayWriteInPlace(dw))
        return dw;
    if (dw == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        /* The old file is gone and the new one still has its temporary name:
           it must get the real one, or be kept where it is. */
        if (MoveFileExW(pszTemp, pszPath, MOVEFILE_WRITE_THROUGH)) {
            *pfTempLeft = FALSE;
            return ERROR_SUCCESS;
        }
        *pfOldKept = FALSE;
        return GetLastError();
    }
    if (MoveFileExW(pszTemp, pszPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *pfTempLeft = FALSE;
        return ERROR_SUCCESS;
    }
    DWORD dwMove = GetLastError();
    return dw == ERROR_FILE_NOT_FOUND ? dwMove : dw;
}

/* The bytes onto the disk under pszPath, verified; *pHow says which way.
   A new file beside the old one is the way whenever the folder takes one
   and the old file can be replaced; else the old file is written over. A
   file that another program holds is tried again until INI_RETRY_MS have
   passed. */
static DWORD WriteVerified(LPCWSTR pszPath, const BYTE *pb, DWORD cb, INISAVEHOW *pHow, BOOL *pfOldKept)
{
    *pfOldKept = TRUE;
    DWORD dwAttributes = GetFileAttributesW(pszPath);
    BOOL fExists = dwAttributes != INVALID_FILE_ATTRIBUTES;
    if (!fExists) {
        DWORD dw = GetLastError();
        if (dw != ERROR_FILE_NOT_FOUND)
            return dw;
    } else if (dwAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        /* Refused as the platform refuses writes there; the replace calls
           themselves would take the place of either under Wine. */
        return ERROR_ACCESS_DENIED;
    }
    LPWSTR pszTemp = NULL;
    DWORD dw = WriteTempFile(pszPath, pb, cb, &pszTemp);
    if (dw != ERROR_SUCCESS && !(fExists && dw == ERROR_ACCESS_DENIED))
        return dw;
    BOOL fTempLeft = pszTemp != NULL;
    if (pszTemp != NULL && !fExists) {
        /* A file that appeared since is not taken over. */
        dw = MoveFileExW(pszTemp, pszPath, MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS : GetLastError();
        fTempLeft = dw != ERROR_SUCCESS;
        if (dw == ERROR_SUCCESS)
            *pHow = INISAVE_REPLACED;
    } else {
        DWORD dwStart = GetTickCount();
        for (;;) {
            if (pszTemp != NULL) {
                dw = CanBeReplaced(pszPath);
                if (dw == ERROR_SUCCESS || dw == ERROR_FILE_NOT_FOUND)
                    dw = ReplaceWithTemp(pszPath, pszTemp, &fTempLeft, pfOldKept);
                if (dw == ERROR_SUCCESS) {
                    *pHow = INISAVE_REPLACED;
                    break;
                }
                if (!*pfOldKept || !MayWriteInPlace(dw))
                    break;
            }
            DWORD dwInPlace = WriteInPlace(pszPath, pb, cb, pfOldKept);
            if (dwInPlace == ERROR_SUCCESS) {
                *pHow = INISAVE_IN_PLACE;
                dw = ERROR_SUCCESS;
                break;
            }
            /* The first refusal says more than the second, unless the second
               got further. */
            if (!MayWriteInPlace(dwInPlace) || dw == ERROR_SUCCESS)
                dw = dwInPlace;
            if (!*pfOldKept || !IsHeldByAnother(dwInPlace) || GetTickCount() - dwStart >= INI_RETRY_MS)
                break;
            Sleep(INI_RETRY_STEP_MS);
        }
    }
    if (pszTemp != NULL) {
        if (fTempLeft && *pfOldKept)
            DeleteFileW(pszTemp);
        free(pszTemp);
    }
    return dw;
}

DWORD IniSaveFile(INIFILE *pIni, INISAVEINFO *pInfo)
{
    INISAVEINFO info;
    ZeroMemory(&info, sizeof(info));
    info.how = INISAVE_NOTHING;
    info.encoding = pIni->encoding;
    info.fOldFileKept = TRUE;
    DWORD dw = ERROR_SUCCESS;
    if (pIni->dwReadError != ERROR_SUCCESS && pIni->dwReadError != ERROR_FILE_NOT_FOUND)
        dw = pIni->dwReadError;   /* never over a file that could not be read */
    else if (pIni->pszPath == NULL)
        dw = ERROR_INVALID_PARAMETER;
    if (dw != ERROR_SUCCESS || !pIni->fChanged) {
        if (pInfo != NULL)
            *pInfo = info;
        return dw;
    }

    ByteBuf out;
    ZeroMemory(&out, sizeof(out));
    LinePlace *pPlaces = (LinePlace *)calloc((size_t)pIni->nLines + 1, sizeof(LinePlace));
    INIENCODING enc = pIni->encoding;
    DWORD cbMark = 0;
    if (pPlaces == NULL)
        dw = ERROR_NOT_ENOUGH_MEMORY;
    else
        dw = EncodeDocument(pIni, enc, TRUE, &out, pPlaces, &cbMark);
    if (dw == ERROR_NO_UNICODE_TRANSLATION) {
        /* One whole conversion to what the platform's reads take on every
           version of Windows. */
        enc = INIENC_UTF16LE_BOM;
        info.fConverted = TRUE;
        out.cb = 0;
        dw = EncodeDocument(pIni, enc, FALSE, &out, pPlaces, &cbMark);
    }
    if (dw == ERROR_SUCCESS)
        dw = WriteVerified(pIni->pszPath, out.pb, out.cb, &info.how, &info.fOldFileKept);
    if (dw != ERROR_SUCCESS) {
        info.how = INISAVE_NOTHING;
        info.fConverted = FALSE;
        free(out.pb);
        free(pPlaces);
        if (pInfo != NULL)
            *pInfo = info;
        return dw;
    }

    /* The file is what the document says now: its bytes are the new ones. */
    free(pIni->pbFile);
    pIni->pbFile = out.pb;
    pIni->cbFile = out.cb;
    pIni->cbMark = cbMark;
    if (enc != pIni->encoding)
        pIni->cbTail = 0;
    pIni->encoding = enc;
    for (int i = pIni->iFirstLine; i >= 0; i = pIni->pLines[i].iNext) {
        INILINE *pLine = &pIni->pLines[i];
        pLine->ibContent = pPlaces[i].ibContent;
        pLine->cbContent = pPlaces[i].cbContent;
        pLine->cbEol = pPlaces[i].cbEol;
        pLine->fTextChanged = pLine->fEolChanged = FALSE;
    }
    free(pPlaces);
    pIni->fChanged = FALSE;
    pIni->dwReadError = ERROR_SUCCESS;
    info.encoding = enc;
    if (pInfo != NULL)
        *pInfo = info;
    return ERROR_SUCCESS;
}
