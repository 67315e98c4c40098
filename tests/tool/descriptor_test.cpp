// The descriptions that the tool writes must be packages that every client
// accepts: placed into a manifest they pass the client's own parseManifest
// and come back with the same content. (The tool's messages, limits and
// output are checked black-box by tests/descriptor/run.sh on both builds.)
#include "tool/descriptor.h"

#include <gtest/gtest.h>

#include "core/format/manifest_json.h"
#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace krv {
namespace {

// Wraps one package record in the smallest league around it, so the tests find it at
// Championships[0].Packages[0]. A record that the client refuses comes back as the error of
// parseManifest, so callers check the result before they read it.
Result<Manifest> inManifest(const std::string& packageJSON) {
  std::string doc =
      "{\n\"format\": 1,\n\"client\": {},\n\"championships\": [{\"id\": \"c1\", "
      "\"name\": \"Cup 2026\", \"packages\": [\n" +
      packageJSON + "\n]}]}";
  return parseManifest(doc);
}

// Builds one archive with a case for each rule of the listing: a directory entry, an empty file, a
// name with a space and an ampersand, a file at the top level, and a symbolic link outside the two
// folders that copy mode allows.
std::string archiveWithModes(const test::TempDir& dir) {
  test::ZipItem link;
  link.name = "Tracks/link";
  link.data = "elsewhere";
  // The upper 16 bits of a zip entry's external attributes hold the Unix mode; 0120000 is the type
  // of a symbolic link and 0777 its permission bits.
  link.externalAttrs = 0120777u << 16;
  std::string bytes = test::ZipBuilder()
                          .file("UserData/", "", 0)
                          .file("UserData/a & b.txt", std::string(3000, 'a'))
                          .file("Vehicles/Textures/CustomLiveries/car.dds", "dds", 0)
                          .file("UserData/empty.txt", "")
                          .file("readme.txt", "not for the game")
                          .add(link)
                          .build();
  return dir.write("p.zip", bytes);
}

TEST(Descriptor, ArchiveDescriptionPassesParseManifest) {
  test::TempDir dir;
  std::string zipPath = archiveWithModes(dir);
  auto json = makePackageDescriptor(zipPath, "pkg-1", "Skins & Co", "patch", "1.2", "manual",
                                    "https://example.com/p.zip");
  ASSERT_TRUE(json) << json.error().text();
  // The ampersand is escaped in the JSON text, and the check of p.Name below shows that it comes
  // back as a plain character.
  EXPECT_NE(json->find("Skins \\u0026 Co"), std::string::npos);
  auto m = inManifest(*json);
  ASSERT_TRUE(m) << m.error().text();
  const Package& p = m->Championships.at(0).Packages.at(0);
  EXPECT_EQ(p.Source, "");
  EXPECT_EQ(p.Name, "Skins & Co");
  EXPECT_EQ(p.Kind, "patch");
  EXPECT_EQ(p.InstallMode, "manual");
  // A digest that cannot be computed becomes "?", which shows up as a mismatch instead of a read
  // of an empty result.
  EXPECT_EQ(p.ArchiveSHA256, fileSHA256(zipPath).value_or("?"));
  EXPECT_EQ(p.Size, static_cast<std::int64_t>(test::readAll(zipPath).size()));
  // Manual mode lists the files under the folders a manual install fills:
  // the top-level readme, which the scan would never find in the game
  // folder, is left out and named; directories never appear.
  ASSERT_EQ(p.Files.size(), 4u);
  // The files keep the order of the archive's entries and are not sorted: the livery comes second,
  // between the two UserData files, and the link is last.
  EXPECT_EQ(p.Files[0].Path, "UserData/a & b.txt");
  EXPECT_EQ(p.Files[0].Size, 3000);
  EXPECT_EQ(p.Files[2].Path, "UserData/empty.txt");
  EXPECT_EQ(p.Files[2].Size, 0);
  EXPECT_EQ(p.Files[3].Path, "Tracks/link");
  // The expected digest is taken from the three content bytes themselves, so the listed one must
  // be of the unpacked file and not of its zip entry.
  Sha256 dds;
  dds.update("dds", 3);
  EXPECT_EQ(p.Files[1].SHA256, dds.hexDigest());
  std::vector<std::string> leftOut;
  // makePackageDescriptor returns only the JSON, so the names that were left out are asked for
  // through describeArchive with the same archive and mode.
  auto described = describeArchive(zipPath, "pkg-1", "S", "patch", "1.2", "manual",
                                   "https://example.com/p.zip", "", &leftOut);
  ASSERT_TRUE(described) << described.error().text();
  EXPECT_EQ(leftOut, std::vector<std::string>{"readme.txt"});
}

TEST(Descriptor, CopyModeRefusesWhatTheInstallWouldRefuse) {
  test::TempDir dir;
  std::string withLink = archiveWithModes(dir);
  // The same archive passes in manual mode above. In copy mode a file outside the allowed folders
  // is an error and is not left out; the message names the readme, which comes before the link in
  // the archive.
  auto copy = makePackageDescriptor(withLink, "pkg-1", "S", "skinpack", "1", "copy",
                                    "https://example.com/p.zip");
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().text(),
            "Pro automatickou instalaci jsou povoleny jen UserData/ a "
            "Vehicles/Textures/CustomLiveries/: readme.txt");

