// A program file's SHA-256 and signer, on real files under Wine: known
// digests, long and non-ASCII paths, unreadable files, helpers signed at
// build time (and altered after signing), and the system's catalogs through
// the service table, since Wine has none.

// The catalog record as Windows 8 has it, as imagefacts.cpp sees it.
#undef _WIN32_WINNT
// Set before windows.h is included, because the headers choose their declarations from it.
// FakeVerify reads hCatAdmin from WINTRUST_CATALOG_INFO, and the headers declare that field from
// 0x0602 on.
#define _WIN32_WINNT 0x0602
#undef WINVER
#define WINVER 0x0602

#include <gtest/gtest.h>

#include <windows.h>
#include <softpub.h>
#include <string.h>

#include <string>
#include <vector>

#include "facts_util.h"
#include "procenum/imagefacts.h"

using namespace vt;

namespace {

// Every test leaves the platform's own services in place.
class ImageFactsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp makes googletest skip the test body, though TearDown still
        // runs. The table has to hold the platform's functions when this returns, since
        // CatalogTest saves two of them right afterwards.
        ASSERT_TRUE(LoadImageFactsLibraries());
        ResetImageServices();
        dir = MakeTempDirW(L"imgfacts");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        ResetImageServices();
        RemoveTreeW(dir);
    }
    // Ends in a backslash, so tests append a bare file name; the case that needs the folder itself
    // cuts the last character off.
    std::wstring dir;
};

// Hashes the file and gives the digest as hex, or an empty string for any outcome but
// IMAGE_HASH_DONE. A failed hash therefore differs from a real digest, and the caller still has
// the outcome and error in pHash.
std::string HashHex(const std::wstring &path, ImageHash *pHash)
{
    HashImageFile(path.c_str(), pHash);
    return pHash->outcome == IMAGE_HASH_DONE ? HexOf(pHash->digest) : "";
}

TEST_F(ImageFactsTest, HashMatchesKnownDigests)
{
    // Digests of the same bytes from sha256sum; the pattern sizes sit on
    // both sides of the chunk size, where a read loop goes wrong.
    const ULONGLONG C = IMAGE_HASH_CHUNK_BYTES;
    // The sizes below are computed from C but their digests are fixed text: 262143, 262144, 262145
    // and 524295 bytes. With another chunk size each would describe a different file, and the
    // mismatch would look like a hashing error.
    ASSERT_EQ(262144u, C) << "the pattern digests below were made for chunks of 256 KB";
    struct Case {
        const char *name;
        std::string bytes;     // used when pattern is 0
        ULONGLONG pattern;     // bytes of the pattern
        const char *digest;
    } cases[] = {
        {"empty", "", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", 0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"million a", std::string(1000000, 'a'), 0,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"pattern 1", "", 1, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {"pattern chunk-1", "", C - 1, "f5538aa0cdbe2a123be72f435dc09cd8d1faf53e4847156213e898e84be6cf23"},
        {"pattern chunk", "", C, "3b9c005780379bc188aa87e6749aab15e4b46349f731080f7944ad0ba354a366"},
        {"pattern chunk+1", "", C + 1, "c8a4e6f8c073067a2b35a4531c5ff90a605c782f4526291b3a397232b828b750"},
        {"pattern 2 chunks+7", "", 2 * C + 7, "1d695a9ee3d080a5b828f0110df8326333333da540718a17de22c579e0a2212a"},
    };
    for (const Case &c : cases) {
        std::wstring path = dir + L"file.bin";
        // The rounds share one file name, so each write has to replace the whole content: the
        // one-byte pattern follows a file of 1000000 bytes, and any bytes left over would change
        // its digest.
        ASSERT_TRUE(c.pattern ? WritePatternFile(path, c.pattern) : WriteBytesW(path, c.bytes)) << c.name;
        ImageHash hash;
        EXPECT_EQ(c.digest, HashHex(path, &hash)) << c.name;
        EXPECT_EQ(IMAGE_HASH_DONE, hash.outcome) << c.name;
        EXPECT_EQ(0u, hash.dwError) << c.name;
    }
}

TEST_F(ImageFactsTest, HashMatchesTheDigestsOfTheBuild)
{
    for (const char *name : {"SIGNED.EXE", "UNSIGNED.EXE", "TAMPERED.EXE", "BADSIG.EXE"}) {
        std::string expected = BuildDigestOf(name);
        // 64 hex digits are the 32 bytes of a SHA-256. Without this check an empty expected digest
        // would equal the empty string HashHex gives for a failed hash, and the test would pass
        // with nothing compared.
        ASSERT_EQ(64u, expected.size()) << name << ": bin/facts/DIGESTS.TXT";
        // Widening character by character is right here because the helper names are plain ASCII.
        std::wstring wname(name, name + strlen(name));
        ImageHash hash;
        EXPECT_EQ(expected, HashHex(FactsFile(wname.c_str()), &hash)) << name;
    }
}

TEST_F(ImageFactsTest, AnyPathLengthAndAnyScript)
{
    // Deeper than 260 characters, through folders named in three scripts.
    std::wstring deep = dir;
    // Each level adds 19 characters, the backslash included, so the loop ends with 300 to 318. The
    // literal is split before the d because a hex escape takes in every hex digit that follows it,
    // and d is one.
    while (deep.size() < 300) {
        deep += L"\x0141\x00F3" L"d\x017A \x5DE5\x5177 \x0410\x0411\x0412 folder\\";
        // CreateDirectoryW makes one level per call, so the folders are created on the way down.
        // Without the prefix it would refuse paths near MAX_PATH, which the last levels pass.
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), NULL));
    }
    std::wstring path = deep + L"\x5DE5\x5177.exe";
    // Guards the point of the test: with a path that fits in MAX_PATH, the checks below would pass
    // without trying a long one.
    ASSERT_GT(path.size(), (size_t)MAX_PATH);
    ASSERT_TRUE(WritePatternFile(path, 3));
    const char *digest = "0f8f7dd276f172ec541e9cfbb686de7730c82ba9e25a36b279f53cb6707af020";
    ImageHash hash;
    // The path goes in without the prefix although it is longer than MAX_PATH, so the callee has
    // to cope with the length itself. The next check makes sure that a path already prefixed works
    // as well.
    EXPECT_EQ(digest, HashHex(path, &hash)) << "plain form";
    EXPECT_EQ(digest, HashHex(L"\\\\?\\" + path, &hash)) << "\\\\?\\ form";
    ImageKey key;
    DWORD dwError;
    ASSERT_TRUE(ReadImageKey(path.c_str(), &key, &dwError)) << dwError;
    EXPECT_EQ(3u, key.ullSize);

    // A signed program that deep still verifies.
    std::wstring signedCopy = deep + L"SIGNED.EXE";
    // The copy needs the prefix on its long destination, while CheckImageSigner gets the plain
    // form, as a caller would pass it.
    ASSERT_TRUE(CopyFileW(FactsFile(L"SIGNED.EXE").c_str(), (L"\\\\?\\" + signedCopy).c_str(), FALSE));
    ImageSigner signer;
    CheckImageSigner(signedCopy.c_str(), &signer);
    EXPECT_EQ(IMAGE_SIGNER_VERIFIED, signer.outcome) << std::hex << signer.dwError;
    EXPECT_STREQ(kTestSigner, signer.szSigner);
}

