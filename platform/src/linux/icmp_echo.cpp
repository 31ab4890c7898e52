// Linux side of the platform layer.
// IcmpCreateFile, IcmpSendEcho and IcmpCloseHandle on Linux ICMP sockets.
//
// A raw ICMP socket sees every ICMP message of the namespace: its own echo
// requests on loopback, other programs' replies, errors about other packets.
// A send therefore keeps reading until the message that answers its own
// request arrives (the echo reply from the destination with the request's
// identifier and sequence number, or a destination-unreachable error that
// quotes that request) or the time-out ends; everything else is passed over.
// An ICMP datagram socket gets only replies to its own identifier and reports
// errors through its error queue. Either way an ICMP error about the request
// is answered as Windows answers it: one reply whose status names the error.
#include "icmp_echo.h"

#include <time.h>  // before linux/errqueue.h, which uses timespec

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "file_descriptor.h"
#include "layer_table.h"
#include "process_lock.h"
#include "win32/winsock_seams.h"

namespace win32::detail {
namespace {

constexpr DWORD kErrorAccessDenied = 5;  // ERROR_ACCESS_DENIED

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kMinIpHeaderSize = 20;

using Clock = std::chrono::steady_clock;

// One handle: its socket, closed when the last user lets go (a send that is
// under way keeps it open past IcmpCloseHandle).
struct IcmpFile {
  detail::FileDescriptor fd;
  bool raw;  // raw: whole IP datagrams arrive; datagram: ICMP messages only
};

// Threading: `open` is guarded by `mutex`.
struct Handles {
  bool Idle() {
    std::lock_guard lock(mutex);
    return open.empty();
  }

