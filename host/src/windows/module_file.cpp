// The Windows form of a module file: a PE DLL, opened with LoadLibrary. The
// entry is the image's entry address (base plus the PE header's
// AddressOfEntryPoint); the metadata is the raw-data resource 10/1 in the
// neutral language.
// rand_s, the system generator, is declared only on request.
#define _CRT_RAND_S

#include "host/module_file.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include <hostapi/netdetect.h>

#include "host/process_run.h"
#include "host/windows_text.h"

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

// Private copies are named ndmodule-<pid>-<start>-<random>.dll (decimal id,
// 16 and 32 hexadecimal digits): no two runs' names meet, nobody can name a
// copy in advance, and a later run tells from the name whether the run that
// made it still runs.
constexpr wchar_t kCopyPrefix[] = L"ndmodule-";
constexpr wchar_t kCopySuffix[] = L".dll";

// The user's temporary folder, with its final backslash.
std::wstring TempFolder() {
  wchar_t folder[MAX_PATH + 2] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 2, folder);
  return length > 0 && length <= MAX_PATH + 1 ? std::wstring(folder, length) : SystemPath(".") + L"\\";
}

std::wstring Hex(uint64_t value, int digits) {
  wchar_t text[17];
  swprintf(text, 17, L"%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// 128 bits from the system's generator.
std::wstring RandomPart() {
  std::wstring part;
  for (int i = 0; i < 4; ++i) {
    unsigned int word = 0;
    rand_s(&word);
    part += Hex(word, 8);
  }
  return part;
}

std::wstring CopyName(const ProcessRun& run) {
  return kCopyPrefix + std::to_wstring(run.pid) + L"-" + Hex(run.started, 16) + L"-" + RandomPart() + kCopySuffix;
}

// The run that made the copy `name`; nothing when the name is not one of ours.
std::optional<ProcessRun> RunOfCopy(const std::wstring& name) {
  const size_t prefix = std::size(kCopyPrefix) - 1;
  const size_t suffix = std::size(kCopySuffix) - 1;
  const size_t dash = name.find(L'-', prefix);
  if (name.rfind(kCopyPrefix, 0) != 0 || dash == std::wstring::npos || dash == prefix ||
      name.size() != dash + 1 + 16 + 1 + 32 + suffix || name[dash + 17] != L'-' ||
      name.compare(name.size() - suffix, suffix, kCopySuffix) != 0)
    return std::nullopt;
  auto digits = [&](size_t from, size_t count, const wchar_t* set) {
    return name.substr(from, count).find_first_not_of(set) == std::wstring::npos;
  };
  if (!digits(prefix, dash - prefix, L"0123456789") || !digits(dash + 1, 16, L"0123456789abcdef") ||
      !digits(dash + 18, 32, L"0123456789abcdef"))
    return std::nullopt;
  ProcessRun run;
  run.pid = static_cast<uint32_t>(std::wcstoul(name.substr(prefix, dash - prefix).c_str(), nullptr, 10));
  run.started = std::wcstoull(name.substr(dash + 1, 16).c_str(), nullptr, 16);
  return run;
}

// Copies that ended runs left (killed, or ended with the module still
// mapped) go once per process, before its first copy. A running process's
// copies stay, whoever's they are: held open without delete sharing, and
// mapped, they could not go anyway.
void RemoveCopiesOfEndedRuns(const std::wstring& folder) {
  static std::once_flag once;
  std::call_once(once, [&folder] {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + kCopyPrefix + L"*" + kCopySuffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      const std::optional<ProcessRun> run = RunOfCopy(found.cFileName);
      if (run && !StillRuns(*run)) DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  });
}

LoadStatus CopyFailed(const std::wstring& folder, DWORD error) {
  return Fail(LoadError::kCopyFailed, "cannot write the module's copy in the temporary folder " + Utf8FromWide(folder) +
                                          ": " + SystemMessage(error) + "; set TMP to a folder you can write");
}

// Writes a copy of `source` (named `shown` in messages) in `folder` and
// opens it again for reading without write or delete sharing, which
// nobody else's open can get while it is held: what is checked then is what
// the loader maps, until the copy is removed.
LoadStatus WriteCopy(HANDLE source, const std::string& shown, const std::wstring& folder, std::wstring* copy,
                     HANDLE* held) {
  HANDLE out = INVALID_HANDLE_VALUE;
  for (int attempt = 0; out == INVALID_HANDLE_VALUE; ++attempt) {
    *copy = folder + CopyName(ThisProcessRun());
    out = CreateFileW(copy->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    // Another name only where the name was taken: 128 random bits do not meet twice.
    if (out == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt == 2))
      return CopyFailed(folder, GetLastError());
  }
  std::vector<char> buffer(1 << 16);
  DWORD error = ERROR_SUCCESS;
  for (DWORD got = 0;;) {
    if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD readError = GetLastError();
      CloseHandle(out);
      DeleteFileW(copy->c_str());
      return Fail(LoadError::kFileMissing, "cannot read module file " + shown + ": " + SystemMessage(readError));
    }
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
      error = GetLastError();
      break;
    }
  }
  CloseHandle(out);
  if (error == ERROR_SUCCESS) {
    *held = CreateFileW(copy->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (*held == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (error != ERROR_SUCCESS) {
    DeleteFileW(copy->c_str());
    return CopyFailed(folder, error);
  }
  return {};
}

}  // namespace

namespace {

// The file mapped as data: nothing of the module runs. The handle's low
// bits tell the loader so; the headers lie at the handle without them.
// `shown` names the file in messages.
LoadStatus OpenAsData(const std::wstring& path, const std::string& shown, UniqueImage* image) {
  *image = UniqueImage(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (*image) return {};
  const DWORD error = GetLastError();
  return Fail(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? LoadError::kFileMissing
                                                                              : LoadError::kNotElf,
              "cannot open module file " + shown + ": " + SystemMessage(error));
}

uintptr_t HeadersOf(const UniqueImage& data) { return reinterpret_cast<uintptr_t>(data.Get()) & ~uintptr_t{3}; }

// The checks before the loader runs anything of the copy: its metadata
// and its entry. Told of the file the user named, `shown`.
LoadStatus InspectCopy(const std::wstring& copy, const std::string& shown) {
  UniqueImage data;
  LoadStatus status = OpenAsData(copy, shown, &data);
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
  LoadStatus status = OpenAsData(SystemPath(path), path, &data);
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
  HANDLE source = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (source == INVALID_HANDLE_VALUE)
    return Fail(LoadError::kFileMissing, "cannot open module file " + path + ": " + SystemMessage(GetLastError()));
  const std::wstring folder = TempFolder();
  RemoveCopiesOfEndedRuns(folder);
  HANDLE held = INVALID_HANDLE_VALUE;
  LoadStatus status = WriteCopy(source, path, folder, &m_strCopy, &held);
  CloseHandle(source);
  if (!status.ok()) return status;
  m_hCopy = held;
  status = InspectCopy(m_strCopy, path);
  if (!status.ok()) {
    Close();
    return status;
  }
  m_Image = UniqueImage(LoadLibraryW(m_strCopy.c_str()));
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
  if (m_hCopy != nullptr) CloseHandle(m_hCopy);
  m_hCopy = nullptr;
  if (!m_strCopy.empty()) DeleteFileW(m_strCopy.c_str());
  m_pfnEntry = nullptr;
  m_strCopy.clear();
}

}  // namespace ndhost
