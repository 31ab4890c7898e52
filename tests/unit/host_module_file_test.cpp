// Reading a module file: ELF32 and ELF64 headers, the metadata block and its
// digest, each failure with its own error, and private copies of the real
// module file.
#include <md5.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hostapi/netdetect.h>

#include "host/elf_file.h"

namespace {

using ndhost::LoadError;

// The digest covers every byte before kMetadataDigestOffset, signature included, so it must be
// computed last. A later change to a covered byte leaves the stored digest stale, which is how the
// fault cases below are made.
std::vector<uint8_t> GoodMetadata() {
  std::vector<uint8_t> block(hostapi::kMetadataSize, 0);
  std::memcpy(block.data(), hostapi::kMetadataSignature, sizeof hostapi::kMetadataSignature);
  // Starts at 16 to leave the signature whole. The cast keeps the low eight bits of the product:
  // 16 gives 112.
  for (size_t i = 16; i < hostapi::kMetadataDigestOffset; ++i) block[i] = uint8_t(i * 7);
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, block.data(), hostapi::kMetadataDigestOffset);
  MD5Final(block.data() + hostapi::kMetadataDigestOffset, &context);
  return block;
}

// Writes the low `bytes` bytes of value, least significant first, growing the file with zeros if
// the field lies past its end. Put(file, 24, 0x1000, 4) stores 00 10 00 00. `bytes` must not
// exceed 8, the width of value.
void Put(std::vector<uint8_t>& file, size_t offset, uint64_t value, size_t bytes) {
  if (file.size() < offset + bytes) file.resize(offset + bytes);
  for (size_t i = 0; i < bytes; ++i) file[offset + i] = uint8_t(value >> (8 * i));
}

// A minimal ELF file: header, section names, the metadata section, and three
// section headers (null, names, metadata).
std::vector<uint8_t> MakeElf(bool is64, const std::vector<uint8_t>& metadata,
                             const char* sectionName = hostapi::kMetadataSection) {
  const size_t word = is64 ? 8 : 4, ehsize = is64 ? 64 : 52, shentsize = is64 ? 64 : 40;
  std::vector<uint8_t> file(ehsize, 0);
  // The literal is split because the hex escape would otherwise take the E of ELF as another
  // digit.
  std::memcpy(file.data(), "\x7F" "ELF", 4);
  file[4] = is64 ? 2 : 1;  // class
  file[5] = 1;             // little-endian
  file[6] = 1;
  // The explicit length 11 keeps the embedded zeros, which a plain C string would stop at. It is
  // one zero, nine characters and a closing zero, so ".shstrtab" starts at 1 and the metadata
  // section's name at 11, the name offsets used below.
  const std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
  const size_t namesOffset = file.size();
  file.insert(file.end(), names.begin(), names.end());
  const size_t dataOffset = file.size();
  file.insert(file.end(), metadata.begin(), metadata.end());
  // Rounds up to a multiple of 8, so 150 becomes 152 and 152 stays.
  const size_t shoff = (file.size() + 7) & ~size_t{7};
  file.resize(shoff + 3 * shentsize, 0);
  Put(file, 24, 0x1000, word);  // e_entry
  Put(file, is64 ? 40 : 32, shoff, word);
  Put(file, is64 ? 58 : 46, shentsize, 2);
  Put(file, is64 ? 60 : 48, 3, 2);
  Put(file, is64 ? 62 : 50, 1, 2);  // section names are section 1
  const size_t offsetField = is64 ? 24 : 16, sizeField = is64 ? 32 : 20;
  // Fills in only the name, file offset and size of a section header. The type and the other
  // fields stay zero, so a reader can recognise the metadata section only by its name.
  const auto section = [&](size_t index, uint32_t name, size_t offset, size_t size) {
    const size_t h = shoff + index * shentsize;
    Put(file, h, name, 4);
    Put(file, h + offsetField, offset, word);
    Put(file, h + sizeField, size, word);
  };
  section(1, 1, namesOffset, names.size());
  section(2, 11, dataOffset, metadata.size());
  return file;
}

