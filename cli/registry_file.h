// The registry values of --registry FILE, for the module to read.
#pragma once

#include <string>

namespace ndcli {

// Sets the values of a registry file through the host stand-in. A file with
// any bad line sets nothing, and *error (when not null) says
// "<path>:<line>: <what>".
//
// The file format, one value per line:
//   <root>\<key>\...\<value name> = dword:<number>
//   <root>\<key>\...\<value name> = "<text>"
// <root> is HKLM, HKCU, HKCR, HKU or their long names (HKEY_LOCAL_MACHINE...);
// the last backslash separates the key path from the value name, so a value
// name holds no backslash, and the first = ends the name. dword numbers are
// decimal (0 to 4294967295) or hexadecimal with 0x; a decimal number with a
// leading zero is refused, since registry exports write hex digits without
// 0x. Text takes \" and \\ escapes. Blank lines and lines whose first
// non-blank character is # or ; are comments. A value given twice takes the
// later line. Names match case-insensitively, as in the registry. Example:
//   HKLM\SOFTWARE\ZanderothLab\#NotLoadRasApi = dword:1
bool LoadRegistryFile(const std::string& path, std::string* error);

}  // namespace ndcli
