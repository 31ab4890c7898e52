#include "net/cli_namespaces.h"

#include <fstream>

#include "net/cli_process.h"

namespace ndtest {

void CliNamespacesTest::SetUp() {
  NDTEST_SKIP_WITHOUT_CLI();
  NDTEST_SKIP_UNLESS_ROOT();
  m_pClient = std::make_unique<NetNamespace>();
  m_pServer = std::make_unique<NetNamespace>();
  m_Veth = m_pClient->AddVeth();
  // The move comes before the addresses, because the kernel drops a link's addresses when it
  // changes namespace.
  ASSERT_EQ(RunProgram({"ip", "link", "set", m_Veth.outer, "netns", m_pServer->name()}), 0);
  ASSERT_TRUE(m_pClient->AddAddress(m_Veth.inner, std::string(kClientAddress) + "/24"));
  ASSERT_TRUE(m_pServer->AddAddress(m_Veth.outer, std::string(kServerAddress) + "/24"));
}

void CliNamespacesTest::SetLink(bool up) {
  ASSERT_TRUE(m_pServer->SetLinkUp(m_Veth.outer, up));
  ASSERT_TRUE(m_pClient->SetLinkUp(m_Veth.inner, up));
  // The kernel reports a veth's carrier a moment after both ends are up;
  // a command started before then finds no network.
  if (up) {
    ASSERT_TRUE(m_pClient->WaitForCarrier(m_Veth.inner, true));
    ASSERT_TRUE(m_pServer->WaitForCarrier(m_Veth.outer, true));
  }
}

std::unique_ptr<RecordingServer> CliNamespacesTest::StartServer(uint16_t port,
                                                                const std::string& reply) {
  std::unique_ptr<RecordingServer> server;
  // The listening socket belongs to the namespace it was made in.
  m_pServer->RunInside([&] {
    RecordingServer::Options options;
    options.address = kServerAddress;
    options.port = port;
    options.reply = reply;
    server = std::make_unique<RecordingServer>(options);
  });
  return server;
}

NamespaceResolvConf::NamespaceResolvConf(const std::string& namespaceName, const std::string& text)
    : m_Folder("/etc/netns/" + namespaceName) {
  std::filesystem::create_directories(m_Folder);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a command can read it.
  std::ofstream(m_Folder / "resolv.conf") << text;
}

NamespaceResolvConf::~NamespaceResolvConf() {
  // With an error code remove_all reports a failure instead of throwing, which would end the
  // program from a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_Folder, ignored);
}

std::string Url(const std::string& address, uint16_t port) {
  return "http://" + address + ":" + std::to_string(port) + "/";
}

}  // namespace ndtest
