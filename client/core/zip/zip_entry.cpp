// The per-entry side of the ZIP reader: archive sources and the streaming
// entry reader with its length and CRC-32 checks.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/format.h"
#include "core/zip/zip_reader.h"

namespace krv::zip {

namespace {

constexpr std::size_t kInputBuffer = 128 * 1024;

// Serves reads from a buffer that stands for the bytes from start_ on. With size_ 1000 and start_
// 900, a read at 950 begins at bytes_[50], one at 899 fails, and one at 1000 gives 0 as the end.
class TailSource final : public Source {
 public:
  TailSource(std::uint64_t size, std::uint64_t start, std::string bytes)
      : size_(size), start_(start), bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) override {
    if (offset >= size_) return std::size_t{0};
    if (offset < start_) return fail("invalid ZIP archive: data before the part fetched");
    const std::uint64_t at = offset - start_;
    if (at >= bytes_.size()) return std::size_t{0};
    std::size_t got = std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(at));
    std::memcpy(buf, bytes_.data() + at, got);
    return got;
  }

 private:
  std::uint64_t size_, start_;
  std::string bytes_;
};

class FileSource final : public Source {
 public:
  FileSource(Env::FilePtr file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) override {
    if (offset >= size_) return std::size_t{0};
    // The size is fixed at open, so a file that grows later reads the same.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    return file_->readAt(offset, buf, n);
  }

 private:
  Env::FilePtr file_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<Source> memorySource(std::string bytes) {
  const std::uint64_t size = bytes.size();
  // A start of 0 leaves no offset in front of the buffer, so the check for data before the part
  // fetched cannot fail here.
  return std::make_unique<TailSource>(size, 0, std::move(bytes));
}

std::unique_ptr<Source> tailSource(std::uint64_t size, std::uint64_t start, std::string bytes) {
  return std::make_unique<TailSource>(size, start, std::move(bytes));
}

Result<std::unique_ptr<Source>> fileSource(Env& env, const std::string& path) {
  auto file = env.openRead(path);
  if (!file) return fail(file.error());
  auto size = (*file)->size();
  if (!size) return fail(size.error());
  return std::unique_ptr<Source>(std::make_unique<FileSource>(std::move(*file), *size));
}

Result<std::unique_ptr<Source>> fileSource(const std::string& path) {
  return fileSource(*realEnv(), path);
}

EntryReader::EntryReader(std::shared_ptr<Source> src, const Entry& e, std::uint64_t dataStart)
    : src_(std::move(src)),
      name_(e.name),
      method_(e.method),
      declared_(e.size),
      expectedCrc_(e.crc32),
      pos_(dataStart),
      remaining_(e.compressedSize),
      crc_(::crc32(0, nullptr, 0)) {
  // A stored entry needs neither the input buffer nor a zlib stream. The constructor has no way to
  // return an error, so a failed inflateInit2 leaves z_ null and readDeflated reports it on the
  // first read.
  if (method_ == 8) {
    z_ = std::make_unique<z_stream>();
    in_.resize(kInputBuffer);
    // Raw deflate (negative window bits): ZIP entries carry no zlib header.
    if (inflateInit2(z_.get(), -MAX_WBITS) != Z_OK) z_.reset();
  }
}

// Moving hands over the heap blocks behind z_ and in_ without changing their addresses. That
// matters because zlib's state points back to its z_stream, and next_in points into in_.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;

EntryReader::~EntryReader() {
  // z_ is null for stored entries, after a failed start and in a reader that was moved from.
  if (z_) inflateEnd(z_.get());
}

Error EntryReader::entryError(const char* what) const {
  return Error(formatText("ZIP entry %s: %s", quote(name_).c_str(), what));
}

Result<std::size_t> EntryReader::read(void* buf, std::size_t n) {
  // A failed reader keeps failing: it must never look like a clean end.
  if (error_) return fail(*error_);
  if (done_ || n == 0) return std::size_t{0};
  // zlib counts in unsigned int; one call never needs more than this.
  n = std::min<std::size_t>(n, UINT_MAX / 2);
  auto* out = static_cast<unsigned char*>(buf);
  auto got = method_ == 0 ? readStored(out, n) : readDeflated(out, n);
  if (!got) error_ = got.error();
  return got;
}

Result<std::size_t> EntryReader::readStored(unsigned char* buf, std::size_t n) {
  // The checks run on the call after the last byte was handed out, so a caller must read on until
  // it gets 0 or an error to know that a stored entry is intact.
  if (remaining_ == 0) return finish(0);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
  auto got = src_->readAt(pos_, buf, want);
  if (!got) return fail(got.error());
  if (*got != want) return fail(entryError("unexpected end of archive"));
  pos_ += want;
  remaining_ -= want;
  produced_ += want;
  crc_ = ::crc32(crc_, buf, static_cast<uInt>(want));
  return want;
}

Result<std::size_t> EntryReader::readDeflated(unsigned char* buf, std::size_t n) {
  if (!z_) return fail(entryError("cannot start decompression"));
  // Never produce more than one byte past the declared size: a longer
  // stream fails as soon as that byte appears (inflate bombs stop there).
  std::uint64_t allowed = declared_ + 1 - produced_;
  z_->next_out = buf;
  // With 100 bytes declared and 100 already produced, one byte of room is still offered. This lets
  // inflate reach the end of a correct stream and lets a longer one show itself.
  z_->avail_out = static_cast<uInt>(std::min<std::uint64_t>(n, allowed));
  const uInt offered = z_->avail_out;
  for (;;) {
    // Input left over from an earlier read() is still counted in avail_in, so in_ is overwritten
    // only once zlib has consumed all of it.
    if (z_->avail_in == 0 && remaining_ > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), remaining_));
      auto got = src_->readAt(pos_, in_.data(), want);
      if (!got) return fail(got.error());
      if (*got != want) return fail(entryError("unexpected end of archive"));
      pos_ += want;
      remaining_ -= want;
      z_->next_in = in_.data();
      z_->avail_in = static_cast<uInt>(want);
    }
    int rc = inflate(z_.get(), Z_NO_FLUSH);
    // The loop goes round again only while this is 0, so no output byte enters the checksum or
    // produced_ twice.
    std::size_t got = offered - z_->avail_out;
    if (got > 0) {
      crc_ = ::crc32(crc_, buf, static_cast<uInt>(got));
      produced_ += got;
    }
    if (produced_ > declared_) return fail(entryError("data longer than declared size"));
    // The last piece of output and the end of the stream can come from one inflate call. finish()
    // then checks the whole entry before that piece is returned.
    if (rc == Z_STREAM_END) return finish(got);
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      return fail(entryError("corrupt compressed data"));
    }
    // Z_BUF_ERROR alone only means that no progress was possible. It is a truncated stream when
    // there is also no input left, neither in in_ nor in the source.
    if (rc == Z_BUF_ERROR && z_->avail_in == 0 && remaining_ == 0) {
      return fail(entryError("unexpected end of compressed data"));
    }
    // inflate may consume input, such as block headers, without giving output. Returning 0 then
    // would look like the end of the entry, so the loop continues.
    if (got > 0) return got;
  }
}

// The end of the entry's data: length and checksum must match the directory.
Result<std::size_t> EntryReader::finish(std::size_t got) {
  // Set before the checks, yet a mismatch is not lost: read() stores the error and tests error_
  // before done_.
  done_ = true;
  if (produced_ != declared_) return fail(entryError("data shorter than declared size"));
  if (crc_ != expectedCrc_) return fail(entryError("CRC-32 mismatch"));
  return got;
}

}  // namespace krv::zip
