// GetLastIpAddrChange against a GetIpAddrTable whose answers the test sets,
// through the host stand-in with the module's entry point attached: the
// comparison and its traces, the kept copy on the host heap, the error paths
// and the time conversion.
#include <gtest/gtest.h>

#include "support/trace_text.h"

#include <cstring>
#include <string>
#include <vector>

#include <hostapi/errors.h>
#include <win32/iphlpapi.h>
#include <win32/test_seams.h>

#include "host/host.h"
#include "plugin/entry_point.h"
#include "plugin/ip_monitor.h"
#include "plugin/netdetect_object.h"

namespace {

using hostapi::tDWORD;
using hostapi::tERROR;
using win32::DWORD;
using win32::MIB_IPADDRROW;
using win32::MIB_IPADDRTABLE;

constexpr uint64_t kEpoch = hostapi::kHostTimeAtUnixEpoch;
constexpr uint64_t kUnitsPerSecond = hostapi::kHostTimeUnitsPerSecond;
constexpr uint64_t HostTime(uint64_t unixSeconds) { return kEpoch + unixSeconds * kUnitsPerSecond; }

// What the fake system function answers, and what it saw. One per process:
// the fake is a plain function.
struct FakeSystem {
  std::vector<MIB_IPADDRROW> rows;
  DWORD forcedError = 0;   // answered instead of a table when not 0
  bool alwaysTooSmall = false;
  int calls = 0;
  std::vector<DWORD> sizesSeen;
  std::vector<bool> heapBuffers;  // whether each call's buffer was a host-heap block
  win32::BOOL sortSeen = -1;
  ndhost::Host* host = nullptr;
} g_System;

DWORD WINAPI FakeGetIpAddrTable(MIB_IPADDRTABLE* table, DWORD* size, win32::BOOL sort) {
  ++g_System.calls;
  g_System.sizesSeen.push_back(*size);
  g_System.heapBuffers.push_back(g_System.host->heap().Owns(table));
  g_System.sortSeen = sort;
  if (g_System.forcedError != 0) return g_System.forcedError;
  const DWORD needed = DWORD(sizeof(DWORD) + g_System.rows.size() * sizeof(MIB_IPADDRROW));
  if (g_System.alwaysTooSmall || *size < needed) {
    *size = needed + (g_System.alwaysTooSmall ? 24 : 0);
    return win32::ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = DWORD(g_System.rows.size());
  std::memcpy(reinterpret_cast<unsigned char*>(table) + sizeof(DWORD), g_System.rows.data(),
              g_System.rows.size() * sizeof(MIB_IPADDRROW));
  return 0;
}

MIB_IPADDRROW Row(DWORD addr, DWORD index, win32::WORD type = win32::MIB_IPADDR_PRIMARY) {
  return MIB_IPADDRROW{addr, index, 0x00FFFFFF, 1, 65535, 0, type};
}

std::vector<MIB_IPADDRROW> Rows(size_t count) {
  std::vector<MIB_IPADDRROW> rows;
  for (size_t i = 0; i < count; ++i) rows.push_back(Row(DWORD(0x0A000001 + (i << 24)), 2));
  return rows;
}

class IpMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    g_System = FakeSystem{};
    g_System.host = &m_Host;
    g_System.rows = {Row(0x0100000A, 2), Row(0x0101A8C0, 3)};
    m_Libraries.SetFunction("iphlpapi.dll", "GetIpAddrTable",
                                    win32::test::Fn(&FakeGetIpAddrTable));
    m_Host.Attach(&NetDetectEntryPoint);
    ASSERT_TRUE(m_Host.CallEntry(hostapi::kReasonLoad).returned);
    m_Host.SetNow(HostTime(1000));
  }
  void TearDown() override {
    if (m_pObject != nullptr) m_Host.CloseObject(m_pObject);
    EXPECT_EQ(m_Host.heap().Stats().blocksOutstanding, 0u);
  }

  // ObjectInit binds the function and the version: set both before.
  NetDetect* Create() {
    ndhost::CreatedObject created = m_Host.CreateObject();
    m_pObject = created.object;
    return static_cast<NetDetect*>(m_pObject);
  }

