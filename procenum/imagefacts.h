/* Facts about a program's file: its SHA-256, and who signed it (the
   Authenticode signature embedded in the file, or a catalog of the system
   that lists it, as for Windows' own programs). bcrypt, wintrust and crypt32
   are loaded from the system directory at run time, never linked: a platform
   without one reports its fact as not available or not checked. Every
   function may be called from any thread; text is UTF-16 throughout. */
#ifndef VESK_IMAGEFACTS_H
#define VESK_IMAGEFACTS_H

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>
#include <bcrypt.h>

#define IMAGE_SHA256_BYTES   32
/* 64 hexadecimal digits and the terminator. */
#define IMAGE_SHA256_CHARS   65
/* A signer's simple display name, terminator included. X.500 bounds a
   common name at 64 characters; a longer name is cut and marked so. */
#define IMAGE_SIGNER_CHARS   256
/* A file is hashed in reads of this size, so memory stays bounded whatever
   its size and a stop request is seen between two reads. */
#define IMAGE_HASH_CHUNK_BYTES (256 * 1024)

typedef enum ImageHashOutcome {
    IMAGE_HASH_DONE,           /* digest holds the SHA-256 of the file */
    IMAGE_HASH_NOT_AVAILABLE,  /* no bcrypt, or no SHA-256 in it: dwError says why */
    IMAGE_HASH_CANNOT_READ,    /* the file could not be opened or read: dwError is the Windows error */
    IMAGE_HASH_FAILED,         /* the hash provider failed: dwError is its NTSTATUS */
    IMAGE_HASH_STOPPED         /* the caller's stop flag was raised during the reads */
} ImageHashOutcome;

typedef struct ImageHash {
    ImageHashOutcome outcome;
    DWORD            dwError;
    BYTE             digest[IMAGE_SHA256_BYTES];  /* zero unless DONE */
} ImageHash;

typedef enum ImageSignerOutcome {
    IMAGE_SIGNER_VERIFIED,       /* szSigner names who signed it; fCatalog when a catalog did */
    IMAGE_SIGNER_NOT_SIGNED,     /* no embedded signature, and no catalog of the system lists it */
    IMAGE_SIGNER_BAD_SIGNATURE,  /* a signature that does not verify: dwError holds why
                                    (TRUST_E_BAD_DIGEST, CERT_E_UNTRUSTEDROOT, ...) */
    IMAGE_SIGNER_NOT_CHECKED     /* could not be checked: dwError (ERROR_MOD_NOT_FOUND without
                                    wintrust, a Windows error when the file cannot be read) */
} ImageSignerOutcome;

typedef struct ImageSigner {
    ImageSignerOutcome outcome;
    DWORD              dwError;   /* the verification's HRESULT, or a Windows error */
    BOOL               fCatalog;  /* the signature checked was a system catalog's */
    /* The signer's simple display name (CertGetNameStringW), when the
       verification names one: always for VERIFIED, where known for
       BAD_SIGNATURE (a claimed signer, never to be matched). */
    WCHAR              szSigner[IMAGE_SIGNER_CHARS];
    BOOL               fSignerCut;  /* the name did not fit: a cut name matches nothing */
} ImageSigner;

/* Loads bcrypt, wintrust and crypt32 from the system directory, once; later
   calls return at once. Every function below loads them itself when needed,
   so calling this is only a way to choose when the cost is paid (and how a
   test makes sure ImageSvc is filled before it changes an entry). FALSE when
   none of them could be loaded. */
BOOL LoadImageFactsLibraries(void);
/* Frees the libraries and empties ImageSvc, unless a computation may still
   run in them (a worker thread left to the process end): then FALSE, and
   they stay loaded. */
BOOL FreeImageFactsLibraries(void);
/* Marks a thread that computes facts for its whole life, so that the
   libraries are not freed under it; every Enter has its Leave, as the
   thread's last use of them. */
void EnterImageFactsUse(void);
void LeaveImageFactsUse(void);

/* Opens a file to read its facts: any path length (a long full path is
   given the \\?\ form), read sharing for others (a running program's file
   opens), sequential reads. INVALID_HANDLE_VALUE with *pdwError on failure. */
HANDLE OpenImageFile(LPCWSTR lpszPath, DWORD *pdwError);

/* The version of a file that its facts belong to: its size and its last
   write time, as the file system keeps them. */
typedef struct ImageKey {
    ULONGLONG ullSize;
    FILETIME  ftLastWrite;
} ImageKey;

/* The key of the file as it is now: one query of its attributes, no open.
   FALSE with *pdwError when the file cannot be found or asked. */
BOOL ReadImageKey(LPCWSTR lpszPath, ImageKey *pKey, DWORD *pdwError);
/* The key of an open file. */
BOOL ReadImageKeyOfHandle(HANDLE hFile, ImageKey *pKey, DWORD *pdwError);
BOOL SameImageKey(const ImageKey *pA, const ImageKey *pB);
/* Whether two paths name the same file as the file system compares names:
   ordinal, without case. */
BOOL SameImagePath(LPCWSTR lpszA, LPCWSTR lpszB);

/* The SHA-256 of a file, read in chunks. */
void HashImageFile(LPCWSTR lpszPath, ImageHash *pHash);
/* The same over an open handle, from its start; plStop (may be null) is read
   between chunks, and nonzero ends the reads with IMAGE_HASH_STOPPED. */
void HashImageHandle(HANDLE hFile, const volatile LONG *plStop, ImageHash *pHash);

