// The ELF form of a module file (Linux): its headers and metadata section.
//
// Threading: free functions without shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/module_file.h"

namespace ndhost {

struct ElfFacts {
  bool is64 = false;
  uint64_t entry = 0;              // e_entry
  bool entryExecutable = false;    // inside a loadable segment mapped executable
  uint64_t loaderEnd = 0;          // end of the file header, program headers and segments
  std::vector<uint8_t> metadata;   // the section's bytes; empty when absent
  uint64_t metadataOffset = 0;     // where they lie in the file
  bool hasMetadata = false;
};

// Parses ELF32 or ELF64 little-endian headers from a file's bytes.
LoadStatus ParseElf(std::span<const uint8_t> file, ElfFacts* facts);
// Reads the file (its headers and metadata section only) and checks its headers and metadata, and that its class
// fits this process.
LoadStatus InspectModuleFile(const std::string& path, ElfFacts* facts);

}  // namespace ndhost
