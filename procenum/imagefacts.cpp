/* A program file's SHA-256 and signer.

   The hash is bcrypt's SHA-256 over reads of IMAGE_HASH_CHUNK_BYTES, so a
   file of any size costs one chunk of memory. The signer is WinVerifyTrust's
   Authenticode check without revocation and without fetching anything
   (WTD_CACHE_ONLY_URL_RETRIEVAL): a resident watchdog must never wait on
   the network, and the machine's own stores are what it can judge by.
   Windows signs most of its own programs through catalogs rather than in
   the file, so a file without an embedded signature is looked up in the
   system's catalogs and verified as a catalog member.

   The libraries are loaded once, by whichever thread needs them first; the
   entry points never change after that until FreeImageFactsLibraries, which
   refuses while a worker thread may still be inside them. */

/* The catalog record of Windows 8 carries the catalog context that made the
   hash (needed for SHA-256 catalogs); this file sees the declarations of
   that version. Everything newer than Windows XP is looked up at run time. */
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#undef WINVER
#define WINVER 0x0602

#include "procenum/imagefacts.h"

#include <softpub.h>
#include <strsafe.h>
#include "base/entrypoint.h"
#include "base/ordinal.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

#define STATUS_NO_MEMORY_VALUE ((DWORD)0xC0000017L)

/* ---- The libraries and their entry points ---- */

typedef decltype(&::BCryptCloseAlgorithmProvider) BCryptCloseAlgorithmProviderProc;
typedef decltype(&::BCryptGetProperty) BCryptGetPropertyProc;
typedef decltype(&::BCryptCreateHash) BCryptCreateHashProc;
typedef decltype(&::BCryptHashData) BCryptHashDataProc;
typedef decltype(&::BCryptFinishHash) BCryptFinishHashProc;
typedef decltype(&::BCryptDestroyHash) BCryptDestroyHashProc;
typedef decltype(&::WTHelperProvDataFromStateData) WTHelperProvDataFromStateDataProc;
typedef decltype(&::WTHelperGetProvSignerFromChain) WTHelperGetProvSignerFromChainProc;
typedef decltype(&::WTHelperGetProvCertFromChain) WTHelperGetProvCertFromChainProc;
typedef decltype(&::CertGetNameStringW) CertGetNameStringWProc;

/* The entry points called as loaded. */
typedef struct LoadedEntries {
    BCryptCloseAlgorithmProviderProc   pfnCloseAlgorithmProvider;
    BCryptGetPropertyProc              pfnGetProperty;
    BCryptCreateHashProc               pfnCreateHash;
    BCryptHashDataProc                 pfnHashData;
    BCryptFinishHashProc               pfnFinishHash;
    BCryptDestroyHashProc              pfnDestroyHash;
    WTHelperProvDataFromStateDataProc  pfnProvDataFromStateData;
    WTHelperGetProvSignerFromChainProc pfnGetProvSignerFromChain;
    WTHelperGetProvCertFromChainProc   pfnGetProvCertFromChain;
    CertGetNameStringWProc             pfnCertGetNameStringW;
} LoadedEntries;

static LoadedEntries Loaded;
/* Before the first load only the reads are known. */
#define UNLOADED_IMAGE_SERVICES {::ReadFile, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL}
static ImageServices LoadedSvc = UNLOADED_IMAGE_SERVICES;
ImageServices ImageSvc = UNLOADED_IMAGE_SERVICES;
LoadSystemLibraryProc pfnLoadImageLibrary = LoadSystemLibraryW;

static HMODULE hBcryptLib = NULL;
static HMODULE hWintrustLib = NULL;
static HMODULE hCrypt32Lib = NULL;

/* 0: not loaded, 1: a thread is loading, 2: loaded. */
static volatile LONG lLoadState = 0;
/* Threads that compute facts for their whole life (EnterImageFactsUse). */
static volatile LONG lUses = 0;

/* Whether LoadLibraryExW takes the search flags (Windows 8, and Windows 7
   and Vista with KB2533623): their kernel exports AddDllDirectory. */
static BOOL HasSearchFlags(void)
{
    return LookUpSystemEntry<FARPROC>("KERNEL32.DLL", "AddDllDirectory") != NULL;
}

/* A library of the system directory, never one found through the search
   path, so a planted copy beside the program is not picked up. */