  // Calls the method; `time` receives what it wrote (0xDEADBEEF when nothing).
  tERROR Call(tDWORD* time) {
    m_Host.traces().Clear();
    *time = 0xDEADBEEF;
    return m_Host.GetLastIpAddrChange(m_pObject, time);
  }

  std::vector<std::string> Texts() { return m_Host.traces().Texts(); }
  bool Traced(const std::string& text) {
    for (const auto& t : Texts()) {
      if (t == text) return true;
    }
    return false;
  }
  bool TracedPrefix(const std::string& prefix) {
    for (const auto& t : Texts()) {
      if (t.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }

  win32::test::FakeLibraries m_Libraries;  // outlives the host, which unloads first
  ndhost::Host m_Host;
  void* m_pObject = nullptr;
};

TEST_F(IpMonitor, FirstCallReportsAChangeFromAnEmptyTableAndKeepsACopy) {
  NetDetect* object = Create();
  tDWORD time = 0;
  EXPECT_EQ(Call(&time), 0);
  EXPECT_EQ(time, 1000u);
  EXPECT_EQ(object->m_dwLastChangeTime, 1000u);

  const std::vector<std::string> expected = {
      ndtest::TraceText(ndtest::trace::kIpFirstQuery, 512, 2),
      ndtest::TraceText(ndtest::trace::kIpTableDump, "old", 0),
      ndtest::TraceText(ndtest::trace::kIpTableEmpty),
      ndtest::TraceText(ndtest::trace::kIpTableDump, "new", 1000),
      ndtest::TraceText(ndtest::trace::kIpTableEntry, 0x0100000Au, 0x00000002u, 0x00FFFFFFu, 0x00000001u, 0x0000FFFFu, 0x0000u, 0x0000u),
      ndtest::TraceText(ndtest::trace::kIpTableEntry, 0x0101A8C0u, 0x00000003u, 0x00FFFFFFu, 0x00000001u, 0x0000FFFFu, 0x0000u, 0x0000u),
      ndtest::TraceText(ndtest::trace::kIpSuccess, "true"),
  };
  EXPECT_EQ(Texts(), expected);

  // Read unsorted into the call's own buffer; the kept copy is the whole
  // 512-byte buffer on the host heap.
  EXPECT_EQ(g_System.sizesSeen, std::vector<DWORD>{512});
  EXPECT_EQ(g_System.heapBuffers, std::vector<bool>{false});
  EXPECT_EQ(g_System.sortSeen, win32::FALSE);
  ASSERT_NE(object->m_pIpAddrTable, nullptr);
  EXPECT_TRUE(m_Host.heap().Owns(object->m_pIpAddrTable));
  EXPECT_EQ(m_Host.heap().Stats().bytesOutstanding, 512u);
  EXPECT_EQ(object->m_pIpAddrTable->dwNumEntries, 2u);
}

TEST_F(IpMonitor, SameTableLaterKeepsTheFirstTime) {
  Create();
  tDWORD time = 0;
  ASSERT_EQ(Call(&time), 0);
  const uint64_t allocations = m_Host.heap().Stats().allocations;

  m_Host.SetNow(HostTime(2000));
  EXPECT_EQ(Call(&time), 0);
  EXPECT_EQ(time, 1000u);
  const std::vector<std::string> expected = {ndtest::TraceText(ndtest::trace::kIpUnchanged, 2),
                                             ndtest::TraceText(ndtest::trace::kIpSuccess, "false")};
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(m_Host.heap().Stats().allocations, allocations);
}

TEST_F(IpMonitor, CountAndDataChangesAreDatedAndReplaceTheCopyInPlace) {
  NetDetect* object = Create();
  tDWORD time = 0;
  ASSERT_EQ(Call(&time), 0);

  g_System.rows.push_back(Row(0x0102A8C0, 3));
  m_Host.SetNow(HostTime(2000));
  EXPECT_EQ(Call(&time), 0);
  EXPECT_EQ(time, 2000u);
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpCountChanged, 2, 3)));
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpTableDump, "old", 1000)));
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpTableDump, "new", 2000)));
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpSuccess, "true")));

  g_System.rows[2].dwMask = 0x0000FFFF;
  m_Host.SetNow(HostTime(3000));
  EXPECT_EQ(Call(&time), 0);
  EXPECT_EQ(time, 3000u);
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpDataChanged)));
  EXPECT_EQ(object->m_pIpAddrTable->table[0].dwAddr, 0x0100000Au);

  const ndhost::HeapStats stats = m_Host.heap().Stats();
  EXPECT_EQ(stats.blocksOutstanding, 1u);
  EXPECT_EQ(stats.invalidReleases, 0u);
}

