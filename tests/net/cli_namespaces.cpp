#include "net/cli_namespaces.h"

#include "net/cli_process.h"

namespace ndtest {

void CliNamespacesTest::SetUp() {
  NDTEST_SKIP_WITHOUT_CLI();
  NDTEST_SKIP_UNLESS_ROOT();
  m_client = std::make_unique<NetNamespace>();
  m_server = std::make_unique<NetNamespace>();
  m_veth = m_client->AddVeth();
  ASSERT_EQ(RunProgram({"ip", "link", "set", m_veth.outer, "netns", m_server->name()}), 0);
  ASSERT_TRUE(m_client->AddAddress(m_veth.inner, std::string(kClientAddress) + "/24"));
  ASSERT_TRUE(m_server->AddAddress(m_veth.outer, std::string(kServerAddress) + "/24"));
}

void CliNamespacesTest::SetLink(bool up) {
  ASSERT_TRUE(m_server->SetLinkUp(m_veth.outer, up));
  ASSERT_TRUE(m_client->SetLinkUp(m_veth.inner, up));
}

std::unique_ptr<RecordingServer> CliNamespacesTest::StartServer(uint16_t port,
                                                                const std::string& reply) {
  std::unique_ptr<RecordingServer> server;
  // The listening socket belongs to the namespace it was made in.
  m_server->RunInside([&] {
    RecordingServer::Options options;
    options.address = kServerAddress;
    options.port = port;
    options.reply = reply;
    server = std::make_unique<RecordingServer>(options);
  });
  return server;
}

std::string Url(const std::string& address, uint16_t port) {
  return "http://" + address + ":" + std::to_string(port) + "/";
}

}  // namespace ndtest
