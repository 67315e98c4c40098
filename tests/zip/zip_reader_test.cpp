/*
 * Checks that the ZIP reader lists and streams well-formed archives correctly and refuses
 * inconsistent ones with an exact error text. Archives are built in memory by ZipBuilder, with
 * single fields set wrongly through ZipItem or with finished bytes patched at offsets that
 * ZipLayout reports. Most tests then go through openBytes and readEntry, because some faults show
 * when the archive is opened and others only when an entry's data is read. The patch offsets
 * follow the fixed layout of ZIP records, so a change in what the builder writes can move them off
 * their target.
 */
#include "core/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace krv {
namespace {

using test::ZipBuilder;
using test::ZipItem;

// Takes the bytes by value and moves them into the source, so callers may pass a temporary and
// need keep nothing alive.
Result<zip::Archive> openBytes(std::string bytes) {
  return zip::Archive::open(zip::memorySource(std::move(bytes)));
}

// The whole content of one entry, read through a small buffer so that the
// reader is called many times.
Result<std::string> readEntry(const zip::Archive& a, std::size_t i, std::size_t chunk = 4096) {
  auto r = a.openEntry(i);
  if (!r) return fail(r.error());
  std::string out, buf(chunk, '\0');
  for (;;) {
    auto got = r->read(buf.data(), buf.size());
    if (!got) return fail(got.error());
    // A read of zero bytes marks the end. An error at any point discards what was read so far, so
    // callers never see partial content as a success.
    if (*got == 0) return out;
    out.append(buf.data(), *got);
  }
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform. Such bytes hardly compress.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

ZipItem item(std::string name, std::uint16_t madeBy, std::uint32_t attrs) {
  ZipItem it;
  it.name = std::move(name);
  it.madeBy = madeBy;
  it.externalAttrs = attrs;
  return it;
}

TEST(ZipReader, ListsNamesSizesAndModesInArchiveOrder) {
  struct Case {
    ZipItem it;
    bool dir, link;
  };
  // The high byte names the system that made the entry and decides how its attributes are read: 3
  // is Unix, 19 macOS, 0 FAT and 10 NTFS. The low byte is the ZIP version.
  const std::uint16_t unix = 0x0314, mac = 0x1314, fat = 0x0014, ntfs = 0x0A14;
  // Unix modes sit in the upper 16 bits of the attributes and count only for Unix and macOS
  // entries, so the same folder mode under NTFS gives a plain file. For FAT, 0x10 is the folder
  // bit. A trailing slash makes a folder even with no attributes set.
  std::vector<Case> cases = {
      {item("z/plain.txt", unix, 0100644u << 16), false, false},
      {item("slash/", fat, 0), true, false},
      {item("dosdir", fat, 0x10), true, false},
      {item("unixdir", unix, 0040755u << 16), true, false},
      {item("macdir", mac, 0040755u << 16), true, false},
      {item("ntfs-with-unix-bits", ntfs, 0040755u << 16), false, false},
      {item("link", unix, 0120777u << 16), false, true},
      {item("maclink", mac, 0120777u << 16), false, true},
      {item("fat-link-bits", fat, 0120777u << 16), false, false},
      {item("a/plain.txt", unix, 0100644u << 16), false, false},
      {item("a/plain.txt", unix, 0100644u << 16), false, false},  // duplicate name
  };
  ZipBuilder b;
  for (auto& c : cases) {
    // Folders and links get content as well, so the size check below means something for every
    // entry.
    c.it.data = c.it.name + " content";
    b.add(c.it);
  }
  auto a = openBytes(b.build());
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_EQ(a->entries().size(), cases.size());
  // Compares by position, so sorting the entries or merging the duplicate name would fail.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& e = a->entries()[i];
    SCOPED_TRACE(cases[i].it.name);
    EXPECT_EQ(e.name, cases[i].it.name);
    EXPECT_EQ(e.size, cases[i].it.data.size());
    EXPECT_EQ(e.isDir, cases[i].dir);
    EXPECT_EQ(e.isSymlink, cases[i].link);
  }
}

TEST(ZipReader, StreamsStoredAndDeflatedEntriesFromAFile) {
  // Joins a part that hardly compresses to one that compresses very well, 1,600,000 bytes in all.
  std::string big = noise(700'000, 1) + std::string(900'000, 'x');
  std::string bytes = ZipBuilder()
                          .file("stored.bin", big, 0)
                          .file("deflated.bin", big, 8)
                          .file("empty", "", 0)
                          .file("empty-deflated", "", 8)
                          .build();
  test::TempDir dir;
  std::string path = dir.write("a.zip", bytes);
  auto a = zip::Archive::open(path);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_EQ(a->entries().size(), 4u);
  // Both sizes are below the entry's length, so neither finishes in one call: 777 bytes at a time
  // takes at least 2060 reads.
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{777}}) {
    auto s = readEntry(*a, 0, chunk);
    auto d = readEntry(*a, 1, chunk);
    ASSERT_TRUE(s && d);
    // A plain comparison keeps a failure from printing the whole content.
    EXPECT_TRUE(*s == big);
    EXPECT_TRUE(*d == big);
  }
  EXPECT_EQ(readEntry(*a, 2).value_or("?"), "");
  EXPECT_EQ(readEntry(*a, 3).value_or("?"), "");
  EXPECT_TRUE(zip::Archive::open(dir / "missing.zip").error().notFound());
}