  // One file and 25,000 directory entries: the install counts every entry.
  test::ZipBuilder many;
  many.file("UserData/f.txt", "", 0);
  for (int i = 1; i <= 25'000; ++i) {
    std::string name = "UserData/d";
    name += std::to_string(i);
    // The trailing slash makes the entry a directory. With f.txt the archive has 25,001 entries
    // but one file, so a limit that counted files alone would let it through.
    name += '/';
    many.file(std::move(name), "", 0);
  }
  std::string manyPath = dir.write("many.zip", many.build());
  auto tooMany = makePackageDescriptor(manyPath, "pkg-1", "S", "skinpack", "1", "copy",
                                       "https://example.com/p.zip");
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().text(), "Too many files in archive");
}

TEST(Descriptor, FolderDescriptionPassesParseManifest) {
  test::TempDir dir;
  // Written out of order, so that the sorted list checked below cannot come from the order of
  // creation.
  dir.write("pack/UserData/b/c.txt", "c");
  dir.write("pack/UserData/a.txt", "a");
  dir.write("pack/UserData/empty", "");
  dir.write("pack/Vehicles/Textures/CustomLiveries/s.dds", "skin");
  auto json = makeFolderDescriptor(dir / "pack", "pkg-2", "Folder", "skinpack", "2", "copy",
                                   "https://example.com/files/");
  ASSERT_TRUE(json) << json.error().text();
  // A folder has no archive to hash, so the digest is written empty, and the parsed package has
  // the source "files" instead.
  EXPECT_NE(json->find("\"archiveSha256\": \"\""), std::string::npos);
  auto m = inManifest(*json);
  ASSERT_TRUE(m) << m.error().text();
  const Package& p = m->Championships.at(0).Packages.at(0);
  EXPECT_EQ(p.Source, "files");
  // The sum of the file sizes: 1 for c.txt, 1 for a.txt, 0 for empty and 4 for s.dds.
  EXPECT_EQ(p.Size, 6);
  ASSERT_EQ(p.Files.size(), 4u);
  std::vector<std::string> order;
  for (const auto& f : p.Files) order.push_back(f.Path);
  // Sorted by the whole path, so b/c.txt in a subfolder comes between a.txt and empty.
  EXPECT_EQ(order, (std::vector<std::string>{"UserData/a.txt", "UserData/b/c.txt", "UserData/empty",
                                             "Vehicles/Textures/CustomLiveries/s.dds"}));
  EXPECT_EQ(p.Files[1].SHA256, fileSHA256(dir / "pack/UserData/b/c.txt").value_or("?"));
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// Has the length and the characters of a SHA-256 in hex, which is enough for parseManifest; it is
// not the digest of a real file here.
const std::string kDigestA(64, 'a');

// One championship with a single package, whose record stands on one line, and one with an empty
// list. The splice test searches for the exact line breaks and spaces after that record, so a
// change of layout here must be made there too.
std::string leagueText() {
  return "{\n  \"format\": 1,\n  \"championships\": [\n    {\n      \"id\": \"gt3\",\n"
         "      \"name\": \"GT3 2026\",\n      \"packages\": [\n        {\"id\": \"skins\", "
         "\"name\": \"S\", \"kind\": \"skinpack\", \"version\": \"1\", \"installMode\": "
         "\"copy\", \"url\": \"https://x.example/s.zip\", \"archiveSha256\": \"" +
         kDigestA + "\", \"files\": [{\"path\": \"UserData/a\", \"sha256\": \"" + kDigestA +
         "\"}]}\n      ]\n    },\n    {\"id\": \"empty\", \"name\": \"Empty 2026\", "
         "\"packages\": []}\n  ]\n}\n";
}

// Makes a linked update of the package "skins" in leagueText. A caller that needs a standalone
// package clears BasePackageID.
Package update(std::string id, std::string version) {
  Package p;
  p.BasePackageID = "skins";
  p.ID = std::move(id);
  p.Name = "Update";
  p.Kind = "skinpack";
  p.Version = std::move(version);
  p.InstallMode = "copy";
  p.URL = "https://x.example/u.zip";
  p.ArchiveSHA256 = kDigestA;
  p.Files = {FileSpec{"UserData/a", kDigestA, 4}};
  return p;
}

// -into keeps every byte around the record: inserting after the last
// package, then replacing that record by id, then filling an empty list.
TEST(Descriptor, IntoSplicesTheRecordAndKeepsTheRest) {
  const std::string league = leagueText();
  auto added = spliceIntoManifest(league, "m.json", "gt3", update("skins-2", "1.1"));
  ASSERT_TRUE(added) << added.error().text();
  // The search text begins with the three characters that close the skins record, so adding 3
  // gives the offset just behind it, where the new record has to go in.
  const std::size_t at = league.find("}]}\n      ]") + 3;
  EXPECT_EQ(added->substr(0, at), league.substr(0, at));
  // Together with the check of the start, this proves that the text was only inserted at that
  // offset: the bytes on both sides are the old ones.
  EXPECT_TRUE(added->ends_with(league.substr(at)));
  EXPECT_NE(added->find(",\n        {\n          \"basePackageId\": \"skins\",\n          "
                        "\"id\": \"skins-2\""),
            std::string::npos)
      << *added;
  auto m = parseManifest(*added);
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->Championships[0].Packages.size(), 2u);

  // The id is already in the list, so the record is replaced and the count stays at 2. Versions
  // 1.1 and 1.2 are equally long, so the size of the whole text must not change either.
  auto replaced = spliceIntoManifest(*added, "m.json", "gt3", update("skins-2", "1.2"));
  ASSERT_TRUE(replaced);
  auto again = parseManifest(*replaced);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_EQ(again->Championships[0].Packages.size(), 2u);
  EXPECT_EQ(again->Championships[0].Packages[1].Version, "1.2");
  EXPECT_EQ(replaced->size(), added->size());

  Package standalone = update("helmets", "1");
  // The championship "empty" has no package "skins", and a base must be a standalone package of
  // the same championship.
  standalone.BasePackageID.clear();
  auto filled = spliceIntoManifest(league, "m.json", "empty", standalone);
  ASSERT_TRUE(filled);
  auto third = parseManifest(*filled);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(third->Championships[1].Packages.at(0).ID, "helmets");

  auto missing = spliceIntoManifest(league, "m.json", "nope", standalone);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "-championship \"nope\": no championship of m.json has that id");
}

