// Windows side of the platform layer.
// Internal to the Windows implementation of the platform layer: the Windows
// headers, which only the files of this folder include.
//
// Every file here includes its win32/ interface headers first and this one
// last. The order matters: the Windows headers define many of the layer's
// names as macros (TRUE, INFINITE, ERROR_SUCCESS, SOCKET_ERROR, AF_INET,
// HKEY_LOCAL_MACHINE, RASCONNA, ...), so once they are in, those names must
// not be written as win32:: names again. Code below the include uses the
// Windows spelling, whose values are the same; where a type of the layer is
// needed after it, the file names it with an alias made before the include.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// clang-format off: winsock2.h before windows.h, as Winsock requires.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wininet.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <ras.h>
#include <process.h>
// clang-format on
