// Windows side of the platform layer.
// "rasapi32.dll": the dial-up connections, the system's, bound from the
// system folder; without the library each call answers ERROR_PROC_NOT_FOUND.
//
// The layer declares the connection entry as RAS 4.01 lays it out; the
// Windows headers declare a later, longer form whose first fields are those
// of 4.01 (the system tells the two apart by dwSize). Every field of the
// layer's form is at its place in the system's.
#include "libraries.h"
#include "win32/ras.h"

namespace win32 {
using LayerRasConn = RASCONNA;
using LayerRasConnStatus = RASCONNSTATUSA;
}  // namespace win32

#include "layout_check.h"
#include "system.h"

static_assert(sizeof(win32::LayerRasConn) <= sizeof(::tagRASCONNA));
ND_SAME_FIELD(win32::LayerRasConn, ::tagRASCONNA, dwSize);
ND_SAME_FIELD(win32::LayerRasConn, ::tagRASCONNA, hrasconn);
ND_SAME_FIELD(win32::LayerRasConn, ::tagRASCONNA, szEntryName);
ND_SAME_FIELD(win32::LayerRasConn, ::tagRASCONNA, szDeviceType);
ND_SAME_FIELD(win32::LayerRasConn, ::tagRASCONNA, szDeviceName);
ND_SAME_FIELD(win32::LayerRasConn, ::tagRASCONNA, szPhonebook);
ND_SAME_FIELD(win32::LayerRasConn, ::tagRASCONNA, dwSubEntry);
ND_SAME_SIZE(win32::LayerRasConnStatus, ::tagRASCONNSTATUSA);
ND_SAME_FIELD(win32::LayerRasConnStatus, ::tagRASCONNSTATUSA, dwSize);
ND_SAME_FIELD(win32::LayerRasConnStatus, ::tagRASCONNSTATUSA, rasconnstate);
ND_SAME_FIELD(win32::LayerRasConnStatus, ::tagRASCONNSTATUSA, dwError);
ND_SAME_FIELD(win32::LayerRasConnStatus, ::tagRASCONNSTATUSA, szDeviceType);
ND_SAME_FIELD(win32::LayerRasConnStatus, ::tagRASCONNSTATUSA, szDeviceName);
ND_SAME_FIELD(win32::LayerRasConnStatus, ::tagRASCONNSTATUSA, szPhoneNumber);
static_assert(win32::RASCS_Connected == ::RASCS_Connected &&
              win32::RASCS_Disconnected == ::RASCS_Disconnected);

namespace win32 {

DWORD WINAPI RasEnumConnectionsA(LayerRasConn* entries, DWORD* cb, DWORD* count) {
  static const auto system = reinterpret_cast<RasEnumConnectionsAFn>(
      detail::SystemFunction("rasapi32.dll", "RasEnumConnectionsA"));
  return system != nullptr ? system(entries, cb, count) : ERROR_PROC_NOT_FOUND;
}

DWORD WINAPI RasGetConnectStatusA(HRASCONN connection, LayerRasConnStatus* status) {
  static const auto system = reinterpret_cast<RasGetConnectStatusAFn>(
      detail::SystemFunction("rasapi32.dll", "RasGetConnectStatusA"));
  return system != nullptr ? system(connection, status) : ERROR_PROC_NOT_FOUND;
}

}  // namespace win32
