// GetIpAddrTable of "iphlpapi.dll" on this machine's own addresses: the
// platform's stand-in on Linux, the system's own on Windows or under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win32/iphlpapi.h"

namespace {

using namespace win32;

constexpr DWORD kLoopback = 0x0100007F;      // 127.0.0.1, network byte order
constexpr DWORD kLoopbackMask = 0x000000FF;  // 255.0.0.0, network byte order

// An address in network byte order as a number, 127.0.0.1 as 0x7F000001.
uint32_t Numeric(DWORD address) {
  BYTE bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

class IpAddrTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_library = LoadLibraryA("iphlpapi.dll");
    ASSERT_NE(m_library, nullptr);
    m_get = reinterpret_cast<GetIpAddrTableFn>(GetProcAddress(m_library, "GetIpAddrTable"));
    ASSERT_NE(m_get, nullptr);
  }
  void TearDown() override {
    if (m_library != nullptr) FreeLibrary(m_library);
  }

  HMODULE m_library = nullptr;
  GetIpAddrTableFn m_get = nullptr;
};

// Asked with no room, the call names the size; a buffer of that size gets
// every row, sorted by address, the loopback address among them with its mask.
TEST_F(IpAddrTableTest, TheSizeAskedForHoldsEveryRowAndLoopbackIsThere) {
  DWORD size = 0;
  ASSERT_EQ(m_get(nullptr, &size, TRUE), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GE(size, sizeof(DWORD) + sizeof(MIB_IPADDRROW));
  DWORD tooSmall = sizeof(DWORD);
  std::vector<BYTE> small(tooSmall);
  EXPECT_EQ(m_get(reinterpret_cast<MIB_IPADDRTABLE*>(small.data()), &tooSmall, TRUE),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tooSmall, size);

  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  ASSERT_EQ(m_get(table, &size, TRUE), ERROR_SUCCESS);
  ASSERT_GE(table->dwNumEntries, 1u);
  EXPECT_EQ(size, sizeof(DWORD) + table->dwNumEntries * sizeof(MIB_IPADDRROW));
  const MIB_IPADDRROW* loopback = nullptr;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPADDRROW& row = table->table[i];
    if (row.dwAddr == kLoopback) loopback = &row;
    if (i > 0) {
      EXPECT_LT(Numeric(table->table[i - 1].dwAddr), Numeric(row.dwAddr)) << "row " << i;
    }
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_EQ(loopback->dwMask, kLoopbackMask);
  EXPECT_NE(loopback->dwIndex, 0u);
  EXPECT_EQ(loopback->dwBCastAddr, 1u);
}

TEST_F(IpAddrTableTest, AMissingSizeIsRefused) {
  EXPECT_EQ(m_get(nullptr, nullptr, TRUE), ERROR_INVALID_PARAMETER);
}

}  // namespace
