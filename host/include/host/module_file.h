// Reading a module file before it runs: its metadata resource, and loading a
// private copy of it. One interface for both systems: on Linux the module is
// an ELF shared object (module_file.cpp, with host/elf_file.h), on Windows a
// PE DLL (windows/module_file.cpp).
//
// Threading: free functions without shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <hostapi/abi.h>
#include <win32/unique_handle.h>

namespace ndhost {

enum class LoadError {
  kNone,
  kFileMissing,       // cannot open or read the file
  kNoResources,       // the system refused the memory or descriptors the load needs
                      // (a resource limit of the process, such as ulimit -v or -n)
  kNotElf,            // not an image of this system (ELF on Linux, PE on Windows), or
                      // headers that do not fit the file
  kWrongClass,        // ELF, but not the class (32/64 bit) or byte order of this process
  kNoMetadata,        // no metadata section
  kMetadataSize,      // metadata section of the wrong size
  kMetadataSignature, // metadata does not start with the plug-in signature
  kMetadataDigest,    // the digest at its end does not match its bytes
  kNoEntry,           // the image has no entry address
  kDlopenFailed,      // the system's loader refused it (dlopen, LoadLibrary)
  kAlreadyLoaded,
  kCopyFailed,        // Windows: the private copy cannot be written (the temporary folder's fault)
};

struct LoadStatus {
  LoadError error = LoadError::kNone;
  std::string message;
  bool ok() const { return error == LoadError::kNone; }
};

// Checks size, signature and digest of a metadata block.
LoadStatus CheckMetadata(const std::vector<uint8_t>& metadata);
// The metadata block of a module file, where a host looks for it (the ELF
// section, the raw-data resource of the DLL), unchecked.
LoadStatus ReadMetadata(const std::string& path, std::vector<uint8_t>* metadata);

// The system loader's handle of an open image (dlopen, LoadLibrary), given
// back by the loader of each system's file (dlclose, FreeLibrary).
struct ImageTraits {
  using Handle = void*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle image);
};
using UniqueImage = win32::UniqueHandle<ImageTraits>;

// A private copy of a module file opened with the system's loader: each
// instance has its own module globals, since a loader shares one instance
// per file. On Linux the copy is an in-memory file, closed with the image; on
// Windows (where a loaded file cannot be deleted) a file deleted when closed.
class ModuleImage {
 public:
  ModuleImage() = default;
  ModuleImage(const ModuleImage&) = delete;
  ModuleImage& operator=(const ModuleImage&) = delete;
  ~ModuleImage();

  LoadStatus Open(const std::string& path);
  void Close();
  bool isOpen() const { return m_Image.IsValid(); }
  hostapi::tEntryPoint entry() const { return m_pfnEntry; }

 private:
  UniqueImage m_Image;
  hostapi::tEntryPoint m_pfnEntry = nullptr;
#ifdef _WIN32
  std::wstring m_strCopy;   // the private copy, deleted on Close
  void* m_hCopy = nullptr;  // the copy held open (reading shared only) until Close
#else
  int m_nCopyFd = -1;  // the private copy, closed on Close
#endif
};

}  // namespace ndhost
