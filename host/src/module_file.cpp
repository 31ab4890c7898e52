// The Linux form of a module file: an ELF shared object, opened with dlopen.
#include "host/elf_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include <hostapi/netdetect.h>

namespace ndhost {

namespace {

// What a failed system call of the load says about its cause: memory or
// descriptors refused are a resource limit, not a file that is missing.
LoadError ReadFailure(int error) {
  return error == ENOMEM || error == EMFILE || error == ENFILE ? LoadError::kNoResources : LoadError::kFileMissing;
}

LoadStatus Fail(LoadError error, std::string message) { return {error, std::move(message)}; }

// Reads a little-endian unsigned value of N bytes at `offset`, false when the
// file is too short.
template <typename T>
bool Read(std::span<const uint8_t> file, uint64_t offset, T* value) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{file[offset + i]} << (8 * i);
  *value = static_cast<T>(v);
  return true;
}

struct Layout {  // field offsets of the ELF32 / ELF64 headers
  uint64_t entry, phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;  // file header
  uint64_t entryBytes;                 // size of e_entry, e_phoff, e_shoff, p_offset, p_filesz, ...
  uint64_t phOffset, phFileSize;       // in a program header
  uint64_t shName, shOffset, shSize;   // in a section header
  uint64_t phFlags, phVaddr, phMemSize;  // in a program header (p_type is at 0)
};
constexpr Layout kElf32{24, 28, 32, 42, 44, 46, 48, 50, 4, 4, 16, 0, 16, 20, 24, 8, 20};
constexpr Layout kElf64{24, 32, 40, 54, 56, 58, 60, 62, 8, 8, 32, 0, 24, 32, 4, 16, 40};

bool ReadWord(std::span<const uint8_t> file, uint64_t offset, uint64_t bytes, uint64_t* value) {
  if (bytes == 4) {
    uint32_t v;
    if (!Read(file, offset, &v)) return false;
    *value = v;
    return true;
  }
  return Read(file, offset, value);
}

// The zero-terminated name at `offset` of the string table, or null.
const char* NameAt(std::span<const uint8_t> file, uint64_t tableOffset, uint64_t tableSize,
                   uint64_t offset) {
  if (tableOffset > file.size() || tableSize > file.size() - tableOffset || offset >= tableSize)
    return nullptr;
  const auto* begin = reinterpret_cast<const char*>(file.data() + tableOffset);
  if (std::memchr(begin + offset, '\0', tableSize - offset) == nullptr) return nullptr;
  return begin + offset;
}

// The end of what the system's loader reads of the file: the program headers
// and the file bytes of every segment they describe. Debugging information
// and the section headers lie beyond it. False when the table or a segment
// does not fit the file.
bool LoaderEnd(std::span<const uint8_t> file, const Layout& l, uint64_t* end) {
  uint64_t phoff = 0;
  uint16_t phentsize = 0, phnum = 0;
  if (!ReadWord(file, l.phoff, l.entryBytes, &phoff) || !Read(file, l.phentsize, &phentsize) ||
      !Read(file, l.phnum, &phnum))
    return false;
  *end = l.shstrndx + sizeof(uint16_t);  // the file header, e_shstrndx its last field
  if (phnum == 0) return true;
  if (phentsize < l.phFileSize + l.entryBytes || phoff > file.size() ||
      uint64_t{phnum} * phentsize > file.size() - phoff)
    return false;
  *end = std::max(*end, phoff + uint64_t{phnum} * phentsize);
  for (uint64_t i = 0; i < phnum; ++i) {
    uint64_t offset = 0, size = 0;
    if (!ReadWord(file, phoff + i * phentsize + l.phOffset, l.entryBytes, &offset) ||
        !ReadWord(file, phoff + i * phentsize + l.phFileSize, l.entryBytes, &size) ||
        offset > file.size() || size > file.size() - offset)
      return false;
    *end = std::max(*end, offset + size);
  }
  return true;
}

// True when `entry` lies inside a loadable segment that is mapped
// executable: any other address would be called as code and crash the host.
// The program headers were found to fit the file (LoaderEnd).
bool EntryExecutable(std::span<const uint8_t> file, const Layout& l, uint64_t entry) {
  uint64_t phoff = 0;
  uint16_t phentsize = 0, phnum = 0;
  ReadWord(file, l.phoff, l.entryBytes, &phoff);
  Read(file, l.phentsize, &phentsize);
  Read(file, l.phnum, &phnum);
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t header = phoff + i * phentsize;
    uint32_t type = 0, flags = 0;
    uint64_t address = 0, size = 0;
    if (!Read(file, header, &type) || !Read(file, header + l.phFlags, &flags) ||
        !ReadWord(file, header + l.phVaddr, l.entryBytes, &address) ||
        !ReadWord(file, header + l.phMemSize, l.entryBytes, &size))
      return false;
    if (type == PT_LOAD && (flags & PF_X) != 0 && entry >= address && entry - address < size) return true;
  }
  return false;
}

std::string DlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

