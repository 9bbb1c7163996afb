/* Paths of any length: the \\?\ form, and the program's own path. */
#include "base/longpath.h"

#include <stdlib.h>
#include <wchar.h>
#include <strsafe.h>

LPCWSTR FileCallPath(LPCWSTR lpszPath, LPWSTR lpszBuffer, size_t cchBuffer)
{
    size_t cch;
    if (FAILED(StringCchLengthW(lpszPath, PATH_CCH, &cch)))
        return NULL;
    if (cch < MAX_PATH)
        return lpszPath;
    if (lpszPath[0] == L'\\' && lpszPath[1] == L'\\' && (lpszPath[2] == L'?' || lpszPath[2] == L'.') &&
        lpszPath[3] == L'\\')
        return lpszPath;

    /* The full path goes 8 characters in, so that either prefix can be
       written in front of it without moving it. */
    static const WCHAR szPrefix[] = L"\\\\?\\";
    static const WCHAR szUncPrefix[] = L"\\\\?\\UNC\\";
    const size_t cchRoom = ARRAYSIZE(szUncPrefix) - 1;
    if (cchBuffer <= cchRoom || cchBuffer - cchRoom > MAXDWORD)
        return NULL;
    LPWSTR lpszFull = lpszBuffer + cchRoom;
    DWORD cchFull = GetFullPathNameW(lpszPath, (DWORD)(cchBuffer - cchRoom), lpszFull, NULL);
    if (cchFull == 0 || cchFull >= cchBuffer - cchRoom)
        return NULL;
    if (lpszFull[0] == L'\\' && lpszFull[1] == L'\\') {
        /* \\server\share\x: the prefix takes the place of the two backslashes. */
        LPWSTR lpszForm = lpszFull + 2 - cchRoom;
        CopyMemory(lpszForm, szUncPrefix, cchRoom * sizeof(WCHAR));
        return lpszForm;
    }
    LPWSTR lpszForm = lpszFull - (ARRAYSIZE(szPrefix) - 1);
    CopyMemory(lpszForm, szPrefix, (ARRAYSIZE(szPrefix) - 1) * sizeof(WCHAR));
    return lpszForm;
}

LPWSTR DupFileCallPath(LPCWSTR lpszFolder, LPCWSTR lpszName)
{
    size_t cchPath = wcslen(lpszFolder) + wcslen(lpszName) + 1;
    if (cchPath > PATH_CCH)
        return NULL;
    LPWSTR lpszPath = (LPWSTR)malloc(cchPath * sizeof(WCHAR));
    if (lpszPath == NULL)
        return NULL;
    if (FAILED(StringCchCopyW(lpszPath, cchPath, lpszFolder)) ||
        FAILED(StringCchCatW(lpszPath, cchPath, lpszName))) {
        free(lpszPath);
        return NULL;
    }
    if (cchPath - 1 < MAX_PATH)
        return lpszPath;
    LPWSTR lpszForm = NULL;
    LPWSTR lpszBuffer = (LPWSTR)malloc(LONG_FORM_CCH * sizeof(WCHAR));
    LPCWSTR lpszCall = lpszBuffer != NULL ? FileCallPath(lpszPath, lpszBuffer, LONG_FORM_CCH) : NULL;
    if (lpszCall != NULL) {
        size_t cchForm = wcslen(lpszCall) + 1;
        lpszForm = (LPWSTR)malloc(cchForm * sizeof(WCHAR));
        if (lpszForm != NULL)
            CopyMemory(lpszForm, lpszCall, cchForm * sizeof(WCHAR));
    }
    free(lpszBuffer);
    free(lpszPath);
    return lpszForm;
}

BOOL ShortPathOf(LPCWSTR lpszPath, LPWSTR lpszShort)
{
    static const WCHAR szPrefix[] = L"\\\\?\\";
    const size_t cchPrefix = ARRAYSIZE(szPrefix) - 1;
    LPWSTR lpszBuffer = (LPWSTR)malloc(LONG_FORM_CCH * sizeof(WCHAR));
    LPCWSTR lpszCall = lpszBuffer != NULL ? FileCallPath(lpszPath, lpszBuffer, LONG_FORM_CCH) : NULL;
    WCHAR szShort[MAX_PATH + 8];
    DWORD cch = lpszCall != NULL ? GetShortPathNameW(lpszCall, szShort, ARRAYSIZE(szShort)) : 0;
    free(lpszBuffer);
    if (cch == 0 || cch >= ARRAYSIZE(szShort))
        return FALSE;
    /* The loader and other programs take the plain form only. */
    LPCWSTR lpszPlain = szShort;
    if (wcsncmp(szShort, L"\\\\?\\UNC\\", 8) == 0) {
        lpszPlain = szShort + 6;
        szShort[6] = L'\\';
    } else if (wcsncmp(szShort, szPrefix, cchPrefix) == 0) {
        lpszPlain = szShort + cchPrefix;
    }
    return SUCCEEDED(StringCchCopyW(lpszShort, MAX_PATH, lpszPlain)) && wcslen(lpszShort) < MAX_PATH;
}

/* The result is whole only when it is shorter than the buffer; a cut one
   fills it (with or without a terminator, by the platform's version). */
LPWSTR DupModulePath(HMODULE hModule)
{
    DWORD cchBuffer = MAX_PATH;
    for (;;) {
        LPWSTR lpszPath = (LPWSTR)malloc(cchBuffer * sizeof(WCHAR));
        if (lpszPath == NULL)
            return NULL;
        DWORD cch = GetModuleFileNameW(hModule, lpszPath, cchBuffer);
        if (cch > 0 && cch < cchBuffer)
            return lpszPath;
        free(lpszPath);
        if (cch == 0 || cchBuffer == PATH_CCH)
            return NULL;
        cchBuffer = cchBuffer * 2 < PATH_CCH ? cchBuffer * 2 : PATH_CCH;
    }
}
