// Little-endian field access and buffered sequential reading for the ZIP
// reader (internal to zip_reader.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/zip/zip_reader.h"

namespace krv::zip {

// A view of a fixed record; callers only ask for offsets inside it.
class Bytes {
 public:
  Bytes(const char* p, std::size_t n) : p_(reinterpret_cast<const unsigned char*>(p)), n_(n) {}
  std::size_t size() const { return n_; }
  const char* data() const { return reinterpret_cast<const char*>(p_); }
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(p_[at] | (p_[at + 1] << 8));
  }
  std::uint32_t u32(std::size_t at) const {
    return std::uint32_t{u16(at)} | (std::uint32_t{u16(at + 2)} << 16);
  }
  std::uint64_t u64(std::size_t at) const {
    return std::uint64_t{u32(at)} | (std::uint64_t{u32(at + 4)} << 32);
  }

 private:
  const unsigned char* p_;
  std::size_t n_;
};

// Reads a byte range of a source front to back through one buffer of about
// 128 KiB (grown only for a record larger than that).
class Chunked {
 public:
  Chunked(Source& src, std::uint64_t offset, std::uint64_t length)
      : src_(src), next_(offset), left_(length) {}

  // The next n bytes of the range, valid until the following call.
  Result<std::string_view> take(std::size_t n) {
    if (buf_.size() - at_ < n) {
      if (auto filled = fill(n); !filled) return std::unexpected(filled.error());
    }
    std::string_view out(buf_.data() + at_, n);
    at_ += n;
    return out;
  }
  bool atEnd() const { return left_ == 0 && at_ == buf_.size(); }

 private:
  static constexpr std::size_t kChunk = 128 * 1024;

  Status fill(std::size_t n) {
    std::size_t kept = buf_.size() - at_;
    if (left_ < n - kept)
      return std::unexpected(Error("invalid ZIP archive: truncated central directory"));
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, std::max(kChunk, n)));
    std::string next(kept + want, '\0');
    std::memcpy(next.data(), buf_.data() + at_, kept);
    auto got = src_.readAt(next_, next.data() + kept, want);
    if (!got) return std::unexpected(got.error());
    if (*got != want)
      return std::unexpected(Error("invalid ZIP archive: unexpected end of archive"));
    next_ += want;
    left_ -= want;
    buf_ = std::move(next);
    at_ = 0;
    return {};
  }

  Source& src_;
  std::uint64_t next_;
  std::uint64_t left_;
  std::string buf_;
  std::size_t at_ = 0;
};

}  // namespace krv::zip
