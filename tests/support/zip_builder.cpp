/*
 * Writes ZIP archives byte by byte, so that tests can also get archives whose headers disagree
 * with their data. Items are collected first; build then encodes each one, appends its local
 * header and payload, and gathers the matching central records in a second string that follows the
 * last payload. The end records come last because they need the position and size of that central
 * part. The reported layout gives offsets at which putU16 and putU32 can alter a finished archive.
 */
#include "support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace krv::test {

namespace {

// ZIP numbers are little-endian, so the low byte goes first whatever the machine: 0x0102 is
// written as 02 01.
void u16(std::string& s, std::uint64_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& s, std::uint64_t v) {
  u16(s, v & 0xFFFF);
  u16(s, (v >> 16) & 0xFFFF);
}
void u64(std::string& s, std::uint64_t v) {
  u32(s, v & 0xFFFFFFFF);
  u32(s, v >> 32);
}

struct Encoded {
  std::string payload;
  std::uint32_t crc;
  std::uint64_t size;
};

Encoded encode(const ZipItem& it) {
  Encoded e;
  // Only method 8 is compressed; with another number the data goes in as it is, under that number.
  e.payload = it.method == 8 ? rawDeflate(it.data) : it.data;
  // A checksum or size given in the item replaces the computed one, while the payload still comes
  // from the real data.
  e.crc = it.crc.value_or(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size()))));
  e.size = it.size.value_or(it.data.size());
  return e;
}

}  // namespace

std::string rawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits make zlib emit a bare deflate stream without its own header and checksum,
  // the form ZIP entries hold.
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound covers the worst case, so one call with Z_FINISH can complete the stream; the
  // string is cut to the real length afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Overwrites bytes in place, so at and at + 1 must already lie inside the string.
void putU16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void putU32(std::string& s, std::size_t at, std::uint32_t v) {
  putU16(s, at, static_cast<std::uint16_t>(v & 0xFFFF));
  putU16(s, at + 2, static_cast<std::uint16_t>(v >> 16));
}

ZipBuilder& ZipBuilder::add(ZipItem item) {
  items_.push_back(std::move(item));
  return *this;
}

ZipBuilder& ZipBuilder::file(std::string name, std::string data, std::uint16_t method) {
  ZipItem it;
  it.name = std::move(name);
  it.data = std::move(data);
  it.method = method;
  return add(std::move(it));
}

std::string ZipBuilder::build(ZipLayout* layout) const {
  std::string out, central;
  ZipLayout lay;
  for (const ZipItem& it : items_) {
    Encoded e = encode(it);
    std::uint64_t offset = out.size();
    lay.headerOffsets.push_back(offset);
    // The local name may differ from the central one. The reference keeps the temporary from
    // value_or alive until the end of this pass.
    const std::string& localName = it.localName.value_or(it.name);
    std::string extra;
    if (it.zip64) {
      u16(extra, 1);
      // 24 is the length of the three 8-byte values that follow: size, payload size and header
      // offset.
      u16(extra, 24);
      u64(extra, e.size);
      u64(extra, e.payload.size());
      u64(extra, offset);
    }
    std::uint64_t small = it.zip64 ? 0xFFFFFFFF : 0;
    u32(out, 0x04034b50);
    u16(out, it.zip64 ? 45 : 20);
    u16(out, it.flags);
    u16(out, it.method);
    u32(out, 0);
    u32(out, e.crc);
    u32(out, it.zip64 ? small : e.payload.size());
    u32(out, it.zip64 ? small : e.size);
    u16(out, localName.size());
    u16(out, 0);
    out += localName;
    out += e.payload;

    u32(central, 0x02014b50);
    u16(central, it.madeBy);
    u16(central, it.zip64 ? 45 : 20);
    u16(central, it.flags);
    u16(central, it.method);
    u32(central, 0);
    u32(central, e.crc);
    u32(central, it.zip64 ? small : e.payload.size());
    u32(central, it.zip64 ? small : e.size);
    u16(central, it.name.size());
    u16(central, extra.size());
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, it.externalAttrs);
    u32(central, it.zip64 ? small : offset);
    central += it.name;
    central += extra;
  }
  lay.centralOffset = out.size();
  out += central;
  std::uint64_t count = items_.size();
  // The plain end record counts entries in 16 bits, so 65536 entries need the ZIP64 records even
  // when they were not asked for.
  bool big = zip64End_ || count > 0xFFFF;
  if (big) {
    std::uint64_t at = out.size();
    u32(out, 0x06064b50);
    // The length leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    u64(out, 44);
    u16(out, 45);
    u16(out, 45);
    u32(out, 0);
    u32(out, 0);
    u64(out, count);
    u64(out, count);
    u64(out, central.size());
    u64(out, lay.centralOffset);
    u32(out, 0x07064b50);
    u32(out, 0);
    // The locator points back to the start of the ZIP64 end record, which is why that position was
    // kept.
    u64(out, at);
    u32(out, 1);
  }
  lay.endOffset = out.size();
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  // All ones in these fields send the reader to the ZIP64 record for the real values.
  u16(out, big ? 0xFFFF : count);
  u16(out, big ? 0xFFFF : count);
  u32(out, big ? 0xFFFFFFFF : central.size());
  u32(out, big ? 0xFFFFFFFF : lay.centralOffset);
  u16(out, 0);
  if (layout) *layout = lay;
  return out;
}

}  // namespace krv::test
