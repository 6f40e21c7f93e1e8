#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <climits>
#include <memory>

#include "support/digest.h"
#include "support/errors.h"

namespace tabfinch {

namespace {

struct ProviderCloser {
  void operator()(void* provider) const { BCryptCloseAlgorithmProvider(provider, 0); }
};
struct HashCloser {
  void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

// One-shot SHA-256, keyed (HMAC) when `key` is given.
bool compute(const std::string_view* key, std::string_view message, Sha256& digest) {
  if (message.size() > ULONG_MAX || (key && key->size() > ULONG_MAX)) return false;
  BCRYPT_ALG_HANDLE raw_provider = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&raw_provider, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  key ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0))) {
    return false;
  }
  std::unique_ptr<void, ProviderCloser> provider(raw_provider);
  BCRYPT_HASH_HANDLE raw_hash = nullptr;
  // An HMAC key of length zero is valid; CNG wants a non-null pointer then.
  static UCHAR empty_key = 0;
  PUCHAR secret = key ? (key->empty() ? &empty_key
                                      : reinterpret_cast<PUCHAR>(const_cast<char*>(key->data())))
                      : nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(raw_provider, &raw_hash, nullptr, 0, secret,
                                       key ? static_cast<ULONG>(key->size()) : 0, 0))) {
    return false;
  }
  std::unique_ptr<void, HashCloser> hash(raw_hash);
  if (!message.empty() &&
      !BCRYPT_SUCCESS(BCryptHashData(raw_hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                     static_cast<ULONG>(message.size()), 0))) {
    return false;
  }
  return BCRYPT_SUCCESS(BCryptFinishHash(raw_hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest{};
  if (!compute(nullptr, bytes, digest)) throw RuntimeError("SHA-256 is not available");
  return hex_text(digest.data(), digest.size());
}

Sha256 hmac_sha256(std::string_view key, std::string_view message) {
  Sha256 digest{};
  if (!compute(&key, message, digest)) throw RuntimeError("HMAC-SHA256 is not available");
  return digest;
}

void random_bytes(unsigned char* out, std::size_t count) {
  if (count > ULONG_MAX ||
      !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw RuntimeError("No random numbers are available");
  }
}

}  // namespace tabfinch
