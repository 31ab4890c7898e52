// The ICMP echo functions of "iphlpapi.dll" and "icmp.dll": IcmpCreateFile,
// IcmpSendEcho and IcmpCloseHandle, reached through GetProcAddress with the
// function types below.
#pragma once

#include "kernel.h"

namespace win32 {

using IPAddr = uint32_t;  // IPv4 address, network byte order
using UCHAR = uint8_t;
using USHORT = uint16_t;
using ULONG = uint32_t;  // 32 bits, as on Windows

struct IP_OPTION_INFORMATION {
  UCHAR Ttl;
  UCHAR Tos;
  UCHAR Flags;
  UCHAR OptionsSize;
  UCHAR* OptionsData;
};

// The head of each reply in the reply buffer; its Data points at the echoed
// bytes, which follow the head in the same buffer.
struct ICMP_ECHO_REPLY {
  IPAddr Address;  // who answered
  ULONG Status;    // IP_SUCCESS for an echo reply
  ULONG RoundTripTime;  // milliseconds
  USHORT DataSize;
  USHORT Reserved;
  void* Data;
  IP_OPTION_INFORMATION Options;
};
static_assert(sizeof(void*) != 4 || sizeof(ICMP_ECHO_REPLY) == 28);
static_assert(sizeof(void*) != 8 || sizeof(ICMP_ECHO_REPLY) == 40);

inline constexpr ULONG IP_SUCCESS = 0;
inline constexpr ULONG IP_BUF_TOO_SMALL = 11001;
inline constexpr ULONG IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr ULONG IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr ULONG IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr ULONG IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr ULONG IP_NO_RESOURCES = 11006;
inline constexpr ULONG IP_BAD_OPTION = 11007;
inline constexpr ULONG IP_REQ_TIMED_OUT = 11010;
inline constexpr ULONG IP_GENERAL_FAILURE = 11050;

// An ICMP handle, or INVALID_HANDLE_VALUE with the last error set.
using IcmpCreateFileFn = HANDLE(WINAPI*)();
// Sends one echo request carrying the request bytes to `destination` and waits
// up to `timeout` ms for the answer. Answers the number of replies written to
// the reply buffer, 1, when an answer came: an echo reply (Status IP_SUCCESS,
// the echoed bytes as its data), or an ICMP destination-unreachable error
// about the request, from a router or from the local system when address
// resolution failed (Status IP_DEST_NET_UNREACHABLE, IP_DEST_HOST_UNREACHABLE
// or another IP_DEST_... code, Address the sender of the error, no data).
// Answers 0 with the last error set: IP_REQ_TIMED_OUT when nothing came in
// time; IP_DEST_NET_UNREACHABLE, IP_DEST_HOST_UNREACHABLE when the local
// system had no route to send the request; IP_BUF_TOO_SMALL, before anything
// is sent, when the reply buffer cannot hold an ICMP_ECHO_REPLY and the echoed
// request bytes; IP_BAD_OPTION for IP options in the request options (their
// Ttl and Tos are applied, 0 leaving the system's own; options data is not
// supported);
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.
using IcmpSendEchoFn = DWORD(WINAPI*)(HANDLE icmp, IPAddr destination, LPVOID requestData,
                                      WORD requestSize, IP_OPTION_INFORMATION* requestOptions,
                                      LPVOID replyBuffer, DWORD replySize, DWORD timeout);
using IcmpCloseHandleFn = BOOL(WINAPI*)(HANDLE icmp);

}  // namespace win32
