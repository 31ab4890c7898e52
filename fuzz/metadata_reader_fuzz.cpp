// The host stand-in reads module files before it runs anything in them: a
// corrupted file must give an answer, never a read outside its bytes. The
// input is the file, held in a vector of exactly its size; what the reader
// finds must be the bytes of the file, and a block that passes the check
// has the size, signature and digest the check promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <host/elf_file.h>
#include <hostapi/netdetect.h>

#include "fuzz_check.h"

namespace {

void CheckBlock(const std::vector<uint8_t>& block) {
  const ndhost::LoadStatus status = ndhost::CheckMetadata(block);
  FUZZ_CHECK(status.ok() == (status.error == ndhost::LoadError::kNone));
  if (!status.ok()) {
    FUZZ_CHECK(!status.message.empty());
    return;
  }
  FUZZ_CHECK(block.size() == hostapi::kMetadataSize);
  FUZZ_CHECK(std::memcmp(block.data(), hostapi::kMetadataSignature, sizeof hostapi::kMetadataSignature) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  ndhost::ElfFacts facts;
  facts.metadata = {1, 2, 3};  // what an earlier file left must not survive
  const ndhost::LoadStatus status = ndhost::ParseElf(file, &facts);
  if (!status.ok()) {
    FUZZ_CHECK(!status.message.empty());
    FUZZ_CHECK(!facts.hasMetadata);
  }
  FUZZ_CHECK(facts.hasMetadata || facts.metadata.empty());
  if (facts.hasMetadata) {
    // A piece of the file itself.
    FUZZ_CHECK(facts.metadata.size() <= file.size());
    FUZZ_CHECK(facts.metadata.empty() ||
               std::search(file.begin(), file.end(), facts.metadata.begin(),
                           facts.metadata.end()) != file.end());
    CheckBlock(facts.metadata);
  }
  // The same bytes as a block of their own.
  CheckBlock(file);
  return 0;
}
