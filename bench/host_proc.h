// What the benchmarks read about running programs from outside: the system's
// process list, and the Linux side of Wine (the /proc of the process that
// runs each program), where processor time and memory are kept. For programs
// linked with the end-to-end driver, whose file reading they use.
#ifndef VESK_BENCH_HOST_PROC_H
#define VESK_BENCH_HOST_PROC_H

#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>

#include <string>
#include <utility>
#include <vector>
#include "procenum/ntapi.h"
#include "tests/e2e/driver.h"

namespace bench {

// The first top-level window of the class that the process shows, waited
// for up to ms; null when none came.
struct WindowSearch {
    DWORD dwPid;
    const char *lpszClass;
    HWND hFound;
};

inline BOOL CALLBACK FindWindowProc(HWND hwnd, LPARAM lParam)
{
    WindowSearch *s = reinterpret_cast<WindowSearch *>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[64];
    if (pid == s->dwPid && GetClassNameA(hwnd, cls, ARRAYSIZE(cls)) > 0 &&
        strcmp(cls, s->lpszClass) == 0) {
        s->hFound = hwnd;
        return FALSE;
    }
    return TRUE;
}

inline HWND WaitWindow(DWORD dwPid, const char *lpszClass, DWORD ms)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        WindowSearch s = {dwPid, lpszClass, NULL};
        EnumWindows(FindWindowProc, reinterpret_cast<LPARAM>(&s));
        if (s.hFound != NULL)
            return s.hFound;
        if (GetTickCount() - dwStart > ms)
            return NULL;
        Sleep(100);
    }
}

// The process list as (pid, handle count) pairs; empty when it cannot be read.
inline std::vector<std::pair<DWORD, ULONG>> ProcessList()
{
    std::vector<std::pair<DWORD, ULONG>> list;
    typedef void (*AnyProc)(void);
    static NtQuerySystemInformationProc pfnQuery = reinterpret_cast<NtQuerySystemInformationProc>(
        reinterpret_cast<AnyProc>(GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                 "NtQuerySystemInformation")));
    if (pfnQuery == NULL)
        return list;
    std::vector<BYTE> buf(256 * 1024);
    for (;;) {
        ULONG cbNeeded = 0;
        NTSTATUS status = pfnQuery(PROCESS_LIST_CLASS, buf.data(), (ULONG)buf.size(), &cbNeeded);
        if (status == 0)
            break;
        if (status != NT_INFO_LENGTH_MISMATCH || buf.size() > 64 * 1024 * 1024)
            return list;
        buf.resize(buf.size() * 2);
    }
    for (size_t at = 0;;) {
        const SYSTEM_PROCESS_INFORMATION *p =
            reinterpret_cast<const SYSTEM_PROCESS_INFORMATION *>(buf.data() + at);
        list.push_back({(DWORD)(ULONG_PTR)p->UniqueProcessId, p->HandleCount});
        if (p->NextEntryOffset == 0)
            break;
        at += p->NextEntryOffset;
    }
    return list;
}

inline long HandleCount(DWORD dwPid)
{
    for (const auto &e : ProcessList()) {
        if (e.first == dwPid)
            return (long)e.second;
    }
    return -1;
}

// ---- the Linux side: the process that runs each program ----

const char kProc[] = "Z:\\proc\\";

inline std::vector<std::string> SplitNul(const std::string &text)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

inline std::string EnvValue(const std::string &envText, const std::string &name)
{
    for (const std::string &kv : SplitNul(envText)) {
        if (kv.compare(0, name.size() + 1, name + "=") == 0)
            return kv.substr(name.size() + 1);
    }
    return std::string();
}

inline std::string BaseName(const std::string &path)
{
    size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The prefix this program runs in, as the Linux side spells it.
inline std::string OwnPrefix()
{
    std::string envText;
    if (!e2e::ReadWholeFile(std::string(kProc) + "self\\environ", &envText))
        return std::string();
    return EnvValue(envText, "WINEPREFIX");
}

// Linux pids of the processes of this prefix whose program (the first or second
// word of the command line, as Wine shows it) has the given base name.
inline std::vector<long> LinuxPids(const std::string &prefix, const std::string &baseName)
{
    std::vector<long> pids;
    WIN32_FIND_DATAA fd;
    HANDLE hFind = FindFirstFileA((std::string(kProc) + "*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return pids;
    do {
        char *end = NULL;
        long pid = strtol(fd.cFileName, &end, 10);
        if (pid <= 0 || end == NULL || *end != '\0')
            continue;
        std::string dir = std::string(kProc) + fd.cFileName + "\\";
        std::string cmdline;
        if (!e2e::ReadWholeFile(dir + "cmdline", &cmdline))
            continue;
        std::vector<std::string> argv = SplitNul(cmdline);
        bool fMatch = false;
        for (size_t i = 0; i < argv.size() && i < 2 && !fMatch; i++)
            fMatch = e2e::EqualNoCase(BaseName(argv[i]), baseName);
        if (!fMatch)
            continue;
        std::string envText;
        if (e2e::ReadWholeFile(dir + "environ", &envText) && EnvValue(envText, "WINEPREFIX") == prefix)
            pids.push_back(pid);
    } while (FindNextFileA(hFind, &fd));
    FindClose(hFind);
    return pids;
}

inline long LinuxPid(const std::string &prefix, const std::string &baseName)
{
    std::vector<long> pids = LinuxPids(prefix, baseName);
    return pids.size() == 1 ? pids[0] : -1;
}

// The prefix's wineserver, or -1.
inline long ServerPid(const std::string &prefix)
{
    std::vector<long> servers = LinuxPids(prefix, "wineserver");
    if (servers.empty())
        servers = LinuxPids(prefix, "wineserver64");
    return servers.size() == 1 ? servers[0] : -1;
}

// utime + stime of a Linux process, in clock ticks (1/100 s); -1 when unreadable.
inline long long CpuTicks(long pid)
{
    if (pid <= 0)
        return -1;
    char path[64];
    StringCchPrintfA(path, ARRAYSIZE(path), "%s%ld\\stat", kProc, pid);
    std::string stat;
    if (!e2e::ReadWholeFile(path, &stat))
        return -1;
    // The command name may hold blanks: the fields after it are counted from ')'.
    size_t at = stat.rfind(')');
    if (at == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    size_t pos = at + 2;
    while (pos < stat.size()) {
        size_t end = stat.find(' ', pos);
        if (end == std::string::npos)
            end = stat.size();
        fields.push_back(stat.substr(pos, end - pos));
        pos = end + 1;
    }
    // Field 3 is the state; utime and stime are fields 14 and 15.
    if (fields.size() < 13)
        return -1;
    return atoll(fields[11].c_str()) + atoll(fields[12].c_str());
}

inline long RssKb(long pid)
{
    if (pid <= 0)
        return -1;
    char path[64];
    StringCchPrintfA(path, ARRAYSIZE(path), "%s%ld\\status", kProc, pid);
    std::string status;
    if (!e2e::ReadWholeFile(path, &status))
        return -1;
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

inline long long Delta(long long a, long long b)
{
    return (a < 0 || b < 0) ? -1 : b - a;
}

}  // namespace bench

#endif