HMODULE WINAPI LoadSystemLibraryW(LPCWSTR lpszName)
{
    if (HasSearchFlags())
        return LoadLibraryExW(lpszName, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    WCHAR szPath[MAX_PATH];
    UINT cch = GetSystemDirectoryW(szPath, ARRAYSIZE(szPath));
    if (cch == 0 || cch >= ARRAYSIZE(szPath))
        return NULL;
    if (FAILED(StringCchCatW(szPath, ARRAYSIZE(szPath), L"\\")) ||
        FAILED(StringCchCatW(szPath, ARRAYSIZE(szPath), lpszName)))
        return NULL;
    /* Its own dependencies are then looked for beside it first. */
    return LoadLibraryExW(szPath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename T>
static T EntryOf(HMODULE hModule, LPCSTR lpszName)
{
    return hModule != NULL ? EntryPointAs<T>(GetProcAddress(hModule, lpszName)) : NULL;
}

static void LookUpEntries(void)
{
    ImageServices svc;
    ZeroMemory(&svc, sizeof(svc));
    svc.ReadFile = ::ReadFile;
    svc.BCryptOpenAlgorithmProvider =
        EntryOf<decltype(svc.BCryptOpenAlgorithmProvider)>(hBcryptLib, "BCryptOpenAlgorithmProvider");
    svc.WinVerifyTrust = EntryOf<decltype(svc.WinVerifyTrust)>(hWintrustLib, "WinVerifyTrust");
    svc.CryptCATAdminAcquireContext2 =
        EntryOf<decltype(svc.CryptCATAdminAcquireContext2)>(hWintrustLib, "CryptCATAdminAcquireContext2");
    svc.CryptCATAdminCalcHashFromFileHandle2 = EntryOf<decltype(svc.CryptCATAdminCalcHashFromFileHandle2)>(
        hWintrustLib, "CryptCATAdminCalcHashFromFileHandle2");
    svc.CryptCATAdminAcquireContext =
        EntryOf<decltype(svc.CryptCATAdminAcquireContext)>(hWintrustLib, "CryptCATAdminAcquireContext");
    svc.CryptCATAdminCalcHashFromFileHandle = EntryOf<decltype(svc.CryptCATAdminCalcHashFromFileHandle)>(
        hWintrustLib, "CryptCATAdminCalcHashFromFileHandle");
    svc.CryptCATAdminEnumCatalogFromHash = EntryOf<decltype(svc.CryptCATAdminEnumCatalogFromHash)>(
        hWintrustLib, "CryptCATAdminEnumCatalogFromHash");
    svc.CryptCATCatalogInfoFromContext = EntryOf<decltype(svc.CryptCATCatalogInfoFromContext)>(
        hWintrustLib, "CryptCATCatalogInfoFromContext");
    svc.CryptCATAdminReleaseCatalogContext = EntryOf<decltype(svc.CryptCATAdminReleaseCatalogContext)>(
        hWintrustLib, "CryptCATAdminReleaseCatalogContext");
    svc.CryptCATAdminReleaseContext =
        EntryOf<decltype(svc.CryptCATAdminReleaseContext)>(hWintrustLib, "CryptCATAdminReleaseContext");
    LoadedSvc = svc;
    ImageSvc = svc;

    Loaded.pfnCloseAlgorithmProvider =
        EntryOf<BCryptCloseAlgorithmProviderProc>(hBcryptLib, "BCryptCloseAlgorithmProvider");
    Loaded.pfnGetProperty = EntryOf<BCryptGetPropertyProc>(hBcryptLib, "BCryptGetProperty");
    Loaded.pfnCreateHash = EntryOf<BCryptCreateHashProc>(hBcryptLib, "BCryptCreateHash");
    Loaded.pfnHashData = EntryOf<BCryptHashDataProc>(hBcryptLib, "BCryptHashData");
    Loaded.pfnFinishHash = EntryOf<BCryptFinishHashProc>(hBcryptLib, "BCryptFinishHash");
    Loaded.pfnDestroyHash = EntryOf<BCryptDestroyHashProc>(hBcryptLib, "BCryptDestroyHash");
    Loaded.pfnProvDataFromStateData =
        EntryOf<WTHelperProvDataFromStateDataProc>(hWintrustLib, "WTHelperProvDataFromStateData");
    Loaded.pfnGetProvSignerFromChain =
        EntryOf<WTHelperGetProvSignerFromChainProc>(hWintrustLib, "WTHelperGetProvSignerFromChain");
    Loaded.pfnGetProvCertFromChain =
        EntryOf<WTHelperGetProvCertFromChainProc>(hWintrustLib, "WTHelperGetProvCertFromChain");
    Loaded.pfnCertGetNameStringW = EntryOf<CertGetNameStringWProc>(hCrypt32Lib, "CertGetNameStringW");
}

/* Loads the libraries once. A thread that finds another one loading waits
   for it: the load is short and happens once. */
static void EnsureLoaded(void)
{
    if (InterlockedCompareExchange(&lLoadState, 2, 2) == 2)
        return;
    if (InterlockedCompareExchange(&lLoadState, 1, 0) == 0) {
        hBcryptLib = pfnLoadImageLibrary(L"bcrypt.dll");
        hWintrustLib = pfnLoadImageLibrary(L"wintrust.dll");
        hCrypt32Lib = pfnLoadImageLibrary(L"crypt32.dll");
        LookUpEntries();
        InterlockedExchange(&lLoadState, 2);
        return;
    }
    while (InterlockedCompareExchange(&lLoadState, 2, 2) != 2)
        Sleep(1);
}

BOOL LoadImageFactsLibraries(void)
{
    EnsureLoaded();
    return hBcryptLib != NULL || hWintrustLib != NULL || hCrypt32Lib != NULL;
}

BOOL FreeImageFactsLibraries(void)
{
    if (InterlockedCompareExchange(&lUses, 0, 0) != 0)
        return FALSE;
    if (InterlockedCompareExchange(&lLoadState, 0, 2) != 2)
        return TRUE;
    HMODULE *const aphLibs[] = {&hBcryptLib, &hWintrustLib, &hCrypt32Lib};
    for (size_t i = 0; i < ARRAYSIZE(aphLibs); i++) {
        if (*aphLibs[i] != NULL)
            FreeLibrary(*aphLibs[i]);
        *aphLibs[i] = NULL;
    }
    ZeroMemory(&Loaded, sizeof(Loaded));
    const ImageServices unloaded = UNLOADED_IMAGE_SERVICES;
    LoadedSvc = unloaded;
    ImageSvc = unloaded;
    return TRUE;
}

void EnterImageFactsUse(void)
{
    InterlockedIncrement(&lUses);
}

void LeaveImageFactsUse(void)
{
    InterlockedDecrement(&lUses);
}

void ResetImageServices(void)
{
    EnsureLoaded();
    ImageSvc = LoadedSvc;
}

/* ---- Opening a file of any path length ---- */

/* A full path too long for the plain form, in the \\?\ form, which turns
   off the 260-character limit and with it the path's normalisation: the
   path is made full and normal first. Null when no such form is needed or
   it cannot be made (the plain path is then tried as it is). */
static LPWSTR LongFormOf(LPCWSTR lpszPath)
{
    size_t cch;
    if (FAILED(StringCchLengthW(lpszPath, STRSAFE_MAX_CCH, &cch)) || cch < MAX_PATH ||
        wcsncmp(lpszPath, L"\\\\?\\", 4) == 0)
        return NULL;
    DWORD cchFull = GetFullPathNameW(lpszPath, 0, NULL, NULL);
    if (cchFull == 0)
        return NULL;
    const DWORD cchPrefix = 8;  /* \\?\UNC\ */
    HANDLE hHeap = GetProcessHeap();
    LPWSTR lpszLong =
        static_cast<LPWSTR>(HeapAlloc(hHeap, 0, (cchFull + cchPrefix + 1) * sizeof(WCHAR)));
    if (lpszLong == NULL)
        return NULL;
    LPWSTR lpszFull = lpszLong + cchPrefix;
    DWORD cchGot = GetFullPathNameW(lpszPath, cchFull + 1, lpszFull, NULL);
    if (cchGot == 0 || cchGot > cchFull) {
        HeapFree(hHeap, 0, lpszLong);
        return NULL;
    }
    /* \\server\share\x becomes \\?\UNC\server\share\x, C:\x becomes \\?\C:\x. */
    LPWSTR lpszStart;
    if (lpszFull[0] == L'\\' && lpszFull[1] == L'\\') {
        lpszStart = lpszFull - 6;
        CopyMemory(lpszStart, L"\\\\?\\UNC", 7 * sizeof(WCHAR));
    } else {
        lpszStart = lpszFull - 4;
        CopyMemory(lpszStart, L"\\\\?\\", 4 * sizeof(WCHAR));
    }
    if (lpszStart != lpszLong)
        MoveMemory(lpszLong, lpszStart, (wcslen(lpszStart) + 1) * sizeof(WCHAR));
    return lpszLong;
}

HANDLE OpenImageFile(LPCWSTR lpszPath, DWORD *pdwError)
{
    *pdwError = ERROR_SUCCESS;
    if (lpszPath == NULL || lpszPath[0] == L'\0') {
        *pdwError = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    LPWSTR lpszLong = LongFormOf(lpszPath);
    /* Others may read it, rename it or delete it meanwhile, as they may a
       running program's file; a file open for writing is refused (error
       32), since its bytes are still moving. */
    HANDLE hFile = CreateFileW(lpszLong != NULL ? lpszLong : lpszPath, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        *pdwError = GetLastError();
    if (lpszLong != NULL)
        HeapFree(GetProcessHeap(), 0, lpszLong);
    return hFile;
}

BOOL ReadImageKey(LPCWSTR lpszPath, ImageKey *pKey, DWORD *pdwError)
{
    ZeroMemory(pKey, sizeof(*pKey));
    *pdwError = ERROR_SUCCESS;
    if (lpszPath == NULL || lpszPath[0] == L'\0') {
        *pdwError = ERROR_INVALID_NAME;
        return FALSE;
    }
    LPWSTR lpszLong = LongFormOf(lpszPath);
    WIN32_FILE_ATTRIBUTE_DATA data;
    BOOL fRead = GetFileAttributesExW(lpszLong != NULL ? lpszLong : lpszPath, GetFileExInfoStandard, &data);
    if (!fRead)
        *pdwError = GetLastError();
    if (lpszLong != NULL)
        HeapFree(GetProcessHeap(), 0, lpszLong);
    if (!fRead)
        return FALSE;
    pKey->ullSize = ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    pKey->ftLastWrite = data.ftLastWriteTime;
    return TRUE;
}

BOOL ReadImageKeyOfHandle(HANDLE hFile, ImageKey *pKey, DWORD *pdwError)
{
    ZeroMemory(pKey, sizeof(*pKey));
    *pdwError = ERROR_SUCCESS;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(hFile, &info)) {
        *pdwError = GetLastError();
        return FALSE;
    }
    pKey->ullSize = ((ULONGLONG)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    pKey->ftLastWrite = info.ftLastWriteTime;
    return TRUE;
}

BOOL SameImageKey(const ImageKey *pA, const ImageKey *pB)
{
    return pA->ullSize == pB->ullSize && pA->ftLastWrite.dwLowDateTime == pB->ftLastWrite.dwLowDateTime &&
           pA->ftLastWrite.dwHighDateTime == pB->ftLastWrite.dwHighDateTime;
}

static BOOL Rewind(HANDLE hFile)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return SetFilePointerEx(hFile, zero, NULL, FILE_BEGIN);
}

/* ---- SHA-256 ---- */

/* What one hash needs from bcrypt: the provider open for the call, the
   hash object's memory (Windows Vista wants it from the caller), the chunk. */
typedef struct HashRun {
    BCRYPT_ALG_HANDLE  hAlg;
    BCRYPT_HASH_HANDLE hHash;
    PUCHAR             pbObject;
    PUCHAR             pbChunk;
} HashRun;

static void EndHashRun(HashRun *pRun)
{
    HANDLE hHeap = GetProcessHeap();
    if (pRun->hHash != NULL)
        Loaded.pfnDestroyHash(pRun->hHash);
    if (pRun->hAlg != NULL)
        Loaded.pfnCloseAlgorithmProvider(pRun->hAlg, 0);
    if (pRun->pbObject != NULL)
        HeapFree(hHeap, 0, pRun->pbObject);
    if (pRun->pbChunk != NULL)
        HeapFree(hHeap, 0, pRun->pbChunk);
}

/* Opens the provider and makes the hash object; FALSE with the outcome set
   when that fails. */
static BOOL BeginHashRun(HashRun *pRun, ImageHash *pHash)
{
    ZeroMemory(pRun, sizeof(*pRun));
    if (hBcryptLib == NULL) {
        pHash->outcome = IMAGE_HASH_NOT_AVAILABLE;
        pHash->dwError = ERROR_MOD_NOT_FOUND;
        return FALSE;
    }
    if (ImageSvc.BCryptOpenAlgorithmProvider == NULL || Loaded.pfnCloseAlgorithmProvider == NULL ||
        Loaded.pfnGetProperty == NULL || Loaded.pfnCreateHash == NULL || Loaded.pfnHashData == NULL ||
        Loaded.pfnFinishHash == NULL || Loaded.pfnDestroyHash == NULL) {
        pHash->outcome = IMAGE_HASH_NOT_AVAILABLE;
        pHash->dwError = ERROR_PROC_NOT_FOUND;
        return FALSE;
    }
    NTSTATUS status = ImageSvc.BCryptOpenAlgorithmProvider(&pRun->hAlg, BCRYPT_SHA256_ALGORITHM, NULL, 0);
    if (!BCRYPT_SUCCESS(status)) {
        pRun->hAlg = NULL;
        pHash->outcome = IMAGE_HASH_NOT_AVAILABLE;
        pHash->dwError = (DWORD)status;
        return FALSE;
    }
    DWORD cbObject = 0;
    ULONG cbGot = 0;
    status = Loaded.pfnGetProperty(pRun->hAlg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&cbObject),
                                   sizeof(cbObject), &cbGot, 0);
    if (!BCRYPT_SUCCESS(status)) {
        pHash->outcome = IMAGE_HASH_FAILED;
        pHash->dwError = (DWORD)status;
        return FALSE;
    }
    HANDLE hHeap = GetProcessHeap();
    pRun->pbObject = static_cast<PUCHAR>(HeapAlloc(hHeap, 0, cbObject != 0 ? cbObject : 1));
    pRun->pbChunk = static_cast<PUCHAR>(HeapAlloc(hHeap, 0, IMAGE_HASH_CHUNK_BYTES));
    if (pRun->pbObject == NULL || pRun->pbChunk == NULL) {
        pHash->outcome = IMAGE_HASH_FAILED;
        pHash->dwError = STATUS_NO_MEMORY_VALUE;
        return FALSE;
    }
    status = Loaded.pfnCreateHash(pRun->hAlg, &pRun->hHash, pRun->pbObject, cbObject, NULL, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
        pRun->hHash = NULL;
        pHash->outcome = IMAGE_HASH_FAILED;
        pHash->dwError = (DWORD)status;
        return FALSE;
    }
    return TRUE;
}

/* Hashes the file from its start to its end, chunk by chunk. */
static void HashChunks(HANDLE hFile, const volatile LONG *plStop, HashRun *pRun, ImageHash *pHash)
{
    if (!Rewind(hFile)) {
        pHash->outcome = IMAGE_HASH_CANNOT_READ;
        pHash->dwError = GetLastError();
        return;
    }
    for (;;) {
        if (plStop != NULL && *plStop != 0) {
            pHash->outcome = IMAGE_HASH_STOPPED;
            return;
        }
        DWORD cbRead = 0;
        if (!ImageSvc.ReadFile(hFile, pRun->pbChunk, IMAGE_HASH_CHUNK_BYTES, &cbRead, NULL)) {
            pHash->outcome = IMAGE_HASH_CANNOT_READ;
            pHash->dwError = GetLastError();
            return;
        }
        if (cbRead == 0)
            break;
        NTSTATUS status = Loaded.pfnHashData(pRun->hHash, pRun->pbChunk, cbRead, 0);
        if (!BCRYPT_SUCCESS(status)) {
            pHash->outcome = IMAGE_HASH_FAILED;
            pHash->dwError = (DWORD)status;
            return;
        }
    }
    NTSTATUS status = Loaded.pfnFinishHash(pRun->hHash, pHash->digest, IMAGE_SHA256_BYTES, 0);
    if (!BCRYPT_SUCCESS(status)) {
        pHash->outcome = IMAGE_HASH_FAILED;
        pHash->dwError = (DWORD)status;
        ZeroMemory(pHash->digest, sizeof(pHash->digest));
        return;
    }
    pHash->outcome = IMAGE_HASH_DONE;
}

void HashImageHandle(HANDLE hFile, const volatile LONG *plStop, ImageHash *pHash)
{
    ZeroMemory(pHash, sizeof(*pHash));
    EnsureLoaded();
    HashRun run;
    if (BeginHashRun(&run, pHash))
        HashChunks(hFile, plStop, &run, pHash);
    EndHashRun(&run);
    if (pHash->outcome != IMAGE_HASH_DONE)
        ZeroMemory(pHash->digest, sizeof(pHash->digest));
}

void HashImageFile(LPCWSTR lpszPath, ImageHash *pHash)
{
    DWORD dwError;
    HANDLE hFile = OpenImageFile(lpszPath, &dwError);
    if (hFile == INVALID_HANDLE_VALUE) {
        ZeroMemory(pHash, sizeof(*pHash));
        pHash->outcome = IMAGE_HASH_CANNOT_READ;
        pHash->dwError = dwError;
        return;
    }
    HashImageHandle(hFile, NULL, pHash);
    CloseHandle(hFile);
}

/* ---- The signer ---- */

/* How one verification came out, before the catalogs are asked. */
enum TrustVerdict { TRUST_VERIFIED, TRUST_NO_SIGNATURE, TRUST_BAD, TRUST_NOT_CHECKED };

/* A failure of the check itself rather than a verdict on the signature:
   the file could not be read, memory ran out, the platform lacks the way. */
static BOOL IsCheckFailure(DWORD dwError)
{
    if (dwError < 0x10000 || HRESULT_FACILITY(dwError) == FACILITY_WIN32)
        return TRUE;
    switch (dwError) {
    case (DWORD)E_OUTOFMEMORY:
    case (DWORD)TRUST_E_SYSTEM_ERROR:
    case (DWORD)TRUST_E_ACTION_UNKNOWN:
    case (DWORD)CRYPT_E_FILE_ERROR:
    case (DWORD)CRYPT_E_REVOCATION_OFFLINE:
    case (DWORD)CRYPT_E_NO_REVOCATION_CHECK:
        return TRUE;
    default:
        return FALSE;
    }
}

/* TRUST_E_NOSIGNATURE also stands for a signature that could not be used;
   the thread's last error then tells the two apart. */
static TrustVerdict JudgeTrust(LONG lStatus, DWORD dwLastError, DWORD *pdwError)
{
    DWORD dwStatus = (DWORD)lStatus;
    *pdwError = dwStatus;
    switch (dwStatus) {
    case ERROR_SUCCESS:
        return TRUST_VERIFIED;
    case (DWORD)TRUST_E_SUBJECT_FORM_UNKNOWN:
    case (DWORD)TRUST_E_PROVIDER_UNKNOWN:
        return TRUST_NO_SIGNATURE;
    case (DWORD)TRUST_E_NOSIGNATURE:
        if (dwLastError == (DWORD)TRUST_E_NOSIGNATURE || dwLastError == (DWORD)TRUST_E_SUBJECT_FORM_UNKNOWN ||
            dwLastError == (DWORD)TRUST_E_PROVIDER_UNKNOWN || dwLastError == ERROR_SUCCESS)
            return TRUST_NO_SIGNATURE;
        *pdwError = dwLastError;
        return IsCheckFailure(dwLastError) ? TRUST_NOT_CHECKED : TRUST_BAD;
    default:
        return IsCheckFailure(dwStatus) ? TRUST_NOT_CHECKED : TRUST_BAD;
    }
}

/* The simple display name of the certificate that signed, from the
   verification's provider data. */
static void TakeSignerName(HANDLE hStateData, ImageSigner *pSigner)
{
    pSigner->szSigner[0] = L'\0';
    pSigner->fSignerCut = FALSE;
    if (hStateData == NULL || Loaded.pfnProvDataFromStateData == NULL ||
        Loaded.pfnGetProvSignerFromChain == NULL || Loaded.pfnGetProvCertFromChain == NULL ||
        Loaded.pfnCertGetNameStringW == NULL)
        return;
    CRYPT_PROVIDER_DATA *pData = Loaded.pfnProvDataFromStateData(hStateData);
    CRYPT_PROVIDER_SGNR *pSgnr = pData != NULL ? Loaded.pfnGetProvSignerFromChain(pData, 0, FALSE, 0) : NULL;
    CRYPT_PROVIDER_CERT *pCert = pSgnr != NULL ? Loaded.pfnGetProvCertFromChain(pSgnr, 0) : NULL;
    if (pCert == NULL || pCert->pCert == NULL)
        return;
    DWORD cchNeeded = Loaded.pfnCertGetNameStringW(pCert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, NULL, 0);
    DWORD cchGot = Loaded.pfnCertGetNameStringW(pCert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL,
                                                pSigner->szSigner, ARRAYSIZE(pSigner->szSigner));
    if (cchGot <= 1) {
        pSigner->szSigner[0] = L'\0';
        return;
    }
    pSigner->szSigner[ARRAYSIZE(pSigner->szSigner) - 1] = L'\0';
    pSigner->fSignerCut = cchNeeded > ARRAYSIZE(pSigner->szSigner);
}

/* One WinVerifyTrust check of the subject in the record, without user
   interface, revocation or network; the provider data is read for the
   signer's name before the state is closed. */
static TrustVerdict VerifySubject(WINTRUST_DATA *pData, ImageSigner *pSigner)
{
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    pData->cbStruct = sizeof(*pData);
    pData->dwUIChoice = WTD_UI_NONE;
    pData->fdwRevocationChecks = WTD_REVOKE_NONE;
    pData->dwStateAction = WTD_STATEACTION_VERIFY;
    pData->dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    SetLastError(ERROR_SUCCESS);
    LONG lStatus = ImageSvc.WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, pData);
    DWORD dwLastError = GetLastError();
    TrustVerdict verdict = JudgeTrust(lStatus, dwLastError, &pSigner->dwError);
    if (verdict == TRUST_VERIFIED || verdict == TRUST_BAD)
        TakeSignerName(pData->hWVTStateData, pSigner);
    if (verdict == TRUST_VERIFIED)
        pSigner->dwError = ERROR_SUCCESS;
    pData->dwStateAction = WTD_STATEACTION_CLOSE;
    ImageSvc.WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, pData);
    return verdict;
}

static TrustVerdict VerifyEmbedded(HANDLE hFile, LPCWSTR lpszPath, ImageSigner *pSigner)
{
    if (!Rewind(hFile)) {
        pSigner->dwError = GetLastError();
        return TRUST_NOT_CHECKED;
    }
    WINTRUST_FILE_INFO file;
    ZeroMemory(&file, sizeof(file));
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = lpszPath;
    file.hFile = hFile;
    WINTRUST_DATA data;
    ZeroMemory(&data, sizeof(data));
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    return VerifySubject(&data, pSigner);
}

/* What a look-up in one kind of catalog found. */
enum CatalogFind { CATALOG_NOT_LISTED, CATALOG_VERDICT, CATALOG_ERROR };

/* A catalog names its members by their hash in upper-case hexadecimal. */
static void FormatMemberTag(const BYTE *pbHash, DWORD cbHash, LPWSTR lpszTag, size_t cchTag)
{
    static const WCHAR szDigits[] = L"0123456789ABCDEF";
    size_t at = 0;
    for (DWORD i = 0; i < cbHash && at + 2 < cchTag; i++) {
        lpszTag[at++] = szDigits[pbHash[i] >> 4];
        lpszTag[at++] = szDigits[pbHash[i] & 0x0F];
    }
    lpszTag[at] = L'\0';
}

/* Looks the file up in the system's catalogs of one hash (SHA-256 through
   the context of Windows 8, SHA-1 through the older one) and verifies it as
   a member of the first catalog that lists it. */
static CatalogFind CheckOneCatalogKind(BOOL fSha256, HANDLE hFile, LPCWSTR lpszPath, TrustVerdict *pVerdict,
                                       ImageSigner *pSigner)
{
    /* The subsystem of the system's own catalogs. */
    GUID subsystem = DRIVER_ACTION_VERIFY;
    HCATADMIN hAdmin = NULL;
    BOOL fAcquired = fSha256 ? ImageSvc.CryptCATAdminAcquireContext2(&hAdmin, &subsystem, BCRYPT_SHA256_ALGORITHM,
                                                                     NULL, 0)
                             : ImageSvc.CryptCATAdminAcquireContext(&hAdmin, &subsystem, 0);
    if (!fAcquired) {
        pSigner->dwError = GetLastError();
        /* Wine and some Windows 8 builds have the SHA-256 entry as a stub:
           the SHA-1 catalogs are then asked. */
        return fSha256 ? CATALOG_NOT_LISTED : CATALOG_ERROR;
    }
    CatalogFind find = CATALOG_NOT_LISTED;
    BYTE hash[64];
    DWORD cbHash = sizeof(hash);
    BOOL fHashed = Rewind(hFile) &&
                   (fSha256 ? ImageSvc.CryptCATAdminCalcHashFromFileHandle2(hAdmin, hFile, &cbHash, hash, 0)
                            : ImageSvc.CryptCATAdminCalcHashFromFileHandle(hFile, &cbHash, hash, 0));
    if (!fHashed || cbHash == 0 || cbHash > sizeof(hash)) {
        pSigner->dwError = fHashed ? (DWORD)ERROR_INVALID_DATA : GetLastError();
        find = CATALOG_ERROR;
    } else {
        HCATINFO hCatInfo = ImageSvc.CryptCATAdminEnumCatalogFromHash(hAdmin, hash, cbHash, 0, NULL);
        if (hCatInfo != NULL) {
            CATALOG_INFO catalog;
            ZeroMemory(&catalog, sizeof(catalog));
            catalog.cbStruct = sizeof(catalog);
            if (!ImageSvc.CryptCATCatalogInfoFromContext(hCatInfo, &catalog, 0)) {
                pSigner->dwError = GetLastError();
                find = CATALOG_ERROR;
            } else {
                catalog.wszCatalogFile[ARRAYSIZE(catalog.wszCatalogFile) - 1] = L'\0';
                WCHAR szTag[2 * sizeof(hash) + 1];
                FormatMemberTag(hash, cbHash, szTag, ARRAYSIZE(szTag));
                WINTRUST_CATALOG_INFO member;
                ZeroMemory(&member, sizeof(member));
                member.cbStruct = sizeof(member);
                member.pcwszCatalogFilePath = catalog.wszCatalogFile;
                member.pcwszMemberTag = szTag;
                member.pcwszMemberFilePath = lpszPath;
                member.hMemberFile = hFile;
                member.pbCalculatedFileHash = hash;
                member.cbCalculatedFileHash = cbHash;
                member.hCatAdmin = fSha256 ? hAdmin : NULL;
                WINTRUST_DATA data;
                ZeroMemory(&data, sizeof(data));
                data.dwUnionChoice = WTD_CHOICE_CATALOG;
                data.pCatalog = &member;
                *pVerdict = VerifySubject(&data, pSigner);
                find = CATALOG_VERDICT;
            }
            ImageSvc.CryptCATAdminReleaseCatalogContext(hAdmin, hCatInfo, 0);
        }
    }
    ImageSvc.CryptCATAdminReleaseContext(hAdmin, 0);
    return find;
}

/* The verdict of the system's catalogs on a file without an embedded
   signature. A platform without catalogs has none to ask: not signed. */
static TrustVerdict CheckCatalogs(HANDLE hFile, LPCWSTR lpszPath, ImageSigner *pSigner)
{
    if (ImageSvc.CryptCATAdminEnumCatalogFromHash == NULL || ImageSvc.CryptCATCatalogInfoFromContext == NULL ||
        ImageSvc.CryptCATAdminReleaseCatalogContext == NULL || ImageSvc.CryptCATAdminReleaseContext == NULL)
        return TRUST_NO_SIGNATURE;
    TrustVerdict verdict = TRUST_NO_SIGNATURE;
    CatalogFind find = CATALOG_NOT_LISTED;
    if (ImageSvc.CryptCATAdminAcquireContext2 != NULL && ImageSvc.CryptCATAdminCalcHashFromFileHandle2 != NULL)
        find = CheckOneCatalogKind(TRUE, hFile, lpszPath, &verdict, pSigner);
    if (find == CATALOG_NOT_LISTED && ImageSvc.CryptCATAdminAcquireContext != NULL &&
        ImageSvc.CryptCATAdminCalcHashFromFileHandle != NULL)
        find = CheckOneCatalogKind(FALSE, hFile, lpszPath, &verdict, pSigner);
    switch (find) {
    case CATALOG_VERDICT:
        pSigner->fCatalog = TRUE;
        return verdict;
    case CATALOG_ERROR:
        return TRUST_NOT_CHECKED;
    default:
        pSigner->dwError = (DWORD)TRUST_E_NOSIGNATURE;
        return TRUST_NO_SIGNATURE;
    }
}

void CheckImageSignerHandle(HANDLE hFile, LPCWSTR lpszPath, ImageSigner *pSigner)
{
    ZeroMemory(pSigner, sizeof(*pSigner));
    EnsureLoaded();
    if (ImageSvc.WinVerifyTrust == NULL) {
        pSigner->outcome = IMAGE_SIGNER_NOT_CHECKED;
        pSigner->dwError = hWintrustLib == NULL ? ERROR_MOD_NOT_FOUND : ERROR_PROC_NOT_FOUND;
        return;
    }
    TrustVerdict verdict = VerifyEmbedded(hFile, lpszPath, pSigner);
    if (verdict == TRUST_NO_SIGNATURE)
        verdict = CheckCatalogs(hFile, lpszPath, pSigner);
    switch (verdict) {
    case TRUST_VERIFIED:
        pSigner->outcome = IMAGE_SIGNER_VERIFIED;
        break;
    case TRUST_NO_SIGNATURE:
        pSigner->outcome = IMAGE_SIGNER_NOT_SIGNED;
        break;
    case TRUST_BAD:
        pSigner->outcome = IMAGE_SIGNER_BAD_SIGNATURE;
        break;
    default:
        pSigner->outcome = IMAGE_SIGNER_NOT_CHECKED;
        break;
    }
    if (verdict != TRUST_VERIFIED && verdict != TRUST_BAD) {
        pSigner->szSigner[0] = L'\0';
        pSigner->fSignerCut = FALSE;
    }
}

void CheckImageSigner(LPCWSTR lpszPath, ImageSigner *pSigner)
{
    DWORD dwError;
    HANDLE hFile = OpenImageFile(lpszPath, &dwError);
    if (hFile == INVALID_HANDLE_VALUE) {
        ZeroMemory(pSigner, sizeof(*pSigner));
        pSigner->outcome = IMAGE_SIGNER_NOT_CHECKED;
        pSigner->dwError = dwError;
        return;
    }
    CheckImageSignerHandle(hFile, lpszPath, pSigner);
    CloseHandle(hFile);
}

/* ---- Text ---- */

void FormatImageSha256(const BYTE *pDigest, LPWSTR lpszHex, size_t cchHex)
{
    static const WCHAR szDigits[] = L"0123456789abcdef";
    if (cchHex == 0)
        return;
    lpszHex[0] = L'\0';
    if (cchHex < IMAGE_SHA256_CHARS)
        return;
    for (size_t i = 0; i < IMAGE_SHA256_BYTES; i++) {
        lpszHex[2 * i] = szDigits[pDigest[i] >> 4];
        lpszHex[2 * i + 1] = szDigits[pDigest[i] & 0x0F];
    }
    lpszHex[2 * IMAGE_SHA256_BYTES] = L'\0';
}

/* The rest of the text after an ASCII prefix compared without case, or null. */
static LPCWSTR SkipPrefixNoCase(LPCWSTR lpszText, LPCSTR lpszPrefix)
{
    for (; *lpszPrefix != '\0'; lpszPrefix++, lpszText++) {
        WCHAR ch = *lpszText;
        if (ch >= L'A' && ch <= L'Z')
            ch = (WCHAR)(ch - L'A' + L'a');
        if (ch != (WCHAR)(unsigned char)*lpszPrefix)
            return NULL;
    }
    return lpszText;
}

static int HexDigitValue(WCHAR ch)
{
    if (ch >= L'0' && ch <= L'9')
        return ch - L'0';
    if (ch >= L'a' && ch <= L'f')
        return ch - L'a' + 10;
    if (ch >= L'A' && ch <= L'F')
        return ch - L'A' + 10;
    return -1;
}

HashEntryForm ParseHashEntry(LPCWSTR lpszEntry, BYTE *pDigest)
{
    if (lpszEntry == NULL)
        return HASH_ENTRY_NONE;
    LPCWSTR lpszDigits = SkipPrefixNoCase(lpszEntry, "sha256:");
    if (lpszDigits == NULL)
        return HASH_ENTRY_NONE;
    BYTE digest[IMAGE_SHA256_BYTES];
    for (size_t i = 0; i < IMAGE_SHA256_BYTES; i++) {
        int hi = HexDigitValue(lpszDigits[2 * i]);
        int lo = hi >= 0 ? HexDigitValue(lpszDigits[2 * i + 1]) : -1;
        if (lo < 0)
            return HASH_ENTRY_MALFORMED;
        digest[i] = (BYTE)(hi * 16 + lo);
    }
    if (lpszDigits[2 * IMAGE_SHA256_BYTES] != L'\0')
        return HASH_ENTRY_MALFORMED;
    if (pDigest != NULL)
        CopyMemory(pDigest, digest, sizeof(digest));
    return HASH_ENTRY_VALID;
}

BOOL HashEntryMatches(const BYTE *pEntryDigest, const ImageHash *pHash)
{
    return pHash->outcome == IMAGE_HASH_DONE && memcmp(pEntryDigest, pHash->digest, IMAGE_SHA256_BYTES) == 0;
}

static BOOL IsBlank(WCHAR ch)
{
    return ch == L' ' || ch == L'\t';
}

LPCWSTR PublisherEntryName(LPCWSTR lpszEntry, size_t *pcchName)
{
    *pcchName = 0;
    if (lpszEntry == NULL)
        return NULL;
    LPCWSTR lpszName = SkipPrefixNoCase(lpszEntry, "publisher:");
    if (lpszName == NULL)
        return NULL;
    while (IsBlank(*lpszName))
        lpszName++;
    size_t cch;
    if (FAILED(StringCchLengthW(lpszName, STRSAFE_MAX_CCH, &cch)))
        return NULL;
    while (cch > 0 && IsBlank(lpszName[cch - 1]))
        cch--;
    if (cch == 0)
        return NULL;
    *pcchName = cch;
    return lpszName;
}

BOOL SameImagePath(LPCWSTR lpszA, LPCWSTR lpszB)
{
    return EqualNoCaseOrdinal(lpszA, -1, lpszB, -1);
}

BOOL PublisherEntryMatches(LPCWSTR lpszEntry, const ImageSigner *pSigner)
{
    if (pSigner->outcome != IMAGE_SIGNER_VERIFIED || pSigner->fSignerCut || pSigner->szSigner[0] == L'\0')
        return FALSE;
    size_t cchName;
    LPCWSTR lpszName = PublisherEntryName(lpszEntry, &cchName);
    if (lpszName == NULL || cchName > IMAGE_SIGNER_CHARS)
        return FALSE;
    return EqualNoCaseOrdinal(lpszName, (int)cchName, pSigner->szSigner, -1);
}
