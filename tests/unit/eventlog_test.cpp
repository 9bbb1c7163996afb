// The records as the Windows event log receives them, through an emulated
// event log that keeps every event with its type, id and strings; and the
// commands that register the source, through an emulated registry.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <strsafe.h>
#include <map>
#include <string>
#include <vector>
#include "app/command.h"
#include "app/startup.h"
#include "base/globals.h"
#include "log/eventlog.h"
#include "settings/settings.h"
#include "ui/msgbox.h"
#include "ui/resmod.h"
#include "watch/watch.h"
#include "test_util.h"
#include "vesk_events.h"

namespace {

struct Event {
    HANDLE hSource;
    WORD wType;
    DWORD dwId;
    std::vector<std::string> strings;
};

HANDLE const kSource = (HANDLE)(ULONG_PTR)0x5e5e;

std::vector<std::string> gRegistered;   // source names asked for
std::vector<HANDLE> gDeregistered;
std::vector<Event> gEvents;             // every call, refused ones included
bool gRefuseSource;
// A report is refused when it is longer than this many characters in all.
size_t gLongestEvent;

HANDLE WINAPI FakeRegisterEventSource(LPCWSTR lpszServer, LPCWSTR lpszSource)
{
    EXPECT_EQ(nullptr, lpszServer) << "the local machine's log";
    gRegistered.push_back(vt::U8(lpszSource));
    if (gRefuseSource) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return kSource;
}

BOOL WINAPI FakeDeregisterEventSource(HANDLE hEventLog)
{
    gDeregistered.push_back(hEventLog);
    return TRUE;
}

BOOL WINAPI FakeReportEvent(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                            WORD wNumStrings, DWORD dwDataSize, LPCWSTR *lpStrings, LPVOID lpRawData)
{
    EXPECT_EQ(0, wCategory);
    EXPECT_EQ(nullptr, lpUserSid);
    EXPECT_EQ(0u, dwDataSize);
    EXPECT_EQ(nullptr, lpRawData);
    Event e{hEventLog, wType, dwEventID, {}};
    size_t cchAll = 0;
    for (WORD i = 0; i < wNumStrings; i++) {
        e.strings.push_back(vt::U8(lpStrings[i]));
        cchAll += wcslen(lpStrings[i]);
    }
    gEvents.push_back(e);
    if (cchAll > gLongestEvent) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// ---- An emulated registry: keys by path, values by name.

// A value's type and bytes (UTF-16 for a text).
struct Value {
    DWORD dwType;
    std::string data;
};

// The bytes of a stored text: UTF-16 with its terminator.
std::string TextBytes(const std::string &utf8)
{
    std::wstring w = vt::W(utf8);
    return std::string((const char *)w.c_str(), (w.size() + 1) * sizeof(wchar_t));
}

const std::string kSourceKey = vt::U8(EVENT_SOURCE_KEY);
std::map<std::string, std::map<std::string, Value>> gKeys;
LONG gRefuseRegistry;   // the answer of every call when not ERROR_SUCCESS
std::vector<HKEY> gOpenKeys;

HKEY KeyHandle(const std::string &path)
{
    // The handle is the key's path, kept alive in gKeys' node.
    return (HKEY)&*gKeys.find(path);
}

const std::string &KeyPath(HKEY hKey)
{
    return ((std::pair<const std::string, std::map<std::string, Value>> *)hKey)->first;
}

LONG WINAPI FakeRegCreateKeyEx(HKEY hKey, LPCWSTR lpszSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                               PHKEY phkResult, LPDWORD)
{
    EXPECT_EQ(HKEY_LOCAL_MACHINE, hKey);
    if (gRefuseRegistry != ERROR_SUCCESS)
        return gRefuseRegistry;
    gKeys[vt::U8(lpszSubKey)];
    *phkResult = KeyHandle(vt::U8(lpszSubKey));
    gOpenKeys.push_back(*phkResult);
    return ERROR_SUCCESS;
}

LONG WINAPI FakeRegSetValueEx(HKEY hKey, LPCWSTR lpszValueName, DWORD, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    gKeys[KeyPath(hKey)][vt::U8(lpszValueName)] = Value{dwType, std::string((const char *)lpData, cbData)};
    return ERROR_SUCCESS;
}

LONG WINAPI FakeRegDeleteKey(HKEY hKey, LPCWSTR lpszSubKey)
{
    EXPECT_EQ(HKEY_LOCAL_MACHINE, hKey);
    if (gRefuseRegistry != ERROR_SUCCESS)
        return gRefuseRegistry;
    return gKeys.erase(vt::U8(lpszSubKey)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG WINAPI FakeRegCloseKey(HKEY hKey)
{
    for (size_t i = 0; i < gOpenKeys.size(); i++)
        if (gOpenKeys[i] == hKey) {
            gOpenKeys.erase(gOpenKeys.begin() + (long)i);
            return ERROR_SUCCESS;
        }
    ADD_FAILURE() << "closing a key that is not open";
    return ERROR_INVALID_HANDLE;
}

const char kTime[] = "2000/09/23 21:30:51";
const wchar_t kTimeW[] = L"2000/09/23 21:30:51";

class EventLogTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        EventSvc.RegisterEventSourceW = FakeRegisterEventSource;
        EventSvc.DeregisterEventSource = FakeDeregisterEventSource;
        EventSvc.ReportEventW = FakeReportEvent;
        EventSvc.RegCreateKeyExW = FakeRegCreateKeyEx;
        EventSvc.RegSetValueExW = FakeRegSetValueEx;
        EventSvc.RegDeleteKeyW = FakeRegDeleteKey;
        EventSvc.RegCloseKey = FakeRegCloseKey;
        // A source an earlier test left registered goes first.
        ZeroMemory(&Settings, sizeof(Settings));
        ReportTerminateEvent(kTimeW);
        gRegistered.clear();
        gDeregistered.clear();
        gEvents.clear();
        gRefuseSource = false;
        gLongestEvent = (size_t)-1;
        gKeys.clear();
        gRefuseRegistry = ERROR_SUCCESS;
        gOpenKeys.clear();

        Settings.fEventLogOn = 1;
        dir = vt::MakeTempDir("eventlog");
        vt::SetPath(szProgramDir, ARRAYSIZE(szProgramDir), dir);
        vt::UseBuiltInTextsAndRecordBoxes();
        vt::InstallSnapshots();
    }
    void TearDown() override
    {
        Settings.fEventLogOn = 0;
        ReportTerminateEvent(kTimeW);
        EventSvc = RealEventSvc;
        vt::RemoveSnapshots();
        FreeSettings();
        ZeroMemory(&Settings, sizeof(Settings));
        pfnMessageBox = MessageBoxW;
        vt::RemoveTree(dir);
        EXPECT_TRUE(gOpenKeys.empty()) << "a registry key left open";
    }

    static void Fill(ProcessSnapshot *s, const char *time, const std::vector<std::pair<DWORD, std::string>> &procs)
    {
        FreeSnapshotNames(s);
        StringCchCopyW(s->szTime, ARRAYSIZE(s->szTime), vt::W(time).c_str());
        s->nProcesses = 0;
        for (const auto &p : procs) {
            s->dwProcessId[s->nProcesses] = p.first;
            s->lpszFileName[s->nProcesses] = _wcsdup(vt::W(p.second).c_str());
            s->nProcesses++;
        }
    }

    static std::string SnapshotText(const ProcessSnapshot *s, size_t cchLimit)
    {
        std::vector<WCHAR> buf(cchLimit + 1, L'x');
        FormatSnapshotText(s, buf.data(), buf.size(), cchLimit);
        return vt::U8(buf.data());
    }
};

// What a collector filters on comes as strings of their own, in a fixed order
// per kind of record, and each kind has its own id and type.
TEST_F(EventLogTest, EveryKindOfRecordReachesTheLogWithItsIdTypeAndStrings)
{
    Fill(pSnapPrevious, "2000/09/23 21:30:49", {{0, ""}, {8, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}});
    Fill(pSnapCurrent, "2000/09/23 21:30:51",
         {{0, ""}, {8, "C:\\WINNT\\SYSTEM32\\SMSS.EXE"}, {1234, "C:\\Tools\\NOTEPAD.EXE"}});
    const std::string previous = "  2000/09/23 21:30:49\r\n  [0]\t\r\n  [8]\tC:\\WINNT\\SYSTEM32\\SMSS.EXE\r\n";
    const std::string current = "  2000/09/23 21:30:51\r\n  [0]\t\r\n  [8]\tC:\\WINNT\\SYSTEM32\\SMSS.EXE\r\n"
                                "  [1234]\tC:\\Tools\\NOTEPAD.EXE\r\n";

    ReportStartEvent(kTimeW);
    ReportAlarmEvent(kTimeW, L"notepad.exe", TRUE, 1234, NULL);
    ReportAlarmEvent(kTimeW, L"C:\\Temp\\*.vbs", FALSE, 0, L"C:\\Temp\\love.vbs");
    ReportIncompleteListEvent(kTimeW);
    ReportTerminateEvent(kTimeW);

    const struct { WORD wType; DWORD dwId; std::vector<std::string> strings; } expected[] = {
        {EVENTLOG_INFORMATION_TYPE, MSG_VESK_STARTED, {kTime}},
        {EVENTLOG_WARNING_TYPE, MSG_PROCESS_ALARM,
         {kTime, "notepad.exe", "1234", "C:\\Tools\\NOTEPAD.EXE", previous, current}},
        {EVENTLOG_WARNING_TYPE, MSG_FILE_ALARM, {kTime, "C:\\Temp\\*.vbs", previous, current, "C:\\Temp\\love.vbs"}},
        {EVENTLOG_WARNING_TYPE, MSG_LIST_INCOMPLETE, {kTime, "1000"}},
        {EVENTLOG_INFORMATION_TYPE, MSG_VESK_TERMINATED, {kTime}},
    };
    ASSERT_EQ(ARRAYSIZE(expected), gEvents.size());
    for (size_t i = 0; i < gEvents.size(); i++) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(kSource, gEvents[i].hSource);
        EXPECT_EQ(expected[i].wType, gEvents[i].wType);
        EXPECT_EQ(expected[i].dwId, gEvents[i].dwId);
        EXPECT_EQ(expected[i].strings, gEvents[i].strings);
        // The id's severity, which the viewer shows, says the same as the type.
        EXPECT_EQ(gEvents[i].wType == EVENTLOG_WARNING_TYPE ? 2u : 1u, gEvents[i].dwId >> 30);
    }
    EXPECT_EQ(std::vector<std::string>{"VESK"}, gRegistered) << "registered once, at the start";
    EXPECT_EQ(std::vector<HANDLE>{kSource}, gDeregistered) << "deregistered at the end";
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

// Names beyond the code page reach the event log as they are.
TEST_F(EventLogTest, NamesBeyondTheCodePageAreReportedExactly)
{
    const std::string entry = "\u0141\u00f3d\u017a.exe", path = "C:\\\u5de5\u5177\\\u0141\u00f3d\u017a.exe";
    Fill(pSnapCurrent, kTime, {{5, path}});
    ReportAlarmEvent(kTimeW, vt::W(entry).c_str(), TRUE, 5, NULL);
    ASSERT_EQ(1u, gEvents.size());
    EXPECT_EQ((std::vector<std::string>{kTime, entry, "5", path, "  \r\n",
                                        "  " + std::string(kTime) + "\r\n  [5]\t" + path + "\r\n"}),
              gEvents[0].strings);
}

TEST_F(EventLogTest, SwitchedOffNothingIsReportedAndSwitchedOnTheNextRecordIs)
{
    Settings.fEventLogOn = 0;
    ReportStartEvent(kTimeW);
    ReportAlarmEvent(kTimeW, L"A.EXE", TRUE, 1, NULL);
    ReportIncompleteListEvent(kTimeW);
    EXPECT_TRUE(gRegistered.empty());
    EXPECT_TRUE(gEvents.empty());

    // Options turned it on while the program runs.
    Settings.fEventLogOn = 1;
    ReportAlarmEvent(kTimeW, L"C:\\X", FALSE, 0, NULL);
    ASSERT_EQ(1u, gEvents.size());
    EXPECT_EQ((DWORD)MSG_FILE_ALARM, gEvents[0].dwId);
    EXPECT_EQ(std::vector<std::string>{"VESK"}, gRegistered);
}

// A process that cannot be named still gets its alarm; its path is that of the
// latest slot with its id, the one the walk has just recorded.
TEST_F(EventLogTest, AlarmProcessPathIsTheLatestSlotWithItsId)
{
    const struct { const char *name; std::vector<std::pair<DWORD, std::string>> current; std::string path; } cases[] = {
        {"found last", {{7, "C:\\OLD\\A.EXE"}, {9, "C:\\B.EXE"}, {7, "C:\\NEW\\A.EXE"}}, "C:\\NEW\\A.EXE"},
        {"without a name", {{9, "C:\\B.EXE"}, {7, ""}}, ""},
        {"not in the snapshot", {{9, "C:\\B.EXE"}}, ""},
    };
    for (const auto &c : cases) {
        gEvents.clear();
        Fill(pSnapCurrent, kTime, c.current);
        ReportAlarmEvent(kTimeW, L"A.EXE", TRUE, 7, NULL);
        ASSERT_EQ(1u, gEvents.size()) << c.name;
        ASSERT_EQ(6u, gEvents[0].strings.size()) << c.name;
        EXPECT_EQ(c.path, gEvents[0].strings[3]) << c.name;
    }
}

// Nothing that goes wrong with the event log reaches the user: VESK.LOG is the
// record that counts.
TEST_F(EventLogTest, FailedReportsOpenNoBox)
{
    gRefuseSource = true;
    ReportStartEvent(kTimeW);
    ReportAlarmEvent(kTimeW, L"A.EXE", TRUE, 1, NULL);
    EXPECT_TRUE(gEvents.empty());
    EXPECT_EQ(2u, gRegistered.size()) << "each report tries the source again";

    gRefuseSource = false;
    gLongestEvent = 0;
    ReportAlarmEvent(kTimeW, L"A.EXE", TRUE, 1, NULL);
    ReportTerminateEvent(kTimeW);
    EXPECT_EQ(2u, gEvents.size()) << "a short event is not tried twice";
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

// A list is cut to the event log's limit for one string, at a line end, with
// the mark; a list that fits stays whole.
TEST_F(EventLogTest, ListsAreCutToTheLimitAtALineEndWithTheMark)
{
    const std::string mark = vt::U8(EVENT_CUT_MARK);
    // A limit of 0 stands for the length of the whole text plus the delta.
    const struct { const char *name; int nProcesses; size_t cchName; size_t cchLimit; int delta; } cases[] = {
        {"empty snapshot", 0, 0, 100, 0},
        {"fits with room to spare", 3, 20, 0, 40},
        {"fits exactly", 3, 20, 0, 0},
        {"one character over", 3, 20, 0, -1},
        {"room for the time line alone", 3, 20, 23 + mark.size() + 1, 0},
        {"998 long paths", 998, 250, EVENT_STRING_LIMIT + 1, 0},
    };
    for (const auto &c : cases) {
        std::vector<std::pair<DWORD, std::string>> procs;
        for (int i = 0; i < c.nProcesses; i++)
            procs.emplace_back((DWORD)(4 * i), "C:\\" + std::string(c.cchName - 3, (char)('a' + i % 26)));
        Fill(pSnapCurrent, kTime, procs);
        const std::string whole = SnapshotText(pSnapCurrent, 1 << 20);
        const size_t cchLimit = c.cchLimit != 0 ? c.cchLimit : (size_t)((int)whole.size() + 1 + c.delta);
        const std::string cut = SnapshotText(pSnapCurrent, cchLimit);
        SCOPED_TRACE(std::string(c.name) + ": " + std::to_string(whole.size()) + " characters whole, limit " +
                     std::to_string(cchLimit));
        EXPECT_LT(cut.size(), cchLimit) << "the terminator fits too";
        if (whole.size() < cchLimit) {
            EXPECT_EQ(whole, cut);
            continue;
        }
        ASSERT_GE(cut.size(), mark.size());
        const std::string kept = cut.substr(0, cut.size() - mark.size());
        EXPECT_EQ(mark, cut.substr(kept.size()));
        EXPECT_EQ(whole.substr(0, kept.size()), kept) << "whole lines from the start";
        EXPECT_EQ("\r\n", kept.substr(kept.size() - 2));
        const size_t cchNextLine = whole.find("\r\n", kept.size()) + 2 - kept.size();
        EXPECT_GE(kept.size() + cchNextLine + mark.size(), cchLimit) << "the next line would have fitted";
    }

    // The alarm's strings: both lists at the limit, the rest whole.
    Fill(pSnapPrevious, kTime, {{1, "C:\\" + std::string(20, 'p')}});
    ReportAlarmEvent(kTimeW, L"A.EXE", TRUE, 0, NULL);
    ASSERT_EQ(1u, gEvents.size());
    EXPECT_EQ(kTime + std::string("\r\n"), gEvents[0].strings[4].substr(2, 21));
    EXPECT_LE(gEvents[0].strings[5].size(), (size_t)EVENT_STRING_LIMIT);
    EXPECT_EQ(mark, gEvents[0].strings[5].substr(gEvents[0].strings[5].size() - mark.size()));
}

// Where the platform takes no event this long, the alarm goes again with
// shorter lists, so the collector still learns of it.
TEST_F(EventLogTest, RefusedLongAlarmGoesAgainWithShorterLists)
{
    std::vector<std::pair<DWORD, std::string>> procs;
    for (int i = 0; i < 998; i++)
        procs.emplace_back((DWORD)i, "C:\\" + std::string(200, 'n'));
    Fill(pSnapPrevious, kTime, procs);
    Fill(pSnapCurrent, kTime, procs);
    gLongestEvent = 30000;
    ReportAlarmEvent(kTimeW, L"C:\\X", FALSE, 0, NULL);
    ASSERT_EQ(2u, gEvents.size());
    for (size_t i : {2u, 3u}) {
        EXPECT_GT(gEvents[0].strings[i].size(), 31000u);
        EXPECT_LE(gEvents[1].strings[i].size(), 7000u);
        EXPECT_NE(std::string::npos, gEvents[1].strings[i].find(vt::U8(EVENT_CUT_MARK)));
    }
    EXPECT_EQ(gEvents[0].strings[1], gEvents[1].strings[1]);
    EXPECT_TRUE(vt::BoxRecorder::boxes.empty());
}

// The record sites: the event carries the time of the record in VESK.LOG, and
// a refused report holds back neither the alarm's boxes nor the log.
TEST_F(EventLogTest, AlarmsAndTheIncompleteListReportTheTimeOfTheirLogRecord)
{
    Settings.nProcessi = 1;
    Settings.lpszNomiProcessi[0] = vt::Entry("A.EXE");
    Settings.nFiles = 1;
    Settings.lpszNomiFiles[0] = vt::Entry("C:\\X.TXT");
    Fill(pSnapCurrent, kTime, {{77, "C:\\P\\A.EXE"}});
    gLongestEvent = 0;   // every report refused

    vt::RaiseAlarmOf(PROCESS_LIST, 0, 77);
    vt::RaiseAlarmOf(FILE_LIST, 0, 0);
    pSnapCurrent->nProcesses = SNAP_MAX_FILLED;
    CheckProcessProc(5, 0, L"C:\\B.EXE", 0);

    const std::string log = vt::ReadFileBytes(dir + "VESK.LOG");
    ASSERT_EQ(3u, gEvents.size());
    const struct { DWORD dwId; std::string head; } records[] = {
        {MSG_PROCESS_ALARM, "-------------- PROCESS WARNING ("},
        {MSG_FILE_ALARM, "-------------- FILE WARNING ("},
        {MSG_LIST_INCOMPLETE, "##### ("},
    };
    for (size_t i = 0; i < ARRAYSIZE(records); i++) {
        SCOPED_TRACE(records[i].head);
        EXPECT_EQ(records[i].dwId, gEvents[i].dwId);
        size_t at = log.find(records[i].head);
        ASSERT_NE(std::string::npos, at) << log;
        EXPECT_EQ(log.substr(at + records[i].head.size(), 19), gEvents[i].strings[0]);
    }
    EXPECT_EQ((std::vector<std::string>{"A.EXE", "77", "C:\\P\\A.EXE"}),
              std::vector<std::string>(gEvents[0].strings.begin() + 1, gEvents[0].strings.begin() + 4));
    EXPECT_EQ("C:\\X.TXT", gEvents[1].strings[1]);
    EXPECT_EQ("C:\\X.TXT", gEvents[1].strings[4]) << "the file found, named by the entry itself";
    // Each alarm: its question and its note, nothing else.
    ASSERT_EQ(4u, vt::BoxRecorder::boxes.size());
    for (const auto &b : vt::BoxRecorder::boxes)
        EXPECT_NE((UINT)MB_ICONERROR, b.type & MB_ICONMASK) << b.text;
}

TEST_F(EventLogTest, RegistrationNamesTheMessageFileAndTheTypes)
{
    const std::string file = "C:\\Program Files\\\u5de5\u5177\\VESK.EXE";
    ASSERT_EQ(ERROR_SUCCESS, RegisterEventLogSource(vt::W(file).c_str()));
    ASSERT_EQ(1u, gKeys.count(kSourceKey));
    EXPECT_EQ("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\VESK", kSourceKey);
    auto &values = gKeys[kSourceKey];
    EXPECT_EQ(2u, values.size());
    EXPECT_EQ((DWORD)REG_EXPAND_SZ, values["EventMessageFile"].dwType);
    EXPECT_EQ(TextBytes(file), values["EventMessageFile"].data) << "the whole path, terminated";
    EXPECT_EQ((DWORD)REG_DWORD, values["TypesSupported"].dwType);
    DWORD dwTypes = 0;
    ASSERT_EQ(sizeof(dwTypes), values["TypesSupported"].data.size());
    memcpy(&dwTypes, values["TypesSupported"].data.data(), sizeof(dwTypes));
    EXPECT_EQ((DWORD)(EVENTLOG_INFORMATION_TYPE | EVENTLOG_WARNING_TYPE), dwTypes);

    EXPECT_EQ(ERROR_SUCCESS, UnregisterEventLogSource());
    EXPECT_TRUE(gKeys.empty());
    EXPECT_EQ(ERROR_SUCCESS, UnregisterEventLogSource()) << "nothing to remove is no failure";

    gRefuseRegistry = ERROR_ACCESS_DENIED;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegisterEventLogSource(vt::W(file).c_str()));
    EXPECT_TRUE(gKeys.empty());
    gKeys[kSourceKey];
    EXPECT_EQ(ERROR_ACCESS_DENIED, UnregisterEventLogSource());
}

// The command line as a table: the resident program only for an empty line,
// a command alone or with /quiet in any order, case or prefix, and every
// other line refused with its first fault, /quiet noted even then.
TEST(CommandLine, ParsesCommandsAndRefusesEverythingElse)
{
    const struct { const char *line; VeskCommand cmd; BOOL fQuiet; ArgFault fault; const char *word; } cases[] = {
        {NULL, CMD_NONE, FALSE, ARG_OK, ""},
        {"", CMD_NONE, FALSE, ARG_OK, ""},
        {" \t ", CMD_NONE, FALSE, ARG_OK, ""},
        {"/register", CMD_REGISTER, FALSE, ARG_OK, ""},
        {"-REGISTER", CMD_REGISTER, FALSE, ARG_OK, ""},
        {"  /Register \t", CMD_REGISTER, FALSE, ARG_OK, ""},
        {"\"/register\"", CMD_REGISTER, FALSE, ARG_OK, ""},
        {"/unregister", CMD_UNREGISTER, FALSE, ARG_OK, ""},
        {"-unregister", CMD_UNREGISTER, FALSE, ARG_OK, ""},
        {"/register /quiet", CMD_REGISTER, TRUE, ARG_OK, ""},
        {"/QUIET\t-register", CMD_REGISTER, TRUE, ARG_OK, ""},
        {"-quiet /Unregister", CMD_UNREGISTER, TRUE, ARG_OK, ""},
        {"/register extra", CMD_BAD, FALSE, ARG_UNKNOWN, "extra"},
        {"/registerx", CMD_BAD, FALSE, ARG_UNKNOWN, "/registerx"},
        {"/", CMD_BAD, FALSE, ARG_UNKNOWN, "/"},
        {"-", CMD_BAD, FALSE, ARG_UNKNOWN, "-"},
        {"register", CMD_BAD, FALSE, ARG_UNKNOWN, "register"},
        {"//register", CMD_BAD, FALSE, ARG_UNKNOWN, "//register"},
        {"--register", CMD_BAD, FALSE, ARG_UNKNOWN, "--register"},
        {"/ register", CMD_BAD, FALSE, ARG_UNKNOWN, "/"},
        {"/re\"gister\"x", CMD_BAD, FALSE, ARG_UNKNOWN, "/registerx"},
        {"\"/register /quiet\"", CMD_BAD, FALSE, ARG_UNKNOWN, "/register /quiet"},
        {"\"\"", CMD_BAD, FALSE, ARG_UNKNOWN, ""},
        {"/?", CMD_BAD, FALSE, ARG_UNKNOWN, "/?"},
        {"anything else", CMD_BAD, FALSE, ARG_UNKNOWN, "anything"},
        {"C:\\Data\\file.txt", CMD_BAD, FALSE, ARG_UNKNOWN, "C:\\Data\\file.txt"},
        {"/quiet", CMD_BAD, TRUE, ARG_NO_COMMAND, ""},
        {"/quiet /quiet", CMD_BAD, TRUE, ARG_TWICE, "/quiet"},
        {"/unregister /register", CMD_BAD, FALSE, ARG_TWICE, "/register"},
        {"/register /REGISTER /quiet", CMD_BAD, TRUE, ARG_TWICE, "/REGISTER"},
        {"/register /quiet extra", CMD_BAD, TRUE, ARG_UNKNOWN, "extra"},
        {"extra /register /register", CMD_BAD, FALSE, ARG_UNKNOWN, "extra"},
        {"/registerx /quiet", CMD_BAD, TRUE, ARG_UNKNOWN, "/registerx"},
        {"/quietx /register", CMD_BAD, FALSE, ARG_UNKNOWN, "/quietx"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line ? std::string("[") + c.line + "]" : "(null)");
        CommandLine line;
        memset(&line, 0x55, sizeof(line));
        const std::wstring wide = c.line ? vt::W(c.line) : std::wstring();
        ParseCommandLine(c.line ? wide.c_str() : NULL, &line);
        EXPECT_EQ(c.cmd, line.cmd);
        EXPECT_EQ(c.fQuiet, line.fQuiet);
        EXPECT_EQ(c.fault, line.fault);
        EXPECT_EQ(c.word, vt::U8(line.szWord));
    }

    // A word too long for the record is refused, shown cut, never taken for
    // an option it begins with.
    const std::string longWord = "/register" + std::string(200, 'x');
    CommandLine line;
    ParseCommandLine(vt::W("/quiet " + longWord).c_str(), &line);
    EXPECT_EQ(CMD_BAD, line.cmd);
    EXPECT_EQ(ARG_UNKNOWN, line.fault);
    EXPECT_TRUE(line.fQuiet);
    EXPECT_EQ(longWord.substr(0, ARG_WORD_CCH - 1), vt::U8(line.szWord));
    const std::string padded = "/quiet" + std::string(ARG_WORD_CCH, ' ') + "/register";
    ParseCommandLine(vt::W(padded).c_str(), &line);
    EXPECT_EQ(CMD_REGISTER, line.cmd) << "blanks are no part of a word";
}

UINT WINAPI KeepErrorMode(UINT) { return 0; }

CommandLine Parsed(const char *lpszLine)
{
    CommandLine line;
    ParseCommandLine(vt::W(lpszLine).c_str(), &line);
    return line;
}

// Each command: one box with the outcome, the program's own path as the
// message file, and none of the resident program's traces; with /quiet the
// same outcome in the exit code alone. A refused line: the fault and how the
// program is called in one error box, or nothing with /quiet; exit code 1
// and the registry untouched.
TEST_F(EventLogTest, CommandsShowOneBoxWithTheOutcome)
{
    WCHAR szModuleW[MAX_PATH];
    GetModuleFileNameW(NULL, szModuleW, ARRAYSIZE(szModuleW));
    const std::string szModule = vt::U8(szModuleW);
    const std::string hint = "\nRun the same command as administrator: open the Command Prompt with \"Run as "
                             "administrator\" and enter it there.";
    const std::string usage =
        "\n\nStart VESK.EXE without arguments to watch. As administrator, it also takes one of these commands:\n"
        "  VESK.EXE /register [/quiet]\n  VESK.EXE /unregister [/quiet]\n"
        "With /quiet no window opens: the exit code tells the outcome (0 done, 1 failed).";
    const struct { const char *line; LONG lRefuse; int nExit; std::string text; UINT uIcon; bool fRegistered; } cases[] = {
        {"/register", ERROR_SUCCESS, 0,
         std::string("The event source VESK is registered in the Application log, with this message file:\n") + szModule,
         MB_ICONINFORMATION, true},
        {"/unregister", ERROR_SUCCESS, 0,
         "The event source VESK is no longer registered in the Application log.", MB_ICONINFORMATION, false},
        {"/register", ERROR_ACCESS_DENIED, 1,
         "The event source VESK could not be registered (Windows error 5)." + hint, MB_ICONERROR, true},
        {"/unregister", ERROR_ACCESS_DENIED, 1,
         "The registration of the event source VESK could not be removed (Windows error 5)." + hint, MB_ICONERROR,
         true},
        {"/register /quiet", ERROR_SUCCESS, 0, "", 0, true},
        {"/quiet /unregister", ERROR_SUCCESS, 0, "", 0, false},
        {"/register /quiet", ERROR_ACCESS_DENIED, 1, "", 0, true},
        {"/unregister -Quiet", ERROR_ACCESS_DENIED, 1, "", 0, true},
        {"/register extra", ERROR_SUCCESS, 1, "VESK does not know the argument \"extra\"." + usage, MB_ICONERROR, true},
        {"/quiet", ERROR_SUCCESS, 1, "", 0, true},
        {"/register /unregister", ERROR_SUCCESS, 1,
         "VESK takes one command at a time, and each argument once: \"/unregister\" is one too many." + usage,
         MB_ICONERROR, true},
        {"/registerx /quiet", ERROR_SUCCESS, 1, "", 0, true},
        {"/unregister /quiet /quiet", ERROR_SUCCESS, 1, "", 0, true},
    };
    StartSvc.SetErrorMode = KeepErrorMode;
    const bool fIniBefore = vt::FileExists(vt::ExeDir() + "vesk_tests.ini");
    const std::string logPath = vt::ExeDir() + "VESK.LOG";
    const std::string logBefore = vt::ReadFileBytes(logPath);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.lRefuse != ERROR_SUCCESS ? ", refused" : ""));
        vt::BoxRecorder::Reset();
        // Registered before from elsewhere: a refused line or a failed call
        // leaves that as it was.
        gRefuseRegistry = ERROR_SUCCESS;
        gKeys.clear();
        RegisterEventLogSource(L"C:\\Before\\VESK.EXE");
        gRefuseRegistry = c.lRefuse;
        CommandLine line = Parsed(c.line);
        EXPECT_EQ(c.nExit, RunCommand(GetModuleHandleA(NULL), &line));
        if (c.text.empty()) {
            EXPECT_TRUE(vt::BoxRecorder::boxes.empty()) << vt::BoxRecorder::boxes[0].text;
        } else {
            ASSERT_EQ(1u, vt::BoxRecorder::boxes.size());
            EXPECT_EQ(c.text, vt::BoxRecorder::boxes[0].text);
            EXPECT_EQ("Vesk", vt::BoxRecorder::boxes[0].caption);
            EXPECT_EQ(c.uIcon, vt::BoxRecorder::boxes[0].type & MB_ICONMASK);
        }
        EXPECT_EQ(c.fRegistered, gKeys.count(kSourceKey) == 1);
        if (c.fRegistered) {
            const bool fRegisteredHere = c.nExit == 0 && strstr(c.line, "/register") != NULL;
            EXPECT_EQ(TextBytes(fRegisteredHere ? szModule : "C:\\Before\\VESK.EXE"),
                      gKeys[kSourceKey]["EventMessageFile"].data);
        }
    }
    StartSvc = RealStartSvc;
    EXPECT_TRUE(gEvents.empty()) << "no record";
    EXPECT_EQ(logBefore, vt::ReadFileBytes(logPath)) << "no log record";
    EXPECT_EQ(fIniBefore, vt::FileExists(vt::ExeDir() + "vesk_tests.ini")) << "no configuration written";
}

// The file watch's alarm for a wildcard names the file it found, in the event
// after the strings of the entry and both lists, as in the warning.
TEST_F(EventLogTest, FileAlarmOfAWildcardNamesTheFileFound)
{
    vt::WriteFileBytes(dir + "EVIL1.TXT", "x");
    Settings.fFilesOn = 1;
    Settings.nFiles = 1;
    Settings.lpszNomiFiles[0] = vt::Entry(dir + "EVIL*.TXT");
    ClearEntryMarks();
    ScanFiles(NULL);
    ASSERT_EQ(1u, gEvents.size());
    ASSERT_EQ(5u, gEvents[0].strings.size());
    EXPECT_EQ(dir + "EVIL*.TXT", gEvents[0].strings[1]);
    EXPECT_EQ(dir + "EVIL1.TXT", gEvents[0].strings[4]);
    ASSERT_FALSE(vt::BoxRecorder::boxes.empty());
    EXPECT_NE(std::string::npos,
              vt::BoxRecorder::boxes[0].text.find(") Found file " + dir + "EVIL1.TXT (entry " + dir + "EVIL*.TXT)."))
        << vt::BoxRecorder::boxes[0].text;
}

}  // namespace
