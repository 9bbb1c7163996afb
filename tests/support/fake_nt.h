// An emulated Windows NT behind ProcSvc: the process walk lists a process table
// the test writes, and no 16-bit tasks. It is NT 4.0 unless fakeLimitedQuery
// makes it Windows Vista or later, which names processes through the limited
// query right.
#ifndef VESK_FAKE_NT_H
#define VESK_FAKE_NT_H

#include <windows.h>
#include <string>
#include <vector>

namespace vt {

struct FakeProcess {
    DWORD id;
    std::string name;  // empty: the process cannot be opened
};

// The processes in walk order; read at every walk.
extern std::vector<FakeProcess> fakeProcesses;
// Calls since InstallFakeNt: walks (EnumProcesses) and OpenProcess.
extern size_t fakeWalks;
extern size_t fakeOpens;
// The kernel exports QueryFullProcessImageNameA; read at every walk.
extern bool fakeLimitedQuery;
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
