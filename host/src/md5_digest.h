// The MD5 digest, from the system's own implementation (libmd on Linux,
// CryptoAPI on Windows): the host checks a module's metadata with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ndhost {

using Md5Digest = std::array<uint8_t, 16>;
Md5Digest Md5(const uint8_t* data, size_t size);

}  // namespace ndhost