// A read that fails on the second chunk, as a failing disk would (a byte
// range locked by another handle does not fail reads under Wine 8).
BOOL WINAPI ReadFailsOnSecondChunk(HANDLE hFile, LPVOID lpBuffer, DWORD cb, LPDWORD lpcbRead, LPOVERLAPPED lpOv)
{
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    // Moving by zero from the current position reports the offset and leaves it unchanged, so the
    // real read below continues where the caller was.
    SetFilePointerEx(hFile, zero, &at, FILE_CURRENT);
    // With chunks of 262144 bytes the read at offset 0 goes through and the one at 262144 fails.
    // The failure thus comes after some data has already been hashed.
    if (at.QuadPart >= IMAGE_HASH_CHUNK_BYTES) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    return ReadFile(hFile, lpBuffer, cb, lpcbRead, lpOv);
}

TEST_F(ImageFactsTest, UnreadableFileGivesTheWindowsError)
{
    std::wstring held = dir + L"held.bin";
    std::wstring big = dir + L"big.bin";
    ASSERT_TRUE(WriteBytesW(held, "held"));
    // Three chunks, so that the failing second read is not the end of the file and cannot be taken
    // for it.
    ASSERT_TRUE(WritePatternFile(big, 3 * IMAGE_HASH_CHUNK_BYTES));
    // Open for writing by someone who shares nothing.
    HANDLE hHeld = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    // This handle must stay open until the loop is over: its share mode of 0 is what produces
    // ERROR_SHARING_VIOLATION for the held file.
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);

    // The path is expected to fail with exactly this Windows error. A missing file and a missing
    // folder have different codes, and a folder opened like a file gives ERROR_ACCESS_DENIED.
    struct Case {
        const char *name;
        std::wstring path;
        DWORD dwError;
        bool fFailingDisk;
    } cases[] = {
        {"missing file", dir + L"none.exe", ERROR_FILE_NOT_FOUND, false},
        {"missing folder", dir + L"none\\x.exe", ERROR_PATH_NOT_FOUND, false},
        {"a folder", dir.substr(0, dir.size() - 1), ERROR_ACCESS_DENIED, false},
        {"empty path", L"", ERROR_INVALID_NAME, false},
        {"open for writing elsewhere", held, ERROR_SHARING_VIOLATION, false},
        {"failing disk", big, ERROR_IO_DEVICE, true},
    };
    for (const Case &c : cases) {
        // Set on every pass, in both directions, because the table is shared: the failing read
        // must not reach a case that is about something else.
        ImageSvc.ReadFile = c.fFailingDisk ? ReadFailsOnSecondChunk : ReadFile;
        ImageHash hash;
        HashImageFile(c.path.c_str(), &hash);
        EXPECT_EQ(IMAGE_HASH_CANNOT_READ, hash.outcome) << c.name;
        EXPECT_EQ(c.dwError, hash.dwError) << c.name;
        // The failing disk case has read a whole chunk by then, and still the digest must be all
        // zeros: no digest of a part of the file may come out.
        EXPECT_EQ("0000000000000000000000000000000000000000000000000000000000000000", HexOf(hash.digest)) << c.name;
        // The failure is planted in the service table alone. WinVerifyTrust reads files by its own
        // calls, so this error cannot be expected from the signer check.
        if (c.fFailingDisk)
            continue;
        ImageSigner signer;
        CheckImageSigner(c.path.c_str(), &signer);
        EXPECT_EQ(IMAGE_SIGNER_NOT_CHECKED, signer.outcome) << c.name;
        EXPECT_EQ(c.dwError, signer.dwError) << c.name;
    }
    CloseHandle(hHeld);
}

