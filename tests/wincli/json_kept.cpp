/*
 * Writes a command's JSON lines to a file named after the running test and the command, replacing
 * any earlier one.
 */
#include "wincli/json_kept.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace ndtest {

void KeepJsonForSchemaCheck(const std::string& lines, const std::string& command) {
  // Null outside a running test, so call this only from within one.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name) {
    if (c == '/') c = '_';  // parameterised names
  }
  const std::filesystem::path folder = NDTEST_JSON_KEPT_FOLDER;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Returns from this function only; the calling test runs on.
  ASSERT_FALSE(error) << folder.string() << ": " << error.message();
  const std::filesystem::path path = folder / (name + "." + command + ".jsonl");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << lines;
  // Closed before the check, so that a failed flush shows too.
  file.close();
  EXPECT_TRUE(file) << path.string() << ": not written";
}

}  // namespace ndtest
