// TCP far ends on Winsock's own calls (Windows). Under Wine these are the
// machine's sockets, the same that the module's Winsock calls reach.
#include "support/tcp_peers.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>


namespace ndtest {
namespace {

constexpr int kAddressesPerProcess = 8;

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error("tcp listener: " + what + ": error " + std::to_string(error));
}

// Winsock of the test process, started once and kept for its life (the
// module's own start-ups go through the platform layer and are counted
// there).
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) Fail("WSAStartup", ::WSAGetLastError());
    return true;
  }();
  (void)started;
}

// A descriptor of the shared interface is the SOCKET itself, which fits in
// an int on 32-bit Windows.
SOCKET Socket(int fd) { return static_cast<SOCKET>(fd); }
int Fd(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

bool WaitReadable(int fd, int timeoutMs) {
  WSAPOLLFD wait{Socket(fd), POLLRDNORM, 0};
  return ::WSAPoll(&wait, 1, timeoutMs) > 0;
}

sockaddr_in LoopbackAddress(const std::string& text, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + text);
  return address;
}

}  // namespace

// As on Linux, from the process id, but in 127.129.0.0 and above: Wine's
// process ids are its own and could equal a Linux test's.
std::string UniqueLoopbackAddress() {
  static std::atomic<int> handedOut{0};
  const int index = handedOut++;
  if (index >= kAddressesPerProcess) throw std::runtime_error("too many loopback addresses");
  const unsigned pid = static_cast<unsigned>(::GetCurrentProcessId());
  const unsigned first = 129 + static_cast<unsigned>(index) * 16 + ((pid >> 16) & 0x0F);
  if (first > 255) throw std::runtime_error("process id too large for a loopback address");
  return "127." + std::to_string(first) + "." + std::to_string((pid >> 8) & 0xFF) + "." +
         std::to_string(pid & 0xFF);
}

uint16_t ClosedLoopbackPort() { return TcpListener({.listening = false}).port(); }

AcceptedPeer::~AcceptedPeer() {
  if (m_nFd >= 0) ::closesocket(Socket(m_nFd));
}

AcceptedPeer& AcceptedPeer::operator=(AcceptedPeer&& other) noexcept {
  if (this != &other) {
    if (m_nFd >= 0) ::closesocket(Socket(m_nFd));
    m_nFd = std::exchange(other.m_nFd, -1);
  }
  return *this;
}

bool AcceptedPeer::Send(const std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n =
        ::send(Socket(m_nFd), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

AcceptedPeer::End AcceptedPeer::ReceiveSome(std::string* received) const {
  char buffer[4096];
  const int n = ::recv(Socket(m_nFd), buffer, sizeof buffer, 0);
  if (n > 0) {
    received->append(buffer, static_cast<size_t>(n));
    return End::kOpen;
  }
  return (n < 0 && ::WSAGetLastError() == WSAECONNRESET) ? End::kReset : End::kClosed;
}

bool AcceptedPeer::Readable(int timeoutMs) const { return WaitReadable(m_nFd, timeoutMs); }

void AcceptedPeer::Reset() {
  linger abort{1, 0};
  ::setsockopt(Socket(m_nFd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
               sizeof abort);
  ::closesocket(Socket(m_nFd));
  m_nFd = -1;
}

TcpListener::TcpListener(Options options) : m_strAddress(std::move(options.address)) {
  StartWinsock();
  sockaddr_in address = LoopbackAddress(m_strAddress, options.port);
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) Fail("socket", ::WSAGetLastError());
  // Windows lets a second socket bind a port in use with SO_REUSEADDR, so it
  // is never set; exclusive use keeps a bound-only port closed to others.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (options.listening && ::listen(s, SOMAXCONN) != 0)) {
    const int error = ::WSAGetLastError();
    ::closesocket(s);
    Fail("bind or listen on " + m_strAddress + ":" + std::to_string(options.port), error);
  }
  m_nFd = Fd(s);
  m_nPort = ntohs(address.sin_port);
}

TcpListener::~TcpListener() { ::closesocket(Socket(m_nFd)); }

void TcpListener::Listen() {
  if (::listen(Socket(m_nFd), SOMAXCONN) != 0)
    Fail("listen on " + m_strAddress, ::WSAGetLastError());
}

std::optional<AcceptedPeer> TcpListener::Accept(int timeoutMs) const {
  if (!WaitReadable(m_nFd, timeoutMs)) return std::nullopt;
  const SOCKET s = ::accept(Socket(m_nFd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::nullopt;
  return AcceptedPeer(Fd(s));
}

// One datagram socket connected to itself: Wake sends it a byte, which makes
// it readable.
WakeChannel::WakeChannel() {
  StartWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) Fail("wake socket", ::WSAGetLastError());
  sockaddr_in address = LoopbackAddress("127.0.0.1", 0);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = ::WSAGetLastError();
    ::closesocket(s);
    Fail("wake socket", error);
  }
  m_aFds[0] = m_aFds[1] = Fd(s);
}

WakeChannel::~WakeChannel() { ::closesocket(Socket(m_aFds[0])); }

void WakeChannel::Wake() const {
  const char wake = 0;
  ::send(Socket(m_aFds[1]), &wake, 1, 0);
}

bool WaitForReadable(const std::vector<int>& fds, std::vector<bool>* ready) {
  std::vector<WSAPOLLFD> polled;
  for (int fd : fds) polled.push_back({Socket(fd), POLLRDNORM, 0});
  if (::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), -1) < 0) return false;
  ready->clear();
  for (const WSAPOLLFD& p : polled) ready->push_back(p.revents != 0);
  return true;
}

}  // namespace ndtest