TEST_F(ImageFactsTest, StopFlagEndsTheReads)
{
    std::wstring path = dir + L"file.bin";
    ASSERT_TRUE(WritePatternFile(path, 2 * IMAGE_HASH_CHUNK_BYTES));
    DWORD dwError;
    HANDLE hFile = OpenImageFile(path.c_str(), &dwError);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile) << dwError;
    // Set before the first read, so the outcome does not depend on timing and the test needs no
    // second thread. The hashing gets the address of the flag, which is why the same variable can
    // be cleared for the second run.
    volatile LONG lStop = 1;
    ImageHash hash;
    HashImageHandle(hFile, &lStop, &hash);
    EXPECT_EQ(IMAGE_HASH_STOPPED, hash.outcome);
    // The same handle hashes whole afterwards: the reads start at the start.
    lStop = 0;
    HashImageHandle(hFile, &lStop, &hash);
    EXPECT_EQ(IMAGE_HASH_DONE, hash.outcome);
    CloseHandle(hFile);
}

// Stands in for the library loader and fails for bcrypt with the error Windows gives for a missing
// DLL, which the test then expects in dwError. The comparison ignores case, and other names go on
// to the real loader.
HMODULE WINAPI LoadAllButBcrypt(LPCWSTR lpszName)
{
    if (lstrcmpiW(lpszName, L"bcrypt.dll") == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    return LoadSystemLibraryW(lpszName);
}

// The counterpart for wintrust; here bcrypt still loads, so hashing must go on working while the
// signer check cannot.
HMODULE WINAPI LoadAllButWintrust(LPCWSTR lpszName)
{
    if (lstrcmpiW(lpszName, L"wintrust.dll") == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    return LoadSystemLibraryW(lpszName);
}

// BCrypt functions report failure by their NTSTATUS result and not through GetLastError, so the
// test expects this very value, 0xC0000225, in hash.dwError.
NTSTATUS WINAPI NoSha256Provider(BCRYPT_ALG_HANDLE *phAlgorithm, LPCWSTR, LPCWSTR, ULONG)
{
    *phAlgorithm = NULL;
    return (NTSTATUS)0xC0000225L;  // STATUS_NOT_FOUND
}

TEST_F(ImageFactsTest, PlatformWithoutTheLibrariesSaysSo)
{
    std::wstring signedHelper = FactsFile(L"SIGNED.EXE");
    ImageHash hash;
    ImageSigner signer;

    // Windows XP has no bcrypt.
    ASSERT_TRUE(FreeImageFactsLibraries());
    // The loader is replaced after the libraries are freed. With none loaded, the calls below have
    // to load what they need through the replacement; had the libraries stayed, it would not have
    // been asked.
    pfnLoadImageLibrary = LoadAllButBcrypt;
    HashImageFile(signedHelper.c_str(), &hash);
    EXPECT_EQ(IMAGE_HASH_NOT_AVAILABLE, hash.outcome);
    EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, hash.dwError);
    CheckImageSigner(signedHelper.c_str(), &signer);
    EXPECT_EQ(IMAGE_SIGNER_VERIFIED, signer.outcome) << "the signer needs no bcrypt";

    // A platform without wintrust cannot check a signature.
    ASSERT_TRUE(FreeImageFactsLibraries());
    // The same order again: libraries freed, loader replaced, then the calls. The two outcomes are
    // now the other way round, which shows that each check depends on its own library.
    pfnLoadImageLibrary = LoadAllButWintrust;
    CheckImageSigner(signedHelper.c_str(), &signer);
    EXPECT_EQ(IMAGE_SIGNER_NOT_CHECKED, signer.outcome);
    EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, signer.dwError);
    HashImageFile(signedHelper.c_str(), &hash);
    EXPECT_EQ(IMAGE_HASH_DONE, hash.outcome);

    ASSERT_TRUE(FreeImageFactsLibraries());
    // The real loader and all libraries are back before a single table entry is replaced, so the
    // failure below can come from the provider alone and not from a missing DLL.
    pfnLoadImageLibrary = LoadSystemLibraryW;
    ASSERT_TRUE(LoadImageFactsLibraries());

    // A bcrypt without SHA-256 (a provider removed by policy).
    ImageSvc.BCryptOpenAlgorithmProvider = NoSha256Provider;
    HashImageFile(signedHelper.c_str(), &hash);
    EXPECT_EQ(IMAGE_HASH_NOT_AVAILABLE, hash.outcome);
    EXPECT_EQ(0xC0000225u, hash.dwError);
}