LoadStatus ParseElf(std::span<const uint8_t> file, ElfFacts* facts) {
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
  if (!LoaderEnd(file, l, &facts->loaderEnd))
    return Fail(LoadError::kNotElf, "ELF program headers or segments do not fit the file");
  facts->entryExecutable = EntryExecutable(file, l, facts->entry);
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
    const auto section = file.subspan(offset, size);
    facts->metadata.assign(section.begin(), section.end());
    facts->metadataOffset = offset;
    facts->hasMetadata = true;
    break;
  }
  return {};
}

namespace {

struct FileTraits {
  using Handle = int;
  static Handle Invalid() { return -1; }
  static void Close(Handle fd) { ::close(fd); }
};
using UniqueFile = win32::UniqueHandle<FileTraits>;

// The largest module file taken: many times what the module with all its
// debugging information needs.
constexpr uint64_t kLargestModule = 256ull << 20;
constexpr const char* kLargestModuleText = "256 MiB";

// An anonymous in-memory file. Where the system makes such files
// non-executable unless asked (vm.memfd_noexec), it is asked; a kernel that
// predates the request refuses the flag, and its files are executable anyway.
int CreateExecutableMemoryFile() {
  constexpr unsigned kMfdExec = 0x0010;  // MFD_EXEC, Linux 6.3
  const int fd = ::memfd_create("netdetect-module", MFD_CLOEXEC | kMfdExec);
  if (fd >= 0 || errno != EINVAL) return fd;
  return ::memfd_create("netdetect-module", MFD_CLOEXEC);
}

// The parts of a module file that the host and the loader read, read once
// into memory the host owns, at their places in the file: the file header,
// the program headers and the segments (what the loader maps), the section
// headers and their names, the metadata section. The rest (debugging
// information) is never read and reads as zeros. Everything is parsed here,
// and the loader is given these same bytes: the file itself may change or be
// cut at any time, and a mapping of a file cut under it ends the process
// with SIGBUS. The file is opened without waiting (a FIFO would hold the
// open) and taken only as a regular file of at most kLargestModule bytes.
class FileSnapshot {
 public:
  FileSnapshot() = default;
  FileSnapshot(const FileSnapshot&) = delete;
  FileSnapshot& operator=(const FileSnapshot&) = delete;
  ~FileSnapshot() {
    if (m_pBytes != nullptr) ::munmap(m_pBytes, m_nSize);
  }

  // Reads the parts and parses them into `facts`.
  LoadStatus Open(const std::string& path, ElfFacts* facts) {
    m_File = UniqueFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!m_File)
      return Fail(ReadFailure(errno), "cannot open module file " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(m_File.Get(), &st) != 0 || !S_ISREG(st.st_mode))
      return Fail(LoadError::kFileMissing, "cannot read module file " + path + ": not a regular file");
    if (static_cast<uint64_t>(st.st_size) > kLargestModule)
      return Fail(LoadError::kFileMissing,
                  "cannot read module file " + path + ": larger than " + kLargestModuleText);
    m_nSize = static_cast<size_t>(st.st_size);
    if (m_nSize != 0) {
      // Pages never read stay the system's zero page.
      void* bytes = ::mmap(nullptr, m_nSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (bytes == MAP_FAILED)
        return Fail(ReadFailure(errno), "cannot read module file " + path + ": " + std::strerror(errno));
      m_pBytes = bytes;
    }
    ReadParts();
    LoadStatus status = ParseElf(bytes(), facts);
    if (status.ok() && facts->hasMetadata && facts->metadataOffset + facts->metadata.size() > facts->loaderEnd) {
      Fill(facts->metadataOffset, facts->metadata.size());
      const auto section = bytes().subspan(facts->metadataOffset, facts->metadata.size());
      facts->metadata.assign(section.begin(), section.end());
    }
    if (!m_strError.empty()) return Fail(LoadError::kFileMissing, "cannot read module file " + path + ": " + m_strError);
    return status;
  }

  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(m_pBytes), m_nSize}; }

  // The first `size` bytes, as read, in an in-memory file of their own for
  // the loader; -1 with errno set when it cannot be made.
  int Copy(uint64_t size) const {
    const int fd = CreateExecutableMemoryFile();
    for (uint64_t done = 0; fd >= 0 && done < size;) {
      const ssize_t written = ::write(fd, static_cast<const uint8_t*>(m_pBytes) + done, size - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        const int error = written < 0 ? errno : EIO;
        ::close(fd);
        errno = error;
        return -1;
      }
      done += static_cast<uint64_t>(written);
    }
    return fd;
  }

 private:
  // The headers first, then what they describe. Where they point outside
  // the file, ParseElf says so.
  void ReadParts() {
    Fill(0, 64);  // the file header of either class
    const auto file = bytes();
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return;
    const Layout& l = file[EI_CLASS] == ELFCLASS64 ? kElf64 : kElf32;
    uint64_t phoff = 0, shoff = 0;
    uint16_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
    ReadWord(file, l.phoff, l.entryBytes, &phoff);
    Read(file, l.phentsize, &phentsize);
    Read(file, l.phnum, &phnum);
    ReadWord(file, l.shoff, l.entryBytes, &shoff);
    Read(file, l.shentsize, &shentsize);
    Read(file, l.shnum, &shnum);
    Read(file, l.shstrndx, &shstrndx);
    Fill(phoff, uint64_t{phnum} * phentsize);
    uint64_t loaderEnd = 0;
    if (LoaderEnd(file, l, &loaderEnd)) Fill(0, loaderEnd);
    Fill(shoff, uint64_t{shnum} * shentsize);
    uint64_t strOffset = 0, strSize = 0;
    const uint64_t names = shoff + uint64_t{shstrndx} * shentsize;
    if (ReadWord(file, names + l.shOffset, l.entryBytes, &strOffset) &&
        ReadWord(file, names + l.shSize, l.entryBytes, &strSize))
      Fill(strOffset, strSize);
  }

  // Bytes [offset, offset + size) of the file, as far as it has them, into
  // their place. A file that ends before fstat said is noted: it was cut
  // while it was read.
  void Fill(uint64_t offset, uint64_t size) {
    if (offset >= m_nSize) return;
    size = std::min<uint64_t>(size, m_nSize - offset);
    auto* at = static_cast<uint8_t*>(m_pBytes) + offset;
    while (size > 0) {
      const ssize_t got = ::pread(m_File.Get(), at, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (m_strError.empty()) m_strError = got < 0 ? std::strerror(errno) : "the file got shorter while it was read";
        return;
      }
      at += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<uint64_t>(got);
    }
  }

  UniqueFile m_File;
  void* m_pBytes = nullptr;
  size_t m_nSize = 0;
  std::string m_strError;  // the first read that failed, if one did
};