// The file with one program header appended, describing a segment of
// `size` file bytes at `offset`, loaded at `address` with `memorySize` bytes
// and the permissions `flags` (PF_X 1, PF_W 2, PF_R 4).
std::vector<uint8_t> WithSegment(std::vector<uint8_t> file, bool is64, uint64_t offset, uint64_t size,
                                 uint32_t flags = 4, uint64_t address = 0, uint64_t memorySize = 0) {
  const size_t word = is64 ? 8 : 4, phentsize = is64 ? 56 : 32;
  const size_t phoff = file.size();
  file.resize(phoff + phentsize, 0);
  Put(file, is64 ? 32 : 28, phoff, word);
  Put(file, is64 ? 54 : 42, phentsize, 2);
  Put(file, is64 ? 56 : 44, 1, 2);
  Put(file, phoff, 1, 4);  // PT_LOAD
  Put(file, phoff + (is64 ? 8 : 4), offset, word);
  Put(file, phoff + (is64 ? 32 : 16), size, word);
  Put(file, phoff + (is64 ? 4 : 24), flags, 4);
  Put(file, phoff + (is64 ? 16 : 8), address, word);
  Put(file, phoff + (is64 ? 40 : 20), memorySize, word);
  return file;
}

class ModuleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string, and the real path is
    // known only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "ndhost-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_strDir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_strDir); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (m_strDir / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
  }

  std::filesystem::path m_strDir;
};

TEST_F(ModuleFile, ParsesBothClasses) {
  for (bool is64 : {false, true}) {
    ndhost::ElfFacts facts;
    // ParseElf accepts either class on any build. Refusing the class that is not the host's own is
    // left to InspectModuleFile, tested below.
    ASSERT_TRUE(ndhost::ParseElf(MakeElf(is64, GoodMetadata()), &facts).ok());
    EXPECT_EQ(facts.is64, is64);
    EXPECT_EQ(facts.entry, 0x1000u);
    EXPECT_EQ(facts.loaderEnd, is64 ? 64u : 52u);  // no program headers: the file header alone
    ASSERT_TRUE(facts.hasMetadata);
    EXPECT_EQ(facts.metadata, GoodMetadata());
    EXPECT_TRUE(ndhost::CheckMetadata(facts.metadata).ok());
  }
}

// What the loader reads ends with the program headers or the farthest
// segment, whichever lies later; the section headers and whatever follows
// the segments are not part of it.
TEST_F(ModuleFile, LoaderEndCoversProgramHeadersAndSegments) {
  for (bool is64 : {false, true}) {
    const auto plain = MakeElf(is64, GoodMetadata());
    // WithSegment appends its program header directly to the plain file, so the header ends here:
    // a 64-bit file of 400 bytes gives 456.
    const uint64_t headers = plain.size() + (is64 ? 56 : 32);
    struct Case {
      uint64_t offset, size, want;
    };
    // The first segment ends at 40, before the program header does, so the header decides. The
    // second runs 16 bytes past it and decides itself. The third is empty and starts at the very
    // end, so it adds nothing.
    for (const Case& c : {Case{0, 40, headers}, Case{16, headers, headers + 16},
                          Case{headers, 0, headers}}) {
      auto file = WithSegment(plain, is64, c.offset, c.size);
      // Only the second case grows here. Without the extra bytes its segment would reach outside
      // the file and ParseElf would refuse it.
      file.resize(std::max<size_t>(file.size(), c.offset + c.size), 0);
      ndhost::ElfFacts facts;
      ASSERT_TRUE(ndhost::ParseElf(file, &facts).ok()) << is64 << " " << c.offset;
      EXPECT_EQ(facts.loaderEnd, c.want) << is64 << " " << c.offset << "+" << c.size;
    }
  }
}

