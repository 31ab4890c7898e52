// The registry tree: the reads the module makes over it.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "win32/registry.h"
#include "win32/registry_seams.h"

#include "support/temp_file.h"
#include "support/wine.h"
#include "support/registry_reads.h"

namespace {

using namespace win32;
using ndtest::Query;
using ndtest::QueryDword;

// Starts from an empty registry of the test's own (on Windows a private tree
// that stands in for the roots, so that nothing of the machine's changes).
class RegistryTest : public ::testing::Test {
 protected:
  // Built anew for every test, as gtest makes a new fixture object each time. Clear empties the
  // tree in the middle of a test.
  test::EmptyRegistry registry;
};

TEST_F(RegistryTest, QueryReportsSizesAndRefusesShortBuffers) {
  test::SetRegistryString(HKEY_LOCAL_MACHINE, "Software\\Z", "Name", "abcdef");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            static_cast<DWORD>(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Z", 0, KEY_READ, &key)));

  DWORD type = REG_NONE;
  DWORD size = 0;
  // A null buffer with a size pointer asks for the size alone. The name is found although its case
  // differs.
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegQueryValueExA(key, "NAME", nullptr, &type, nullptr, &size)));
  EXPECT_EQ(7u, size);  // the terminating zero counts
  EXPECT_EQ(REG_SZ, type);

  // The module's read: four bytes into a DWORD. Too short for this text.
  DWORD value = 0x5A5A5A5A;
  // The size goes both ways: in as the room available, 4, and out as the room needed, 7.
  size = sizeof value;
  EXPECT_EQ(ERROR_MORE_DATA, static_cast<DWORD>(RegQueryValueExA(
                                 key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size)));
  EXPECT_EQ(7u, size);
  EXPECT_EQ(0x5A5A5A5Au, value);  // nothing copied

  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            static_cast<DWORD>(RegQueryValueExA(key, "Other", nullptr, nullptr, nullptr, nullptr)));
  // The reserved argument must be a null pointer. Pointing it at a zero is refused as well.
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            static_cast<DWORD>(RegQueryValueExA(key, "Name", &reserved, nullptr, nullptr, &size)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
  // The first close ended the handle, so a second close and a later query both report an invalid
  // handle.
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

  // Empty names between backslashes are passed over; a leading one is refused.
  struct Case {
    const char* path;
    DWORD result;
  } cases[] = {{"Missing", ERROR_FILE_NOT_FOUND},
               {"A\\Missing", ERROR_FILE_NOT_FOUND},
               {"\\A", ERROR_BAD_PATHNAME},
               {"A\\\\B", ERROR_SUCCESS},
               {"A\\B\\", ERROR_SUCCESS}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, static_cast<DWORD>(RegOpenKeyExA(software, c.path, 0, KEY_READ, &key)))
        << c.path;
    if (c.result != ERROR_SUCCESS) {
      EXPECT_EQ(nullptr, key) << c.path;
      continue;
    }
    EXPECT_EQ(5u, QueryDword(key, "", "V")) << c.path;
    EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
  }
  // A key just closed (a fixed number could be some other open handle of the
  // process: Windows hands out small ones).
  HKEY closed = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegOpenKeyExA(software, "A", 0, KEY_READ, &closed)));
  ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(closed)));
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            static_cast<DWORD>(RegOpenKeyExA(closed, "A", 0, KEY_READ, &key)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(software)));
  EXPECT_EQ(0, test::OpenRegistryKeyCount());
}

TEST_F(RegistryTest, SeamsCountOpensAndKeepTheAccessMask) {
  HKEY key = nullptr;
  EXPECT_EQ(0, test::RegistryOpenCount());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            static_cast<DWORD>(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nothing", 0,
                                             KEY_READ | KEY_WOW64_64KEY, &key)));
  // The attempt is counted although the open failed, so the counter shows tries and not successes.
  EXPECT_EQ(1, test::RegistryOpenCount());
  // The mask is kept just as it was passed, with the flag for the 64-bit view still in it.
  EXPECT_EQ(KEY_READ | KEY_WOW64_64KEY, test::LastRegistryOpenAccess());
}

TEST_F(RegistryTest, KeyClearedWhileOpenAnswersKeyDeleted) {
  test::SetRegistryDword(HKEY_LOCAL_MACHINE, "Software\\Z", "V", 1);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            static_cast<DWORD>(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Z", 0, KEY_READ, &key)));
  // Removes the key from under an open handle. The handle itself stays valid: a query answers that
  // the key is deleted, not that the handle is bad, and it still has to be closed.
  registry.Clear();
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
  // One call makes both missing levels, Made and Here. The disposition tells about the last one.
  ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCreateKeyExA(
                               HKEY_LOCAL_MACHINE, "SOFTWARE\\Made\\Here", 0, nullptr, 0,
                               KEY_WRITE, nullptr, &key, &disposition)));
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const DWORD value = 7;
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegSetValueExA(
                               key, "#Switch", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&value), sizeof value)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
  // Reads the value back by another path, from the root and in other case, so the write went to
  // the tree and not just to the handle.
  EXPECT_EQ(QueryDword(HKEY_LOCAL_MACHINE, "software\\made\\here", "#switch"), 7u);
  // The key above was made too; opening an existing key says so.
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Made",
                                                              0, nullptr, 0, KEY_WRITE, nullptr,
                                                              &key, &disposition)));
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
}

