#include "default_module.h"

#include <filesystem>
#include <system_error>

namespace ndcli {

namespace {

// The folder of the running executable: an installed command's is
// <prefix>/bin, a built one's its folder of the build tree; wherever the tree
// was installed, unpacked or built.
std::filesystem::path OwnFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path();
}

}  // namespace

// The installed module when there is one beside the command; otherwise the
// one this build made (a command run from its build tree).
std::string DefaultModulePath() {
  const std::filesystem::path folder = OwnFolder();
  if (folder.empty()) return {};
  // <prefix>/lib/netdetect, beside <prefix>/bin.
  const std::filesystem::path installed = folder.parent_path() / "lib" / "netdetect" / "netdetect.so";
  std::error_code error;
  if (std::filesystem::exists(installed, error)) return installed.string();
  return (folder / NETDETECT_BUILT_MODULE).lexically_normal().string();
}

}  // namespace ndcli
