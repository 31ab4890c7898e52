// TCP far ends over the operating system's socket calls (socket_os.h).
#include "support/tcp_peers.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "support/deadline.h"
#include "support/socket_os.h"
#include "win32/kernel.h"

namespace ndtest {
namespace {

constexpr int kAddressesPerProcess = 8;

}  // namespace

std::string UniqueLoopbackAddress() {
  static std::atomic<int> handedOut{0};
  const int index = handedOut++;
  if (index >= kAddressesPerProcess) throw std::runtime_error("too many loopback addresses");
  // 127.A.B.C: A holds the index and bits 16-19 of the process id, B and C
  // its low 16 bits; process ids are below 2^20 on the machines we run on.
  const unsigned pid = win32::GetCurrentProcessId();
  return "127." + std::to_string(1 + index * 16 + ((pid >> 16) & 0x0F)) + "." +
         std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

uint16_t ClosedLoopbackPort() { return TcpListener({.listening = false}).port(); }

AcceptedPeer::~AcceptedPeer() {
  if (m_socket != kNoSocket) os::Close(m_socket);
}

AcceptedPeer& AcceptedPeer::operator=(AcceptedPeer&& other) noexcept {
  if (this != &other) {
    if (m_socket != kNoSocket) os::Close(m_socket);
    m_socket = std::exchange(other.m_socket, kNoSocket);
  }
  return *this;
}

bool AcceptedPeer::Send(const std::string& bytes) const { return os::SendAll(m_socket, bytes); }

AcceptedPeer::End AcceptedPeer::ReceiveSome(std::string* received) const {
  return os::ReceiveSome(m_socket, received);
}

std::string AcceptedPeer::ReceiveAll(int timeoutMs) const {
  const Deadline deadline(timeoutMs);
  std::string received;
  while (os::WaitReadable({m_socket}, deadline.MillisecondsLeft())[0] &&
         ReceiveSome(&received) == End::kOpen) {
  }
  return received;
}

void AcceptedPeer::Reset() {
  os::CloseWithReset(m_socket);
  m_socket = kNoSocket;
}

TcpListener::TcpListener(Options options)
    : m_address(std::move(options.address)),
      m_socket(os::BoundSocket(m_address, options.port, options.listening, &m_port)) {}

TcpListener::~TcpListener() { os::Close(m_socket); }

void TcpListener::Listen() { os::StartListening(m_socket); }

std::optional<AcceptedPeer> TcpListener::Accept(int timeoutMs) const {
  const NativeSocket s = os::Accept(m_socket, timeoutMs);
  if (s == kNoSocket) return std::nullopt;
  return AcceptedPeer(s);
}

}  // namespace ndtest
