// Incremental SHA-256 on the system's cryptography provider.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace krv::setup {

class Sha256 {
 public:
  static Result<Sha256> create();
  Sha256(Sha256&& o) noexcept;
  Sha256& operator=(Sha256&&) = delete;
  Sha256(const Sha256&) = delete;
  ~Sha256();

  Status update(const void* data, std::size_t n);
  // The digest as 64 lower-case hexadecimal characters; ends the computation.
  Result<std::string> hexDigest();

 private:
  Sha256() = default;
  void* alg_ = nullptr;
  void* hash_ = nullptr;
};

}  // namespace krv::setup