// Each refusal names the option and its value before the manifest's text.
TEST(Descriptor, RefusalsNameTheOptionAtFault) {
  struct Case {
    // Each pair is a pointer to a field of Options and the value to put there, so a row names only
    // what differs from the valid options set up in the loop.
    std::vector<std::pair<std::string Options::*, std::string>> set;
    // Empty when the options are accepted, as in the last row, which changes nothing.
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{{&Options::id, "my pack"}}, "Please supply -id, -name and -version (-id \"my pack\")"},
      {{{&Options::makeFolder, "dir"}, {&Options::name, ""}},
       "Vypln -id -name -version (-name \"\")"},
      {{{&Options::url, ""}}, "-url \"\": Invalid URL"},
      {{{&Options::url, "http://example.com/p.zip"}},
       "-url \"http://example.com/p.zip\": Use HTTPS URL (HTTP is allowed only for local "
       "testing)"},
      {{{&Options::kind, "gt3"}}, "-kind \"gt3\": Unknown package type: pkg-1"},
      {{{&Options::mode, "auto"}}, "-mode \"auto\": Unknown installation mode: pkg-1"},
      {{{&Options::base, "pkg-1"}},
       "-base \"pkg-1\": pkg-1: basePackageId must reference a standalone package in the same "
       "championship"},
      {{{&Options::base, "skins"}, {&Options::mode, "manual"}},
       "-base \"skins\" with -mode \"manual\": pkg-1: linked updates must use automatic copy mode"},
      {{{&Options::into, "m.json"}},
       "-into \"m.json\" needs one -championship ID to put the "
       "package into"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    Options o;
    o.makePackage = "p.zip";
    o.id = "pkg-1";
    o.name = "N";
    o.version = "1";
    o.url = "https://example.com/p.zip";
    // Applied last, so the row's values win over the valid ones. The makeFolder row leaves
    // makePackage set as well, and still gets the message for a folder.
    for (const auto& [field, value] : c.set) o.*field = value;
    EXPECT_EQ(refusedOption(o), c.refusal);
  }
}

