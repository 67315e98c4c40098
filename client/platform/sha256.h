// SHA-256 through the platform's own implementation (OpenSSL EVP on Linux,
// BCrypt on Windows), which uses the CPU's SHA extensions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace krv {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t n);
  // 64 lower-case hexadecimal digits; the hasher is spent afterwards.
  std::string hexDigest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A whole file's SHA-256 as 64 lower-case hex digits. Open and read
// failures come back unchanged (a missing file stays NotFound).
Result<std::string> fileSHA256(const std::string& path);

namespace detail {
// Bytes as lower-case hexadecimal digits, high nibble first.
std::string hexLower(const unsigned char* bytes, std::size_t n);
}  // namespace detail

}  // namespace krv