  ProcessLock mutex;
  std::map<HANDLE, std::shared_ptr<IcmpFile>> open;
};
// Given back at the unload unless a handle is open (layer_table.h).
LayerTable<Handles> g_Handles;
Handles& TheHandles() { return g_Handles.Get(); }

std::atomic<test::IcmpSocketKind> g_SocketKind{test::IcmpSocketKind::Automatic};
// Shared by every handle, so that two sends at once never wait for the same reply.
std::atomic<uint16_t> g_NextSequence{1};

std::shared_ptr<IcmpFile> Find(HANDLE icmp) {
  auto& handles = TheHandles();
  std::lock_guard lock(handles.mutex);
  auto found = handles.open.find(icmp);
  return found == handles.open.end() ? nullptr : found->second;
}

DWORD Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

// RFC 1071 over bytes in wire order; the result goes to the wire high byte first.
uint16_t InternetChecksum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += Read16(bytes + i);
  if (size % 2 != 0) sum += static_cast<uint32_t>(bytes[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// What one send waits for. identifier is checked on raw sockets only: a
// datagram socket's identifier is chosen by the kernel, which filters by it.
struct Expected {
  IPAddr destination;
  uint16_t identifier;
  uint16_t sequence;
};

enum class Verdict { Unrelated, Reply, Unreachable };

struct Answer {
  Verdict verdict = Verdict::Unrelated;
  uint8_t code = 0;  // of a destination-unreachable message
  IPAddr from = 0;
  uint8_t ttl = 0, tos = 0;  // known on raw sockets only
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
};

bool QuotesRequest(const uint8_t* icmp, size_t size, const Expected& expected, bool checkIdentifier) {
  return size >= kIcmpHeaderSize && icmp[0] == kEchoRequest &&
         (!checkIdentifier || Read16(icmp + 4) == expected.identifier) &&
         Read16(icmp + 6) == expected.sequence;
}

// An ICMP message (no IP header) from `from`.
Answer ReadIcmpMessage(const uint8_t* icmp, size_t size, IPAddr from, const Expected& expected,
                       bool raw) {
  Answer answer;
  if (size < kIcmpHeaderSize) return answer;
  answer.from = from;
  if (icmp[0] == kEchoReply && from == expected.destination &&
      (!raw || Read16(icmp + 4) == expected.identifier) && Read16(icmp + 6) == expected.sequence) {
    answer.verdict = Verdict::Reply;
    answer.data = icmp + kIcmpHeaderSize;
    answer.dataSize = size - kIcmpHeaderSize;
    return answer;
  }
  // An error quotes the IP header and the first 8 bytes of the datagram it is about.
  if (icmp[0] == kDestinationUnreachable && raw) {
    const uint8_t* quoted = icmp + kIcmpHeaderSize;
    const size_t quotedSize = size - kIcmpHeaderSize;
    if (quotedSize < kMinIpHeaderSize) return answer;
    const size_t headerSize = (quoted[0] & 0x0F) * 4u;
    IPAddr quotedDestination;
    std::memcpy(&quotedDestination, quoted + 16, sizeof quotedDestination);
    if (headerSize >= kMinIpHeaderSize && quotedSize >= headerSize && quoted[9] == IPPROTO_ICMP &&
        quotedDestination == expected.destination &&
        QuotesRequest(quoted + headerSize, quotedSize - headerSize, expected, true)) {
      answer.verdict = Verdict::Unreachable;
      answer.code = icmp[1];
    }
  }
  return answer;
}

// A whole IPv4 datagram, as a raw socket receives it.
Answer ReadIpDatagram(const uint8_t* bytes, size_t size, const Expected& expected) {
  if (size < kMinIpHeaderSize || (bytes[0] >> 4) != 4) return {};
  const size_t headerSize = (bytes[0] & 0x0F) * 4u;
  if (headerSize < kMinIpHeaderSize || size < headerSize || bytes[9] != IPPROTO_ICMP) return {};
  IPAddr from;
  std::memcpy(&from, bytes + 12, sizeof from);
  Answer answer = ReadIcmpMessage(bytes + headerSize, size - headerSize, from, expected, true);
  answer.tos = bytes[1];
  answer.ttl = bytes[8];
  return answer;
}

// The oldest entry of a datagram socket's error queue.
Answer ReadErrorQueue(int fd, std::vector<uint8_t>& packet, const Expected& expected) {
  char control[512];
  iovec data{packet.data(), packet.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  Answer answer;
  if (size < 0) return answer;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
    sock_extended_err error;
    std::memcpy(&error, CMSG_DATA(c), sizeof error);
    // The queued bytes are the request as it was sent.
    if (error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == kDestinationUnreachable &&
        QuotesRequest(packet.data(), static_cast<size_t>(size), expected, false)) {
      answer.verdict = Verdict::Unreachable;
      answer.code = error.ee_code;
      // The sender of the error (SO_EE_OFFENDER) follows the error itself.
      ::sockaddr_in offender;
      std::memcpy(&offender, CMSG_DATA(c) + sizeof error, sizeof offender);
      answer.from = offender.sin_addr.s_addr;
    }
  }
  return answer;
}

Answer ReadOne(const IcmpFile& file, std::vector<uint8_t>& packet, const Expected& expected) {
  ::sockaddr_in sender{};
  socklen_t senderSize = sizeof sender;
  const ssize_t size = recvfrom(file.fd.Get(), packet.data(), packet.size(), MSG_DONTWAIT,
                                reinterpret_cast<::sockaddr*>(&sender), &senderSize);
  if (size < 0) return {};  // nothing after all, or a pending error that the queue reports
  const auto* bytes = packet.data();
  const auto received = static_cast<size_t>(size);
  return file.raw ? ReadIpDatagram(bytes, received, expected)
                  : ReadIcmpMessage(bytes, received, sender.sin_addr.s_addr, expected, false);
}

DWORD UnreachableStatus(uint8_t code) {
  switch (code) {
    case 0: return IP_DEST_NET_UNREACHABLE;
    case 2: return IP_DEST_PROT_UNREACHABLE;
    case 3: return IP_DEST_PORT_UNREACHABLE;
    default: return IP_DEST_HOST_UNREACHABLE;  // host, and the administrative codes
  }
}

// The time to live and type of service of the request; 0 leaves the system's
// own. They stay set on the handle's socket for its later sends, as the
// socket's are the handle's.
void ApplyOptions(const IcmpFile& file, const IP_OPTION_INFORMATION& options) {
  if (options.Ttl != 0) {
    const int ttl = options.Ttl;
    setsockopt(file.fd.Get(), SOL_IP, IP_TTL, &ttl, sizeof ttl);
  }
  if (options.Tos != 0) {
    const int tos = options.Tos;
    setsockopt(file.fd.Get(), SOL_IP, IP_TOS, &tos, sizeof tos);
  }
}

// Sends the echo request; 0 or the status of the failure.
DWORD SendRequest(const IcmpFile& file, const Expected& expected, const void* data, WORD size) {
  std::vector<uint8_t> request(kIcmpHeaderSize + size);
  request[0] = kEchoRequest;
  request[4] = static_cast<uint8_t>(expected.identifier >> 8);
  request[5] = static_cast<uint8_t>(expected.identifier);
  request[6] = static_cast<uint8_t>(expected.sequence >> 8);
  request[7] = static_cast<uint8_t>(expected.sequence);
  if (size != 0) std::memcpy(request.data() + kIcmpHeaderSize, data, size);
  const uint16_t checksum = InternetChecksum(request.data(), request.size());
  request[2] = static_cast<uint8_t>(checksum >> 8);
  request[3] = static_cast<uint8_t>(checksum);
  ::sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = expected.destination;
  if (sendto(file.fd.Get(), request.data(), request.size(), 0, reinterpret_cast<const ::sockaddr*>(&to),
             sizeof to) >= 0) {
    return 0;
  }
  switch (errno) {
    case ENETUNREACH: return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH: return IP_DEST_HOST_UNREACHABLE;
    case ENOBUFS:
    case ENOMEM: return IP_NO_RESOURCES;
    default: return IP_GENERAL_FAILURE;
  }
}

// Writes the one reply: an echo reply with the echoed data, or a report that
// the destination is unreachable, with no data, from whoever sent it.
void WriteReply(const Answer& answer, ULONG status, Clock::time_point sent, void* buffer,
                DWORD bufferSize) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  ICMP_ECHO_REPLY head{};
  head.Address = answer.from;
  head.Status = status;
  head.RoundTripTime = static_cast<ULONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
  head.DataSize = static_cast<USHORT>(std::min<size_t>(answer.dataSize, bufferSize - sizeof head));
  head.Data = bytes + sizeof head;
  head.Options.Ttl = answer.ttl;
  head.Options.Tos = answer.tos;
  std::memcpy(bytes, &head, sizeof head);
  if (head.DataSize != 0) std::memcpy(bytes + sizeof head, answer.data, head.DataSize);
}

// Reads until the answer to `expected` arrives or `timeout` ms have passed
// since `sent`. Answers 1 with the reply written (an echo reply, or the
// report that the destination is unreachable, as Windows answers a router's
// ICMP error), or 0 with the last error.
DWORD AwaitAnswer(const IcmpFile& file, const Expected& expected, Clock::time_point sent,
                  DWORD timeout, void* replyBuffer, DWORD replySize) {
  const auto deadline = sent + std::chrono::milliseconds(timeout);
  std::vector<uint8_t> packet(65536);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd wait{file.fd.Get(), POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fail(IP_GENERAL_FAILURE);
    if (ready == 0) return Fail(IP_REQ_TIMED_OUT);
    const Answer answer = (wait.revents & POLLERR) != 0 && !file.raw
                              ? ReadErrorQueue(file.fd.Get(), packet, expected)
                              : ReadOne(file, packet, expected);
    switch (answer.verdict) {
      case Verdict::Reply:
        WriteReply(answer, IP_SUCCESS, sent, replyBuffer, replySize);
        return 1;
      case Verdict::Unreachable:
        WriteReply(answer, UnreachableStatus(answer.code), sent, replyBuffer, replySize);
        return 1;
      case Verdict::Unrelated:
        break;
    }
  }
}

detail::FileDescriptor OpenIcmpSocket(bool* raw) {
  if (g_SocketKind.load() == test::IcmpSocketKind::Automatic) {
    detail::FileDescriptor fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (fd) {
      // Only what could answer a request reaches the socket; on loopback
      // that keeps its own requests out.
      icmp_filter filter{~(1u << kEchoReply | 1u << kDestinationUnreachable)};
      setsockopt(fd.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
      *raw = true;
      return fd;
    }
  }
  detail::FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (fd) {
    const int on = 1;
    setsockopt(fd.Get(), SOL_IP, IP_RECVERR, &on, sizeof on);
    *raw = false;
  }
  return fd;
}

}  // namespace

HANDLE WINAPI IcmpCreateFile() {
  bool raw = false;
  detail::FileDescriptor fd = OpenIcmpSocket(&raw);
  if (!fd) {
    SetLastError(errno == EACCES || errno == EPERM ? kErrorAccessDenied : IP_NO_RESOURCES);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<IcmpFile>(IcmpFile{std::move(fd), raw});
  HANDLE handle = file.get();
  auto& handles = TheHandles();
  std::lock_guard lock(handles.mutex);
  handles.open.emplace(handle, std::move(file));
  return handle;
}

DWORD WINAPI IcmpSendEcho(HANDLE icmp, IPAddr destination, LPVOID requestData, WORD requestSize,
                          IP_OPTION_INFORMATION* requestOptions, LPVOID replyBuffer,
                          DWORD replySize, DWORD timeout) {
  const std::shared_ptr<IcmpFile> file = Find(icmp);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if ((requestData == nullptr && requestSize != 0) || replyBuffer == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (requestOptions != nullptr && requestOptions->OptionsSize != 0) return Fail(IP_BAD_OPTION);
  if (replySize < sizeof(ICMP_ECHO_REPLY) + requestSize) return Fail(IP_BUF_TOO_SMALL);
  const Expected expected{destination, static_cast<uint16_t>(getpid()), g_NextSequence.fetch_add(1)};
  if (requestOptions != nullptr) ApplyOptions(*file, *requestOptions);
  const auto sent = Clock::now();
  if (const DWORD status = SendRequest(*file, expected, requestData, requestSize); status != 0) {
    return Fail(status);
  }
  return AwaitAnswer(*file, expected, sent, timeout, replyBuffer, replySize);
}

BOOL WINAPI IcmpCloseHandle(HANDLE icmp) {
  auto& handles = TheHandles();
  std::lock_guard lock(handles.mutex);
  if (handles.open.erase(icmp) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win32::detail

namespace win32 {

void test::raw::SetIcmpSocketKind(IcmpSocketKind kind) { detail::g_SocketKind.store(kind); }

int test::OpenIcmpHandleCount() {
  auto& handles = detail::TheHandles();
  std::lock_guard lock(handles.mutex);
  return static_cast<int>(handles.open.size());
}

}  // namespace win32