TEST_F(ModuleFile, EachFaultHasItsOwnError) {
  const bool native64 = sizeof(void*) == 8;
  // The entry, 0x1000, in a readable and executable segment.
  const auto loadable = [&](const std::vector<uint8_t>& file) {
    return WithSegment(file, native64, 0, 16, 5, 0x1000, 0x100);
  };
  const auto good = loadable(MakeElf(native64, GoodMetadata()));
  auto shortMetadata = GoodMetadata();
  shortMetadata.pop_back();
  auto badSignature = GoodMetadata();
  badSignature[7] = 'M';
  auto badDigest = GoodMetadata();
  badDigest[50] ^= 1;
  auto bigEndian = good;
  bigEndian[5] = 2;
  auto headersOutside = good;
  Put(headersOutside, native64 ? 40 : 32, 1u << 30, native64 ? 8 : 4);
  auto programHeadersOutside = WithSegment(good, native64, 0, 16);
  Put(programHeadersOutside, native64 ? 32 : 28, 1u << 30, native64 ? 8 : 4);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    LoadError want;
  };
  const Case cases[] = {
      {"good", good, LoadError::kNone},
      {"text", {'h', 'e', 'l', 'l', 'o'}, LoadError::kNotElf},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 30), LoadError::kNotElf},
      {"headers-outside", headersOutside, LoadError::kNotElf},
      {"segment-outside", WithSegment(good, native64, good.size(), 1u << 20), LoadError::kNotElf},
      {"program-headers-outside", programHeadersOutside, LoadError::kNotElf},
      {"big-endian", bigEndian, LoadError::kWrongClass},
      {"other-class", MakeElf(!native64, GoodMetadata()), LoadError::kWrongClass},
      {"no-section", loadable(MakeElf(native64, GoodMetadata(), ".rsrc.10.2")), LoadError::kNoMetadata},
      {"short", loadable(MakeElf(native64, shortMetadata)), LoadError::kMetadataSize},
      {"signature", loadable(MakeElf(native64, badSignature)), LoadError::kMetadataSignature},
      {"digest", loadable(MakeElf(native64, badDigest)), LoadError::kMetadataDigest},
      {"entry-in-no-segment", MakeElf(native64, GoodMetadata()), LoadError::kNoEntry},
      {"entry-past-its-segment", WithSegment(MakeElf(native64, GoodMetadata()), native64, 0, 16, 5, 0x800, 0x800),
       LoadError::kNoEntry},
      {"entry-in-data", WithSegment(MakeElf(native64, GoodMetadata()), native64, 0, 16, 6, 0x1000, 0x100),
       LoadError::kNoEntry},
  };
  for (const Case& c : cases) {
    ndhost::ElfFacts facts;
    const ndhost::LoadStatus status = ndhost::InspectModuleFile(Write(c.name, c.bytes), &facts);
    EXPECT_EQ(status.error, c.want) << c.name << ": " << status.message;
  }
  ndhost::ElfFacts facts;
  const ndhost::LoadStatus missing =
      ndhost::InspectModuleFile((m_strDir / "absent.so").string(), &facts);
  EXPECT_EQ(missing.error, LoadError::kFileMissing);
  EXPECT_NE(missing.message.find("absent.so"), std::string::npos);
}

#ifdef NETDETECT_MODULE_PATH
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ModuleFile, RealModuleCorruptedCopiesAreRefused) {
  auto file = ReadFile(NETDETECT_MODULE_PATH);
  if (file.empty()) GTEST_SKIP() << "module file not built: " << NETDETECT_MODULE_PATH;
  const char* kSignature = hostapi::kMetadataSignature;
  // Takes the first place where the 16 signature bytes occur as the start of the metadata block;
  // both corruptions are placed relative to it.
  const auto at = std::search(file.begin(), file.end(), kSignature, kSignature + 16);
  ASSERT_NE(at, file.end());
  const size_t offset = size_t(at - file.begin());

  ndhost::ElfFacts facts;
  EXPECT_TRUE(ndhost::InspectModuleFile(NETDETECT_MODULE_PATH, &facts).ok());
  auto digest = file;
  // Offset 40 lies past the signature, so that check still passes and the digest has to catch the
  // flipped bit.
  digest[offset + 40] ^= 0x10;
  EXPECT_EQ(ndhost::InspectModuleFile(Write("digest.so", digest), &facts).error, LoadError::kMetadataDigest);
  auto signature = file;
  signature[offset] = 'm';
  EXPECT_EQ(ndhost::InspectModuleFile(Write("signature.so", signature), &facts).error,
            LoadError::kMetadataSignature);
}

TEST_F(ModuleFile, EachImageIsAPrivateCopy) {
  if (ReadFile(NETDETECT_MODULE_PATH).empty()) GTEST_SKIP() << "module file not built";
  ndhost::ModuleImage first, second;
  const ndhost::LoadStatus a = first.Open(NETDETECT_MODULE_PATH);
  ASSERT_TRUE(a.ok()) << a.message;
  const ndhost::LoadStatus b = second.Open(NETDETECT_MODULE_PATH);
  ASSERT_TRUE(b.ok()) << b.message;
  EXPECT_NE(first.entry(), nullptr);
  // Loading one path twice through the dynamic loader normally gives the same mapping, so
  // different entry addresses show that each image has its own copy.
  EXPECT_NE(first.entry(), second.entry());
  EXPECT_EQ(first.Open(NETDETECT_MODULE_PATH).error, LoadError::kAlreadyLoaded);
}
#endif

}  // namespace
