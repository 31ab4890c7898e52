// The module file used when neither --module nor NETDETECT_MODULE names
// one. Lives in cli/posix/ (the one this build made) or cli/windows/
// (netdetect.dll beside netdetect.exe, where the build puts it and where it
// ships).
#pragma once

#include <string>

namespace ndcli {

std::string DefaultModulePath();

}  // namespace ndcli