// The checks of a parsed module file beyond its form.
LoadStatus CheckFacts(const ElfFacts* facts) {
  if (facts->is64 != (sizeof(void*) == 8))
    return Fail(LoadError::kWrongClass, std::string("module is a ") + (facts->is64 ? "64" : "32") +
                                            "-bit ELF file, this host is not");
  if (facts->entry == 0) return Fail(LoadError::kNoEntry, "module has no entry point");
  if (!facts->entryExecutable)
    return Fail(LoadError::kNoEntry, "the module has no valid entry point (its entry address lies in no executable "
                                     "loaded segment)");
  if (!facts->hasMetadata)
    return Fail(LoadError::kNoMetadata, std::string("module has no ") + hostapi::kMetadataSection + " section");
  return CheckMetadata(facts->metadata);
}

}  // namespace

void ImageTraits::Close(Handle image) { dlclose(image); }

LoadStatus ReadMetadata(const std::string& path, std::vector<uint8_t>* metadata) {
  FileSnapshot file;
  ElfFacts facts;
  LoadStatus status = file.Open(path, &facts);
  if (!status.ok()) return status;
  if (!facts.hasMetadata)
    return Fail(LoadError::kNoMetadata, std::string("module has no ") + hostapi::kMetadataSection + " section");
  *metadata = std::move(facts.metadata);
  return {};
}

LoadStatus InspectModuleFile(const std::string& path, ElfFacts* facts) {
  FileSnapshot file;
  LoadStatus status = file.Open(path, facts);
  if (!status.ok()) return status;
  return CheckFacts(facts);
}

ModuleImage::~ModuleImage() { Close(); }

LoadStatus ModuleImage::Open(const std::string& path) {
  if (isOpen()) return Fail(LoadError::kAlreadyLoaded, "a module is already loaded");
  FileSnapshot file;
  ElfFacts facts;
  LoadStatus status = file.Open(path, &facts);
  if (status.ok()) status = CheckFacts(&facts);
  if (!status.ok()) return status;

  // dlopen shares one instance per file; a private copy gives this image its
  // own globals. The copy lives in memory and is opened by its /proc name,
  // which stays this image's alone while the copy stays open: the loader
  // also tells its images apart by name. It holds what the loader reads, as
  // it was checked, not the debugging information behind it.
  m_nCopyFd = file.Copy(facts.loaderEnd);
  if (m_nCopyFd < 0)
    return Fail(LoadError::kDlopenFailed, "cannot write a copy of " + path + ": " + std::strerror(errno));
  const std::string copyName = "/proc/self/fd/" + std::to_string(m_nCopyFd);
  m_Image = UniqueImage(dlopen(copyName.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!m_Image) {
    const std::string why = DlError();
    Close();
    // The loader says only in words that it could not map the image.
    const bool mapping = why.find("Cannot allocate memory") != std::string::npos ||
                         why.find("failed to map segment") != std::string::npos;
    return Fail(mapping ? LoadError::kNoResources : LoadError::kDlopenFailed, "dlopen failed: " + why);
  }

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
  m_Image.Reset();  // unmapped before its name can go to another copy
  if (m_nCopyFd >= 0) ::close(m_nCopyFd);
  m_nCopyFd = -1;
  m_pfnEntry = nullptr;
}

}  // namespace ndhost