// Wine trusts the self-signed certificate that signed these copies at build
// time; Windows would not (CERT_E_UNTRUSTEDROOT: "does not verify").
TEST_F(ImageFactsTest, EmbeddedSignatures)
{
    std::wstring text = dir + L"readme.txt";
    ASSERT_TRUE(WriteBytesW(text, "not a program"));
    // A null signer leaves the name unchecked, since a signature that fails may still name
    // someone; an empty string demands that no name is given.
    struct Case {
        const char *name;
        std::wstring path;
        ImageSignerOutcome outcome;
        DWORD dwError;        // 0: any (the platform's own words)
        const wchar_t *signer;
    } cases[] = {
        {"signed", FactsFile(L"SIGNED.EXE"), IMAGE_SIGNER_VERIFIED, 0, kTestSigner},
        {"unsigned", FactsFile(L"UNSIGNED.EXE"), IMAGE_SIGNER_NOT_SIGNED, (DWORD)TRUST_E_NOSIGNATURE, L""},
        // Changed after signing: the digest over the file no longer holds.
        {"tampered", FactsFile(L"TAMPERED.EXE"), IMAGE_SIGNER_BAD_SIGNATURE, (DWORD)TRUST_E_BAD_DIGEST, nullptr},
        // The signature value itself changed (Wine: TRUST_E_CERT_SIGNATURE).
        {"bad signature", FactsFile(L"BADSIG.EXE"), IMAGE_SIGNER_BAD_SIGNATURE, 0, nullptr},
        // No format that carries a signature, and no catalog.
        {"text file", text, IMAGE_SIGNER_NOT_SIGNED, 0, L""},
    };
    for (const Case &c : cases) {
        ImageSigner signer;
        CheckImageSigner(c.path.c_str(), &signer);
        EXPECT_EQ(c.outcome, signer.outcome) << c.name << " " << std::hex << signer.dwError;
        // A dwError of 0 in the table skips the exact comparison, but the check after it still
        // applies: zero for a verified file, nonzero for the rest. The bad signature and text file
        // cases so accept any error, but not success.
        if (c.dwError != 0) {
            EXPECT_EQ(c.dwError, signer.dwError) << c.name;
        }
        if (c.outcome == IMAGE_SIGNER_VERIFIED) {
            EXPECT_EQ(0u, signer.dwError) << c.name;
        } else {
            EXPECT_NE(0u, signer.dwError) << c.name;
        }
        if (c.signer != nullptr) {
            EXPECT_STREQ(c.signer, signer.szSigner) << c.name;
        }
        // Nothing here may come from a catalog: the catalogs are Wine's own in this test, and they
        // list none of these files.
        EXPECT_FALSE(signer.fCatalog) << c.name;
        EXPECT_FALSE(signer.fSignerCut) << c.name;
    }
}

// ---- The system's catalogs, stood in for ----

// A scripted catalog database. The member's verification is carried out by
// the real WinVerifyTrust on a file with an embedded signature (the
// catalog's "signature"), so that the provider data, and the signer's name
// from it, are the platform's own.
struct FakeCatalogs {
    bool fSha256 = true;             // the SHA-256 entries exist
    // Differs from fSha256 being false: there the table entries are null, here they exist and
    // FakeAcquire2 refuses. Both must lead to the SHA-1 look-up.
    bool fSha256Stub = false;        // ... but refuse, as Wine's does
    bool fListedSha256 = false;      // a SHA-256 catalog lists the file
    bool fListedSha1 = false;        // a SHA-1 catalog lists the file
    bool fInfoFails = false;
    bool fHashFails = false;
    std::wstring signature;          // the file whose signature stands for the catalog's

    // What happened.
    int nAcquired = 0, nReleased = 0, nCatalogsFound = 0, nCatalogsReleased = 0;
    // An entry is added after a hash has been computed, so a failed computation leaves no trace
    // here and counts as zero look-ups.
    std::vector<std::string> kinds;  // "sha256" / "sha1" per look-up
    // The hash computed last, of either kind. FakeEnumCatalog and FakeVerify compare what they are
    // given with it, so a hash from another look-up would be noticed.
    std::vector<BYTE> lastHash;
    std::wstring memberTag, memberPath, catalogPath;
    bool fMemberHandle = false;
    HCATADMIN hMemberAdmin = NULL;
    int nMemberChecks = 0;
};

FakeCatalogs *pCat;
decltype(ImageServices::WinVerifyTrust) pfnRealVerify;
decltype(ImageServices::CryptCATAdminCalcHashFromFileHandle) pfnRealCalcHash;

// Made-up handles that are compared and not followed. The two contexts differ so that
// FakeEnumCatalog can tell which kind of catalog is being asked for.
const HCATADMIN kAdmin256 = (HCATADMIN)(INT_PTR)0xA256;
const HCATADMIN kAdmin1 = (HCATADMIN)(INT_PTR)0xA001;
const HCATINFO kCatInfo = (HCATINFO)(INT_PTR)0xCA70;
// Recorded and compared, but not opened: FakeVerify verifies the file named by signature in its
// place.
const wchar_t kCatalogFile[] = L"C:\\windows\\system32\\catroot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\fake.cat";

BOOL WINAPI FakeAcquire2(HCATADMIN *phAdmin, const GUID *, PCWSTR pwszHash, PCCERT_STRONG_SIGN_PARA, DWORD)
{
    // Anything but a request for SHA-256 by name is refused, so code that left the algorithm out
    // would fall back to SHA-1 and fail the expected order of look-ups.
    if (pCat->fSha256Stub || pwszHash == NULL || wcscmp(pwszHash, BCRYPT_SHA256_ALGORITHM) != 0) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    // Counted on success alone, because a refused context must not be released. The tests compare
    // this count with nReleased.
    pCat->nAcquired++;
    *phAdmin = kAdmin256;
    return TRUE;
}

BOOL WINAPI FakeAcquire(HCATADMIN *phAdmin, const GUID *, DWORD)
{
    pCat->nAcquired++;
    *phAdmin = kAdmin1;
    return TRUE;
}

