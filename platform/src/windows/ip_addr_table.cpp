// Windows side of the platform layer.
// GetIpAddrTable of "iphlpapi.dll": the module calls the system's through
// GetProcAddress, so the layer declares only its table, proven here to be
// the system's.
#include "win32/iphlpapi.h"

namespace win32 {
using LayerAddrRow = MIB_IPADDRROW;
using LayerAddrTable = MIB_IPADDRTABLE;
}  // namespace win32

#include "layout_check.h"
#include "system.h"

ND_SAME_SIZE(win32::LayerAddrRow, ::MIB_IPADDRROW);
ND_SAME_FIELD(win32::LayerAddrRow, ::MIB_IPADDRROW, dwAddr);
ND_SAME_FIELD(win32::LayerAddrRow, ::MIB_IPADDRROW, dwIndex);
ND_SAME_FIELD(win32::LayerAddrRow, ::MIB_IPADDRROW, dwMask);
ND_SAME_FIELD(win32::LayerAddrRow, ::MIB_IPADDRROW, dwBCastAddr);
ND_SAME_FIELD(win32::LayerAddrRow, ::MIB_IPADDRROW, dwReasmSize);
ND_SAME_FIELD(win32::LayerAddrRow, ::MIB_IPADDRROW, unused1);
ND_SAME_FIELD(win32::LayerAddrRow, ::MIB_IPADDRROW, wType);
ND_SAME_SIZE(win32::LayerAddrTable, ::MIB_IPADDRTABLE);
ND_SAME_FIELD(win32::LayerAddrTable, ::MIB_IPADDRTABLE, dwNumEntries);
ND_SAME_FIELD(win32::LayerAddrTable, ::MIB_IPADDRTABLE, table);
