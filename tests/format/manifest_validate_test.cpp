/*
 * Fixes the rules validateManifest applies to a Manifest and the exact message of each. A table
 * row takes a fresh valid manifest(), changes it through a small function and validates the
 * result. Several rows pin the order of the checks: a championship's packages are examined first,
 * then the links between them, and the release URL after the packages. The other tests cover the
 * limit on files, the cause kept under a wrapped path error, and the time parseManifest takes to
 * refuse a manifest with a very long id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "base/format.h"
#include "core/format/manifest_json.h"

namespace krv {
namespace {

const std::string kDigest(64, 'a');

FileSpec file(std::string path) { return {std::move(path), kDigest, 3}; }

// Obeys every rule by itself, so a row that spoils one field fails on that field alone. The single
// file lies under `UserData`, one of the folders that `copy` mode may write to.
Package package(std::string id) {
  Package p;
  p.ID = std::move(id);
  p.Name = "Skins";
  p.Kind = "skinpack";
  p.Version = "1.0";
  p.InstallMode = "copy";
  // `id` was moved from above, so the URL has to be built from `p.ID`.
  p.URL = "https://cdn.example.org/" + p.ID + ".zip";
  p.ArchiveSHA256 = kDigest;
  p.Files = {file("UserData\\a.txt")};
  return p;
}

Manifest manifest() {
  Manifest m;
  m.Format = 1;
  Championship c;
  c.ID = "gt3-2025";
  c.Name = "GT3 2025";
  // Both packages list the same path: that is not an error across packages.
  c.Packages = {package("pkg-1"), package("pkg-2")};
  m.Championships = {c};
  return m;
}

struct Case {
  const char* name;
  std::function<void(Manifest&)> change;
  const char* error;  // nullptr: valid
};

TEST(ValidateManifest, RulesAndMessages) {
  // The return type is spelled out because the lambda would otherwise return a copy, and the rows
  // would change a temporary instead of `m`. Index 0 is pkg-1 and 1 is pkg-2. A push_back on the
  // list may invalidate the reference, so rows that add a package call pkg() again afterwards.
  auto pkg = [](Manifest& m, std::size_t i = 0) -> Package& {
    return m.Championships[0].Packages[i];
  };
  // Copies the packages along with the championship, so pkg-1 turns up twice: package ids must be
  // unique across the whole manifest, not just within a championship.
  auto second = [](Manifest& m) { m.Championships.push_back(m.Championships[0]); };
  const Case cases[] = {
      {"valid", [](Manifest&) {}, nullptr},
      {"no championships", [](Manifest& m) { m.Championships.clear(); }, nullptr},
      {"format 2", [](Manifest& m) { m.Format = 2; },
       "Unsupported manifest format (expected format: 1)"},
      {"format 0", [](Manifest& m) { m.Format = 0; },
       "Unsupported manifest format (expected format: 1)"},
      {"200 championships",
       [](Manifest& m) {
         // Without this the 200 copies would repeat pkg-1 and pkg-2 and fail as duplicates. The
         // next row leaves the packages in and still gets the count message, because the number of
         // championships is checked first.
         for (auto& c : m.Championships) c.Packages.clear();
         m.Championships.resize(200, m.Championships[0]);
       },
       nullptr},
      {"201 championships", [](Manifest& m) { m.Championships.resize(201, m.Championships[0]); },
       "Too many championships"},
      {"championship id", [](Manifest& m) { m.Championships[0].ID = ".x"; },
       "Invalid championship"},
      {"championship name blank", [](Manifest& m) { m.Championships[0].Name = "   "; },
       "Invalid championship"},
      {"championship name nbsp", [](Manifest& m) { m.Championships[0].Name = "\xC2\xA0\t"; },
       "Invalid championship"},
      {"championship name ideographic spaces",
       [](Manifest& m) { m.Championships[0].Name = "\xE3\x80\x80\xE3\x80\x80"; },
       "Invalid championship"},
      {"championship name em space", [](Manifest& m) { m.Championships[0].Name = "\xE2\x80\x83"; },
       "Invalid championship"},
      {"championship name zero-width space is text",
       [](Manifest& m) { m.Championships[0].Name = "\xE2\x80\x8B"; }, nullptr},
      {"same championship ids",
       [](Manifest& m) {
         m.Championships.push_back(m.Championships[0]);
         // New packages replace the copied ones, so the championship's own id and name are all
         // that repeat, and that is accepted.
         m.Championships[1].Packages = {package("pkg-3")};
       },
       nullptr},
      {"100 packages",
       [](Manifest& m) {
         auto& ps = m.Championships[0].Packages;
         ps.clear();
         for (int i = 0; i < 100; ++i) ps.push_back(package(formatText("p%d", i)));
       },
       nullptr},
      {"101 packages",
       [](Manifest& m) {
         auto& ps = m.Championships[0].Packages;
         // The two packages already there plus 99 make 101.
         for (int i = 0; i < 99; ++i) ps.push_back(package(formatText("p%d", i)));
       },
       "Too many packages for a championship"},
      {"id of 80", [&](Manifest& m) { pkg(m).ID = std::string(80, 'x'); }, nullptr},
      {"id of 81", [&](Manifest& m) { pkg(m).ID = std::string(81, 'x'); },
       "Invalid or duplicate package ID: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
      {"id with dash first", [&](Manifest& m) { pkg(m).ID = "-x"; },
       "Invalid or duplicate package ID: \"-x\""},
      {"duplicate id in another championship", second,
       "Invalid or duplicate package ID: \"pkg-1\""},
      {"ids differing in case", [&](Manifest& m) { pkg(m, 1).ID = "PKG-1"; }, nullptr},
      {"empty name", [&](Manifest& m) { pkg(m).Name = ""; },
       "Invalid or duplicate package ID: \"pkg-1\""},
      {"blank name is fine", [&](Manifest& m) { pkg(m).Name = "   "; }, nullptr},
      {"empty version", [&](Manifest& m) { pkg(m).Version = ""; },
       "Invalid or duplicate package ID: \"pkg-1\""},
      {"kind Mod", [&](Manifest& m) { pkg(m).Kind = "Mod"; }, "Unknown package type: pkg-1"},
      {"kind skin", [&](Manifest& m) { pkg(m).Kind = "skin"; }, "Unknown package type: pkg-1"},
      {"mode", [&](Manifest& m) { pkg(m).InstallMode = "Copy"; },
       "Unknown installation mode: pkg-1"},
      {"plain http url", [&](Manifest& m) { pkg(m).URL = "http://example.org/x.zip"; },
       "pkg-1: Use HTTPS URL (HTTP is allowed only for local testing)"},
      {"local http url", [&](Manifest& m) { pkg(m).URL = "http://127.0.0.1:8080/x.zip"; }, nullptr},
      {"empty url", [&](Manifest& m) { pkg(m).URL = ""; }, "pkg-1: Invalid URL"},
      {"icon http", [&](Manifest& m) { pkg(m).IconURL = "http://localhost/i.png"; },
       "pkg-1: iconUrl: Use HTTPS URL (HTTP is allowed only for local testing)"},
      {"icon https", [&](Manifest& m) { pkg(m).IconURL = "https://example.org/i.png"; }, nullptr},
      {"source ZIP", [&](Manifest& m) { pkg(m).Source = "ZIP"; }, "pkg-1: invalid source"},
      {"source zip", [&](Manifest& m) { pkg(m).Source = "zip"; }, nullptr},
      {"files without digest",
       [&](Manifest& m) {
         // With this source the archive digest may be empty, while a ZIP without one is refused
         // further down. A folder URL ending in a bare `?` has an empty query and passes; the
         // `?v=2` of the next row does not.
         pkg(m).Source = "files";
         pkg(m).ArchiveSHA256 = "";
         pkg(m).URL = "https://example.org/pack/?";
       },
       nullptr},
      {"files with query",
       [&](Manifest& m) {
         pkg(m).Source = "files";
         pkg(m).URL = "https://example.org/pack/?v=2";
       },
       "pkg-1: HTTPS folder must not have query or fragment"},
      {"zip query is fine", [&](Manifest& m) { pkg(m).URL += "?sig=1"; }, nullptr},
      {"no archive digest", [&](Manifest& m) { pkg(m).ArchiveSHA256 = ""; },
       "pkg-1: ZIP requires archiveSha256"},
      {"upper-case archive digest",
       [&](Manifest& m) { pkg(m).ArchiveSHA256 = std::string(64, 'F'); }, nullptr},
      {"no files", [&](Manifest& m) { pkg(m).Files.clear(); }, "pkg-1: no files specified"},
      {"unsafe path", [&](Manifest& m) { pkg(m).Files[0].Path = "UserData/../x"; },
       "pkg-1: Unsafe path: \"UserData/../x\""},
      {"duplicate path key", [&](Manifest& m) { pkg(m).Files.push_back(file("userdata/A.TXT")); },
       "pkg-1: duplicate path userdata/A.TXT"},
      // One file on an NTFS volume, whatever the script.
      {"duplicate path key, Latin Extended-B",
       [&](Manifest& m) {
         // U+01CD and U+01CE are the two cases of one letter. The message quotes the second path
         // as it was listed, not the folded key that matched.
         pkg(m).Files = {file("UserData/\xC7\x8D.dds"), file("userdata/\xC7\x8E.dds")};
       },
       "pkg-1: duplicate path userdata/\xC7\x8E.dds"},
      {"duplicate path key, fullwidth",
       [&](Manifest& m) {
         pkg(m).Files = {file("UserData/\xEF\xBC\xA1.dds"), file("UserData/\xEF\xBD\x81.dds")};
       },
       "pkg-1: duplicate path UserData/\xEF\xBD\x81.dds"},
      {"Kelvin sign and k are two files",
       [&](Manifest& m) {
         // U+212A lowers to a plain `k` in Unicode's tables, but the path key keeps the two apart,
         // so this is not a duplicate.
         pkg(m).Files = {file("UserData/\xE2\x84\xAA"), file("UserData/k")};
       },
       nullptr},
      {"url with spaces and non-ASCII letters",
       [&](Manifest& m) { pkg(m).URL = "https://league.cz/skins/GT3 Pack/\xC5\xA0umava.zip"; },
       nullptr},
      {"url on an internationalised host",
       [&](Manifest& m) { pkg(m).URL = "https://z\xC3\xA1vody.cz/pack.zip"; }, nullptr},
      {"url with a control character",
       [&](Manifest& m) { pkg(m).URL = "https://league.cz/GT3\tPack.zip"; }, "pkg-1: Invalid URL"},
      {"copy outside permitted folders",
       [&](Manifest& m) { pkg(m).Files.push_back(file("Vehicles/x.dds")); },
       "pkg-1: automatic installation is not allowed to Vehicles/x.dds"},
      {"manual outside permitted folders",
       [&](Manifest& m) {
         // The mode has to change as well, since the same file in `copy` mode is refused by the
         // row above.
         pkg(m).InstallMode = "manual";
         pkg(m).Files.push_back(file("Vehicles/x.dds"));
       },
       nullptr},
      {"bad file digest", [&](Manifest& m) { pkg(m).Files[0].SHA256 += "0"; },
       "pkg-1: invalid file hash"},
      {"negative size", [&](Manifest& m) { pkg(m).Files[0].Size = -1; },
       "pkg-1: invalid file hash"},
      {"linked update", [&](Manifest& m) { pkg(m, 1).BasePackageID = "pkg-1"; }, nullptr},
      {"linked to itself", [&](Manifest& m) { pkg(m, 1).BasePackageID = "pkg-2"; },
       "pkg-2: basePackageId must reference a standalone package in the same championship"},
      {"linked to a missing package", [&](Manifest& m) { pkg(m, 1).BasePackageID = "nope"; },
       "pkg-2: basePackageId must reference a standalone package in the same championship"},
      {"linked to another championship",
       [&](Manifest& m) {
         // pkg-1 does exist, but in the first championship; a base is looked up only among the
         // packages beside the update.
         Championship c = m.Championships[0];
         c.Packages = {package("other")};
         c.Packages[0].BasePackageID = "pkg-1";
         m.Championships.push_back(c);
       },
       "other: basePackageId must reference a standalone package in the same championship"},
      {"linked to a linked update",
       [&](Manifest& m) {
         // Builds a chain from pkg-3 to pkg-2 to pkg-1. The link of pkg-2 is fine since pkg-1
         // stands alone; pkg-3 fails because its base is itself an update.
         m.Championships[0].Packages.push_back(package("pkg-3"));
         pkg(m, 1).BasePackageID = "pkg-1";
         pkg(m, 2).BasePackageID = "pkg-2";
       },
       "pkg-3: basePackageId must reference a standalone package in the same championship"},
      {"linked manual",
       [&](Manifest& m) {
         pkg(m, 1).BasePackageID = "pkg-1";
         pkg(m, 1).InstallMode = "manual";
       },
       "pkg-2: linked updates must use automatic copy mode"},
      {"two updates for one base",
       [&](Manifest& m) {
         // Either link would be accepted on its own. The error names pkg-3 because pkg-2, listed
         // earlier, has already taken the base.
         m.Championships[0].Packages.push_back(package("pkg-3"));
         pkg(m, 1).BasePackageID = "pkg-1";
         pkg(m, 2).BasePackageID = "pkg-1";
       },
       "pkg-3: only one updates package may target each base package"},
      {"package rules before linked rules",
       [&](Manifest& m) {
         // The bad link is in the first package and the unknown kind in the second, yet the kind
         // is reported: links are examined only after the championship's packages have passed
         // their own rules.
         pkg(m, 0).BasePackageID = "nope";
         pkg(m, 1).Kind = "x";
       },
       "Unknown package type: pkg-2"},
      {"release url fragment", [](Manifest& m) { m.Client.ReleaseURL = "https://example.org/r#x"; },
       "Invalid URL"},
      {"release url local http", [](Manifest& m) { m.Client.ReleaseURL = "http://localhost/r"; },
       nullptr},
      {"first failure wins",
       [&](Manifest& m) {
         // Both the release URL and a file hash in pkg-2 are broken; the hash is reported because
         // packages are checked before the client's URL.
         m.Client.ReleaseURL = "ftp://x";
         pkg(m, 1).Files[0].SHA256 = "";
       },
       "pkg-2: invalid file hash"},
  };
  for (const auto& c : cases) {
    Manifest m = manifest();
    c.change(m);
    auto st = validateManifest(m);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text(), c.error) << c.name;
    }
  }
}

TEST(ValidateManifest, FileCountLimits) {
  Manifest m = manifest();
  auto& files = m.Championships[0].Packages[0].Files;
  files.clear();
  // The number makes each path unique; a repeated path would be refused as a duplicate, and the
  // accepted maximum of 25,000 could not be shown.
  for (int i = 0; i < 25'000; ++i) files.push_back(file(formatText("UserData/f%d", i)));
  EXPECT_TRUE(validateManifest(m));
  files.push_back(file("UserData/one-more"));
  auto st = validateManifest(m);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "pkg-1: no files specified");
}

TEST(ValidateManifest, WrappedPathErrorKeepsItsCause) {
  Manifest m = manifest();
  m.Championships[0].Packages[0].Files[0].Path = "C:\\x";
  auto st = validateManifest(m);
  ASSERT_FALSE(st);
  // The text is the cause's own text behind a `pkg-1: ` prefix. The path is `C:\x`; the message
  // quotes it with the backslash doubled, and the literal here doubles each of those again.
  EXPECT_EQ(st.error().text(), "pkg-1: Invalid path: \"C:\\\\x\"");
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->text(), "Invalid path: \"C:\\\\x\"");
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// A refused manifest is refused at its first broken rule, without work for
// the rest: a 400 KB id with 10,000 empty file records once took half a
// minute to refuse (every file's messages built around the whole id). The
// bound is far from both the fault and a slow machine.
TEST(ValidateManifest, RefusesALongIdWithManyFilesAtOnce) {
  const std::string id(400'000, 'x');
  std::string doc = R"({"format": 1, "championships": [{"id": "c", "name": "C", "packages": [)"
                    R"({"id": ")" +
                    id + R"(", "name": "N", "kind": "mod", "files": [)";
  // 10,000 stays below the 25,000 files a package may list, so the count is not what refuses it.
  // One message per file holding the whole id would copy 400,000 times 10,000, or 4 billion,
  // bytes.
  for (int k = 0; k < 10'000; ++k) doc += k == 0 ? "{}" : ",{}";
  doc += "]}]}]}";
  // steady_clock does not jump when the system time is set. The measured span covers decoding as
  // well as validation, and ends before the long message is compared.
  const auto start = std::chrono::steady_clock::now();
  auto m = parseManifest(doc);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "Invalid or duplicate package ID: \"" + id + "\"");
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace krv
