// The connection flags words that the module traces, in the forms of
// InternetGetConnectedState and IsNetworkAlive: the host side names its bits through here, so
// that a program on top of the host stand-in needs nothing of the platform
// layer's headers.
#pragma once

#include <win32/sensapi.h>
#include <win32/wininet.h>

namespace ndhost {

using win32::INTERNET_CONNECTION_CONFIGURED;
using win32::INTERNET_CONNECTION_LAN;
using win32::INTERNET_CONNECTION_MODEM;
using win32::INTERNET_CONNECTION_OFFLINE;
using win32::INTERNET_CONNECTION_PROXY;
using win32::INTERNET_RAS_INSTALLED;
// The word of IsNetworkAlive, which the module traces too.
using win32::NETWORK_ALIVE_LAN;
using win32::NETWORK_ALIVE_WAN;

}  // namespace ndhost
