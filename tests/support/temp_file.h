// A file under /tmp holding the text a test gives it, for commands and
// functions that read their input from a path (configuration, registry
// files). Ownership: the destructor removes it, also when the test fails.
#pragma once

#include <string>

namespace ndtest {

class TempFile {
 public:
  // A failure to make or write it is a (non-fatal) test failure.
  explicit TempFile(const std::string& text);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return m_strPath; }

 private:
  std::string m_strPath;
};

}  // namespace ndtest