BOOL WINAPI FakeCalcHash2(HCATADMIN hAdmin, HANDLE hFile, DWORD *pcb, BYTE *pb, DWORD)
{
    EXPECT_EQ(kAdmin256, hAdmin);
    if (pCat->fHashFails) {
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    // The SHA-256 of the file, as the platform computes it for a flat file.
    ImageHash hash;
    // Uses the hashing code under test, without a stop flag. What matters is that the value stays
    // the same, since it is later compared with the hash in the look-up and in the member's check.
    HashImageHandle(hFile, NULL, &hash);
    // On entry pcb holds the room in the buffer, on return the length used; fewer than 32 bytes is
    // refused before anything is copied.
    if (*pcb < IMAGE_SHA256_BYTES || hash.outcome != IMAGE_HASH_DONE) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(pb, hash.digest, IMAGE_SHA256_BYTES);
    *pcb = IMAGE_SHA256_BYTES;
    pCat->kinds.push_back("sha256");
    pCat->lastHash.assign(pb, pb + *pcb);
    return TRUE;
}

BOOL WINAPI FakeCalcHash(HANDLE hFile, DWORD *pcb, BYTE *pb, DWORD dwFlags)
{
    if (pCat->fHashFails) {
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    // Wine's own SHA-1 of the file.
    if (!pfnRealCalcHash(hFile, pcb, pb, dwFlags))
        return FALSE;
    // Recorded after the real function has succeeded, when pcb holds the length written, so
    // lastHash takes the hash and not the unused end of the buffer.
    pCat->kinds.push_back("sha1");
    pCat->lastHash.assign(pb, pb + *pcb);
    return TRUE;
}

HCATINFO WINAPI FakeEnumCatalog(HCATADMIN hAdmin, BYTE *pbHash, DWORD cbHash, DWORD, HCATINFO *)
{
    EXPECT_EQ(pCat->lastHash, std::vector<BYTE>(pbHash, pbHash + cbHash)) << "the hash just computed";
    // The context decides which list applies, so a file listed under SHA-1 alone is not found with
    // kAdmin256 and the caller has to ask again with the other context.
    bool fListed = hAdmin == kAdmin256 ? pCat->fListedSha256 : pCat->fListedSha1;
    if (!fListed) {
        SetLastError(ERROR_NOT_FOUND);
        return NULL;
    }
    // Each catalog handed out has to come back through FakeReleaseCatalog. The previous catalog
    // passed in is ignored, so a repeated question would find the same one and raise the count
    // again.
    pCat->nCatalogsFound++;
    return kCatInfo;
}

BOOL WINAPI FakeCatalogInfo(HCATINFO hCatInfo, CATALOG_INFO *pInfo, DWORD)
{
    EXPECT_EQ(kCatInfo, hCatInfo);
    if (pCat->fInfoFails) {
        SetLastError(ERROR_FILE_CORRUPT);
        return FALSE;
    }
    // As with the real function, the caller has to fill in the structure's size beforehand.
    EXPECT_EQ(sizeof(CATALOG_INFO), pInfo->cbStruct);
    wcscpy(pInfo->wszCatalogFile, kCatalogFile);
    return TRUE;
}

BOOL WINAPI FakeReleaseCatalog(HCATADMIN, HCATINFO hCatInfo, DWORD)
{
    EXPECT_EQ(kCatInfo, hCatInfo);
    pCat->nCatalogsReleased++;
    return TRUE;
}

BOOL WINAPI FakeReleaseAdmin(HCATADMIN, DWORD)
{
    pCat->nReleased++;
    return TRUE;
}

// Writes two digits for each byte, high half first: 0xA7 gives A (10) and then 7. Upper case
// matters, since the result is compared exactly with the member tag.
std::wstring HexUpper(const std::vector<BYTE> &bytes)
{
    std::wstring s;
    for (BYTE b : bytes) {
        s += L"0123456789ABCDEF"[b >> 4];
        s += L"0123456789ABCDEF"[b & 15];
    }
    return s;
}

// The embedded check goes to the platform; a catalog member's check records
// what it was given and verifies the stand-in signature file instead.
LONG WINAPI FakeVerify(HWND hwnd, GUID *pAction, LPVOID pvData)
{
    WINTRUST_DATA *pData = static_cast<WINTRUST_DATA *>(pvData);
    if (pData->dwUnionChoice != WTD_CHOICE_CATALOG)
        return pfnRealVerify(hwnd, pAction, pvData);
    // Works on a copy, so the caller's record keeps its catalog choice and pointer. pFile and
    // pCatalog share one union, so the member's details are read from pData and not from the copy.
    WINTRUST_DATA fileData = *pData;
    WINTRUST_FILE_INFO file;
    ZeroMemory(&file, sizeof(file));
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = pCat->signature.c_str();
    fileData.dwUnionChoice = WTD_CHOICE_FILE;
    fileData.pFile = &file;
    // The caller also comes through here to close the state. Recording the verifying call alone
    // makes nMemberChecks count checks and not calls.
    if (pData->dwStateAction == WTD_STATEACTION_VERIFY) {
        const WINTRUST_CATALOG_INFO *pMember = pData->pCatalog;
        pCat->nMemberChecks++;
        pCat->catalogPath = pMember->pcwszCatalogFilePath;
        pCat->memberTag = pMember->pcwszMemberTag;
        pCat->memberPath = pMember->pcwszMemberFilePath;
        pCat->fMemberHandle = pMember->hMemberFile != NULL && pMember->hMemberFile != INVALID_HANDLE_VALUE;
        pCat->hMemberAdmin = pMember->hCatAdmin;
        EXPECT_EQ(pCat->lastHash,
                  std::vector<BYTE>(pMember->pbCalculatedFileHash,
                                    pMember->pbCalculatedFileHash + pMember->cbCalculatedFileHash));
    }
    LONG lStatus = pfnRealVerify(hwnd, pAction, &fileData);
    // The state belongs to the caller, who needs the handle to reach the provider data and to
    // close it later. On the closing call the copy has already brought that handle in from pData.
    pData->hWVTStateData = fileData.hWVTStateData;
    return lStatus;
}

class CatalogTest : public ImageFactsTest {
protected:
    void SetUp() override
    {
        ImageFactsTest::SetUp();
        pfnRealVerify = ImageSvc.WinVerifyTrust;
        pfnRealCalcHash = ImageSvc.CryptCATAdminCalcHashFromFileHandle;
        ASSERT_NE(nullptr, pfnRealVerify);
        ASSERT_NE(nullptr, pfnRealCalcHash) << "Wine computes SHA-1 catalog hashes";
        // Points at the member itself, so it stays valid when a test assigns a fresh FakeCatalogs
        // to cat.
        pCat = &cat;
    }
    void Install()
    {
        ImageSvc.WinVerifyTrust = FakeVerify;
        ImageSvc.CryptCATAdminAcquireContext2 = cat.fSha256 ? FakeAcquire2 : nullptr;
        ImageSvc.CryptCATAdminCalcHashFromFileHandle2 = cat.fSha256 ? FakeCalcHash2 : nullptr;
        ImageSvc.CryptCATAdminAcquireContext = FakeAcquire;
        ImageSvc.CryptCATAdminCalcHashFromFileHandle = FakeCalcHash;
        ImageSvc.CryptCATAdminEnumCatalogFromHash = FakeEnumCatalog;
        ImageSvc.CryptCATCatalogInfoFromContext = FakeCatalogInfo;
        ImageSvc.CryptCATAdminReleaseCatalogContext = FakeReleaseCatalog;
        ImageSvc.CryptCATAdminReleaseContext = FakeReleaseAdmin;
    }
    void TearDown() override
    {
        pCat = nullptr;
        ImageFactsTest::TearDown();
    }
    FakeCatalogs cat;
};

TEST_F(CatalogTest, UnsignedFileListedInACatalogIsSignedByTheCatalog)
{
    struct Case {
        const char *name;
        bool fSha256, fSha256Stub, fListed256, fListed1;
        const char *kinds;          // the look-ups, in order
        // The SHA-256 context is expected to go along with the member's check, while for a SHA-1
        // catalog the field must be null, although a context was acquired there too.
        HCATADMIN hMemberAdmin;     // the context handed to the member's check
    } cases[] = {
        {"Windows 8 and later: a SHA-256 catalog", true, false, true, false, "sha256", kAdmin256},
        {"an older SHA-1 catalog on Windows 8", true, false, false, true, "sha256 sha1", NULL},
        {"Windows 7: SHA-1 catalogs only", false, false, false, true, "sha1", NULL},
        {"a stub for SHA-256 (Wine's)", true, true, false, true, "sha1", NULL},
    };
    std::wstring path = FactsFile(L"UNSIGNED.EXE");
    for (const Case &c : cases) {
        cat = FakeCatalogs();
        cat.fSha256 = c.fSha256;
        cat.fSha256Stub = c.fSha256Stub;
        cat.fListedSha256 = c.fListed256;
        cat.fListedSha1 = c.fListed1;
        cat.signature = FactsFile(L"SIGNED.EXE");
        Install();
        ImageSigner signer;
        CheckImageSigner(path.c_str(), &signer);
        EXPECT_EQ(IMAGE_SIGNER_VERIFIED, signer.outcome) << c.name << " " << std::hex << signer.dwError;
        EXPECT_TRUE(signer.fCatalog) << c.name;
        EXPECT_STREQ(kTestSigner, signer.szSigner) << c.name;
        std::string kinds;
        for (const std::string &k : cat.kinds)
            kinds += (kinds.empty() ? "" : " ") + k;
        // Shows the order as well as the number. An older catalog on Windows 8 gives "sha256
        // sha1", as the first look-up finds nothing; the stub refuses the context before any hash,
        // which leaves "sha1".
        EXPECT_EQ(c.kinds, kinds) << c.name;
        EXPECT_EQ(1, cat.nMemberChecks) << c.name;
        EXPECT_EQ(kCatalogFile, cat.catalogPath) << c.name;
        EXPECT_EQ(HexUpper(cat.lastHash), cat.memberTag) << c.name << ": members are named by their hash";
        EXPECT_EQ(path, cat.memberPath) << c.name;
        EXPECT_TRUE(cat.fMemberHandle) << c.name;
        EXPECT_EQ(c.hMemberAdmin, cat.hMemberAdmin) << c.name;
        // Every context and catalog must be given back, on each route. For "sha256 sha1" that is
        // two contexts and one catalog.
        EXPECT_EQ(cat.nAcquired, cat.nReleased) << c.name;
        EXPECT_EQ(cat.nCatalogsFound, cat.nCatalogsReleased) << c.name;
    }
}

TEST_F(CatalogTest, WhatTheCatalogsCannotVouchFor)
{
    struct Case {
        const char *name;
        const wchar_t *file;
        bool fListed, fInfoFails, fHashFails;
        const wchar_t *signature;
        ImageSignerOutcome outcome;
        DWORD dwError;     // 0: any
        bool fCatalog;
        // Listed nowhere gives 2, as both kinds are tried. A catalog that is found but fails gives
        // 1: its failure is the answer, and SHA-1 is not tried. A failed hash or an embedded
        // signature gives 0.
        int nLookUps;      // hashes computed for catalogs
    } cases[] = {
        {"listed nowhere", L"UNSIGNED.EXE", false, false, false, L"SIGNED.EXE", IMAGE_SIGNER_NOT_SIGNED,
         (DWORD)TRUST_E_NOSIGNATURE, false, 2},
        {"the catalog's signature does not verify", L"UNSIGNED.EXE", true, false, false, L"TAMPERED.EXE",
         IMAGE_SIGNER_BAD_SIGNATURE, (DWORD)TRUST_E_BAD_DIGEST, true, 1},
        {"the catalog cannot be read", L"UNSIGNED.EXE", true, true, false, L"SIGNED.EXE",
         IMAGE_SIGNER_NOT_CHECKED, ERROR_FILE_CORRUPT, false, 1},
        {"the hash cannot be computed", L"UNSIGNED.EXE", true, false, true, L"SIGNED.EXE",
         IMAGE_SIGNER_NOT_CHECKED, ERROR_READ_FAULT, false, 0},
        // A file with a signature of its own is judged by it alone.
        {"embedded signature", L"SIGNED.EXE", true, false, false, L"TAMPERED.EXE", IMAGE_SIGNER_VERIFIED, 0,
         false, 0},
        {"embedded signature that does not verify", L"TAMPERED.EXE", true, false, false, L"SIGNED.EXE",
         IMAGE_SIGNER_BAD_SIGNATURE, (DWORD)TRUST_E_BAD_DIGEST, false, 0},
    };
    for (const Case &c : cases) {
        cat = FakeCatalogs();
        // Sets the SHA-256 list alone, so in these cases a listed file is found at the first
        // look-up.
        cat.fListedSha256 = c.fListed;
        cat.fInfoFails = c.fInfoFails;
        cat.fHashFails = c.fHashFails;
        // For the files with their own signature this is chosen to contradict it: SIGNED.EXE gets
        // a catalog that fails and TAMPERED.EXE one that verifies, so a wrongly consulted catalog
        // would change the outcome.
        cat.signature = FactsFile(c.signature);
        Install();
        ImageSigner signer;
        CheckImageSigner(FactsFile(c.file).c_str(), &signer);
        EXPECT_EQ(c.outcome, signer.outcome) << c.name << " " << std::hex << signer.dwError;
        if (c.dwError != 0) {
            EXPECT_EQ(c.dwError, signer.dwError) << c.name;
        }
        EXPECT_EQ(c.fCatalog, (bool)signer.fCatalog) << c.name;
        EXPECT_EQ(c.nLookUps, (int)cat.kinds.size()) << c.name;
        EXPECT_EQ(cat.nAcquired, cat.nReleased) << c.name;
        // Also holds where reading the catalog fails: it was found and handed out before
        // FakeCatalogInfo refused, so it still has to be released.
        EXPECT_EQ(cat.nCatalogsFound, cat.nCatalogsReleased) << c.name;
        // With these outcomes no signature was evaluated, so there is no name to give. A bad
        // signature is left out because it may still name its claimed signer.
        if (c.outcome != IMAGE_SIGNER_VERIFIED && c.outcome != IMAGE_SIGNER_BAD_SIGNATURE) {
            EXPECT_STREQ(L"", signer.szSigner) << c.name;
        }
    }

    // A platform without catalog functions has nothing to ask.
    cat = FakeCatalogs();
    Install();
    // Must follow Install, which would fill the entry again. With no function to look a hash up,
    // none may be computed either, hence the empty kinds below.
    ImageSvc.CryptCATAdminEnumCatalogFromHash = nullptr;
    ImageSigner signer;
    CheckImageSigner(FactsFile(L"UNSIGNED.EXE").c_str(), &signer);
    EXPECT_EQ(IMAGE_SIGNER_NOT_SIGNED, signer.outcome);
    EXPECT_EQ(0u, cat.kinds.size());
}

// Under Wine the real catalogs are asked too (its SHA-1 ones, which are
// empty), and find nothing.
TEST_F(ImageFactsTest, WinesOwnCatalogsListNothing)
{
    ImageSigner signer;
    CheckImageSigner(FactsFile(L"UNSIGNED.EXE").c_str(), &signer);
    EXPECT_EQ(IMAGE_SIGNER_NOT_SIGNED, signer.outcome) << std::hex << signer.dwError;
    EXPECT_FALSE(signer.fCatalog);
}

// ---- Entries ----

TEST(ImageEntryTest, HashEntries)
{
    const char *digest = "75779c047640f8b1b2d70d6d5f93de4f82a85fc4668ddd76701fadeebb186395";
    std::wstring lower(digest, digest + 64);
    std::wstring upper = lower;
    for (wchar_t &ch : upper)
        ch = (wchar_t)towupper(ch);
    // Upper case at every second position, so both cases occur within one digest.
    std::wstring mixed = lower;
    for (size_t i = 0; i < mixed.size(); i += 2)
        mixed[i] = (wchar_t)towupper(mixed[i]);
    // The prefix decides between the two refusals. Once "sha256:" is there, in either case, any
    // flaw in the rest makes the entry malformed; without it at the very start the entry is of
    // another kind and gives HASH_ENTRY_NONE.
    struct Case {
        std::wstring entry;
        HashEntryForm form;
    } cases[] = {
        {L"sha256:" + lower, HASH_ENTRY_VALID},
        {L"sha256:" + upper, HASH_ENTRY_VALID},
        {L"sha256:" + mixed, HASH_ENTRY_VALID},
        {L"SHA256:" + lower, HASH_ENTRY_VALID},
        {L"Sha256:" + upper, HASH_ENTRY_VALID},
        {L"sha256:" + lower.substr(1), HASH_ENTRY_MALFORMED},
        {L"sha256:" + lower + L"0", HASH_ENTRY_MALFORMED},
        {L"sha256:" + lower + L" ", HASH_ENTRY_MALFORMED},
        {L"sha256: " + lower, HASH_ENTRY_MALFORMED},
        {L"sha256:" + lower.substr(0, 63) + L"g", HASH_ENTRY_MALFORMED},
        {L"sha256:" + lower.substr(0, 63) + L"\xFF10", HASH_ENTRY_MALFORMED},  // a full-width digit
        {L"sha256:", HASH_ENTRY_MALFORMED},
        {L"sha256" + lower, HASH_ENTRY_NONE},
        {L"sha1:" + lower.substr(0, 40), HASH_ENTRY_NONE},
        {L"notepad.exe", HASH_ENTRY_NONE},
        {L"C:\\tools\\sha256:" + lower, HASH_ENTRY_NONE},
        {L"", HASH_ENTRY_NONE},
    };
    for (const Case &c : cases) {
        BYTE parsed[IMAGE_SHA256_BYTES];
        // Filled with a value other than zero, so bytes the parser failed to write would show up
        // in the comparison with the digest.
        memset(parsed, 0xEE, sizeof(parsed));
        EXPECT_EQ(c.form, ParseHashEntry(c.entry.c_str(), parsed)) << Narrow(c.entry);
        if (c.form == HASH_ENTRY_VALID) {
            // All spellings must give the same bytes, so the upper and mixed case entries are
            // compared with the lower case digest as well.
            EXPECT_EQ(digest, HexOf(parsed)) << Narrow(c.entry);
        }
    }
    EXPECT_EQ(HASH_ENTRY_NONE, ParseHashEntry(NULL, NULL));

    BYTE parsed[IMAGE_SHA256_BYTES];
    ASSERT_EQ(HASH_ENTRY_VALID, ParseHashEntry((L"sha256:" + upper).c_str(), parsed));
    ImageHash hash;
    ZeroMemory(&hash, sizeof(hash));
    memcpy(hash.digest, parsed, sizeof(parsed));
    hash.outcome = IMAGE_HASH_DONE;
    EXPECT_TRUE(HashEntryMatches(parsed, &hash));
    // Flips the lowest bit of the last byte, 0x95 to 0x94, so a comparison that stopped short of
    // all 32 bytes would be caught. Flipping it again restores the match, and the last check then
    // depends on the outcome alone.
    hash.digest[31] ^= 1;
    EXPECT_FALSE(HashEntryMatches(parsed, &hash));
    hash.digest[31] ^= 1;
    hash.outcome = IMAGE_HASH_CANNOT_READ;
    EXPECT_FALSE(HashEntryMatches(parsed, &hash)) << "a hash that could not be computed matches nothing";
}

TEST(ImageEntryTest, PublisherEntries)
{
    ImageSigner verified;
    ZeroMemory(&verified, sizeof(verified));
    verified.outcome = IMAGE_SIGNER_VERIFIED;
    wcscpy(verified.szSigner, kTestSigner);
    // The copies keep the matching name and change one property, so a refusal must come from that
    // property: the outcome here, the cut name in the next.
    ImageSigner bad = verified;
    bad.outcome = IMAGE_SIGNER_BAD_SIGNATURE;
    ImageSigner cut = verified;
    cut.fSignerCut = TRUE;
    ImageSigner unsignedOne = verified;
    unsignedOne.outcome = IMAGE_SIGNER_NOT_SIGNED;
    // An empty name would equal the empty one in the entry "publisher:", so that case makes sure
    // two empty names do not count as a match.
    unsignedOne.szSigner[0] = L'\0';

    struct Case {
        std::wstring entry;
        const ImageSigner *signer;
        bool fMatch;
    } cases[] = {
        {std::wstring(L"publisher:") + kTestSigner, &verified, true},
        {std::wstring(L"PUBLISHER:") + kTestSigner, &verified, true},
        {L"publisher:vesk test publisher \x0142\x00D3" L"D\x0179", &verified, true},  // case beyond ASCII
        {std::wstring(L"publisher:  ") + kTestSigner + L" \t", &verified, true},
        {L"publisher:VESK Test Publisher", &verified, false},         // a part of the name
        {L"publisher:VESK Test Publisher Lodz", &verified, false},    // letters alike, not the same
        {std::wstring(L"publisher:") + kTestSigner + L"s", &verified, false},
        {std::wstring(L"publisher:") + kTestSigner, &bad, false},   // claimed, not verified
        {std::wstring(L"publisher:") + kTestSigner, &cut, false},
        {L"publisher:", &unsignedOne, false},
        {L"publisher:   ", &verified, false},
        {kTestSigner, &verified, false},                            // a name entry, not a publisher one
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.fMatch, (bool)PublisherEntryMatches(c.entry.c_str(), c.signer)) << Narrow(c.entry);

    size_t cch;
    // The name comes back as a pointer and a length, so it is read with cch and not up to a
    // terminator. The blanks around it are left out: 17 characters remain here.
    LPCWSTR name = PublisherEntryName(L"Publisher: Microsoft Windows ", &cch);
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(L"Microsoft Windows", std::wstring(name, cch));
    EXPECT_EQ(nullptr, PublisherEntryName(L"notepad.exe", &cch));
}

}  // namespace
