// netdetect check on a link that is up while no name server answers: the
// namespace's resolv.conf (which `ip netns exec` lays over /etc/resolv.conf)
// names an address on the link whose neighbour entry points at a hardware
// address nobody has, so every query leaves and is lost without an error.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cli_namespaces.h"
#include "net/cli_process.h"
#include "support/json_schema.h"

namespace {

using namespace std::chrono_literals;

// One try of 3 s per query, so that the resolver's time-out is long beside
// everything else a check does.
constexpr auto kQueryTimeout = 3s;

class CliNoNameServerTest : public ndtest::CliNamespacesTest {};

// The first name waits out the resolver; the later ones fail at once with
// the same outcome, and the reason says that no name server answers.
TEST_F(CliNoNameServerTest, OnlyTheFirstNameWaitsAndTheReasonSaysNoNameServerAnswers) {
  SetLink(true);
  ASSERT_TRUE(m_pClient->Ip({"neigh", "replace", kSilentAddress, "lladdr", "02:00:5e:00:53:01", "dev",
                             m_Veth.inner, "nud", "permanent"}));
  const ndtest::NamespaceResolvConf resolvConf(
      clientName(), std::string("nameserver ") + kSilentAddress + "\noptions timeout:" +
                        std::to_string(kQueryTimeout.count()) + " attempts:1\n");
  // Asked one after another (a delay past the resolver's time-out), so that
  // the later names come after the first one's failure.
  const std::vector<std::string> args = {
      "check", "--config", "/dev/null", "--json", "--stagger", "60", "--server", "http://first.netdetect.test/",
      "--server", "http://second.netdetect.test/", "--server", "http://third.netdetect.test/"};
  const ndtest::CliResult r = ndtest::RunCli(args, clientName(), 60s);
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(ndtest::MatchesJsonSchema(r.out, "check"));
  const nlohmann::json j = nlohmann::json::parse(r.out);
  const auto& internet = j.at("internet");
  EXPECT_EQ(internet.at("reason"),
            "no name server answers: no server's name was resolved") << r.out;
  ASSERT_EQ(internet.at("attempts").size(), 3u) << r.out;
  for (const auto& attempt : internet.at("attempts")) {
    EXPECT_EQ(attempt.at("result"), "not_resolved");
    EXPECT_EQ(attempt.at("probe"), nullptr) << "no probe runs without an address";
  }
  // Each attempt's time holds its name's resolution: the first waited out
  // the resolver, the others did not wait.
  const auto& attempts = internet.at("attempts");
  EXPECT_GE(attempts[0].at("ms").get<int64_t>(), std::chrono::milliseconds(kQueryTimeout).count()) << r.out;
  EXPECT_LT(attempts[1].at("ms").get<int64_t>() + attempts[2].at("ms").get<int64_t>(),
            std::chrono::milliseconds(kQueryTimeout).count())
      << r.out;
  // Three waits would take three time-outs; one wait and two answers at
  // once stay well under two.
  EXPECT_GE(r.elapsed, kQueryTimeout);
  EXPECT_LT(r.elapsed, 2 * kQueryTimeout) << "later names waited for the resolver as well";
}

}  // namespace
