// "rasapi32.dll": the dial-up connections, the system's.
//
// The layer declares the connection entry as RAS 4.01 lays it out; the
// Windows headers declare a later, longer form whose first fields are those
// of 4.01 (the system tells the two apart by dwSize). Every field of the
// layer's form is at its place in the system's.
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
  return ::RasEnumConnectionsA(reinterpret_cast<::tagRASCONNA*>(entries),
                               reinterpret_cast<LPDWORD>(cb), reinterpret_cast<LPDWORD>(count));
}

DWORD WINAPI RasGetConnectStatusA(HRASCONN connection, LayerRasConnStatus* status) {
  return ::RasGetConnectStatusA(static_cast<::HRASCONN>(connection),
                                reinterpret_cast<::tagRASCONNSTATUSA*>(status));
}

}  // namespace win32
