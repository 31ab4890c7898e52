// Libraries planted beside the program and in its working folder under the
// names of the system libraries the module loads: neither the platform layer
// nor the shipped module may load them, and both must still find the
// system's own.
//
// The program runs from a folder of its own (nothing else of the build is
// there), and under Wine with WINEDLLOVERRIDES telling Wine to prefer native
// copies of these five, as Windows itself always prefers a file it finds by
// its search order; Wine's builtin libraries would otherwise win over any
// file of that name.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <host/module_file.h>
#include <host/policy.h>
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>

// The layer the shipped module links, through its win32:: names; before the
// system's headers, which make some of those names macros.
#include <win32/kernel.h>
#include <win32/system_folder_seams.h>

#include "wincli/loopback_server.h"
#include "windows/shipped_module_use.h"

#include <windows.h>
#include <tlhelp32.h>

namespace {

namespace fs = std::filesystem;

struct SystemLibrary {
  const char* name;
  const char* function;  // one of those the module binds from it
};
constexpr std::array<SystemLibrary, 5> kSystemLibraries = {{
    {"wininet.dll", "InternetGetConnectedState"},
    {"sensapi.dll", "IsNetworkAlive"},
    {"rasapi32.dll", "RasEnumConnectionsA"},
    {"iphlpapi.dll", "GetIpAddrTable"},
    {"icmp.dll", "IcmpSendEcho"},
}};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

fs::path ProgramFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return fs::path(std::string(path, length)).parent_path();
}

std::string SystemFolder() {
  char path[MAX_PATH];
  const UINT length = GetSystemDirectoryA(path, sizeof path);
  return Lower(std::string(path, length));
}

bool InSystemFolder(const std::string& file) {
  return Lower(fs::path(file).parent_path().string()) == SystemFolder();
}

std::string FileOf(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return std::string(path, length);
}

bool NamedLikeASystemLibrary(const std::string& file) {
  const std::string name = Lower(fs::path(file).filename().string());
  return std::any_of(kSystemLibraries.begin(), kSystemLibraries.end(),
                     [&](const SystemLibrary& library) { return name == library.name; });
}

// The files of the images in this process named like one of the five.
std::vector<std::string> LoadedSystemNamedFiles() {
  std::vector<std::string> files;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return files;
  MODULEENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry)) {
    if (NamedLikeASystemLibrary(entry.szExePath)) files.emplace_back(entry.szExePath);
  }
  CloseHandle(snapshot);
  return files;
}

class PlantedLibraries : public testing::Test {
 protected:
  void SetUp() override {
    m_folders = {ProgramFolder(), fs::temp_directory_path() /
                                      ("ndtest-planted-" + std::to_string(GetCurrentProcessId()))};
    fs::create_directories(m_folders[1]);
    for (const fs::path& folder : m_folders) {
      fs::remove(folder / "planted.log");
      for (const SystemLibrary& library : kSystemLibraries) {
        const fs::path copy = folder / library.name;
        ASSERT_TRUE(CopyFileA(NDTEST_PLANTED_DLL, copy.string().c_str(), FALSE))
            << copy << ": error " << GetLastError();
      }
    }
    char previous[MAX_PATH];
    m_previousFolder = std::string(previous, GetCurrentDirectoryA(sizeof previous, previous));
    ASSERT_TRUE(SetCurrentDirectoryA(m_folders[1].string().c_str()));
  }

  // A planted copy that was loaded stays mapped, and so on disk, until the
  // process ends: the next run overwrites it. So do the copies of the module
  // and the command that some cases add.
  void TearDown() override {
    SetCurrentDirectoryA(m_previousFolder.c_str());
    std::error_code ignored;
    for (const fs::path& folder : m_folders) {
      for (const SystemLibrary& library : kSystemLibraries) fs::remove(folder / library.name, ignored);
      for (const char* file : {"planted.log", "netdetect.exe", "netdetect.dll"})
        fs::remove(folder / file, ignored);
    }
    fs::remove(m_folders[1], ignored);
  }

  // Every line of the planted copies' logs: one per copy that was loaded.
  std::vector<std::string> PlantedLoads() const {
    std::vector<std::string> loads;
    for (const fs::path& folder : m_folders) {
      std::ifstream log(folder / "planted.log");
      for (std::string line; std::getline(log, line);) loads.push_back(line);
    }
    return loads;
  }

  std::array<fs::path, 2> m_folders;  // the program's, the working one
  std::string m_previousFolder;
};

// Each is held until the end, as the module holds "iphlpapi.dll" when it
// tries "icmp.dll" after it. Under Wine, icmp.dll's echo functions are
// forwarded to iphlpapi.dll, and GetProcAddress resolves a forwarder to a
// library not loaded yet through the default search order, the program's
// folder first: that is the system's resolution, not a load of the layer's.
// Both ways of the layer: the search flag, and the full path under the
// system folder where the loader does not know the flag.
void LoadEachFromTheSystemFolder() {
  std::vector<win32::HMODULE> held;
  for (const SystemLibrary& library : kSystemLibraries) {
    win32::HMODULE module = win32::LoadLibraryA(library.name);
    ASSERT_NE(module, nullptr) << library.name << ": error " << GetLastError();
    held.push_back(module);
    EXPECT_TRUE(InSystemFolder(FileOf(static_cast<HMODULE>(module))))
        << library.name << " came from " << FileOf(static_cast<HMODULE>(module));
    EXPECT_NE(win32::GetProcAddress(module, library.function), nullptr) << library.function;
  }
  for (win32::HMODULE module : held) EXPECT_TRUE(win32::FreeLibrary(module));
}

