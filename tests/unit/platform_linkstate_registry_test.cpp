// The registry tree: the reads the module makes over it.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win32/registry.h"
#include "win32/registry_seams.h"

#include "support/registry_reads.h"

namespace {

using namespace win32;
using ndtest::Query;
using ndtest::QueryDword;

class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { test::ClearRegistry(); }
};

TEST_F(RegistryTest, QueryReportsSizesAndRefusesShortBuffers) {
  test::SetRegistryString(HKEY_LOCAL_MACHINE, "Software\\Z", "Name", "abcdef");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            static_cast<DWORD>(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Z", 0, KEY_READ, &key)));

  DWORD type = REG_NONE;
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegQueryValueExA(key, "NAME", nullptr, &type, nullptr, &size)));
  EXPECT_EQ(7u, size);  // the terminating zero counts
  EXPECT_EQ(REG_SZ, type);

  // The module's read: four bytes into a DWORD. Too short for this text.
  DWORD value = 0x5A5A5A5A;
  size = sizeof value;
  EXPECT_EQ(ERROR_MORE_DATA, static_cast<DWORD>(RegQueryValueExA(
                                 key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size)));
  EXPECT_EQ(7u, size);
  EXPECT_EQ(0x5A5A5A5Au, value);  // nothing copied

  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            static_cast<DWORD>(RegQueryValueExA(key, "Other", nullptr, nullptr, nullptr, nullptr)));
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            static_cast<DWORD>(RegQueryValueExA(key, "Name", &reserved, nullptr, nullptr, &size)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
  EXPECT_EQ(ERROR_INVALID_HANDLE, static_cast<DWORD>(RegCloseKey(key)));
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            static_cast<DWORD>(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size)));
}

TEST_F(RegistryTest, OpeningWalksKeysFromRootsAndFromOpenKeys) {
  test::CreateRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Empty");
  test::SetRegistryDword(HKEY_LOCAL_MACHINE, "Software\\A\\B", "V", 5);
  HKEY software = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            static_cast<DWORD>(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software)));
  EXPECT_EQ(5u, QueryDword(software, "a\\b", "v"));

  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegOpenKeyExA(software, "Empty", 0, KEY_READ, &key)));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            static_cast<DWORD>(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, nullptr)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));

  for (const char* missing : {"Missing", "A\\Missing", "A\\\\B", "\\A", "A\\B\\"}) {
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              static_cast<DWORD>(RegOpenKeyExA(software, missing, 0, KEY_READ, &key)))
        << missing;
    EXPECT_EQ(nullptr, key);
  }
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            static_cast<DWORD>(RegOpenKeyExA(software, "A", 1, KEY_READ, &key)));
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            static_cast<DWORD>(RegOpenKeyExA(reinterpret_cast<HKEY>(uintptr_t{0x44}), "A", 0,
                                             KEY_READ, &key)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(software)));
  EXPECT_EQ(0, test::OpenRegistryKeyCount());
}

TEST_F(RegistryTest, SeamsCountOpensAndKeepTheAccessMask) {
  HKEY key = nullptr;
  EXPECT_EQ(0, test::RegistryOpenCount());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            static_cast<DWORD>(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nothing", 0,
                                             KEY_READ | KEY_WOW64_64KEY, &key)));
  EXPECT_EQ(1, test::RegistryOpenCount());
  EXPECT_EQ(KEY_READ | KEY_WOW64_64KEY, test::LastRegistryOpenAccess());
}

TEST_F(RegistryTest, KeyClearedWhileOpenAnswersKeyDeleted) {
  test::SetRegistryDword(HKEY_LOCAL_MACHINE, "Software\\Z", "V", 1);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            static_cast<DWORD>(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Z", 0, KEY_READ, &key)));
  test::ClearRegistry();
  DWORD size = 0;
  EXPECT_EQ(ERROR_KEY_DELETED,
            static_cast<DWORD>(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
}

}  // namespace

namespace {

TEST_F(RegistryTest, CreatedKeysHoldTheValuesSetInThem) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCreateKeyExA(
                               HKEY_LOCAL_MACHINE, "SOFTWARE\\Made\\Here", 0, nullptr, 0,
                               KEY_WRITE, nullptr, &key, &disposition)));
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const DWORD value = 7;
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegSetValueExA(
                               key, "#Switch", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&value), sizeof value)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
  EXPECT_EQ(QueryDword(HKEY_LOCAL_MACHINE, "software\\made\\here", "#switch"), 7u);
  // The key above was made too; opening an existing key says so.
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Made",
                                                              0, nullptr, 0, KEY_WRITE, nullptr,
                                                              &key, &disposition)));
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            static_cast<DWORD>(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD,
                                              reinterpret_cast<const BYTE*>(&value), 4)));
  RegCloseKey(key);
}

}  // namespace