/* Who signed the file. No revocation check and no network: only what the
   machine already holds. The embedded signature first; when the file has
   none, the system's catalogs (SHA-256 ones on Windows 8 and later, then
   SHA-1 ones). */
void CheckImageSigner(LPCWSTR lpszPath, ImageSigner *pSigner);
/* The same over an open handle; lpszPath names the same file (the
   verification reports it and may need its extension). */
void CheckImageSignerHandle(HANDLE hFile, LPCWSTR lpszPath, ImageSigner *pSigner);

/* The digest as 64 lower-case hexadecimal digits; cchHex is at least
   IMAGE_SHA256_CHARS, or the text is left empty. */
void FormatImageSha256(const BYTE *pDigest, LPWSTR lpszHex, size_t cchHex);

/* ---- Entries that name a program by its facts ---- */

typedef enum HashEntryForm {
    HASH_ENTRY_NONE,       /* not a hash entry: no "sha256:" in front */
    HASH_ENTRY_VALID,      /* "sha256:" and 64 hexadecimal digits, either case */
    HASH_ENTRY_MALFORMED   /* "sha256:" followed by anything else */
} HashEntryForm;

/* Reads an entry of the form sha256:<64 hex digits>. The prefix is compared
   without case ("SHA256:" too); nothing may follow the digits. pDigest (may
   be null) receives the 32 bytes of a valid entry. */
HashEntryForm ParseHashEntry(LPCWSTR lpszEntry, BYTE *pDigest);
/* Whether a valid hash entry names the file whose hash was computed; a hash
   that could not be computed matches nothing. */
BOOL HashEntryMatches(const BYTE *pEntryDigest, const ImageHash *pHash);

/* The name of an entry of the form publisher:<name> (prefix compared without
   case; blanks around the name ignored), or null when the entry is of
   another form or names nobody. */
LPCWSTR PublisherEntryName(LPCWSTR lpszEntry, size_t *pcchName);
/* Whether a publisher entry names the file's signer: only a verified
   signature counts, its whole name compared without case (ordinal, as the
   file system compares names). */
BOOL PublisherEntryMatches(LPCWSTR lpszEntry, const ImageSigner *pSigner);

/* ---- The platform behind the facts ---- */

/* The entry points that a test stands in for: the file reads (to fail or
   hold one), the hash provider's open (a platform without SHA-256), the
   verification and the catalogs (Wine has no catalogs). Filled by
   LoadImageFactsLibraries from the loaded libraries; null where the
   platform lacks one. The rest of bcrypt, the provider-data helpers of
   wintrust and crypt32's name function are called as loaded. */
typedef struct ImageServices {
    BOOL     (WINAPI *ReadFile)(HANDLE hFile, LPVOID lpBuffer, DWORD cbToRead, LPDWORD lpcbRead,
                                LPOVERLAPPED lpOverlapped);
    NTSTATUS (WINAPI *BCryptOpenAlgorithmProvider)(BCRYPT_ALG_HANDLE *phAlgorithm, LPCWSTR pszAlgId,
                                                   LPCWSTR pszImplementation, ULONG dwFlags);
    LONG     (WINAPI *WinVerifyTrust)(HWND hwnd, GUID *pgActionID, LPVOID pWVTData);
    /* SHA-256 catalogs: Windows 8 and later. */
    BOOL     (WINAPI *CryptCATAdminAcquireContext2)(HCATADMIN *phCatAdmin, const GUID *pgSubsystem,
                                                    PCWSTR pwszHashAlgorithm,
                                                    PCCERT_STRONG_SIGN_PARA pStrongHashPolicy,
                                                    DWORD dwFlags);
    BOOL     (WINAPI *CryptCATAdminCalcHashFromFileHandle2)(HCATADMIN hCatAdmin, HANDLE hFile,
                                                            DWORD *pcbHash, BYTE *pbHash, DWORD dwFlags);
    /* SHA-1 catalogs. */
    BOOL     (WINAPI *CryptCATAdminAcquireContext)(HCATADMIN *phCatAdmin, const GUID *pgSubsystem,
                                                   DWORD dwFlags);
    BOOL     (WINAPI *CryptCATAdminCalcHashFromFileHandle)(HANDLE hFile, DWORD *pcbHash, BYTE *pbHash,
                                                           DWORD dwFlags);
    HCATINFO (WINAPI *CryptCATAdminEnumCatalogFromHash)(HCATADMIN hCatAdmin, BYTE *pbHash, DWORD cbHash,
                                                        DWORD dwFlags, HCATINFO *phPrevCatInfo);
    BOOL     (WINAPI *CryptCATCatalogInfoFromContext)(HCATINFO hCatInfo, CATALOG_INFO *psCatInfo,
                                                      DWORD dwFlags);
    BOOL     (WINAPI *CryptCATAdminReleaseCatalogContext)(HCATADMIN hCatAdmin, HCATINFO hCatInfo,
                                                          DWORD dwFlags);
    BOOL     (WINAPI *CryptCATAdminReleaseContext)(HCATADMIN hCatAdmin, DWORD dwFlags);
} ImageServices;

extern ImageServices ImageSvc;   /* the services in use */
/* Puts the platform's own entry points (as loaded) back into ImageSvc. */
void ResetImageServices(void);

/* How the libraries are loaded: a test refuses one to emulate a platform
   without it (set before the first load, or after FreeImageFactsLibraries). */
typedef HMODULE (WINAPI *LoadSystemLibraryProc)(LPCWSTR lpszName);
extern LoadSystemLibraryProc pfnLoadImageLibrary;
HMODULE WINAPI LoadSystemLibraryW(LPCWSTR lpszName);

#endif
