// The archive side of the ZIP reader: end records, ZIP64 and the central
// directory. See zip_entry.cpp for the per-entry reader and the sources.
#include "core/zip/zip_reader.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "core/zip/zip_bytes.h"

namespace krv::zip {

namespace {

// Signatures as Bytes::u32 gives them, low byte first: 0x06054b50 is stored as 50 4b 05 06, which
// begins with the letters PK.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
// Lengths of the fixed parts only; names, extra fields and comments follow them and are measured
// separately.
constexpr std::size_t kEndLen = 22;
constexpr std::size_t kEnd64Len = 56;
constexpr std::size_t kLocator64Len = 20;
constexpr std::size_t kCentralLen = 46;
constexpr std::size_t kLocalLen = 30;
constexpr std::size_t kMaxComment = 0xFFFF;

constexpr unsigned kCreatorUnix = 3;
constexpr unsigned kCreatorMac = 19;
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;
constexpr std::uint32_t kUnixSymlink = 0120000;

Error invalid(const char* why) { return Error(formatText("invalid ZIP archive: %s", why)); }

// Treats a short read as an error, so callers can use every offset below n without checking again.
Result<std::string> readExact(Source& src, std::uint64_t off, std::size_t n) {
  std::string buf(n, '\0');
  auto got = src.readAt(off, buf.data(), n);
  if (!got) return fail(got.error());
  if (*got != n) return fail(invalid("unexpected end of archive"));
  return buf;
}

// The classic end record: searched backwards over the longest possible comment.
Result<std::uint64_t> findEnd(Source& src) {
  std::uint64_t size = src.size();
  if (size < kEndLen) return fail(invalid("no end of central directory"));
  // At most 22 + 65,535 = 65,557 bytes are read, however large the archive is.
  std::uint64_t span = std::min<std::uint64_t>(size, kEndLen + kMaxComment);
  auto tail = readExact(src, size - span, static_cast<std::size_t>(span));
  if (!tail) return fail(tail.error());
  // Starts at the last position where a whole record fits and includes index 0. For a span of 100,
  // i is 79 in the first test and 78 in the body, which is 100 - 22.
  for (std::size_t i = static_cast<std::size_t>(span - kEndLen) + 1; i-- > 0;) {
    Bytes b(tail->data() + i, kEndLen);
    if (b.u32(0) != kEndSig) continue;
    if (i + kEndLen + b.u16(20) > span) continue;  // comment would run past the end
    // Turns the index in the window into an archive offset. For a size of 100,000 the window
    // starts at 34,443, so i = 65,535 gives 99,978, the last 22 bytes.
    return size - span + i;
  }
  return fail(invalid("no end of central directory"));
}

Result<Directory> readZip64End(Source& src, std::uint64_t locatorAt) {
  auto loc = readExact(src, locatorAt, kLocator64Len);
  if (!loc) return fail(loc.error());
  Bytes l(loc->data(), loc->size());
  if (l.u32(4) != 0 || l.u32(16) > 1) return fail(invalid("multi-disk archives are not supported"));
  std::uint64_t at = l.u64(8);
  // The first comparison keeps the subtraction from wrapping, and the second demands that the
  // whole record lies before the locator.
  if (at > locatorAt || locatorAt - at < kEnd64Len)
    return fail(invalid("bad ZIP64 end record offset"));
  auto rec = readExact(src, at, kEnd64Len);
  if (!rec) return fail(rec.error());
  Bytes r(rec->data(), rec->size());
  if (r.u32(0) != kEnd64Sig) return fail(invalid("bad ZIP64 end record"));
  if (r.u32(16) != 0 || r.u32(20) != 0 || r.u64(24) != r.u64(32)) {
    return fail(invalid("multi-disk archives are not supported"));
  }
  // The record's own position becomes the end, so the directory must finish before the ZIP64
  // record and not merely before the classic one.
  return Directory{r.u64(32), r.u64(40), r.u64(48), at};
}

// A classic end record field beside the ZIP64 one: its "see ZIP64" value,
// or the same value. Readers that trust one record over the other must
// not be able to see two different directories.
bool agrees(std::uint64_t classic, std::uint64_t sentinel, std::uint64_t zip64) {
  return classic == sentinel || classic == zip64;
}

}  // namespace

Result<Directory> locateDirectory(Source& src) {
  auto endAt = findEnd(src);
  if (!endAt) return fail(endAt.error());
  auto rec = readExact(src, *endAt, kEndLen);
  if (!rec) return fail(rec.error());
  Bytes e(rec->data(), rec->size());
  Directory dir;
  // The ZIP64 locator has a fixed length and stands directly before the classic end record, so one
  // signature test there shows whether it is present.
  if (*endAt >= kLocator64Len) {
    auto sig = readExact(src, *endAt - kLocator64Len, 4);
    if (!sig) return fail(sig.error());
    if (Bytes(sig->data(), 4).u32(0) == kLocator64Sig) {
      auto d64 = readZip64End(src, *endAt - kLocator64Len);
      if (!d64) return fail(d64.error());
      dir = *d64;
      if (!agrees(e.u16(10), 0xFFFF, dir.count) || !agrees(e.u16(8), 0xFFFF, dir.count) ||
          !agrees(e.u32(12), 0xFFFFFFFF, dir.size) || !agrees(e.u32(16), 0xFFFFFFFF, dir.offset)) {
        return fail(invalid("ZIP64 end record contradicts the end record"));
      }
    }
  }
  // end keeps its initial 0 when no locator was found, and the classic fields then describe the
  // directory.
  if (dir.end == 0) {
    if (e.u16(4) != 0 || e.u16(6) != 0 || e.u16(8) != e.u16(10)) {
      return fail(invalid("multi-disk archives are not supported"));
    }
    dir = Directory{e.u16(10), e.u32(12), e.u32(16), *endAt};
  }
  // Compared by subtraction because offset + size could wrap. With offset 90, size 20 and end 100,
  // 20 exceeds the 10 bytes available and the archive is refused.
  if (dir.offset > dir.end || dir.size > dir.end - dir.offset) {
    return fail(invalid("central directory out of range"));
  }
  // A record takes at least 46 bytes, so a directory of 1,000 bytes can hold no more than 21. This
  // ties the loop in readDirectory to bytes that the archive can really contain.
  if (dir.count > dir.size / kCentralLen) return fail(invalid("entry count exceeds the directory"));
  return dir;
}

namespace {

bool isUnixCreator(std::uint16_t madeBy) {
  unsigned system = madeBy >> 8;
  return system == kCreatorUnix || system == kCreatorMac;
}

void classify(Entry& e) {
  // Unix creators keep the file mode in the upper 16 bits. Attributes of 0xA1FF0000 give mode
  // 0120777, whose type bits 0120000 mean a symbolic link.
  std::uint32_t unixType = (e.externalAttrs >> 16) & kUnixTypeMask;
  bool unix = isUnixCreator(e.madeBy);
  e.isDir = (!e.name.empty() && e.name.back() == '/') || (e.externalAttrs & kDosDirectory) != 0 ||
            (unix && unixType == kUnixDirectory);
  e.isSymlink = unix && unixType == kUnixSymlink;
}

// Applies the ZIP64 extra field: its values appear, in this order, only for
// the header fields that hold their maximum.
Status applyExtra(Entry& e, Bytes extra, bool needSize, bool needCsize, bool needOffset) {
  std::size_t at = 0;
  bool found = false;
  // Each block has a 4-byte head, an id and a length, followed by its data. Fewer than 4 bytes at
  // the end cannot form a head and are ignored.
  while (extra.size() - at >= 4) {
    std::uint16_t id = extra.u16(at);
    std::uint16_t len = extra.u16(at + 2);
    at += 4;
    if (len > extra.size() - at) return fail(invalid("corrupt extra field"));
    // Only the first ZIP64 block counts; a later one cannot replace values already taken.
    if (id == 0x0001 && !found) {
      found = true;
      Bytes z(extra.data() + at, len);
      // The flags add up as 0 or 1, so two needed fields require 16 bytes. Extra bytes beyond that
      // are accepted.
      std::size_t need = 8 * (needSize + needCsize + needOffset);
      if (z.size() < need) return fail(invalid("corrupt ZIP64 extra field"));
      std::size_t k = 0;
      // k moves on only for a value that is present. If only the compressed size and the offset
      // are needed, they are read at 0 and 8.
      if (needSize) e.size = z.u64(8 * k++);
      if (needCsize) e.compressedSize = z.u64(8 * k++);
      if (needOffset) e.headerOffset = z.u64(8 * k++);
    }
    at += len;
  }
  if ((needSize || needCsize || needOffset) && !found) {
    return fail(invalid("missing ZIP64 extra field"));
  }
  return ok();
}

Result<Entry> parseCentral(Bytes h, const char* name, const char* extra) {
  Entry e;
  e.madeBy = h.u16(4);
  e.flags = h.u16(8);
  e.method = h.u16(10);
  e.crc32 = h.u32(16);
  e.compressedSize = h.u32(20);
  e.size = h.u32(24);
  e.externalAttrs = h.u32(38);
  e.headerOffset = h.u32(42);
  e.name.assign(name, h.u16(28));
  // 0xFFFF is the value that refers to the ZIP64 field, so it is let through like disk 0.
  if (h.u16(34) != 0 && h.u16(34) != 0xFFFF)
    return fail(invalid("multi-disk archives are not supported"));
  auto applied = applyExtra(e, Bytes(extra, h.u16(30)), h.u32(24) == 0xFFFFFFFF,
                            h.u32(20) == 0xFFFFFFFF, h.u32(42) == 0xFFFFFFFF);
  if (!applied) return fail(applied.error());
  classify(e);
  return e;
}

// Reads the directory in chunks, one record at a time.
Result<std::vector<Entry>> readDirectory(Source& src, const Directory& dir) {
  std::vector<Entry> out;
  // The count comes from the archive, so the memory reserved up front is capped at 65,536 entries;
  // the vector grows beyond that as records are really read.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(dir.count, 1u << 16)));
  Chunked in(src, dir.offset, dir.size);
  for (std::uint64_t i = 0; i < dir.count; ++i) {
    auto head = in.take(kCentralLen);
    if (!head) return fail(head.error());
    // The next take may refill the buffer, so the fixed part is kept apart.
    char fixed[kCentralLen];
    std::memcpy(fixed, head->data(), kCentralLen);
    Bytes h(fixed, kCentralLen);
    if (h.u32(0) != kCentralSig) return fail(invalid("bad central directory record"));
    // The comment is included so that the next take starts at the next record, although its text
    // is not used. The sum can reach 196,605 bytes, more than one chunk, which is when Chunked
    // grows its buffer.
    std::size_t varLen = std::size_t{h.u16(28)} + h.u16(30) + h.u16(32);
    auto var = in.take(varLen);
    if (!var) return fail(var.error());
    // var points into the buffer of in and stays valid only until the next take; parseCentral
    // copies the name before then.
    auto e = parseCentral(h, var->data(), var->data() + h.u16(28));
    if (!e) return fail(e.error());
    out.push_back(std::move(*e));
  }
  if (!in.atEnd()) return fail(invalid("central directory size does not match its entries"));
  return out;
}

// Every entry's data must lie before the directory and no two entries may
// share bytes; this refuses the overlapping-entry form of decompression bombs.
Status checkLayout(std::vector<Entry>& entries, const Directory& dir) {
  // Sorts indices instead of entries, because callers address entries by their position in archive
  // order.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].headerOffset < entries[b].headerOffset;
  });
  for (std::size_t k = 0; k < order.size(); ++k) {
    Entry& e = entries[order[k]];
    // An entry may extend to the next local header, and the last one to the directory. With a
    // header at 0, a 5-byte name and the next header at 100, 35 bytes are fixed and 65 remain for
    // data. Two entries with the same header offset leave no room and are refused.
    std::uint64_t limit = k + 1 < order.size() ? entries[order[k + 1]].headerOffset : dir.offset;
    std::uint64_t fixed = kLocalLen + e.name.size();
    if (e.headerOffset > limit || limit - e.headerOffset < fixed ||
        limit - e.headerOffset - fixed < e.compressedSize) {
      return fail(invalid("entries overlap or lie outside the archive"));
    }
    // openEntry relies on this limit, since the local extra field, whose length is not known yet,
    // also has to fit before it.
    e.dataLimit = limit;
  }
  return ok();
}

}  // namespace

