// MD5 from libmd (Linux).
#include "md5_digest.h"

#include <md5.h>

namespace ndhost {

// MD5Final writes MD5_DIGEST_LENGTH bytes straight into the array, so any other size must stop the
// build.
static_assert(MD5_DIGEST_LENGTH == std::tuple_size_v<Md5Digest>);

Md5Digest Md5(const uint8_t* data, size_t size) {
  Md5Digest digest;
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, data, size);
  MD5Final(digest.data(), &context);
  return digest;
}

}  // namespace ndhost
