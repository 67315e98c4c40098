// A ZIP archive reader on zlib inflate: the central-directory listing in
// archive order and a streaming reader per entry (stored and deflate).
//
// Archives come from the network, so everything in them is treated as
// hostile: the end records, the central directory and every local header are
// checked against each other and against the archive's size before use, the
// entries' data ranges must not overlap, and an entry reader never produces
// more than one byte beyond the declared size before it fails. Memory stays
// flat whatever the entry sizes: readers stream through fixed buffers.
//
// ZIP64 archives are read (more than 65,535 entries, sizes and offsets past
// 4 GiB). Multi-disk archives, encryption and methods other than stored (0)
// and deflate (8) are refused with an error; an entry with an unsupported
// method is still listed, and fails when it is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app/env.h"

struct z_stream_s;

namespace krv::zip {

// Positional byte source of an archive (an open file or a memory buffer).
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to n bytes at offset; fewer than n only at the end.
  virtual Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) = 0;
};

// A source over a copy of the bytes.
std::unique_ptr<Source> memorySource(std::string bytes);
// A source of `size` bytes of which only those from `start` on are known
// (given as `bytes`, which end at `size`): the part of an archive fetched
// from its end. Reading before `start` fails.
std::unique_ptr<Source> tailSource(std::uint64_t size, std::uint64_t start, std::string bytes);
// A source over a file opened for reading (through the Env, or the real
// one); open failures come back unchanged.
Result<std::unique_ptr<Source>> fileSource(Env& env, const std::string& path);
Result<std::unique_ptr<Source>> fileSource(const std::string& path);

// Where the central directory lies, as the end records give it.
struct Directory {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // the end record that follows it (classic or ZIP64)
};

// Reads and checks the end records (the classic one, and the ZIP64 locator
// and record when present). Where a ZIP64 record is used, each field of the
// classic record must hold its "see ZIP64" value or the same value.
Result<Directory> locateDirectory(Source& src);

struct Entry {
  std::string name;        // exactly as stored
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint64_t compressedSize = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t madeBy = 0;  // high byte: the creating system
  std::uint32_t externalAttrs = 0;
  std::uint64_t headerOffset = 0;  // of the local header
  std::uint64_t dataLimit = 0;     // where the next entry (or the directory) begins
  // A directory: a name ending in "/", the MS-DOS directory attribute, or
  // the Unix directory type when the creator is Unix or macOS.
  bool isDir = false;
  // A symbolic link: the Unix link type when the creator is Unix or macOS.
  bool isSymlink = false;
};

// Streams one entry's decompressed bytes. At the end of the data it checks
// the length and the CRC-32 against the central directory; read() gives 0
// only after both matched.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  Result<std::size_t> read(void* buf, std::size_t n);
  std::uint64_t produced() const { return produced_; }

 private:
  friend class Archive;
  EntryReader(std::shared_ptr<Source> src, const Entry& e, std::uint64_t dataStart);
  Result<std::size_t> readStored(unsigned char* buf, std::size_t n);
  Result<std::size_t> readDeflated(unsigned char* buf, std::size_t n);
  Result<std::size_t> finish(std::size_t got);
  Error entryError(const char* what) const;

  std::shared_ptr<Source> src_;
  std::string name_;
  std::uint16_t method_ = 0;
  std::uint64_t declared_ = 0;
  std::uint32_t expectedCrc_ = 0;
  std::uint64_t pos_ = 0;        // next compressed byte in the source
  std::uint64_t remaining_ = 0;  // compressed bytes not yet fetched
  std::uint64_t produced_ = 0;
  unsigned long crc_ = 0;
  bool done_ = false;
  std::optional<Error> error_;
  std::vector<unsigned char> in_;
  std::unique_ptr<z_stream_s> z_;
};

class Archive {
 public:
  static Result<Archive> open(const std::string& path);
  static Result<Archive> open(Env& env, const std::string& path);
  static Result<Archive> open(std::unique_ptr<Source> src);

  const std::vector<Entry>& entries() const { return entries_; }
  // Opens the entry at this index of entries() after checking its local header.
  Result<EntryReader> openEntry(std::size_t index) const;
  // The same, reading the local header and the data from another source
  // that holds the same archive's bytes (a part of it fetched on its own).
  Result<EntryReader> openEntry(std::size_t index, std::shared_ptr<Source> from) const;

 private:
  Archive() = default;
  std::shared_ptr<Source> src_;
  std::vector<Entry> entries_;
};

}  // namespace krv::zip