TEST_F(IpMonitor, MissingFunctionIsReportedBeforeANullTimePointer) {
  m_Libraries.SetFunction("iphlpapi.dll", "GetIpAddrTable", nullptr);
  Create();
  m_Host.traces().Clear();
  EXPECT_EQ(m_Host.GetLastIpAddrChange(m_pObject, nullptr), hostapi::errNOT_SUPPORTED);
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         ndtest::TraceText(ndtest::trace::kIpNotSupported)});
  tDWORD time = 0;
  EXPECT_EQ(Call(&time), hostapi::errNOT_SUPPORTED);
  EXPECT_EQ(time, 0xDEADBEEFu);  // nothing written
}

TEST_F(IpMonitor, NullTimePointerIsRefusedWithoutReadingTheTable) {
  Create();
  m_Host.traces().Clear();
  EXPECT_EQ(m_Host.GetLastIpAddrChange(m_pObject, nullptr), hostapi::errPARAMETER_INVALID);
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         ndtest::TraceText(ndtest::trace::kIpNoParameter)});
  EXPECT_EQ(g_System.calls, 0);
}

TEST_F(IpMonitor, SystemErrorsMapToHostCodesAndKeepTheState) {
  struct Case {
    DWORD error;
    tERROR code;
    bool viaRetry;  // the table keeps growing: the second read also answers 122
  };
  const Case cases[] = {
      {win32::ERROR_NOT_SUPPORTED, hostapi::errNOT_SUPPORTED, false},
      {win32::ERROR_INVALID_PARAMETER, hostapi::errPARAMETER_INVALID, false},
      {win32::ERROR_INSUFFICIENT_BUFFER, hostapi::errBUFFER_TOO_SMALL, true},
      {31, hostapi::errNO_TRACE, false},
  };
  NetDetect* object = Create();
  tDWORD time = 0;
  ASSERT_EQ(Call(&time), 0);
  const MIB_IPADDRTABLE* kept = object->m_pIpAddrTable;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    g_System.forcedError = c.viaRetry ? 0 : c.error;
    g_System.alwaysTooSmall = c.viaRetry;
    g_System.calls = 0;
    m_Host.SetNow(HostTime(5000));
    EXPECT_EQ(Call(&time), c.code);
    EXPECT_EQ(time, 1000u);
    EXPECT_EQ(g_System.calls, c.viaRetry ? 2 : 1);
    EXPECT_TRUE(TracedPrefix(ndtest::TraceHead(ndtest::trace::kIpFailed) + std::to_string(c.error) + ", "));
    EXPECT_EQ(Texts().size(), 1u);
    EXPECT_EQ(object->m_pIpAddrTable, kept);
    EXPECT_EQ(object->m_dwLastChangeTime, 1000u);
    EXPECT_EQ(m_Host.heap().Stats().blocksOutstanding, 1u);  // the kept copy alone
  }
}

