// MD5 from the system's CryptoAPI (Windows).
#include "md5_digest.h"

#include <cstdlib>

#include <windows.h>
#include <wincrypt.h>

namespace ndhost {

// Only the base provider's MD5 is needed, which every Windows has; failing to
// get it is a broken system, not a bad module file.
Md5Digest Md5(const uint8_t* data, size_t size) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  Md5Digest digest{};
  DWORD length = static_cast<DWORD>(digest.size());
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL,
                            CRYPT_VERIFYCONTEXT | CRYPT_SILENT) ||
      !CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) ||
      !CryptHashData(hash, data, static_cast<DWORD>(size), 0) ||
      !CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &length, 0) || length != digest.size())
    std::abort();
  CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  return digest;
}

}  // namespace ndhost
