/*
 * Checks how parseManifest turns JSON text into a Manifest and how encodePackage writes one
 * package back as JSON. The reading tests feed whole documents, many of them built by doc(), and
 * most compare the full error text, so a change of wording shows up here. The expected messages
 * also fix an order: a syntax error beats a wrong type or an unknown field, and those beat the
 * manifest's own rules, which run once decoding has succeeded. The last test joins both directions
 * by writing a package, reading it and writing it again.
 */
#include "core/format/manifest_json.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

const std::string kDigest(64, 'a');

// A valid manifest with `pkgExtra` spliced into the package object and
// `fileExtra` into its file object; `files` replaces its list of files.
std::string doc(const std::string& pkgExtra = "", const std::string& fileExtra = "",
                const std::string& top = "\"format\": 1", const std::string& files = "") {
  // The place of each splice matters. `pkgExtra` follows `kind` and `archiveSha256`, so a key
  // repeated there is the later duplicate, but it precedes the real `files` list. `top` has to
  // supply `format` itself, and `fileExtra` is dropped when `files` is given. A non-empty extra
  // must begin with a comma, as in `, "size": 3`.
  return "{" + top +
         ", \"updated\": \"2025-03-01\", \"client\": {\"latestVersion\": \"1.0.4\"},"
         " \"championships\": [{\"id\": \"gt3\", \"name\": \"GT3 2025\", \"active\": false,"
         " \"isActive\": false, \"packages\": [{\"id\": \"pkg-1\", \"name\": \"Skins\","
         " \"kind\": \"skinpack\", \"version\": \"1\", \"installMode\": \"copy\","
         " \"url\": \"https://example.org/p.zip\", \"archiveSha256\": \"" +
         kDigest + "\"" + pkgExtra + ", \"files\": [" +
         (files.empty() ? "{\"path\": \"UserData\\\\a.txt\", \"sha256\": \"" + kDigest + "\"" +
                              fileExtra + "}"
                        : files) +
         "]}]}]}";
}

TEST(ParseManifest, ReadsEveryField) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: read through one it
  // would come out as 9007199254740992.
  auto m =
      parseManifest(doc(", \"size\": 9007199254740993, \"description\": \"d\"", ", \"size\": 3"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Format, 1);
  EXPECT_EQ(m->Updated, "2025-03-01");
  EXPECT_EQ(m->Client.LatestVersion, "1.0.4");
  ASSERT_EQ(m->Championships.size(), 1u);
  const Championship& c = m->Championships[0];
  // The flags are compared as optionals because a `false` in the text must stay distinct from an
  // absent value.
  EXPECT_EQ(c.Active, std::optional<bool>(false));
  EXPECT_EQ(c.IsActive, std::optional<bool>(false));
  ASSERT_EQ(c.Packages.size(), 1u);
  const Package& p = c.Packages[0];
  EXPECT_EQ(p.Size, 9007199254740993);  // kept exactly, not through a double
  EXPECT_EQ(p.Description, "d");
  ASSERT_EQ(p.Files.size(), 1u);
  EXPECT_EQ(p.Files[0].Path, "UserData\\a.txt");  // not normalised
  EXPECT_EQ(p.Files[0].Size, 3);
}

struct DecodeCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: accepted
};

