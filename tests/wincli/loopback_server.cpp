/*
 * Runs a small TCP server for tests on a thread of its own. The constructor binds and listens
 * before it starts that thread, so a client can connect as soon as construction ends. Run then
 * takes one connection at a time and holds it, answers it or closes it at once. The threads signal
 * each other through the atomic stop flag and accepted count.
 */
#include "wincli/loopback_server.h"

#include <stdexcept>

namespace ndtest {

namespace {

// A TCP socket bound to `host` on `*port`, or on a port the system chooses
// when it is 0.
SOCKET BoundSocket(uint16_t* port, const std::string& host = "127.0.0.1") {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(host.c_str());
  address.sin_port = htons(*port);
  int length = sizeof address;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Read before closesocket, which may change the thread's last error.
    int error = WSAGetLastError();
    if (s != INVALID_SOCKET) closesocket(s);
    throw std::runtime_error("a socket on " + host + ": error " + std::to_string(error));
  }
  *port = ntohs(address.sin_port);
  return s;
}

// Reads what the peer sends within a second, at most one buffer: the probe's
// request is one short segment.
void ReadRequest(SOCKET peer) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(peer, &readable);
  timeval wait{1, 0};
  // A peer that sends nothing holds up the accept loop for a second; the reply is then sent
  // anyway.
  if (select(0, &readable, nullptr, nullptr, &wait) != 1) return;
  char buffer[1024];
  recv(peer, buffer, sizeof buffer, 0);
}

}  // namespace

WinsockUse::WinsockUse() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
}

WinsockUse::~WinsockUse() { WSACleanup(); }

LoopbackServer::LoopbackServer(const Options& options)
    : m_address(options.address), m_reply(options.reply), m_silent(options.silent), m_port(options.port) {
  m_listener = BoundSocket(&m_port, m_address);
  if (listen(m_listener, SOMAXCONN) != 0) {
    closesocket(m_listener);
    throw std::runtime_error("listen: error " + std::to_string(WSAGetLastError()));
  }
  m_thread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  m_stop = true;
  // The join comes before the close, so Run never selects on a closed listener.
  m_thread.join();
  closesocket(m_listener);
}

std::string LoopbackServer::Url() const { return "http://" + m_address + ":" + std::to_string(m_port) + "/"; }

void LoopbackServer::Run() {
  while (!m_stop) {
    // Rebuilt on each pass, because select overwrites the set.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_listener, &readable);
    timeval wait{0, 100000};
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
    SOCKET peer = accept(m_listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) continue;
    ++m_accepted;
    if (m_silent) {
      // Left open, so the client sees neither data nor an end until the loop stops.
      m_held.push_back(peer);
      continue;
    }
    if (!m_reply.empty()) {
      ReadRequest(peer);
      send(peer, m_reply.data(), static_cast<int>(m_reply.size()), 0);
    }
    closesocket(peer);
  }
  for (SOCKET peer : m_held) closesocket(peer);
}

uint16_t ClosedLoopbackPort() {
  // Winsock counts its startups, so this works whether or not the caller holds one.
  WinsockUse winsock;
  uint16_t port = 0;
  closesocket(BoundSocket(&port));
  return port;
}

std::string LoopbackUrl(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

}  // namespace ndtest
