// The Linux form of a module file: an ELF shared object, opened with dlopen.
#include "host/elf_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <hostapi/netdetect.h>

namespace ndhost {

namespace {

LoadStatus Fail(LoadError error, std::string message) { return {error, std::move(message)}; }

// Reads a little-endian unsigned value of N bytes at `offset`, false when the
// file is too short.
template <typename T>
bool Read(const std::vector<uint8_t>& file, uint64_t offset, T* value) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{file[offset + i]} << (8 * i);
  *value = static_cast<T>(v);
  return true;
}

struct Layout {  // field offsets of the ELF32 / ELF64 headers
  uint64_t entry, shoff, shentsize, shnum, shstrndx;  // in the file header
  uint64_t entryBytes;                                // size of e_entry, e_shoff, sh_offset, sh_size
  uint64_t shName, shOffset, shSize;                  // in a section header
};
constexpr Layout kElf32{24, 32, 46, 48, 50, 4, 0, 16, 20};
constexpr Layout kElf64{24, 40, 58, 60, 62, 8, 0, 24, 32};

bool ReadWord(const std::vector<uint8_t>& file, uint64_t offset, uint64_t bytes, uint64_t* value) {
  if (bytes == 4) {
    uint32_t v;
    if (!Read(file, offset, &v)) return false;
    *value = v;
    return true;
  }
  return Read(file, offset, value);
}

// The zero-terminated name at `offset` of the string table, or null.
const char* NameAt(const std::vector<uint8_t>& file, uint64_t tableOffset, uint64_t tableSize,
                   uint64_t offset) {
  if (tableOffset > file.size() || tableSize > file.size() - tableOffset || offset >= tableSize)
    return nullptr;
  const auto* begin = reinterpret_cast<const char*>(file.data() + tableOffset);
  if (std::memchr(begin + offset, '\0', tableSize - offset) == nullptr) return nullptr;
  return begin + offset;
}

std::string DlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

LoadStatus ParseElf(const std::vector<uint8_t>& file, ElfFacts* facts) {
  *facts = ElfFacts{};
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
    return Fail(LoadError::kNotElf, "not an ELF file");
  if (file[EI_DATA] != ELFDATA2LSB)
    return Fail(LoadError::kWrongClass, "ELF file is not little-endian");
  if (file[EI_CLASS] != ELFCLASS32 && file[EI_CLASS] != ELFCLASS64)
    return Fail(LoadError::kWrongClass, "ELF file of unknown class");
  facts->is64 = file[EI_CLASS] == ELFCLASS64;
  const Layout& l = facts->is64 ? kElf64 : kElf32;
  uint64_t shoff = 0;
  uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
  if (!ReadWord(file, l.entry, l.entryBytes, &facts->entry) ||
      !ReadWord(file, l.shoff, l.entryBytes, &shoff) || !Read(file, l.shentsize, &shentsize) ||
      !Read(file, l.shnum, &shnum) || !Read(file, l.shstrndx, &shstrndx))
    return Fail(LoadError::kNotElf, "ELF header does not fit the file");
  if (shnum == 0 || shstrndx >= shnum || shentsize < l.shSize + l.entryBytes)
    return Fail(LoadError::kNotElf, "ELF file has no usable section headers");
  const auto header = [&](uint64_t index) { return shoff + index * shentsize; };
  uint64_t strOffset = 0, strSize = 0;
  if (!ReadWord(file, header(shstrndx) + l.shOffset, l.entryBytes, &strOffset) ||
      !ReadWord(file, header(shstrndx) + l.shSize, l.entryBytes, &strSize))
    return Fail(LoadError::kNotElf, "ELF section headers do not fit the file");
  for (uint64_t i = 0; i < shnum; ++i) {
    uint32_t nameOffset = 0;
    uint64_t offset = 0, size = 0;
    if (!Read(file, header(i) + l.shName, &nameOffset) ||
        !ReadWord(file, header(i) + l.shOffset, l.entryBytes, &offset) ||
        !ReadWord(file, header(i) + l.shSize, l.entryBytes, &size))
      return Fail(LoadError::kNotElf, "ELF section headers do not fit the file");
    const char* name = NameAt(file, strOffset, strSize, nameOffset);
    if (name == nullptr || std::strcmp(name, hostapi::kMetadataSection) != 0) continue;
    if (offset > file.size() || size > file.size() - offset)
      return Fail(LoadError::kNotElf, "metadata section does not fit the file");
    facts->metadata.assign(file.begin() + static_cast<ptrdiff_t>(offset),
                           file.begin() + static_cast<ptrdiff_t>(offset + size));
    facts->hasMetadata = true;
    break;
  }
  return {};
}

namespace {

LoadStatus ReadElf(const std::string& path, ElfFacts* facts) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(LoadError::kFileMissing, "cannot open module file " + path + ": " + std::strerror(errno));
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(LoadError::kFileMissing, "cannot read module file " + path);
  return ParseElf(file, facts);
}

}  // namespace

