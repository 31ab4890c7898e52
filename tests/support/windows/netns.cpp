// Network namespaces do not exist on Windows. Every test that needs one
// skips first (NDTEST_SKIP_UNLESS_ROOT: there is no root either), so the
// rest of this interface is only here for those tests to compile; reaching
// it fails the test.
#include "support/netns.h"

#include <gtest/gtest.h>

namespace ndtest {
namespace {

bool Unavailable(const char* what) {
  ADD_FAILURE() << what << ": network namespaces are Linux's";
  return false;
}

}  // namespace

bool IsRoot() { return false; }

int RunProgram(const std::vector<std::string>&, std::string*) {
  Unavailable("RunProgram");
  return -1;
}

NetNamespace::NetNamespace() { Unavailable("NetNamespace"); }
NetNamespace::~NetNamespace() = default;
VethPair NetNamespace::AddVeth() {
  Unavailable("AddVeth");
  return {};
}
bool NetNamespace::Ip(std::initializer_list<std::string>) const { return Unavailable("Ip"); }
bool NetNamespace::Ip(const std::vector<std::string>&) const { return Unavailable("Ip"); }
bool NetNamespace::IpBatch(const std::vector<std::string>&) const { return Unavailable("IpBatch"); }
bool NetNamespace::SetLinkUp(const std::string&, bool) const { return Unavailable("SetLinkUp"); }
bool NetNamespace::WaitForCarrier(const std::string&, bool, int) const {
  return Unavailable("WaitForCarrier");
}
bool NetNamespace::AddAddress(const std::string&, const std::string&) const {
  return Unavailable("AddAddress");
}
bool NetNamespace::RemoveAddress(const std::string&, const std::string&) const {
  return Unavailable("RemoveAddress");
}
bool NetNamespace::AddBlackHole(const std::string&, const std::string&) {
  return Unavailable("AddBlackHole");
}
void NetNamespace::RunInside(const std::function<void()>&) const { Unavailable("RunInside"); }
bool NetNamespace::EnterOnThisThread() const { return Unavailable("EnterOnThisThread"); }

}  // namespace ndtest
