// A reader for one gzip member (RFC 1952) held in memory, on zlib's raw
// inflate. The member's CRC-32 and length are checked at the end of the
// stream: read() reports the end only after both have matched.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace krv::setup {

class GzipReader {
 public:
  // Parses the header; "gzip: invalid header" when it is not a gzip member
  // this reader can take (method 8, no reserved flags, intact header CRC).
  static Result<GzipReader> open(std::span<const std::uint8_t> data);

  GzipReader(GzipReader&&) noexcept = default;
  GzipReader& operator=(GzipReader&&) noexcept = default;
  ~GzipReader();

  // Reads up to n decompressed bytes; 0 means the member ended and its
  // trailer matched. Failures: "unexpected EOF" (the data stops early),
  // "gzip: invalid checksum" (CRC-32 or length differ), "flate: corrupt
  // input: ..." (bad deflate data), "gzip: data after the compressed member".
  Result<std::size_t> read(std::uint8_t* buf, std::size_t n);

  // The header's file-name field, empty when the member has none.
  const std::string& name() const { return name_; }

 private:
  GzipReader() = default;
  Status finish();

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;  // start of the deflate data; of the trailer once it ended
  std::unique_ptr<z_stream> z_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  bool done_ = false;
  std::string name_;
};

}  // namespace krv::setup
