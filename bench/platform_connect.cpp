/*
 * Opens one blocking TCP connection to a loopback port through the platform layer and closes it
 * again, reporting only whether the connect succeeded.
 */
#include "platform_connect.h"

#include <cstring>

#include <win32/winsock_sockets.h>

namespace ndbench {

bool PlatformConnectOnce(uint16_t port) {
  win32::SOCKADDR_IN address{};
  address.sin_family = win32::AF_INET;
  // The high byte goes first whatever the machine's own byte order: port 8080 (0x1F90) becomes
  // 0x1F, 0x90.
  const unsigned char portBytes[2] = {static_cast<unsigned char>(port >> 8),
                                      static_cast<unsigned char>(port & 0xFF)};
  std::memcpy(&address.sin_port, portBytes, sizeof portBytes);  // network order
  address.sin_addr.S_un.S_un_b = {127, 0, 0, 1};
  const win32::SOCKET s = win32::socket(win32::AF_INET, win32::SOCK_STREAM, 0);
  const bool connected =
      win32::connect(s, reinterpret_cast<const win32::sockaddr*>(&address), sizeof address) == 0;
  win32::closesocket(s);
  return connected;
}

}  // namespace ndbench
