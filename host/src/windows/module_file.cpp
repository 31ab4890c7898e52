// The Windows form of a module file: a PE DLL, opened with LoadLibrary. The
// entry is the image's entry address (base plus the PE header's
// AddressOfEntryPoint); the metadata is the raw-data resource 10/1 in the
// neutral language.
#include "host/module_file.h"

#include <algorithm>
#include <atomic>
#include <string>

#include <hostapi/netdetect.h>

#include <windows.h>

namespace ndhost {
namespace {

LoadStatus Fail(LoadError error, std::string message) { return {error, std::move(message)}; }

std::string SystemMessage(DWORD error) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : message;
}

// The resource's bytes in a loaded image, or an error.
LoadStatus FindMetadata(HMODULE image, std::vector<uint8_t>* metadata) {
  HRSRC resource = FindResourceExA(image, MAKEINTRESOURCEA(hostapi::kMetadataResourceType),
                                   MAKEINTRESOURCEA(hostapi::kMetadataResourceId),
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (resource == nullptr) return Fail(LoadError::kNoMetadata, "module has no metadata resource");
  HGLOBAL loaded = LoadResource(image, resource);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return Fail(LoadError::kNoMetadata, "cannot read the metadata resource");
  const auto* begin = static_cast<const uint8_t*>(bytes);
  metadata->assign(begin, begin + SizeofResource(image, resource));
  return {};
}

// The entry address from the image's own PE header, which the loader mapped
// at the image base; 0 when there is none.
uintptr_t EntryOf(HMODULE image) {
  const auto base = reinterpret_cast<uintptr_t>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const DWORD entry = nt->OptionalHeader.AddressOfEntryPoint;
  return entry != 0 ? base + entry : 0;
}

// True when the entry of the image whose headers are at `base` lies inside
// a section of its code (mapped executable): the loader calls the entry as
// soon as it loads the image, and any other address would crash the host.
bool EntryInCode(uintptr_t base) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const DWORD entry = nt->OptionalHeader.AddressOfEntryPoint;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0 && entry >= section->VirtualAddress &&
        entry - section->VirtualAddress < size)
      return true;
  }
  return false;
}

// `path` made absolute, against the working folder when relative. The loader
// is never given a bare or relative name: it would look for that along its
// search order (the program's folder, the system folders, PATH) instead of
// where the caller means. Unchanged when the system cannot make it absolute.
std::string FullPath(const std::string& path) {
  const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::string full(size, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

// A file name no other image of this or another process uses: the temporary
// directory, the process id and a counter.
std::string PrivateCopyName() {
  static std::atomic<unsigned> counter{0};
  char directory[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof directory, directory);
  const std::string base = length > 0 && length <= MAX_PATH ? std::string(directory, length) : ".\\";
  return FullPath(base + "ndmodule-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(counter.fetch_add(1)) + ".dll");
}

}  // namespace

namespace {

// The file mapped as data: nothing of the module runs. The handle's low
// bits tell the loader so; the headers lie at the handle without them.
LoadStatus OpenAsData(const std::string& path, UniqueImage* image) {
  *image = UniqueImage(LoadLibraryExA(FullPath(path).c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (*image) return {};
  const DWORD error = GetLastError();
  return Fail(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? LoadError::kFileMissing
                                                                              : LoadError::kNotElf,
              "cannot open module file " + path + ": " + SystemMessage(error));
}

uintptr_t HeadersOf(const UniqueImage& data) { return reinterpret_cast<uintptr_t>(data.Get()) & ~uintptr_t{3}; }

// The checks before the loader runs anything of the copy: its metadata
// and its entry.
LoadStatus InspectCopy(const std::string& copy) {
  UniqueImage data;
  LoadStatus status = OpenAsData(copy, &data);
  std::vector<uint8_t> metadata;
  if (status.ok()) status = FindMetadata(static_cast<HMODULE>(data.Get()), &metadata);
  if (status.ok()) status = CheckMetadata(metadata);
  if (status.ok() && !EntryInCode(HeadersOf(data)))
    status = Fail(LoadError::kNoEntry, "the module has no valid entry point (its entry address lies outside the "
                                       "image's code)");
  return status;
}

}  // namespace

LoadStatus ReadMetadata(const std::string& path, std::vector<uint8_t>* metadata) {
  UniqueImage data;
  LoadStatus status = OpenAsData(path, &data);
  if (!status.ok()) return status;
  return FindMetadata(static_cast<HMODULE>(data.Get()), metadata);
}

void ImageTraits::Close(Handle image) { FreeLibrary(static_cast<HMODULE>(image)); }

ModuleImage::~ModuleImage() { Close(); }

LoadStatus ModuleImage::Open(const std::string& path) {
  if (isOpen()) return Fail(LoadError::kAlreadyLoaded, "a module is already loaded");

  // The loader shares one instance per file; a copy under a name of its own
  // gives this image its own globals. It is deleted on Close, once unmapped.
  // The copy's own imports are found as the original's are, in the
  // directory of the program first. Its metadata is read from the copy, the
  // file the loader opens, never from the original, which can still change.
  const std::string copy = PrivateCopyName();
  if (!CopyFileA(path.c_str(), copy.c_str(), TRUE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return Fail(LoadError::kFileMissing, "cannot open module file " + path + ": " + SystemMessage(error));
    return Fail(LoadError::kDlopenFailed, "cannot write a copy of " + path + ": " + SystemMessage(error));
  }
  m_strCopy = copy;
  LoadStatus status = InspectCopy(copy);
  if (!status.ok()) {
    Close();
    // Told of the file the user named.
    for (size_t at = status.message.find(copy); at != std::string::npos;
         at = status.message.find(copy, at + path.size()))
      status.message.replace(at, copy.size(), path);
    return status;
  }
  m_Image = UniqueImage(LoadLibraryA(copy.c_str()));
  if (!m_Image) {
    const std::string why = SystemMessage(GetLastError());
    Close();
    return Fail(LoadError::kDlopenFailed, "LoadLibrary failed: " + why);
  }
  const uintptr_t entry = EntryOf(static_cast<HMODULE>(m_Image.Get()));
  if (entry == 0) {
    Close();
    return Fail(LoadError::kNoEntry, "module has no entry point");
  }
  m_pfnEntry = reinterpret_cast<hostapi::tEntryPoint>(entry);
  return {};
}

void ModuleImage::Close() {
  m_Image.Reset();  // unmapped before its file can be deleted
  if (!m_strCopy.empty()) DeleteFileA(m_strCopy.c_str());
  m_pfnEntry = nullptr;
  m_strCopy.clear();
}

}  // namespace ndhost
