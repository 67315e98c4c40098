// SHA-256 through BCrypt (CNG), which uses the CPU's SHA extensions.
#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include <algorithm>
#include <new>

#include "platform/sha256.h"

namespace krv {

namespace {

// One provider handle for the whole process; CNG allows hash objects to be
// created from it on any thread.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  return provider;
}

constexpr ULONG kDigestSize = 32;

}  // namespace

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  BCRYPT_ALG_HANDLE provider = sha256Provider();
  // With no object buffer given, CNG allocates and frees the hash state itself.
  if (provider == nullptr ||
      BCryptCreateHash(provider, &impl_->hash, nullptr, 0, nullptr, 0, 0) < 0) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t n) {
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    BCryptHashData(impl_->hash, p, chunk, 0);
    p += chunk;
    n -= chunk;
  }
}

std::string Sha256::hexDigest() {
  UCHAR digest[kDigestSize] = {};
  BCryptFinishHash(impl_->hash, digest, kDigestSize, 0);
  return detail::hexLower(digest, kDigestSize);
}

}  // namespace krv
