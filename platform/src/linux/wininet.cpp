// Linux side of the platform layer.
// "wininet.dll": InternetGetConnectedState over the calling thread's interfaces.
#include "win32/wininet.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "libraries.h"
#include "link_state.h"
#include "win32/test_seams.h"

namespace win32 {
namespace {

// Written by the test seam, read by every call on any thread.
std::atomic<DWORD> raiseCode{0};

bool EnvironmentNamesProxy() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

BOOL WINAPI InternetGetConnectedState(DWORD* flags, DWORD reserved) {
  if (DWORD code = raiseCode.load(std::memory_order_relaxed)) RaiseException(code);
  if (reserved != 0) {
    if (flags != nullptr) *flags = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without the memory to read the links Windows answers FALSE and no flags.
  detail::LinkSummary facts;
  try {
    facts = detail::CurrentSummary();
  } catch (const std::bad_alloc&) {
    if (flags != nullptr) *flags = 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  DWORD found = INTERNET_RAS_INSTALLED;
  if (facts.lanRunning) found |= INTERNET_CONNECTION_LAN;
  if (facts.p2pRunning) found |= INTERNET_CONNECTION_MODEM;
  if (facts.anyIpv4) found |= INTERNET_CONNECTION_CONFIGURED;
  if (facts.connected && EnvironmentNamesProxy()) found |= INTERNET_CONNECTION_PROXY;
  if (flags != nullptr) *flags = found;
  return facts.connected ? TRUE : FALSE;
}

void test::raw::RaiseInInternetGetConnectedState(DWORD code) {
  raiseCode.store(code, std::memory_order_relaxed);
}

namespace {
const bool registered =
    (detail::RegisterBuiltinLibrary(
         "wininet.dll", {{"InternetGetConnectedState", test::Fn(&InternetGetConnectedState)}}),
     true);
}  // namespace

}  // namespace win32