// A linked update is described alone with its rules applied.
TEST(Descriptor, BaseMakesALinkedUpdate) {
  test::TempDir dir;
  const std::string zip =
      dir.write("u.zip", test::ZipBuilder().file("UserData/a.txt", "new").build());
  auto json = makePackageDescriptor(zip, "skins-2", "Update", "skinpack", "1.1", "copy",
                                    "https://example.com/u.zip", "skins");
  ASSERT_TRUE(json) << json.error().text();
  // The text is checked directly, because inManifest would hold this record alone, and a base that
  // is not in the championship is refused.
  EXPECT_TRUE(json->starts_with("{\n  \"basePackageId\": \"skins\",\n  \"id\": \"skins-2\""))
      << *json;
}

}  // namespace
}  // namespace krv

#include <filesystem>

#include "platform/fs.h"

namespace krv {
namespace {

// Returns all that was written to a stream opened for writing and reading. The rewind is needed
// because the position is at the end after writing, and because C requires a repositioning between
// a write and a read.
std::string readBackFile(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

// A league whose update record carries what the tool never writes: an
// icon, a description and its link to the base.
std::string publishedLeague() {
  const std::string d(64, 'a');
  return "{\n  \"format\": 1,\n  \"championships\": [\n    {\n      \"id\": \"gt3\",\n"
         "      \"name\": \"GT3 2026\",\n      \"packages\": [\n        {\"id\": \"skins\", "
         "\"name\": \"S\", \"kind\": \"skinpack\", \"version\": \"1\", \"installMode\": "
         "\"copy\", \"url\": \"https://x.example/s.zip\", \"archiveSha256\": \"" +
         d + "\", \"files\": [{\"path\": \"UserData/a.txt\", \"sha256\": \"" + d +
         "\"}]},\n        {\"basePackageId\": \"skins\", \"iconUrl\": "
         "\"https://x.example/u.png\", \"id\": \"skins-2\", \"name\": \"U\", \"kind\": "
         "\"skinpack\", \"version\": \"1.1\", \"description\": \"Round 2 liveries\", "
         "\"installMode\": \"copy\", \"url\": \"https://x.example/u.zip\", \"archiveSha256\": \"" +
         d + "\", \"files\": [{\"path\": \"UserData/a.txt\", \"sha256\": \"" + d +
         "\"}]}\n      ]\n    }\n  ]\n}\n";
}

// The exit code of one run of the tool and the text it wrote to each of its two streams.
struct IntoRun {
  int rc;
  std::string out, err;
};

// Runs the tool as -make-package with -into would. The id is always skins-2, the update in
// publishedLeague, so a run replaces that record. The version also goes into the URL: "1.2" gives
// u-1.2.zip.
IntoRun publish(const std::string& zip, const std::string& manifest, const std::string& version,
                const std::string& base = "") {
  Options o;
  o.makePackage = zip;
  o.id = "skins-2";
  o.name = "Update";
  o.version = version;
  o.url = "https://x.example/u-" + version + ".zip";
  o.base = base;
  o.into = manifest;
  o.championships = {"gt3"};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // The values in braces are evaluated from left to right, so the tool has finished before its
  // streams are read back. Parentheses would not promise that order.
  IntoRun run{runDescriptorTool(o, out, err), readBackFile(out), readBackFile(err)};
  std::fclose(out);
  std::fclose(err);
  return run;
}

// Publishing the next version of a record keeps what the tool does not
// produce (and says so), and the file keeps its permission bits, so that a
// web server reading it as another user still can.
TEST(Descriptor, IntoKeepsTheReplacedRecordsIconDescriptionBaseAndMode) {
  test::TempDir dir;
  const std::string zip =
      dir.write("u.zip", test::ZipBuilder().file("UserData/a.txt", "new").build());
  const std::string m = dir.write("manifest-v3.json", publishedLeague());
  // Set explicitly, so that the check of the mode below does not depend on how the test file was
  // created.
  ASSERT_TRUE(fs::setPermissions(m, 0644));
  const IntoRun run = publish(zip, m, "1.2");
  ASSERT_EQ(run.rc, 0) << run.err;
  EXPECT_NE(run.out.find(m + ": skins-2 keeps from the record it replaced: iconUrl, description, "
                             "basePackageId \"skins\"\n"),
            std::string::npos)
      << run.out;
  auto league = parseManifest(test::readAll(m));
  ASSERT_TRUE(league) << league.error().text();
  const Package& p = league->Championships[0].Packages.at(1);
  EXPECT_EQ(p.Version, "1.2");
  EXPECT_EQ(p.BasePackageID, "skins");
  EXPECT_EQ(p.IconURL, "https://x.example/u.png");
  EXPECT_EQ(p.Description, "Round 2 liveries");
  // The backup holds the manifest as it was before the run, byte for byte.
  EXPECT_EQ(test::readAll(m + ".bak"), publishedLeague());
#ifndef _WIN32
  EXPECT_EQ(fs::stat(m)->permissions, 0644u);
  EXPECT_EQ(fs::stat(m + ".bak")->permissions, 0644u);
#endif

  // A base named on the command line wins over the one of the old record.
  const std::string again = dir.write("again.json", publishedLeague());
  // The league has no package skins-x, so the run can fail only if the given base is used; the old
  // record's base "skins" would have been accepted, as above.
  const IntoRun other = publish(zip, again, "1.3", "skins-x");
  EXPECT_EQ(other.rc, 1);
  EXPECT_NE(other.err.find("basePackageId must reference a standalone package"), std::string::npos)
      << other.err;
  EXPECT_EQ(test::readAll(again), publishedLeague());
}

// The manifest saved by someone else after -into read it is kept, and
// nothing is written; a link is refused rather than replaced by a file;
// stale temporary files of a killed run are removed, fresh ones kept.
TEST(Descriptor, IntoNeverWritesOverAChangeOrALink) {
  test::TempDir dir;
  const std::string m = dir.write("m.json", publishedLeague());
  auto read = readManifestForInto(m);
  ASSERT_TRUE(read) << read.error().text();
  std::string edited = publishedLeague();
  // Changes one letter only, so a comparison of sizes would miss the edit.
  edited[edited.find("Round 2")] = 'r';  // the same size
  dir.write("m.json", edited);
  // The result of readManifestForInto stands for the file as it was read, and the file on disk no
  // longer matches it.
  auto st = replaceManifestFile(m, *read, "{}");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), m + " changed while -into ran; nothing was written");
  EXPECT_EQ(test::readAll(m), edited);
  EXPECT_FALSE(test::exists(m + ".bak"));