Result<Archive> Archive::open(const std::string& path) {
  auto src = fileSource(path);
  if (!src) return fail(src.error());
  return open(std::move(*src));
}

Result<Archive> Archive::open(Env& env, const std::string& path) {
  auto src = fileSource(env, path);
  if (!src) return fail(src.error());
  return open(std::move(*src));
}

// The order matters: the directory's range is checked before its records are read, and the layout
// check fills in dataLimit. An Archive is built only after all three steps succeed.
Result<Archive> Archive::open(std::unique_ptr<Source> src) {
  auto dir = locateDirectory(*src);
  if (!dir) return fail(dir.error());
  auto entries = readDirectory(*src, *dir);
  if (!entries) return fail(entries.error());
  if (auto laid = checkLayout(*entries, *dir); !laid) return fail(laid.error());
  Archive a;
  // Ownership becomes shared here, so an EntryReader keeps the source alive even after the Archive
  // is gone.
  a.src_ = std::move(src);
  a.entries_ = std::move(*entries);
  return a;
}

Result<EntryReader> Archive::openEntry(std::size_t index) const { return openEntry(index, src_); }

Result<EntryReader> Archive::openEntry(std::size_t index, std::shared_ptr<Source> from) const {
  // at() throws std::out_of_range for a bad index, unlike the other failures, which come back as a
  // Result.
  const Entry& e = entries_.at(index);
  auto fail_ = [&](const char* what) {
    return fail(formatText("ZIP entry %s: %s", quote(e.name).c_str(), what));
  };
  if (e.flags & 0x1) return fail_("encrypted entries are not supported");
  if (e.method != 0 && e.method != 8) {
    return fail(formatText("ZIP entry %s: unsupported compression method %u", quote(e.name).c_str(),
                           unsigned{e.method}));
  }
  if (e.method == 0 && e.compressedSize != e.size) return fail_("stored sizes differ");
  auto head = readExact(*from, e.headerOffset, kLocalLen);
  if (!head) return fail(head.error());
  Bytes h(head->data(), head->size());
  if (h.u32(0) != 0x04034b50) return fail_("bad local header");
  std::size_t nameLen = h.u16(26);
  // Uses the extra length of the local header, which may differ from the one in the directory. The
  // data position is therefore known only now and is measured against dataLimit again.
  std::uint64_t dataStart = e.headerOffset + kLocalLen + nameLen + h.u16(28);
  if (nameLen != e.name.size() || dataStart > e.dataLimit ||
      e.dataLimit - dataStart < e.compressedSize) {
    return fail_("local header does not match the central directory");
  }
  auto name = readExact(*from, e.headerOffset + kLocalLen, nameLen);
  if (!name) return fail(name.error());
  // A reader that goes by local headers would otherwise see another name or method than one that
  // goes by the directory.
  if (*name != e.name || h.u16(8) != e.method) {
    return fail_("local header does not match the central directory");
  }
  return EntryReader(std::move(from), e, dataStart);
}

}  // namespace krv::zip
