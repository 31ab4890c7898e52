#include "wincli/loopback_server.h"

#include <stdexcept>

namespace ndtest {

namespace {

// A TCP socket bound to 127.0.0.1 on a port the system chooses.
SOCKET BoundSocket(uint16_t* port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // The zeroed port makes bind choose a free one, which getsockname then reads back.
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Read before closesocket, which can replace the thread's last error.
    int error = WSAGetLastError();
    if (s != INVALID_SOCKET) closesocket(s);
    throw std::runtime_error("a socket on 127.0.0.1: error " + std::to_string(error));
  }
  *port = ntohs(address.sin_port);
  return s;
}

}  // namespace

WinsockUse::WinsockUse() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
}

WinsockUse::~WinsockUse() { WSACleanup(); }

LoopbackServer::LoopbackServer() {
  m_listener = BoundSocket(&m_port);
  if (listen(m_listener, SOMAXCONN) != 0) {
    closesocket(m_listener);
    throw std::runtime_error("listen: error " + std::to_string(WSAGetLastError()));
  }
  m_thread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  m_stop = true;
  m_thread.join();
  closesocket(m_listener);
}

std::string LoopbackServer::Url() const { return LoopbackUrl(m_port); }

void LoopbackServer::Run() {
  while (!m_stop) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_listener, &readable);
    timeval wait{0, 100000};
    // Zero means that 100 ms passed without a connection; going round again rereads m_stop.
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
    SOCKET peer = accept(m_listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) continue;
    ++m_accepted;
    closesocket(peer);
  }
}

uint16_t ClosedLoopbackPort() {
  WinsockUse winsock;
  uint16_t port = 0;
  closesocket(BoundSocket(&port));
  return port;
}

std::string LoopbackUrl(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

}  // namespace ndtest
