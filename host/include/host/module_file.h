// Reading a module file before it runs: its ELF headers, its metadata
// resource, and loading a private copy of it.
//
// Threading: free functions without shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <hostapi/abi.h>

namespace ndhost {

enum class LoadError {
  kNone,
  kFileMissing,       // cannot open or read the file
  kNotElf,            // no ELF identification, or headers that do not fit the file
  kWrongClass,        // ELF, but not the class (32/64 bit) or byte order of this process
  kNoMetadata,        // no metadata section
  kMetadataSize,      // metadata section of the wrong size
  kMetadataSignature, // metadata does not start with the plug-in signature
  kMetadataDigest,    // the digest at its end does not match its bytes
  kNoEntry,           // e_entry is 0
  kDlopenFailed,
  kAlreadyLoaded,
};

struct LoadStatus {
  LoadError error = LoadError::kNone;
  std::string message;
  bool ok() const { return error == LoadError::kNone; }
};

struct ElfFacts {
  bool is64 = false;
  uint64_t entry = 0;              // e_entry
  std::vector<uint8_t> metadata;   // the section's bytes; empty when absent
  bool hasMetadata = false;
};

// Parses ELF32 or ELF64 little-endian headers from a file's bytes.
LoadStatus ParseElf(const std::vector<uint8_t>& file, ElfFacts* facts);
// Checks size, signature and digest of a metadata block.
LoadStatus CheckMetadata(const std::vector<uint8_t>& metadata);
// Reads the file and does both checks, plus that its class fits this process.
LoadStatus InspectModuleFile(const std::string& path, ElfFacts* facts);

// A private copy of a module file opened with dlopen: each instance has its
// own module globals. The copy is unlinked as soon as it is open.
class ModuleImage {
 public:
  ModuleImage() = default;
  ModuleImage(const ModuleImage&) = delete;
  ModuleImage& operator=(const ModuleImage&) = delete;
  ~ModuleImage();

  LoadStatus Open(const std::string& path);
  void Close();
  bool isOpen() const { return handle_ != nullptr; }
  hostapi::tEntryPoint entry() const { return entry_; }

 private:
  void* handle_ = nullptr;
  hostapi::tEntryPoint entry_ = nullptr;
};

}  // namespace ndhost
