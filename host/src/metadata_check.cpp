// The host's check of a module's metadata block, the same on every system.
#include <cstring>
#include <string>

#include <hostapi/netdetect.h>

#include "host/module_file.h"
#include "md5_digest.h"

namespace ndhost {

// The size test must come first: the signature comparison and the digest both read at fixed
// offsets and rely on the block having its full length.
LoadStatus CheckMetadata(const std::vector<uint8_t>& metadata) {
  if (metadata.size() != hostapi::kMetadataSize)
    return {LoadError::kMetadataSize, "metadata section has " + std::to_string(metadata.size()) +
                                          " bytes, not " + std::to_string(hostapi::kMetadataSize)};
  if (std::memcmp(metadata.data(), hostapi::kMetadataSignature, sizeof hostapi::kMetadataSignature) != 0)
    return {LoadError::kMetadataSignature, "metadata does not start with the plug-in signature"};
  // Hashes only the bytes before the stored digest, which cannot cover itself. Bytes from that
  // offset on do not affect the result.
  const Md5Digest digest = Md5(metadata.data(), hostapi::kMetadataDigestOffset);
  if (std::memcmp(digest.data(), metadata.data() + hostapi::kMetadataDigestOffset, digest.size()) != 0)
    return {LoadError::kMetadataDigest, "metadata digest does not match its contents"};
  return {};
}

}  // namespace ndhost