TEST(ZipReader, ReadsZip64ExtraFieldsAndEndRecords) {
  ZipItem it;
  it.name = "UserData/x.txt";
  it.data = "sixty-four";
  it.method = 8;
  it.zip64 = true;
  auto a = openBytes(ZipBuilder().file("first", "1").add(it).forceZip64End().build());
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_EQ(a->entries().size(), 2u);
  // The length of "sixty-four". This entry follows "first", so the ZIP64 one is at index 1.
  EXPECT_EQ(a->entries()[1].size, 10u);
  EXPECT_EQ(readEntry(*a, 1).value_or("?"), "sixty-four");
}

TEST(ZipReader, ListsMoreThan65535Entries) {
  ZipBuilder b;
  // More than the 65,535 that the 16-bit count of the classic end record can hold, so the true
  // count has to come from the ZIP64 record.
  const std::size_t n = 70'000;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name = "f";  // (built in two steps: g++ 12 warns falsely on "f" + to_string)
    name += std::to_string(i);
    b.file(std::move(name), "", 0);
  }
  auto a = openBytes(b.build());
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_EQ(a->entries().size(), n);
  EXPECT_EQ(a->entries().back().name, "f69999");
  // Opening the last entry also checks that its header offset was read correctly.
  EXPECT_EQ(readEntry(*a, n - 1).value_or("?"), "");
}

TEST(ZipReader, InflateBombStopsOneByteAfterDeclaredSize) {
  ZipItem it;
  it.name = "bomb";
  it.data = std::string(64 << 20, '\0');
  it.method = 8;
  // Declares 1000 bytes for data that inflates to 64 MiB.
  it.size = 1000;
  auto a = openBytes(ZipBuilder().add(it).build());
  ASSERT_TRUE(a);
  auto r = a->openEntry(0);
  ASSERT_TRUE(r);
  // Far larger than the declared size, so it is the reader and not the buffer that limits the
  // output.
  std::string buf(1 << 20, '\0');
  Result<std::size_t> got = 0;
  do got = r->read(buf.data(), buf.size());
  while (got && *got > 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "ZIP entry \"bomb\": data longer than declared size");
  // One byte past the declared 1000 is enough to prove the excess, and nothing more is inflated.
  EXPECT_EQ(r->produced(), 1001u);
  EXPECT_FALSE(r->read(buf.data(), buf.size())) << "a failed reader must keep failing";
}