TEST_F(PlantedLibraries, TheLayerLoadsEachFromTheSystemFolderOnly) {
  LoadEachFromTheSystemFolder();
  EXPECT_EQ(PlantedLoads(), std::vector<std::string>{});
}

TEST_F(PlantedLibraries, WithoutTheSearchFlagTheLayerLoadsEachByItsFullPath) {
  win32::test::LibrarySearchFlagsUnknown oldLoader;
  LoadEachFromTheSystemFolder();
  EXPECT_EQ(PlantedLoads(), std::vector<std::string>{});
}

// The layer loads system libraries by name only: a path, even to a file of
// the right name, is no system library.
TEST_F(PlantedLibraries, TheLayerRefusesAPath) {
  for (const fs::path& folder : m_folders) {
    const std::string path = (folder / "sensapi.dll").string();
    EXPECT_EQ(win32::LoadLibraryA(path.c_str()), nullptr) << path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << path;
  }
  EXPECT_EQ(win32::LoadLibraryA(".\\sensapi.dll"), nullptr);
  EXPECT_EQ(PlantedLoads(), std::vector<std::string>{});
}

// The shipped DLL through a whole object: a detection pass (connection
// state, dial-up, echo and connection probes) and the address table, while
// the copies lie in both folders.
TEST_F(PlantedLibraries, TheShippedModuleNeverLoadsThemAndStillAnswers) {
  ndtest::LoopbackServer server;
  ndhost::Policy policy;
  policy.urls = {server.Url()};
  policy.probeFlags = hostapi::pfIcmp | hostapi::pfConnect;
  std::vector<std::string> loaded;
  EXPECT_EQ(ndtest::UseShippedModuleOnce(policy, [&] { loaded = LoadedSystemNamedFiles(); }),
            hostapi::errOK);

  EXPECT_EQ(PlantedLoads(), std::vector<std::string>{});
  std::vector<std::string> names;
  for (const std::string& file : loaded) {
    EXPECT_TRUE(InSystemFolder(file)) << file;
    names.push_back(Lower(fs::path(file).filename().string()));
  }
  for (const char* expected : {"wininet.dll", "sensapi.dll", "iphlpapi.dll"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end())
        << expected << " was not loaded from the system folder";
}

// netdetect.exe hands the host the module it was given, relative or not:
// the file meant is the one in the working folder, never another of that
// name that the loader's search order finds first (the program's folder).
TEST_F(PlantedLibraries, TheHostLoadsARelativeModuleFromTheWorkingFolder) {
  const fs::path beside = m_folders[0] / "netdetect.dll";
  const fs::path meant = m_folders[1] / "netdetect.dll";
  ASSERT_TRUE(CopyFileA(NDTEST_PLANTED_DLL, beside.string().c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(NETDETECT_SHIPPED_MODULE, meant.string().c_str(), FALSE));
  {
    ndhost::ModuleImage image;
    const ndhost::LoadStatus status = image.Open("netdetect.dll");
    EXPECT_TRUE(status.ok()) << status.message;
    EXPECT_NE(image.entry(), nullptr);
  }
  EXPECT_EQ(PlantedLoads(), std::vector<std::string>{});
}

#ifdef NETDETECT_CLI_PATH
// netdetect.exe with its DLL, copied beside the planted libraries (as a user
// unpacks the archive into a folder that already holds such files), checks a
// server on 127.0.0.1: it answers, and loads none of them, neither for
// itself nor through the module.
TEST_F(PlantedLibraries, NetdetectExeBesideThemNeverLoadsThem) {
  const fs::path program = m_folders[0] / "netdetect.exe";
  ASSERT_TRUE(CopyFileA(NETDETECT_CLI_PATH, program.string().c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(NETDETECT_SHIPPED_MODULE, (m_folders[0] / "netdetect.dll").string().c_str(),
                        FALSE));
  ndtest::LoopbackServer server;
  std::string command = "\"" + program.string() + "\" check --config NUL --probe connect --server " +
                        server.Url();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &process))
      << GetLastError();
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  EXPECT_TRUE(ended) << "still running after 60 s";
  EXPECT_EQ(status, 0u) << std::hex << "exit status 0x" << status;
  // The connection is made before the server's thread counts its accept:
  // under load the count may come a moment after the command ended.
  for (int waited = 0; server.Accepted() < 1 && waited < 5000; waited += 10) Sleep(10);
  EXPECT_GE(server.Accepted(), 1);
  EXPECT_EQ(PlantedLoads(), std::vector<std::string>{});
}
#endif

}  // namespace