TEST(ParseManifest, ReadingRules) {
  // Offsets count bytes from zero: in `{"format": 1x` the `1` is byte 11 and the stray `x` byte
  // 12. Integers are judged by how they are written, so 1.0 and 1e0 are refused although they
  // equal 1. A null leaves a plain field as it was, so `kind` keeps `skinpack` when a null follows
  // it, and a top-level null fails on the format that was never set. A byte-order mark is skipped
  // at the very start only; after one space it is an invalid literal.
  const DecodeCase cases[] = {
      {"capital Format", doc("", "", "\"Format\": 1"), nullptr},
      {"keys in any case", doc(", \"ARCHIVESHA256\": \"" + kDigest + "\"", ", \"Size\": 1"),
       nullptr},
      {"unknown key on a package", doc(", \"notes\": \"x\""), "json: unknown field \"notes\""},
      {"unknown key on a file", doc("", ", \"md5\": \"x\""), "json: unknown field \"md5\""},
      {"unknown top-level key", doc("", "", "\"format\": 1, \"extra\": null"),
       "json: unknown field \"extra\""},
      {"format 1.0", doc("", "", "\"format\": 1.0"),
       "json: cannot unmarshal number 1.0 into field \"format\" of type integer"},
      {"format 1e0", doc("", "", "\"format\": 1e0"),
       "json: cannot unmarshal number 1e0 into field \"format\" of type integer"},
      {"format as text", doc("", "", "\"format\": \"1\""),
       "json: cannot unmarshal string into field \"format\" of type integer"},
      {"format 2", doc("", "", "\"format\": 2"),
       "Unsupported manifest format (expected format: 1)"},
      {"size with a fraction", doc(", \"size\": 1.5"),
       "json: cannot unmarshal number 1.5 into field \"size\" of type integer"},
      {"size beyond 64 bits", doc(", \"size\": 9223372036854775808"),
       "json: cannot unmarshal number 9223372036854775808 into field \"size\" of type integer"},
      {"files as an object", doc(", \"files\": {}"),
       "json: cannot unmarshal object into field \"files\" of type array"},
      {"file as a number", doc(", \"files\": [1]"),
       "json: cannot unmarshal number 1 into an element of field \"files\" of type object"},
      {"nested list", doc(", \"files\": [[]]"),
       "json: cannot unmarshal array into an element of field \"files\" of type object"},
      {"bool for text", doc(", \"name\": true"),
       "json: cannot unmarshal bool into field \"name\" of type string"},
      {"text for bool", doc("", "", "\"format\": 1, \"championships\": [{\"active\": \"yes\"}]"),
       "json: cannot unmarshal string into field \"active\" of type boolean"},
      {"client as a list", doc("", "", "\"format\": 1, \"client\": []"),
       "json: cannot unmarshal array into field \"client\" of type object"},
      {"top-level list", "[]", "json: cannot unmarshal array into the manifest of type object"},
      {"top-level null", "null", "Unsupported manifest format (expected format: 1)"},
      {"first error wins", doc(", \"a\": 1, \"size\": \"x\""), "json: unknown field \"a\""},
      {"syntax error wins over type error", "{\"format\": \"1\", }",
       "invalid JSON at offset 16: unexpected '}'; expected string literal"},
      {"null keeps zero values", doc(", \"description\": null, \"size\": null"), nullptr},
      {"championships null", "{\"format\": 1, \"championships\": null}", nullptr},
      {"championships empty", "{\"format\": 1, \"championships\": []}", nullptr},
      {"later duplicate wins", doc(", \"kind\": \"bogus\""), "Unknown package type: pkg-1"},
      {"null after a value keeps it", doc(", \"kind\": null"), nullptr},
      {"trailing white space", doc() + "\n\n  \t\r\n", nullptr},
      {"byte-order mark (Notepad's UTF-8)", "\xEF\xBB\xBF" + doc() + "\r\n", nullptr},
      {"byte-order mark alone", "\xEF\xBB\xBF", "unexpected end of JSON input"},
      {"byte-order mark after white space", " \xEF\xBB\xBF" + doc(),
       "invalid JSON at offset 1: invalid literal"},
      {"two objects", doc() + "{}", "Unexpected data after manifest"},
      {"stray comma", doc() + ",", "Unexpected data after manifest"},
      {"stray closer", doc() + "}", "Unexpected data after manifest"},
      {"trailing garbage after space", doc() + " x", "Unexpected data after manifest"},
      {"malformed value before trailing data", "{\"format\": 1,} {}",
       "invalid JSON at offset 13: unexpected '}'; expected string literal"},
      {"empty input", "", "unexpected end of JSON input"},
      {"open object", "{\"format\": 1, \"championships\": [", "unexpected end of JSON input"},
      {"open string", "{\"format\": 1, \"updated\": \"abc", "unexpected end of JSON input"},
      {"open literal", "{\"format\": tru", "unexpected end of JSON input"},
      {"bad last byte", "{\"format\": 1x", "invalid JSON at offset 12: invalid literal"},
      {"invalid UTF-8", "{\"format\": 1, \"updated\": \"\xff\"}",
       "invalid JSON at offset 26: invalid string: ill-formed UTF-8 byte"},
  };
  for (const auto& c : cases) {
    auto m = parseManifest(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(m) << c.name << ": " << m.error().text();
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error().text(), c.error) << c.name;
    }
  }
}

// A null clears these two flags even after an earlier `true`, unlike the text field `kind` in the
// table above, which keeps its value.
TEST(ParseManifest, NullLeavesNoneForTheActiveFlags) {
  auto m = parseManifest(
      "{\"format\": 1, \"championships\": [{\"id\": \"c\", \"name\": \"C\", \"active\": true,"
      " \"active\": null, \"isActive\": null}]}");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_FALSE(m->Championships[0].Active.has_value());
  EXPECT_FALSE(m->Championships[0].IsActive.has_value());
}

TEST(ParseManifest, ReadLimit) {
  // A complete manifest padded with white space to exactly the limit passes;
  // one more byte of anything is never read.
  std::string text = "{\"format\": 1}";
  // The white space fills the text up to the limit, so `garbage` starts at the first byte past it.
  // Were that read, the answer would be "Unexpected data after manifest".
  text.resize(kManifestReadLimit, ' ');
  EXPECT_TRUE(parseManifest(text + "garbage"));

  // A document that is still open at the limit ends unexpectedly, even when
  // the bytes after the limit would have closed it.
  std::string open = "{\"format\": 1, \"updated\": \"";
  // The padding goes inside the open string, so the cut falls in the middle of a value, and the
  // closing quote and brace appended below lie past it.
  open.resize(kManifestReadLimit, 'x');
  auto m = parseManifest(open + "\"}");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "unexpected end of JSON input");
}

