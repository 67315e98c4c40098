/*
 * Parses the gzip header and trailer by hand and leaves the deflate data between them to zlib.
 * open() steps over the optional fields in their fixed order and hands zlib the rest of the input;
 * read() inflates into the caller's buffer, keeps a running CRC and length, and calls finish() at
 * the end of the stream to compare them with the trailer. The reader borrows the input, which must
 * outlive it.
 */
#include "gzip_reader.h"

#include <algorithm>
#include <climits>

namespace krv::setup {
namespace {

constexpr std::uint8_t kFText = 1, kFHCrc = 2, kFExtra = 4, kFName = 8, kFComment = 16;

std::unexpected<Error> badHeader() { return fail("gzip: invalid header"); }

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Index just past the zero-terminated field at pos, or npos.
std::size_t skipZeroTerminated(std::span<const std::uint8_t> d, std::size_t pos) {
  // pos may equal d.size(), which gives npos, but must not exceed it; open() checks the extra
  // field's length for this reason.
  auto it = std::find(d.begin() + static_cast<std::ptrdiff_t>(pos), d.end(), 0);
  if (it == d.end()) return std::string::npos;
  return static_cast<std::size_t>(it - d.begin()) + 1;
}

}  // namespace

Result<GzipReader> GzipReader::open(std::span<const std::uint8_t> data) {
  if (data.size() < 10) return data.empty() ? fail("EOF") : fail("unexpected EOF");
  if (data[0] != 0x1f || data[1] != 0x8b || data[2] != 8) return badHeader();
  const std::uint8_t flags = data[3];
  if (flags & ~(kFText | kFHCrc | kFExtra | kFName | kFComment)) return badHeader();
  GzipReader r;
  std::size_t pos = 10;
  if (flags & kFExtra) {
    if (data.size() < pos + 2) return fail("unexpected EOF");
    // The length is little-endian and excludes its own two bytes: 05 01 means 261, so pos goes
    // from 10 to 273.
    pos += 2 + (data[pos] | (data[pos + 1] << 8));
    if (pos > data.size()) return fail("unexpected EOF");
  }
  if (flags & kFName) {
    std::size_t end = skipZeroTerminated(data, pos);
    if (end == std::string::npos) return fail("unexpected EOF");
    r.name_.assign(reinterpret_cast<const char*>(data.data() + pos), end - pos - 1);
    pos = end;
  }
  if (flags & kFComment) {
    pos = skipZeroTerminated(data, pos);
    if (pos == std::string::npos) return fail("unexpected EOF");
  }
  if (flags & kFHCrc) {
    if (data.size() < pos + 2) return fail("unexpected EOF");
    const auto crc = crc32(0, data.data(), static_cast<uInt>(pos)) & 0xFFFF;
    if (crc != static_cast<uLong>(data[pos] | (data[pos + 1] << 8))) return badHeader();
    pos += 2;
  }
  if (data.size() - pos > UINT_MAX) return fail("gzip: member too large");
  r.data_ = data;
  r.pos_ = pos;
  // zlib's inflate state points back at its z_stream, so the stream lives on the heap, where
  // moving the reader leaves its address unchanged.
  r.z_ = std::make_unique<z_stream>();
  // Negative window bits select raw deflate: zlib then expects no gzip header or trailer.
  if (inflateInit2(r.z_.get(), -MAX_WBITS) != Z_OK) {
    r.z_.reset();
    return fail("gzip: cannot start decompression");
  }
  r.z_->next_in = const_cast<Bytef*>(data.data() + pos);
  r.z_->avail_in = static_cast<uInt>(data.size() - pos);
  r.crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  return r;
}

GzipReader::~GzipReader() {
  if (z_) inflateEnd(z_.get());
}

Result<std::size_t> GzipReader::read(std::uint8_t* buf, std::size_t n) {
  if (done_ || n == 0) return 0;
  z_->next_out = buf;
  z_->avail_out = static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX));
  int rc = Z_OK;
  // All input is handed to zlib at once, so "no progress possible" can only
  // mean the data ended before the deflate stream did.
  while (z_->avail_out > 0) {
    rc = inflate(z_.get(), Z_NO_FLUSH);
    if (rc == Z_OK) continue;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z_->avail_in == 0) {
      if (z_->avail_out < n) break;  // hand out what came; the next read fails
      return fail("unexpected EOF");
    }
    return fail(std::string("flate: corrupt input: ") + (z_->msg ? z_->msg : "inflate failed"));
  }
  const std::size_t got = n - z_->avail_out;
  crc_ = static_cast<std::uint32_t>(crc32(crc_, buf, static_cast<uInt>(got)));
  size_ += got;
  if (rc == Z_STREAM_END) {
    // What zlib left unread begins with the trailer: 1000 bytes of data with 8 left put pos_ at
    // 992.
    pos_ = data_.size() - z_->avail_in;
    if (auto st = finish(); !st) return std::unexpected(st.error());
  }
  return got;
}

Status GzipReader::finish() {
  done_ = true;
  if (data_.size() - pos_ < 8) return fail("unexpected EOF");
  const std::uint8_t* t = data_.data() + pos_;
  // The trailer stores the length modulo 2^32, so a member of 4294967301 bytes holds 5 there.
  if (le32(t) != crc_ || le32(t + 4) != static_cast<std::uint32_t>(size_)) {
    return fail("gzip: invalid checksum");
  }
  if (data_.size() - pos_ != 8) return fail("gzip: data after the compressed member");
  return {};
}

}  // namespace krv::setup
