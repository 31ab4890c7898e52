// The module file used when neither --module nor NETDETECT_MODULE names
// one. Lives in cli/posix/ (../lib/netdetect/netdetect.so from the command's
// own folder, where it is installed, else the one this build made) or
// cli/windows/ (netdetect.dll beside netdetect.exe, where the build puts it
// and where it ships).
#pragma once

#include <string>

namespace ndcli {

std::string DefaultModulePath();

}  // namespace ndcli
