// The command's notice of address and link changes (an rtnetlink socket),
// inside a namespace of the test's own: an address added or removed, or a
// link taken down, is a notice; a quiet namespace gives none.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "address_changes.h"
#include "support/deadline.h"
#include "support/netns.h"

namespace {

using ndcli::AddressChanges;

struct ChangeCase {
  const char* name;
  // A command inside the namespace (without "ip -n NAME"); "@inner" stands
  // for the namespace's end of the veth pair.
  std::vector<std::string> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class CliAddressChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CliAddressChanges, AChangeIsANoticeAndQuietIsNone) {
  NDTEST_SKIP_UNLESS_ROOT();
  ndtest::NetNamespace ns;
  const ndtest::VethPair veth = ns.AddVeth();
  ASSERT_TRUE(ns.SetLinkUp(veth.inner, true));
  ASSERT_TRUE(ns.AddAddress(veth.inner, "10.78.0.1/24"));
  ns.RunInside([&] {
    AddressChanges changes;
    ASSERT_TRUE(changes.Available());
    // Whatever the set-up still brings arrives first; then the namespace is
    // quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    changes.Take();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(changes.Take()) << "a notice while nothing changed";

    std::vector<std::string> args = GetParam().change;
    for (std::string& arg : args) {
      if (arg == "@inner") arg = veth.inner;
    }
    ASSERT_TRUE(ns.Ip(args));
    EXPECT_TRUE(ndtest::WaitUntil([&] { return changes.Take(); }, 5000));
    EXPECT_FALSE(changes.Take()) << "every notice was taken at once";
  });
}

const ChangeCase kChangeCases[] = {
    {"AddressAdded", {"addr", "add", "10.78.0.2/24", "dev", "@inner"}},
    {"AddressRemoved", {"addr", "del", "10.78.0.1/24", "dev", "@inner"}},
    {"LinkDown", {"link", "set", "@inner", "down"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CliAddressChanges, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
