#include "default_module.h"

#include <filesystem>
#include <system_error>

namespace ndcli {

namespace {

// An installed command lives in <prefix>/bin and its module in
// <prefix>/lib/netdetect; the path of the running executable names the
// prefix, wherever the tree was installed or unpacked.
std::string InstalledModulePath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path().parent_path() / "lib" / "netdetect" / "netdetect.so").string();
}

}  // namespace

// The installed module when there is one beside the command; otherwise the
// one this build made (a command run from its build tree).
std::string DefaultModulePath() {
  const std::string installed = InstalledModulePath();
  std::error_code error;
  if (!installed.empty() && std::filesystem::exists(installed, error)) return installed;
  return NETDETECT_DEFAULT_MODULE;
}

}  // namespace ndcli