// Damaged or hostile archives: each must fail with a clear error, at open or
// when its one entry is read.
TEST(ZipReader, RefusesDamagedArchives) {
  using Mutate = std::function<void(std::string&, const test::ZipLayout&)>;
  // make sets faults the builder can write itself, while mutate patches the finished archive. For
  // an entry's own errors, error leaves out the prefix that the loop adds.
  struct Case {
    const char* label;
    std::function<ZipItem()> make;
    Mutate mutate;
    const char* error;
  };
  auto plain = [] {
    ZipItem it;
    it.name = "UserData/a.txt";
    it.data = std::string(5000, 'a') + "tail";
    it.method = 8;
    return it;
  };
  // Captures by value, because the returned function runs later, in the loop, when the argument
  // passed here is gone.
  auto with = [plain](std::function<void(ZipItem&)> f) {
    return [plain, f] {
      ZipItem it = plain();
      f(it);
      return it;
    };
  };
  Mutate none = [](std::string&, const test::ZipLayout&) {};
  const std::string q = "ZIP entry \"UserData/a.txt\": ";
  std::vector<Case> cases = {
      {"wrong crc", with([](ZipItem& i) { i.crc = 1234; }), none, "CRC-32 mismatch"},
      {"declared too long", with([](ZipItem& i) { i.size = 6000; }), none,
       "data shorter than declared size"},
      {"declared too short", with([](ZipItem& i) { i.size = 10; }), none,
       "data longer than declared size"},
      {"stored sizes differ", with([](ZipItem& i) {
         // Stored data has equal compressed and plain sizes, but here 5004 bytes are declared as
         // 4.
         i.method = 0;
         i.size = 4;
       }),
       none, "stored sizes differ"},
      {"encrypted", with([](ZipItem& i) { i.flags = 1; }), none,
       "encrypted entries are not supported"},
      {"bzip2", with([](ZipItem& i) { i.method = 12; }), none, "unsupported compression method 12"},
      {"local name differs", with([](ZipItem& i) { i.localName = "UserData/b.txt"; }), none,
       "local header does not match the central directory"},
      {"bad local signature", plain,
       [](std::string& s, const test::ZipLayout& l) { s[l.headerOffsets[0]] = 'X'; },
       "bad local header"},
      {"corrupt deflate", plain,
       [](std::string& s, const test::ZipLayout& l) {
         // Skips the 30 fixed bytes of the local header and the 14 of the name to reach the
         // compressed data. With all bits set, the first byte selects deflate's reserved block
         // type, which no decoder may accept.
         s[l.headerOffsets[0] + 30 + 14] = static_cast<char>(0xFF);
         s[l.headerOffsets[0] + 30 + 15] = static_cast<char>(0xFF);
       },
       "corrupt compressed data"},
      {"no end record", plain,
       [](std::string& s, const test::ZipLayout& l) { s[l.endOffset] = 'X'; },
       "invalid ZIP archive: no end of central directory"},
      {"directory beyond the end", plain,
       [](std::string& s, const test::ZipLayout& l) {
         // Field 16 of the end record is the directory's offset, set here to 1 GiB.
         test::putU32(s, l.endOffset + 16, 1u << 30);
       },
       "invalid ZIP archive: central directory out of range"},
      {"absurd entry count", plain,
       [](std::string& s, const test::ZipLayout& l) {
         // Fields 8 and 10 are the count on this disk and the total. Both change together so that
         // they still agree, and 0xFFFE stays just below 0xFFFF, which would point to ZIP64
         // instead.
         test::putU16(s, l.endOffset + 8, 0xFFFE);
         test::putU16(s, l.endOffset + 10, 0xFFFE);
       },
       "invalid ZIP archive: entry count exceeds the directory"},
      {"count below the records", plain,
       [](std::string& s, const test::ZipLayout& l) {
         // Claims no entries while the directory still holds one record.
         test::putU16(s, l.endOffset + 8, 0);
         test::putU16(s, l.endOffset + 10, 0);
       },
       "invalid ZIP archive: central directory size does not match its entries"},
      {"header offset past the directory", plain,
       [](std::string& s, const test::ZipLayout& l) {
         // Field 42 of a directory record is the offset of its local header.
         test::putU32(s, l.centralOffset + 42, 0x7FFFFFFF);
       },
       "invalid ZIP archive: entries overlap or lie outside the archive"},
      {"compressed size past the directory", plain,
       [](std::string& s, const test::ZipLayout& l) {
         // Field 20 is the compressed size, and 1 MiB reaches far past this small archive.
         test::putU32(s, l.centralOffset + 20, 1u << 20);
       },
       "invalid ZIP archive: entries overlap or lie outside the archive"},
      {"zip64 field missing", plain,
       [](std::string& s, const test::ZipLayout& l) {
         // Field 24 is the plain size. All ones means that the real value is in a ZIP64 extra
         // field, which this entry does not have.
         test::putU32(s, l.centralOffset + 24, 0xFFFFFFFF);
       },
       "invalid ZIP archive: missing ZIP64 extra field"},
      {"multi-disk", plain,
       [](std::string& s, const test::ZipLayout& l) { test::putU16(s, l.endOffset + 4, 1); },
       "invalid ZIP archive: multi-disk archives are not supported"},
      {"truncated", plain,
       [](std::string& s, const test::ZipLayout& l) { s.erase(l.headerOffsets[0] + 35, 10); },
       "invalid ZIP archive: central directory out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::ZipLayout layout;
    // The layout describes these very bytes, so it has to be filled before mutate uses its
    // offsets.
    std::string bytes = ZipBuilder().add(c.make()).build(&layout);
    c.mutate(bytes, layout);
    auto a = openBytes(bytes);
    std::string text;
    if (!a) {
      text = a.error().text();
    } else {
      auto content = readEntry(*a, 0);
      ASSERT_FALSE(content) << "read " << content->size() << " bytes";
      text = content.error().text();
    }
    std::string want = c.error;
    // Errors about the whole archive start with "invalid" and are compared as they are. The others
    // belong to the entry and get its name in front.
    if (want.rfind("invalid", 0) != 0) want = q + want;
    EXPECT_EQ(text, want);
  }
}

TEST(ZipReader, RefusesEntriesSharingData) {
  // Two directory records pointing at one local header (overlapping entries).
  test::ZipLayout l;
  std::string bytes = ZipBuilder().file("a", "aaaa", 0).file("b", "bbbb", 0).build(&l);
  // Skips the first directory record, 46 fixed bytes and the one-byte name "a", then goes to field
  // 42 of the second. Zero points "b" at the header of "a".
  test::putU32(bytes, l.centralOffset + 46 + 1 + 42, 0);
  auto a = openBytes(bytes);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "invalid ZIP archive: entries overlap or lie outside the archive");
}

