// Linux side of the platform layer.
// getaddrinfo and freeaddrinfo with the Windows structure, over libc's
// resolver. The list is rebuilt in the Windows field order; libc's own list
// is freed before the call returns.
#include "win32/winsock_sockets.h"

namespace {
// Windows values whose names Linux's headers below take over as macros.
constexpr int kWinAfUnspec = win32::AF_UNSPEC;
constexpr int kWinAfInet = win32::AF_INET;
constexpr int kWinAfInet6 = win32::AF_INET6;
struct FlagPair {
  int windows;
  int linux_;
};
constexpr int kWinPassive = win32::AI_PASSIVE;
constexpr int kWinCanonName = win32::AI_CANONNAME;
constexpr int kWinNumericHost = win32::AI_NUMERICHOST;
constexpr int kWinNumericServ = win32::AI_NUMERICSERV;
constexpr int kWinAddrConfig = win32::AI_ADDRCONFIG;
}  // namespace

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "process_lock.h"
#include "winsock_errors.h"

namespace win32 {
namespace {

constexpr FlagPair kFlags[] = {{kWinPassive, AI_PASSIVE},
                               {kWinCanonName, AI_CANONNAME},
                               {kWinNumericHost, AI_NUMERICHOST},
                               {kWinNumericServ, AI_NUMERICSERV},
                               {kWinAddrConfig, AI_ADDRCONFIG}};

// Windows flags as Linux's; false for a flag that has no counterpart.
bool ToLinuxFlags(int windows, int* out) {
  *out = 0;
  for (const FlagPair& flag : kFlags) {
    if ((windows & flag.windows) == 0) continue;
    windows &= ~flag.windows;
    *out |= flag.linux_;
  }
  return windows == 0;
}

int WsaErrorFromEai(int error) {
  switch (error) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    case EAI_SYSTEM: return detail::WsaErrorFromErrno(errno);
    default: return WSANO_RECOVERY;
  }
}

// One entry of a list made here: the entry and its address in one block, so
// that freeaddrinfo frees an entry (and its canonical name) with one delete.
struct Entry {
  addrinfo info;
  union {
    sockaddr_in v4;
    sockaddr_in6 v6;
  } address;
};
static_assert(offsetof(Entry, info) == 0);

// Writes libc's address `from` in the Windows form into `entry`; false for a
// family this layer does not hand out.
bool ConvertAddress(const ::addrinfo& from, Entry* entry) {
  if (from.ai_family == AF_INET && from.ai_addrlen >= sizeof(::sockaddr_in)) {
    ::sockaddr_in address;
    std::memcpy(&address, from.ai_addr, sizeof address);
    entry->address.v4.sin_family = kWinAfInet;
    entry->address.v4.sin_port = address.sin_port;
    entry->address.v4.sin_addr.S_un.S_addr = address.sin_addr.s_addr;
    entry->info.ai_family = kWinAfInet;
    entry->info.ai_addrlen = sizeof(sockaddr_in);
    return true;
  }
  if (from.ai_family == AF_INET6 && from.ai_addrlen >= sizeof(::sockaddr_in6)) {
    ::sockaddr_in6 address;
    std::memcpy(&address, from.ai_addr, sizeof address);
    entry->address.v6.sin6_family = kWinAfInet6;
    entry->address.v6.sin6_port = address.sin6_port;
    entry->address.v6.sin6_flowinfo = address.sin6_flowinfo;
    std::memcpy(&entry->address.v6.sin6_addr, &address.sin6_addr, sizeof(in6_addr));
    entry->address.v6.sin6_scope_id = address.sin6_scope_id;
    entry->info.ai_family = kWinAfInet6;
    entry->info.ai_addrlen = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

int Finish(int error) {
  WSASetLastError(error);
  return error;
}

// The IPv4 and IPv6 entries of libc's list as a Windows list (null when none).
addrinfo* Convert(const ::addrinfo* list) {
  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  for (const ::addrinfo* from = list; from != nullptr; from = from->ai_next) {
    Entry* entry = new (std::nothrow) Entry{};
    if (entry == nullptr) {
      freeaddrinfo(head);
      return nullptr;
    }
    if (!ConvertAddress(*from, entry)) {
      delete entry;
      continue;
    }
    entry->info.ai_flags = 0;
    entry->info.ai_socktype = from->ai_socktype;
    entry->info.ai_protocol = from->ai_protocol;
    entry->info.ai_addr = reinterpret_cast<sockaddr*>(&entry->address);
    if (from->ai_canonname != nullptr) {
      entry->info.ai_canonname = new (std::nothrow) char[std::strlen(from->ai_canonname) + 1];
      if (entry->info.ai_canonname != nullptr) std::strcpy(entry->info.ai_canonname, from->ai_canonname);
    }
    *tail = &entry->info;
    tail = &entry->info.ai_next;
  }
  return head;
}

// A short memory of "no name server answered", as the resolver cache that
// Windows keeps answers a name that just failed for a while: without it,
// every name asked while the name servers are unreachable waits out the
// resolver's whole time-out again. Only a failure that took the resolver at
// least one try's time-out counts (a server that answers "try again" does so
// at once); numeric addresses still convert while the memory holds. Shared by
// every thread, under its own mutex.
class NoNameServerMemory {
 public:
  using Clock = std::chrono::steady_clock;

  // The error to answer at once, or 0 to ask the resolver.
  int Remembered() {
    std::lock_guard lock(m_Mutex);
    return Clock::now() < m_Until ? WsaErrorFromEai(EAI_AGAIN) : 0;
  }

  void Saw(int eai, Clock::duration took) {
    if (eai != EAI_AGAIN || took < kShortestTimeout) return;
    std::lock_guard lock(m_Mutex);
    m_Until = Clock::now() + kHeld;
  }

 private:
  static constexpr auto kShortestTimeout = std::chrono::seconds(1);  // resolv.conf's least
  static constexpr auto kHeld = std::chrono::seconds(8);
  detail::ProcessLock m_Mutex;
  Clock::time_point m_Until;  // the clock's epoch, long past, until a failure
};

NoNameServerMemory& NoNameServer() {
  static NoNameServerMemory memory;
  return memory;
}

// libc's answer for a name as a Winsock error (0: `list` holds it); while no name server is known to answer, only a
// numeric address is converted and any other name fails at once.
int ResolveWithMemory(const char* nodeName, const char* serviceName, ::addrinfo hints,
                      ::addrinfo** list) {
  if (nodeName != nullptr) {
    if (const int remembered = NoNameServer().Remembered(); remembered != 0) {
      hints.ai_flags |= AI_NUMERICHOST;
      if (::getaddrinfo(nodeName, serviceName, &hints, list) == 0) return 0;
      return remembered;
    }
  }
  const auto start = NoNameServerMemory::Clock::now();
  const int error = ::getaddrinfo(nodeName, serviceName, &hints, list);
  if (nodeName != nullptr) NoNameServer().Saw(error, NoNameServerMemory::Clock::now() - start);
  return error != 0 ? WsaErrorFromEai(error) : 0;
}

// The Linux family of a Windows one; AF_MAX (no family) for one not handed out.
int ToLinuxFamily(int windows) {
  if (windows == kWinAfUnspec) return AF_UNSPEC;
  if (windows == kWinAfInet) return AF_INET;
  if (windows == kWinAfInet6) return AF_INET6;
  return AF_MAX;
}

}  // namespace

int WINAPI getaddrinfo(const char* nodeName, const char* serviceName, const addrinfo* hints,
                       addrinfo** result) {
  if (result == nullptr) return Finish(WSA_INVALID_PARAMETER);
  *result = nullptr;
  if (nodeName == nullptr && serviceName == nullptr) return Finish(WSAHOST_NOT_FOUND);
  ::addrinfo linuxHints{};
  linuxHints.ai_family = AF_UNSPEC;
  if (hints != nullptr) {
    linuxHints.ai_family = ToLinuxFamily(hints->ai_family);
    if (linuxHints.ai_family == AF_MAX) return Finish(WSAEAFNOSUPPORT);
    if (!ToLinuxFlags(hints->ai_flags, &linuxHints.ai_flags)) return Finish(WSAEINVAL);
    linuxHints.ai_socktype = hints->ai_socktype;  // the same numbers on both systems
    linuxHints.ai_protocol = hints->ai_protocol;
  }
  ::addrinfo* list = nullptr;
  const int error = ResolveWithMemory(nodeName, serviceName, linuxHints, &list);
  if (error != 0) return Finish(error);
  // libc answered AF_INET and AF_INET6 entries only, so an empty conversion
  // is a failed allocation.
  *result = Convert(list);
  ::freeaddrinfo(list);
  return *result != nullptr ? 0 : Finish(WSA_NOT_ENOUGH_MEMORY);
}

void WINAPI freeaddrinfo(addrinfo* list) {
  while (list != nullptr) {
    addrinfo* next = list->ai_next;
    delete[] list->ai_canonname;
    delete reinterpret_cast<Entry*>(list);
    list = next;
  }
}

}  // namespace win32