// A handle does what it was opened for: reading needs KEY_QUERY_VALUE,
// writing KEY_SET_VALUE.
TEST_F(RegistryTest, AHandleReadsAndWritesOnlyWithTheRightsItAskedFor) {
  test::SetRegistryDword(HKEY_LOCAL_MACHINE, "Software\\Rights", "V", 3);
  const DWORD value = 9;
  // One access mask with the results expected from a query and from a write through a handle
  // opened with it. KEY_READ includes the query right and KEY_WRITE the set right, so each behaves
  // like the single right it contains.
  struct Case {
    REGSAM access;
    DWORD query, set;
  } cases[] = {{KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
               {KEY_QUERY_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
               {KEY_SET_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
               {KEY_WRITE, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
               {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS},
               {0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    HKEY key = nullptr;
    // The open succeeds for each mask, even 0. Rights are checked when the handle is used.
    ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                                              "Software\\Rights", 0, c.access, &key)));
    DWORD size = 0;
    // Asking for the size alone already needs the query right.
    EXPECT_EQ(c.query, static_cast<DWORD>(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size)))
        << std::hex << c.access;
    // Writes to W, so that the V which the later rounds query stays as it was set.
    EXPECT_EQ(c.set, static_cast<DWORD>(RegSetValueExA(key, "W", 0, REG_DWORD,
                                                       reinterpret_cast<const BYTE*>(&value), 4)))
        << std::hex << c.access;
    EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
  }
}

// What a write accepts: any size of data for any type, a reserved word that
// is ignored, and an empty subkey that opens the key itself again; a null
// buffer with a size is a fault the call reports.
TEST_F(RegistryTest, WritesTakeWhatWindowsTakes) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCreateKeyExA(
                               HKEY_LOCAL_MACHINE, "SOFTWARE\\Loose", 0, nullptr, REG_OPTION_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr)));
  // The two low bytes differ, so the two-byte write below stores 01 02 in memory order.
  const DWORD value = 0x0201;
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegSetValueExA(
                               key, "Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 2)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegSetValueExA(
                               key, "Reserved", 7, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4)));
  // Null data is refused because the size claims 4 bytes. With size 0, as in the next call, it is
  // a valid empty value.
  EXPECT_EQ(ERROR_NOACCESS, static_cast<DWORD>(RegSetValueExA(key, "Null", 0, REG_DWORD, nullptr, 4)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0)));
  DWORD type = REG_NONE, size = 0;
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegQueryValueExA(key, "Short", nullptr, &type, nullptr, &size)));
  EXPECT_EQ(REG_DWORD, type);
  // The stored size stays at the 2 bytes written and is not filled up to the 4 of a REG_DWORD.
  EXPECT_EQ(2u, size);
  EXPECT_EQ(0x0201u, QueryDword(key, "", "Reserved"));
  // The refused write must not leave an empty value behind under its name.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            static_cast<DWORD>(RegQueryValueExA(key, "Null", nullptr, nullptr, nullptr, &size)));

  // An empty string and a null pointer both name the key itself.
  for (const char* self : {"", static_cast<const char*>(nullptr)}) {
    HKEY again = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCreateKeyExA(key, self, 0, nullptr, 0, KEY_READ,
                                                                nullptr, &again, &disposition)));
    // Wine says REG_CREATED_NEW_KEY here, of a key that was there.
    if (!ndtest::RunningUnderWine()) {
      EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    }
    // The second handle is separate from the first, so closing it leaves the first one usable for
    // the calls after the loop. Reading the value through it shows that both lead to the same key.
    EXPECT_NE(key, again);
    EXPECT_EQ(0x0201u, QueryDword(again, "", "Reserved"));
    EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(again)));
  }
  HKEY bad = nullptr;
  EXPECT_EQ(ERROR_BAD_PATHNAME, static_cast<DWORD>(RegCreateKeyExA(key, "\\Lead", 0, nullptr, 0,
                                                                   KEY_READ, nullptr, &bad, nullptr)));
  // Creating a key refuses a reserved word that is not zero, while the value write above accepted
  // 7.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, static_cast<DWORD>(RegCreateKeyExA(
                                         key, "Sub", 1, nullptr, 0, KEY_READ, nullptr, &bad, nullptr)));
  EXPECT_EQ(ERROR_SUCCESS, static_cast<DWORD>(RegCloseKey(key)));
}

}  // namespace