TEST(ParseManifest, LongListsAreRefusedByCount) {
  // Lists beyond their limits still come out with the counting message,
  // and an error deep inside an element beyond the limit is still found.
  std::string many = "{\"format\": 1, \"championships\": [";
  // 201 is one more than the validator accepts. The list is left open so that the second half of
  // the test can append another element before closing it.
  for (int i = 0; i < 201; ++i) many += std::string(i ? "," : "") + "{}";
  auto m = parseManifest(many + "]}");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "Too many championships");
  // The unknown key sits in the 202nd championship. Its message replaces the count message because
  // the whole document is decoded before the championships are counted.
  m = parseManifest(many + ",{\"packages\": [{\"files\": [{\"x\": 1}]}]}]}");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "json: unknown field \"x\"");

  // Files are counted before any of them is examined: 25,000 empty ones
  // pass the count and fail on their path, one more fails the count.
  std::string files = "{}";
  for (int i = 1; i < 25'000; ++i) files += ",{}";
  m = parseManifest(doc("", "", "\"format\": 1", files));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "pkg-1: Invalid path: \"\"");
  m = parseManifest(doc("", "", "\"format\": 1", files + ",{}"));
  ASSERT_FALSE(m);
  // Too many files and no files at all share this message, so the text does not mean that the list
  // was empty.
  EXPECT_EQ(m.error().text(), "pkg-1: no files specified");
}

TEST(EncodePackage, FieldOrderAndOmission) {
  Package archive;
  archive.ID = "pkg-1";
  archive.Name = "Skins <&>";
  archive.Kind = "skinpack";
  archive.Version = "1";
  archive.InstallMode = "copy";
  archive.URL = "https://example.org/p.zip";
  archive.ArchiveSHA256 = kDigest;
  archive.Size = 12;
  archive.Files = {{"UserData\\a.txt", kDigest, 3}, {"UserData/b", kDigest, 0}};
  EXPECT_EQ(encodePackage(archive),
            "{\n"
            "  \"id\": \"pkg-1\",\n"
            "  \"name\": \"Skins \\u003c\\u0026\\u003e\",\n"
            "  \"kind\": \"skinpack\",\n"
            "  \"version\": \"1\",\n"
            "  \"installMode\": \"copy\",\n"
            "  \"url\": \"https://example.org/p.zip\",\n"
            "  \"archiveSha256\": \"" +
                kDigest +
                "\",\n"
                "  \"size\": 12,\n"
                "  \"files\": [\n"
                "    {\n"
                "      \"path\": \"UserData\\\\a.txt\",\n"
                "      \"sha256\": \"" +
                kDigest +
                "\",\n"
                "      \"size\": 3\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"UserData/b\",\n"
                "      \"sha256\": \"" +
                kDigest +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}");

  // The copy swaps which optional fields are filled. Empty text and a zero size leave their keys
  // out, but `archiveSha256` and `files` are written even when empty, as `""` and `[]`.
  Package files = archive;
  files.BasePackageID = "base";
  files.Source = "files";
  files.IconURL = "https://example.org/i.png";
  files.Description = "d";
  files.ArchiveSHA256 = "";
  files.Size = 0;
  files.Files.clear();
  EXPECT_EQ(encodePackage(files),
            "{\n"
            "  \"basePackageId\": \"base\",\n"
            "  \"source\": \"files\",\n"
            "  \"iconUrl\": \"https://example.org/i.png\",\n"
            "  \"id\": \"pkg-1\",\n"
            "  \"name\": \"Skins \\u003c\\u0026\\u003e\",\n"
            "  \"kind\": \"skinpack\",\n"
            "  \"version\": \"1\",\n"
            "  \"description\": \"d\",\n"
            "  \"installMode\": \"copy\",\n"
            "  \"url\": \"https://example.org/p.zip\",\n"
            "  \"archiveSha256\": \"\",\n"
            "  \"files\": []\n"
            "}");
}

TEST(EncodePackage, RoundTripsThroughTheReader) {
  Package p;
  p.ID = "pkg-1";
  p.Name = "N\xC3\xA1zev \"q\"";
  p.Kind = "patch";
  p.Version = "2";
  // parseManifest validates what it reads, so this package has to obey the rules too:
  // `Vehicles/x.dds` lies outside the folders open to automatic copying and passes only because
  // the mode is `manual`.
  p.InstallMode = "manual";
  p.URL = "https://example.org/p.zip";
  p.ArchiveSHA256 = kDigest;
  // 2^40, or 1,099,511,627,776, does not fit 32 bits, so a narrower size on either side of the
  // trip would show.
  p.Size = 1LL << 40;
  p.Files = {{"Vehicles/x.dds", kDigest, 7}};
  auto m = parseManifest(
      "{\"format\": 1, \"championships\": [{\"id\": \"c\", \"name\": \"C\","
      " \"packages\": [" +
      encodePackage(p) + "]}]}");
  ASSERT_TRUE(m) << m.error().text();
  const Package& back = m->Championships[0].Packages[0];
  // Comparing the two encodings covers every field the writer puts out. The name and size are also
  // compared directly, because a value the writer itself lost would look equal in both texts.
  EXPECT_EQ(encodePackage(back), encodePackage(p));
  EXPECT_EQ(back.Name, p.Name);
  EXPECT_EQ(back.Size, p.Size);
}

}  // namespace
}  // namespace krv
