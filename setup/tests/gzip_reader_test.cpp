// The gzip reader: a member is read whole only when its header, deflate data,
// CRC-32 and length all hold.
#include "gzip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace krv::setup {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Negative window bits make zlib write bare deflate data without a header or trailer of its own,
// so that member() can put the gzip framing around it.
Bytes rawDeflate(const std::string& s) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can end the
  // stream. total_out then trims the buffer to what was written.
  Bytes out(deflateBound(&z, s.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Byte by byte: g++ 12 at -O3 misjudges the bounds of a range insert here.
void append(Bytes& b, std::string_view s) {
  for (char c : s) b.push_back(static_cast<std::uint8_t>(c));
}

void putLE32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One member: optional FEXTRA, FNAME, FCOMMENT and FHCRC fields.
Bytes member(const std::string& content, const std::string& name = "KRV-Client.exe",
             bool extras = false) {
  std::uint8_t flags = name.empty() ? 0 : 8;
  if (extras) flags |= 4 | 16 | 2;
  Bytes b = {0x1f, 0x8b, 8, flags, 0, 0, 0, 0, 2, 0xff};
  // The extra field starts with its own length, 3 in little-endian order, followed by three bytes.
  // The literal is split because a hex escape would swallow the letters a, b and c as further
  // digits.
  if (extras)
    append(b, std::string_view("\x03\x00"
                               "abc",
                               5));
  // The size plus one takes in the zero byte that ends the name.
  if (!name.empty()) append(b, std::string_view(name.c_str(), name.size() + 1));
  if (extras) {
    append(b, std::string_view("hi", 3));
    // The header CRC is the low 16 bits of the CRC-32 over every header byte before it, so it can
    // only be computed once the optional fields are in place.
    const auto crc = crc32(0, b.data(), static_cast<uInt>(b.size()));
    b.push_back(crc & 0xff);
    b.push_back((crc >> 8) & 0xff);
  }
  for (std::uint8_t byte : rawDeflate(content)) b.push_back(byte);
  putLE32(b, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size())));
  putLE32(b, static_cast<std::uint32_t>(content.size()));
  return b;
}

// Reads everything in chunks of the given size; the error text on failure.
Result<std::string> readAll(const Bytes& gz, std::size_t chunk, std::string* name = nullptr) {
  auto r = GzipReader::open(gz);
  if (!r) return fail(r.error());
  if (name) *name = r->name();
  std::string out;
  std::vector<std::uint8_t> buf(chunk);
  for (;;) {
    // A count of zero ends the loop. An error discards the text gathered so far, so a member
    // damaged only in its trailer yields no content.
    auto n = r->read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

std::string sample() {
  std::string s;
  // 7919 shares no factor with 1000, so the number takes all 1000 values before it repeats. The
  // text comes to 177800 bytes, well past deflate's 32 KiB window.
  for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
  return s;
}

TEST(SetupGzipReader, ReadsWholeMemberInAnyChunkSize) {
  const std::string content = sample();
  // The sizes run from one byte per read to a buffer larger than the whole sample.
  for (std::size_t chunk : {1u, 7u, 4096u, 1u << 20}) {
    std::string name;
    auto got = readAll(member(content), chunk, &name);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, content);
    EXPECT_EQ(name, "KRV-Client.exe");
  }
  auto extras = readAll(member(content, "x.bin", true), 1000);
  ASSERT_TRUE(extras) << extras.error().text();
  EXPECT_EQ(*extras, content);
  auto empty = readAll(member("", ""), 16);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, "");
}

TEST(SetupGzipReader, RejectsDamagedMembers) {
  const Bytes good = member(sample());
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // The trailer holds the CRC-32 at size - 8 and the length at size - 4. Cutting at 15 leaves the
  // ten fixed bytes and five letters of the name.
  struct Case {
    const char* what;
    Bytes gz;
    const char* error;
  } cases[] = {
      {"wrong magic", with([](Bytes& b) { b[1] = 0x8c; }), "gzip: invalid header"},
      {"not deflate", with([](Bytes& b) { b[2] = 7; }), "gzip: invalid header"},
      {"reserved flag", with([](Bytes& b) { b[3] |= 0x20; }), "gzip: invalid header"},
      {"header CRC", with([](Bytes& b) {
         b = member("abc", "n", true);
         // Ten fixed bytes, five of extra field, two of name and three of comment put the header
         // CRC at offset 20.
         b[20] ^= 1;
       }),
       "gzip: invalid header"},
      {"CRC-32", with([](Bytes& b) { b[b.size() - 8] ^= 1; }), "gzip: invalid checksum"},
      {"length", with([](Bytes& b) { b[b.size() - 4] ^= 1; }), "gzip: invalid checksum"},
      {"no trailer", with([](Bytes& b) { b.resize(b.size() - 8); }), "unexpected EOF"},
      {"cut in the data", with([](Bytes& b) { b.resize(b.size() / 2); }), "unexpected EOF"},
      {"cut in the name", with([](Bytes& b) { b.resize(15); }), "unexpected EOF"},
      {"second member", with([&](Bytes& b) { b.insert(b.end(), good.begin(), good.end()); }),
       "gzip: data after the compressed member"},
  };
  for (const auto& c : cases) {
    auto got = readAll(c.gz, 4096);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text(), c.error) << c.what;
  }
  // A block type that deflate does not have.
  Bytes bad = good;
  // The data start after ten fixed bytes and the 15 of the name with its zero. In 0x07 the lowest
  // bit marks the last block and the next two, both set, are the reserved type.
  bad[10 + 15] = 0x07;
  auto got = readAll(bad, 4096);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("flate: corrupt input")) << got.error().text();
}

}  // namespace
}  // namespace krv::setup
