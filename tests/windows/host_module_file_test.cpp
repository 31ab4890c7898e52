// The host stand-in's Windows loader: the PE DLL's metadata resource and its
// checks, private copies, and the shipped DLL (the platform layer linked in)
// driven through the real system.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <host/host.h>
#include <host/module_file.h>
#include <hostapi/errors.h>
#include <hostapi/netdetect.h>
#include <win32/kernel.h>

namespace {

// A file that cannot be opened gives an empty vector, which the search for the signature then
// reports.
std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A copy of the shipped DLL with one byte of its metadata block changed.
std::string CopyWithChangedMetadata() {
  std::vector<char> bytes = ReadFile(NETDETECT_SHIPPED_MODULE);
  const char* kSignature = hostapi::kMetadataSignature;
  // The search covers the array's full size, so kMetadataSignature has to remain an array: sizeof
  // of a pointer would give another length.
  auto at = std::search(bytes.begin(), bytes.end(), kSignature, kSignature + sizeof hostapi::kMetadataSignature);
  EXPECT_NE(at, bytes.end()) << "no metadata block in the file";
  // Flipping a bit changes the byte whatever it held, and the file keeps its length, so the block
  // is still found and only its digest no longer fits.
  if (at != bytes.end()) at[20] ^= 0x01;  // a word of the plug-in block
  const std::string path =
      (std::filesystem::temp_directory_path() / "ndtest-changed-metadata.dll").string();
  // The unnamed stream is closed at the end of the statement, before the loader opens the copy.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(HostWindowsLoader, RefusesFilesByWhatIsWrongWithThem) {
  const std::string changed = CopyWithChangedMetadata();
  struct Case {
    std::string path;
    ndhost::LoadError error;
  } cases[] = {
      {NETDETECT_SHIPPED_MODULE, ndhost::LoadError::kNone},
      {NETDETECT_MODULE_PATH, ndhost::LoadError::kNone},
      {std::string(NETDETECT_SHIPPED_MODULE) + ".missing", ndhost::LoadError::kFileMissing},
      {NDTEST_PLATFORM_DLL, ndhost::LoadError::kNoMetadata},
      {changed, ndhost::LoadError::kMetadataDigest},
  };
  for (const Case& c : cases) {
    // A new image for each case, so nothing from an earlier load can affect the next; it is also
    // closed before the changed copy is removed.
    ndhost::ModuleImage image;
    const ndhost::LoadStatus status = image.Open(c.path);
    EXPECT_EQ(status.error, c.error) << c.path << ": " << status.message;
    // A refused file must leave the image closed and without an entry point, not half loaded.
    EXPECT_EQ(image.isOpen(), c.error == ndhost::LoadError::kNone) << c.path;
    EXPECT_EQ(image.entry() != nullptr, c.error == ndhost::LoadError::kNone) << c.path;
  }
  std::filesystem::remove(changed);
}

TEST(HostWindowsLoader, EachImageIsAPrivateCopyThatIsGoneWhenClosed) {
  ndhost::ModuleImage first;
  ndhost::ModuleImage second;
  ASSERT_TRUE(first.Open(NETDETECT_SHIPPED_MODULE).ok());
  ASSERT_TRUE(second.Open(NETDETECT_SHIPPED_MODULE).ok());
  // Windows gives one mapping to a DLL loaded twice from the same path, so different entry
  // addresses show that each image was loaded from a file of its own.
  EXPECT_NE(first.entry(), second.entry()) << "both images share one mapping";
  // This process's copies: other test processes share the directory.
  const std::string prefix = "ndmodule-" + std::to_string(win32::GetCurrentProcessId()) + "-";
  // Counts by file name, each match adding 1. The dash after the process id keeps id 12 from
  // matching the files of 123.
  const auto copies = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
      count += entry.path().filename().string().rfind(prefix, 0) == 0;
    return count;
  };
  EXPECT_EQ(copies(), 2);
  first.Close();
  second.Close();
  EXPECT_EQ(copies(), 0);
}

TEST(HostWindowsLoader, TheShippedDllRegistersAndAnswersThroughTheSystem) {
  ndhost::Host host;
  ndhost::LoadStatus status = host.Load(NETDETECT_SHIPPED_MODULE);
  ASSERT_TRUE(status.ok()) << status.message;
  // The load call has to succeed first: the registration and the object below depend on it.
  ASSERT_EQ(host.CallEntry(hostapi::kReasonLoad).returned, 1);
  ASSERT_TRUE(host.registration().has_value());
  ndhost::CreatedObject created = host.CreateObject();
  ASSERT_NE(created.object, nullptr) << "initCode " << created.initCode;
  hostapi::tDWORD lastChange = 0;
  EXPECT_EQ(host.GetLastIpAddrChange(created.object, &lastChange), hostapi::errOK);
  EXPECT_NE(lastChange, 0u) << "the first reading of the address table is dated";
  EXPECT_EQ(host.CloseObject(created.object), hostapi::errOK);
  EXPECT_EQ(host.Unload().returned, 1);
  // Checked after the object is closed and the module unloaded, when every block taken from the
  // host's heap must be back.
  EXPECT_EQ(host.heap().Stats().blocksOutstanding, 0u);
}

}  // namespace
