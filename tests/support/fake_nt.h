// An emulated Windows NT behind ProcSvc: the process walk lists a process table
// the test writes, and no 16-bit tasks.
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

// Empties the table, zeroes the counters, puts the emulation into ProcSvc and
// marks both helper libraries as loaded.
void InstallFakeNt();
// Puts RealProcSvc back, forgets the libraries and empties the table.
void RemoveFakeNt();

}  // namespace vt

#endif