// Where both end records are there, a classic field holds its "see ZIP64"
// value or the ZIP64 record's: two readers trusting different records must
// not see different directories.
TEST(ZipReader, RefusesEndRecordsThatContradict) {
  test::ZipLayout l;
  const std::string bytes =
      ZipBuilder().file("UserData/a.txt", "aaaa", 0).forceZip64End().build(&l);
  struct Case {
    std::size_t at;  // in the classic end record
    std::uint32_t value;
    bool wide;
    bool opens;
  };
  // The archive has one entry, so the first two rows repeat the truth and must open. Each other
  // row puts one field at odds with the ZIP64 record: the counts at 10 and 8, the directory size
  // at 12 and its offset at 16.
  const Case cases[] = {
      {10, 1, false, true},                                           // the same count
      {16, static_cast<std::uint32_t>(l.centralOffset), true, true},  // the same offset
      {10, 2, false, false},
      {8, 0, false, false},
      {12, 1, true, false},
      {16, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // A fresh copy for each case, so only one field differs at a time.
    std::string b = bytes;
    if (c.wide) {
      test::putU32(b, l.endOffset + c.at, c.value);
    } else {
      test::putU16(b, l.endOffset + c.at, static_cast<std::uint16_t>(c.value));
    }
    auto a = openBytes(b);
    EXPECT_EQ(a.has_value(), c.opens);
    // The check above does not stop the test, so an archive that wrongly opened has to be kept
    // away from error().
    if (!c.opens && !a) {
      EXPECT_EQ(a.error().text(),
                "invalid ZIP archive: ZIP64 end record contradicts the end record");
    }
  }
}

}  // namespace
}  // namespace krv
