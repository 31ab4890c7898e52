// Windows has no FIFO in the file system and no device that reads forever
// under a file name; a file's kind and size are looked at before it is read.
#include "small_file.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <filesystem>

#include <windows.h>

#include <host/windows_text.h>

namespace ndcli {

bool ReadSmallFile(const std::string& name, std::string* text, std::string* problem) {
  if (name == "NUL" || name == "nul") {  // the null device: the empty file
    text->clear();
    return true;
  }
  const std::filesystem::path path(ndhost::SystemPath(name));
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) {
    *problem = error.message();
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    *problem = "it is a directory";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *problem = "not a regular file";
    return false;
  }
  if (std::filesystem::file_size(path, error) > kSmallFileBound) {
    *problem = std::string("larger than ") + kSmallFileBoundText;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = "cannot open it";
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(ndhost::SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace ndcli
