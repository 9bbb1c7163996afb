// An emulated Windows NT behind ProcSvc: the process walk lists a process table
// the test writes, and no 16-bit tasks. It is NT 4.0 unless fakeLimitedQuery
// makes it Windows Vista or later, which names processes through the limited
// query right; fakeOneCallList gives it ntdll's one-call process list, and
// fakeIdImageQuery the image path by id (class 88) beside it.
#ifndef VESK_FAKE_NT_H
#define VESK_FAKE_NT_H

#include <windows.h>
#include <string>
#include <vector>

namespace vt {

struct FakeProcess {
    DWORD id;
    std::string name;        // the path, UTF-8 (NT 4.0's module way gives it in the code page); empty: cannot be opened
    std::wstring baseName{};  // the system's own base name; empty: the file part of name
    bool refuseOpens = false;  // listed with its base name, but every open is refused
    bool ended = false;      // gone from the lists; its last handles still name it
    LONGLONG createTime = 0;   // 0: made from the id
    bool starting = false;   // in its first moments: listed without a base name, every open refused
};

// The base name the one-call list gives for the process.
std::wstring BaseNameOf(const FakeProcess &p);
// A UTF-8 text of the table as UTF-16.
std::wstring WideOf(const std::string &utf8);

// The processes in walk order; read at every walk.
extern std::vector<FakeProcess> fakeProcesses;
// Calls since InstallFakeNt: walks (EnumProcesses), OpenProcess and
// GetProcessTimes.
extern size_t fakeWalks;
extern size_t fakeOpens;
extern size_t fakeTimesCalls;
// The kernel exports QueryFullProcessImageNameW; read at every walk.
extern bool fakeLimitedQuery;
// ntdll exports NtQuerySystemInformation; class 88 is implemented (otherwise it
// answers "invalid class", as Wine 8 does). Read at every call.
extern bool fakeOneCallList;
extern bool fakeIdImageQuery;
// Calls of the one-call list, answers "too small" among them, class 88 calls.
extern size_t fakeListCalls;
extern size_t fakeTooSmallAnswers;
extern size_t fakeIdQueries;
// Opens with the full access right of NT 4.0, and ProcSvc.HeapAlloc and
// HeapFree calls, since InstallFakeNt.
extern size_t fakeFullOpens;
extern size_t fakeHeapAllocs;
extern size_t fakeHeapFrees;

// Releases what earlier walks kept, empties the table, zeroes the counters,
// puts the emulation into ProcSvc and marks both helper libraries as loaded.
void InstallFakeNt();
// Releases the helpers as shutdown does, puts RealProcSvc back and empties the
// table.
void RemoveFakeNt();

}  // namespace vt

#endif