  const std::string stale = dir.write(".m.json.krv-dead.tmp", "half");
  const std::string fresh = dir.write(".m.json.krv-live.tmp", "busy");
  // Both temporary files have just been written, so their age is the only thing that can tell them
  // apart: this one is made two hours old.
  std::filesystem::last_write_time(
      stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  // Read again, because the first result belongs to the text before the edit and would be refused
  // once more.
  auto now = readManifestForInto(m);
  ASSERT_TRUE(now);
  ASSERT_TRUE(replaceManifestFile(m, *now, "{}\n"));
  EXPECT_EQ(test::readAll(m), "{}\n");
  EXPECT_EQ(test::readAll(m + ".bak"), edited);
  EXPECT_FALSE(test::exists(stale));
  EXPECT_TRUE(test::exists(fresh));
  auto names = fs::listDir(dir.path());
  ASSERT_TRUE(names);
  // The full listing also shows that the successful write left no temporary file of its own
  // behind.
  EXPECT_EQ(*names, (std::vector<std::string>{".m.json.krv-live.tmp", "m.json", "m.json.bak"}));

#ifndef _WIN32
  const std::string link = dir / "link.json";
  std::filesystem::create_symlink(m, link);
  const std::string zip =
      dir.write("u.zip", test::ZipBuilder().file("UserData/a.txt", "new").build());
  const IntoRun run = publish(zip, link, "2");
  EXPECT_EQ(run.rc, 1);
  EXPECT_EQ(run.err, "CHYBA: -into \"" + link +
                         "\": the manifest is a symbolic link, and -into would put a file in its "
                         "place: name the file the link points to\n");
  // lstat looks at the link itself, where stat would follow it to m.json and could not tell
  // whether the link was replaced.
  EXPECT_TRUE(fs::lstat(link)->isSymlink);
  EXPECT_EQ(test::readAll(m), "{}\n");
#endif
}

}  // namespace
}  // namespace krv