TEST_F(IpMonitor, LargeTableIsReadThroughAHeapBlockGivenBackBeforeReturn) {
  g_System.rows = Rows(22);
  NetDetect* object = Create();
  tDWORD time = 0;
  EXPECT_EQ(Call(&time), 0);
  const DWORD needed = 4 + 22 * 24;
  EXPECT_EQ(g_System.sizesSeen, (std::vector<DWORD>{512, needed}));
  EXPECT_EQ(g_System.heapBuffers, (std::vector<bool>{false, true}));
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpFirstQuery, 532, 22)));
  // Only the kept copy, of the size the system reported, is left.
  EXPECT_EQ(m_Host.heap().Stats().blocksOutstanding, 1u);
  EXPECT_EQ(m_Host.heap().Stats().bytesOutstanding, needed);
  EXPECT_EQ(object->m_pIpAddrTable->dwNumEntries, 22u);

  // Unchanged: the answer is the code of the block's allocation.
  EXPECT_EQ(Call(&time), 0);
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpSuccess, "false")));
  EXPECT_EQ(m_Host.heap().Stats().blocksOutstanding, 1u);
}

TEST_F(IpMonitor, RefusedHeapBlockForALargeTableFailsWithTheKeptTime) {
  Create();
  tDWORD time = 0;
  ASSERT_EQ(Call(&time), 0);
  g_System.rows = Rows(22);
  g_System.calls = 0;
  m_Host.heap().RefuseNth(1);
  m_Host.SetNow(HostTime(2000));
  EXPECT_EQ(Call(&time), hostapi::errBUFFER_TOO_SMALL);
  EXPECT_EQ(time, 1000u);
  EXPECT_EQ(g_System.calls, 1);
  EXPECT_TRUE(TracedPrefix(ndtest::TraceHead(ndtest::trace::kIpFailed) + "122, "));
  EXPECT_EQ(m_Host.heap().Stats().blocksOutstanding, 1u);
  EXPECT_EQ(m_Host.heap().Stats().invalidReleases, 0u);
}

TEST_F(IpMonitor, RefusedReallocKeepsTheNewTimeButNoCopy) {
  NetDetect* object = Create();
  m_Host.heap().RefuseNth(1);
  tDWORD time = 0;
  const tERROR code = Call(&time);
  EXPECT_LT(code, 0);
  EXPECT_EQ(time, 1000u);
  EXPECT_EQ(object->m_pIpAddrTable, nullptr);
  EXPECT_TRUE(TracedPrefix(ndtest::TraceHead(ndtest::trace::kIpReallocFailed)));
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpSuccess, "true")));

  // The same table again: with no copy kept it is a first query.
  m_Host.SetNow(HostTime(2000));
  EXPECT_EQ(Call(&time), 0);
  EXPECT_EQ(time, 2000u);
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpFirstQuery, 512, 2)));
  EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpTableEmpty)));
  EXPECT_NE(object->m_pIpAddrTable, nullptr);
}

TEST_F(IpMonitor, RefusedReallocOfAChangedTableGivesTheOldCopyBack) {
  NetDetect* object = Create();
  tDWORD time = 0;
  ASSERT_EQ(Call(&time), 0);
  g_System.rows.push_back(Row(0x0102A8C0, 3));
  m_Host.heap().RefuseNth(1);
  m_Host.SetNow(HostTime(2000));
  EXPECT_LT(Call(&time), 0);
  EXPECT_EQ(time, 2000u);
  EXPECT_EQ(object->m_pIpAddrTable, nullptr);
  const ndhost::HeapStats stats = m_Host.heap().Stats();
  EXPECT_EQ(stats.blocksOutstanding, 0u);
  EXPECT_EQ(stats.invalidReleases, 0u);
}

TEST_F(IpMonitor, NoHostTimeMeansChangeTimeZero) {
  // Absent first: once resolved, the module keeps the function.
  for (bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "HostNow absent" : "HostNow writes 0");
    if (absent) {
      m_Host.SetNowAbsent();
    } else {
      m_Host.SetNow(0);
    }
    Create();
    tDWORD time = 0;
    EXPECT_EQ(Call(&time), 0);
    EXPECT_EQ(time, 0u);
    EXPECT_TRUE(Traced(ndtest::TraceText(ndtest::trace::kIpTableDump, "new", 0)));
    m_Host.CloseObject(m_pObject);
    m_pObject = nullptr;
  }
}

TEST_F(IpMonitor, TimeBeyond31BitsIsClamped) {
  m_Host.SetNow(HostTime(0x80000000ULL));
  Create();
  tDWORD time = 0;
  EXPECT_EQ(Call(&time), 0);
  EXPECT_EQ(time, 0x7FFFFFFFu);
}

