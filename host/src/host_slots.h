// The C-level functions behind the host's tables: root slots, system
// interface slots and imported functions. Each finds its Host from its
// interface argument (OwnerOf) or, for the imports, from its pool index.
#pragma once

#include <hostapi/host.h>
#include <hostapi/records.h>

#include "host/host.h"
#include "owned_table.h"

namespace ndhost {

struct HostSlots {
  static void FillRootTable(RootTable& table);
  static void FillSysTable(SysTable& table);

  // Import targets; `host` null when no host holds the pool index any more.
  static hostapi::tERROR Trace(Host* host, void* object, hostapi::tDWORD level, const char* format,
                               va_list values);
  static hostapi::tERROR Now(Host* host, uint64_t* now);
  static hostapi::tERROR StringToBuffer(Host* host, char* buffer, hostapi::tDWORD bufferSize,
                                        hostapi::tDWORD codePage, const uint16_t* source,
                                        hostapi::tDWORD sourceBytes, hostapi::tDWORD sourceCodePage,
                                        hostapi::tDWORD flags, hostapi::tDWORD* length);
  static hostapi::tERROR BufferToString(Host* host, hostapi::tHostString* string, hostapi::tDWORD start,
                                        hostapi::tDWORD count, const char* text,
                                        hostapi::tDWORD textBytes, hostapi::tDWORD codePage);
};

}  // namespace ndhost
