/*
 * Computes a SHA-256 through Windows CNG, with the provider and hash handles owned by one object.
 * A caller creates the object, feeds it any number of blocks and asks once for the digest.
 */
#include <windows.h>

#include <bcrypt.h>

#include "sha256.h"

namespace krv::setup {
namespace {

Error cngError(const char* op, NTSTATUS st) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(st));
  return Error(std::string("SHA-256 ") + op + " failed: status " + buf);
}

}  // namespace

Result<Sha256> Sha256::create() {
  Sha256 s;
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(st)) return fail(cngError("start", st));
  // Stored at once, so that the destructor closes the provider if creating the hash fails.
  s.alg_ = alg;
  BCRYPT_HASH_HANDLE hash = nullptr;
  st = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(st)) return fail(cngError("start", st));
  s.hash_ = hash;
  return s;
}

// The source is emptied so that its destructor does not release the same handles again.
Sha256::Sha256(Sha256&& o) noexcept : alg_(o.alg_), hash_(o.hash_) {
  o.alg_ = nullptr;
  o.hash_ = nullptr;
}

Sha256::~Sha256() {
  // The hash goes first because it was created from the provider.
  if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  if (alg_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(alg_), 0);
}

Status Sha256::update(const void* data, std::size_t n) {
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
  while (n > 0) {
    // CNG takes a 32-bit length, so larger input is fed in pieces of at most 1 GiB; 2.5 GiB takes
    // three calls.
    const ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    NTSTATUS st = BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), p, chunk, 0);
    if (!BCRYPT_SUCCESS(st)) return fail(cngError("update", st));
    p += chunk;
    n -= chunk;
  }
  return {};
}

Result<std::string> Sha256::hexDigest() {
  UCHAR digest[32];
  NTSTATUS st = BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest, sizeof digest, 0);
  if (!BCRYPT_SUCCESS(st)) return fail(cngError("finish", st));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (UCHAR b : digest) {
    // High half first, so 0xA7 becomes "a7"; decodePayloadFrom compares this text exactly, so the
    // letter case matters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace krv::setup