TEST(IpMonitorTime, HostTimeToUnixSeconds) {
  struct Case {
    uint64_t hostTime;
    tDWORD seconds;
  };
  const Case cases[] = {
      {0, 0},
      {kEpoch, 0},
      {kEpoch + kUnitsPerSecond - 1, 0},
      {kEpoch + 3 * kUnitsPerSecond / 2, 1},
      {HostTime(1700000000), 1700000000},
      {HostTime(0x7FFFFFFF), 0x7FFFFFFF},
      {HostTime(0x7FFFFFFF) + kUnitsPerSecond - 1, 0x7FFFFFFF},
      {HostTime(0x80000000ULL), 0x7FFFFFFF},
      {1, 0x7FFFFFFF},  // before 1970: the unsigned difference is huge
      {~uint64_t{0}, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostTimeToUnixSeconds(c.hostTime), c.seconds) << c.hostTime;
  }
}

// Which changes of the two fields the comparison sees, by system version.
TEST_F(IpMonitor, TypeAndUnusedFieldsCountByVersion) {
  struct Case {
    DWORD major;
    win32::WORD typeBefore, typeAfter;
    win32::WORD unusedAfter;
    bool changed;
  };
  const Case cases[] = {
      {5, 0x0001, 0x0005, 0, false},  // bits other than DISCONNECTED are dropped
      {5, 0x0001, 0x0009, 0, true},   // DISCONNECTED counts
      {5, 0x0001, 0x0001, 7, true},   // unused1 is kept and compared
      {6, 0x0000, 0x00F7, 0, false},
      {4, 0x0001, 0x0009, 0, false},  // before 5 neither field counts
      {4, 0x0001, 0x0001, 7, false},
  };
  win32::test::FakeVersion version(win32::VER_PLATFORM_WIN32_NT, 5, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "major " << c.major << " type " << c.typeAfter
                                    << " unused " << c.unusedAfter);
    version.Set(win32::VER_PLATFORM_WIN32_NT, c.major, 0);
    g_System.rows = {Row(0x0100000A, 2, c.typeBefore)};
    NetDetect* object = Create();
    tDWORD time = 0;
    ASSERT_EQ(Call(&time), 0);
    const win32::WORD keptType = object->m_pIpAddrTable->table[0].wType;
    EXPECT_EQ(keptType, c.major < 5 ? 0 : (c.typeBefore & win32::MIB_IPADDR_DISCONNECTED));

    g_System.rows[0].wType = c.typeAfter;
    g_System.rows[0].unused1 = c.unusedAfter;
    m_Host.SetNow(HostTime(2000));
    EXPECT_EQ(Call(&time), 0);
    EXPECT_EQ(time, c.changed ? 2000u : 1000u);
    m_Host.CloseObject(m_pObject);
    m_pObject = nullptr;
    m_Host.SetNow(HostTime(1000));
  }
}

TEST_F(IpMonitor, DumpShowsTheSanitizedType) {
  win32::test::FakeVersion version(win32::VER_PLATFORM_WIN32_NT, 5, 0);
  g_System.rows = {Row(0x0100000A, 2, win32::MIB_IPADDR_PRIMARY | win32::MIB_IPADDR_DISCONNECTED)};
  Create();
  tDWORD time = 0;
  ASSERT_EQ(Call(&time), 0);
  EXPECT_TRUE(Traced(
      ndtest::TraceText(ndtest::trace::kIpTableEntry, 0x0100000Au, 0x00000002u, 0x00FFFFFFu, 0x00000001u, 0x0000FFFFu, 0x0000u, 0x0008u)));
}

TEST_F(IpMonitor, WorksWithoutAHostLock) {
  m_Host.FailCreateChildObject(hostapi::errNOT_SUPPORTED);
  NetDetect* object = Create();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->m_pLock, nullptr);
  tDWORD time = 0;
  EXPECT_EQ(Call(&time), 0);
  EXPECT_EQ(time, 1000u);
}

}  // namespace
