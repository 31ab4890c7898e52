// Linux side of the platform layer.
// "sensapi.dll": IsNetworkAlive over the calling thread's interfaces.
#include "win32/sensapi.h"

#include <new>

#include "libraries.h"
#include "link_state.h"
#include "win32/test_seams.h"

namespace win32 {

BOOL WINAPI IsNetworkAlive(DWORD* flags) {
  if (flags == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A FALSE with a last error other than 0 is a failure.
  detail::LinkSummary facts;
  try {
    facts = detail::CurrentSummary();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  DWORD alive = 0;
  if (facts.lanConnected) alive |= NETWORK_ALIVE_LAN;
  if (facts.p2pConnected) alive |= NETWORK_ALIVE_WAN;
  *flags = alive;
  // As on Windows, a FALSE with last error 0 means "no connection", not a failure.
  SetLastError(ERROR_SUCCESS);
  return facts.connected ? TRUE : FALSE;
}

namespace {
const bool registered =
    (detail::RegisterBuiltinLibrary("sensapi.dll",
                                    {{"IsNetworkAlive", test::Fn(&IsNetworkAlive)}}),
     true);
}  // namespace

}  // namespace win32
