// fileSHA256 on top of the platform hasher: one pass over the file with a
// fixed buffer, so memory use does not depend on the file's size.
#include "platform/sha256.h"

#include <memory>

#include "platform/fs.h"

namespace krv {

namespace {

// Large enough that the per-call cost of read() is small against hashing,
// small enough to stay in the CPU's second-level cache.
constexpr std::size_t kHashBuffer = 256 * 1024;

}  // namespace

namespace detail {

std::string hexLower(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace detail

Result<std::string> fileSHA256(const std::string& path) {
  auto file = fs::File::openRead(path);
  if (!file) return fail(file.error());
  auto buffer = std::make_unique_for_overwrite<char[]>(kHashBuffer);
  Sha256 hash;
  for (;;) {
    auto n = file->read(buffer.get(), kHashBuffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hash.update(buffer.get(), *n);
  }
  // A read-only handle has nothing to flush; a close failure cannot change
  // what was read, so the digest stands.
  (void)file->close();
  return hash.hexDigest();
}

}  // namespace krv
