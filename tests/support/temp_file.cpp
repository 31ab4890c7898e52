#include "support/temp_file.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "win32/kernel.h"

namespace ndtest {

// Named after the process and a count of its own, so that no other test
// process and no other TempFile of this one has the name.
TempFile::TempFile(const std::string& text) {
  static std::atomic<int> made{0};
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  if (error) {
    ADD_FAILURE() << "no directory for temporary files: " << error.message();
    return;
  }
  m_strPath = (directory / ("ndtest-file-" + std::to_string(win32::GetCurrentProcessId()) + "-" +
                         std::to_string(made++)))
               .string();
  std::ofstream file(m_strPath, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  EXPECT_TRUE(file) << m_strPath << ": not written";
}

TempFile::~TempFile() {
  std::error_code ignored;
  if (!m_strPath.empty()) std::filesystem::remove(m_strPath, ignored);
}

}  // namespace ndtest