void ImageTraits::Close(Handle image) { dlclose(image); }

LoadStatus ReadMetadata(const std::string& path, std::vector<uint8_t>* metadata) {
  ElfFacts facts;
  LoadStatus status = ReadElf(path, &facts);
  if (!status.ok()) return status;
  if (!facts.hasMetadata)
    return Fail(LoadError::kNoMetadata, std::string("module has no ") + hostapi::kMetadataSection + " section");
  *metadata = std::move(facts.metadata);
  return {};
}

LoadStatus InspectModuleFile(const std::string& path, ElfFacts* facts) {
  LoadStatus status = ReadElf(path, facts);
  if (!status.ok()) return status;
  if (facts->is64 != (sizeof(void*) == 8))
    return Fail(LoadError::kWrongClass, std::string("module is a ") + (facts->is64 ? "64" : "32") +
                                            "-bit ELF file, this host is not");
  if (facts->entry == 0) return Fail(LoadError::kNoEntry, "module has no entry point");
  if (!facts->hasMetadata)
    return Fail(LoadError::kNoMetadata, std::string("module has no ") + hostapi::kMetadataSection + " section");
  return CheckMetadata(facts->metadata);
}

ModuleImage::~ModuleImage() { Close(); }

LoadStatus ModuleImage::Open(const std::string& path) {
  if (isOpen()) return Fail(LoadError::kAlreadyLoaded, "a module is already loaded");
  ElfFacts facts;
  LoadStatus status = InspectModuleFile(path, &facts);
  if (!status.ok()) return status;

  // dlopen shares one instance per file; a private copy gives this image its
  // own globals. The copy is unlinked once open: the mapping keeps it alive.
  const char* dir = std::getenv("TMPDIR");
  std::string copy = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ndmodule-XXXXXX.so";
  const int fd = mkstemps(copy.data(), 3);
  if (fd < 0) return Fail(LoadError::kDlopenFailed, std::string("cannot create a copy: ") + std::strerror(errno));
  ::close(fd);  // the name is taken; the copy is written through a stream
  {
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    if (!out) {
      ::unlink(copy.c_str());
      return Fail(LoadError::kDlopenFailed, "cannot write a copy of " + path);
    }
  }
  m_Image = UniqueImage(dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL));
  const std::string error = m_Image ? std::string() : DlError();
  ::unlink(copy.c_str());
  if (!m_Image) return Fail(LoadError::kDlopenFailed, "dlopen failed: " + error);

  link_map* map = nullptr;
  if (dlinfo(m_Image.Get(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    const std::string why = DlError();
    Close();
    return Fail(LoadError::kDlopenFailed, "dlinfo failed: " + why);
  }
  m_pfnEntry =
      reinterpret_cast<hostapi::tEntryPoint>(map->l_addr + static_cast<uintptr_t>(facts.entry));
  return {};
}

void ModuleImage::Close() {
  m_Image.Reset();
  m_pfnEntry = nullptr;
}

}  // namespace ndhost
