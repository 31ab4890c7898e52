// Two network namespaces joined by a veth pair, for running netdetect as a
// user would on a machine whose link the test controls: the command runs in
// `client` (10.77.0.1), servers listen in `server` (10.77.0.2). Both are
// made by the test and removed with it, links and all.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/netns.h"
#include "support/recording_server.h"

namespace ndtest {

// The least reply an HTTP probe takes as an answer.
inline constexpr const char* kHttpOk = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";

class CliNamespacesTest : public ::testing::Test {
 protected:
  static constexpr const char* kClientAddress = "10.77.0.1";
  static constexpr const char* kServerAddress = "10.77.0.2";
  // On the link, but nobody has it: connections wait for a neighbour that
  // never answers.
  static constexpr const char* kSilentAddress = "10.77.0.3";

  void SetUp() override;

  // Both ends up, returning once both have carrier, or down.
  void SetLink(bool up);
  // A server inside `server` on kServerAddress; the link must be up.
  std::unique_ptr<RecordingServer> StartServer(uint16_t port, const std::string& reply);

  const std::string& clientName() const { return m_pClient->name(); }

  std::unique_ptr<NetNamespace> m_pClient;
  std::unique_ptr<NetNamespace> m_pServer;
  VethPair m_Veth;
};

std::string Url(const std::string& address, uint16_t port);

// /etc/netns/NAME/resolv.conf for the namespace NAME (which `ip netns exec`
// lays over /etc/resolv.conf), removed with its folder when the test ends,
// failed or not.
class NamespaceResolvConf {
 public:
  NamespaceResolvConf(const std::string& namespaceName, const std::string& text);
  ~NamespaceResolvConf();
  NamespaceResolvConf(const NamespaceResolvConf&) = delete;
  NamespaceResolvConf& operator=(const NamespaceResolvConf&) = delete;

 private:
  std::filesystem::path m_Folder;
};

}  // namespace ndtest
