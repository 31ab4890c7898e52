/*
 * Makes a uniquely named file, writes the text in one call and keeps only its path; an empty path
 * means that no file was made.
 */
#include "support/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace ndtest {

TempFile::TempFile(const std::string& text) {
  // mkstemp replaces the X characters in place, so this must be a writable array.
  char path[] = "/tmp/ndtest-file-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return;
  }
  m_strPath = path;
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()))
      << m_strPath << ": " << std::strerror(errno);
  close(fd);
}

TempFile::~TempFile() {
  if (!m_strPath.empty()) unlink(m_strPath.c_str());
}

}  // namespace ndtest
