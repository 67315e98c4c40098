/*
 * Checks how a scan turns a package's file list and a game folder into a status, two counts and a
 * list of invalid paths, and how a linked update widens what its base package accepts. The
 * ScanWays tests lay out files in a temporary game folder, scan them through the fixture's scanner
 * and compare the whole result, once for each way of scanning. Where updates matter,
 * linkedOverrideSpecs first gathers the override map from the manifest, and that map is then
 * handed to the scan. The LinkedOverrides tests look at the map and at isCurrentLinkedOverride
 * directly, without a scanner.
 */
#include "core/verify/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "core/format/paths.h"
#include "platform/fs.h"
#include "support/scan_fixture.h"
#include "support/scan_ways.h"

namespace krv {
namespace {

using test::kBaseA;
using test::kBaseADigest;
using test::kBaseB;
using test::kBaseBDigest;
using test::kThirdA;
using test::kUpdateB;
using test::kUpdateBDigest;
using test::makePackage;

using Files = std::vector<std::pair<std::string, std::string>>;

Package packageOf(const Files& files) {
  Package p = makePackage("pkg", {});
  // Appends in the given order and drops no duplicates, which the case with a file listed twice
  // depends on.
  for (const auto& [path, digest] : files) p.Files.push_back(FileSpec{path, digest, 0});
  return p;
}

// Uses EXPECT, not ASSERT, so one failing run shows all four fields. The invalid paths are
// compared as a vector, so their order and number count too.
void expectResult(const ScanResult& r, const std::string& status, std::int64_t present,
                  std::int64_t total, const std::vector<std::string>& invalid) {
  EXPECT_EQ(r.Status, status);
  EXPECT_EQ(r.Present, present);
  EXPECT_EQ(r.Total, total);
  EXPECT_EQ(r.Invalid, invalid);
}

// Holds no total, because StatusRules takes it from the length of the file list.
struct ScanCase {
  const char* name;
  Files files;
  const char* status;
  std::int64_t present;
  std::vector<std::string> invalid;
};

// Every case holds for a scan that reads each file and for one whose
// digests come from the scan cache.
class ScanWays : public testing::TestWithParam<test::ScanWay> {
 protected:
  // GoogleTest builds a new fixture for each test, so tests do not share this scanner, while all
  // scans within one test do.
  test::WayScanner scanner{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Both, ScanWays,
                         testing::Values(test::ScanWay::Plain, test::ScanWay::Cached),
                         test::scanWayName);

TEST_P(ScanWays, StatusRules) {
  test::GameDir game;
  game.put("UserData/a.dds", kBaseA);
  game.put("UserData/b.dds", kBaseB);
  // Something that exists where a file is listed but cannot be read as one.
  ASSERT_TRUE(fs::makeDirs(game / "UserData/dir.dds", 0755));

  const std::string a = "UserData/a.dds", b = "UserData/b.dds";
  // Present and valid are separate questions. A file with the wrong digest still counts as
  // present, so "one wrong digest" expects 2 present and one invalid. An unsafe path or a folder
  // in a file's place is invalid without being present. "missing" needs both no present file and
  // no invalid one: the unsafe path case has 0 present and is still "outdated".
  const std::vector<ScanCase> cases = {
      {"nothing installed",
       {{"UserData/x.dds", kBaseADigest}, {"UserData/y.dds", kBaseBDigest}},
       "missing",
       0,
       {}},
      {"all right", {{a, kBaseADigest}, {b, kBaseBDigest}}, "ok", 2, {}},
      {"one absent", {{a, kBaseADigest}, {"UserData/x.dds", kBaseBDigest}}, "outdated", 1, {}},
      {"one wrong digest", {{a, kBaseBDigest}, {b, kBaseBDigest}}, "outdated", 2, {a}},
      {"unsafe path, nothing present",
       {{"../escape.dds", kBaseADigest}, {"UserData/x.dds", kBaseADigest}},
       "outdated",
       0,
       {"../escape.dds"}},
      {"unreadable entry",
       {{"UserData/dir.dds", kBaseADigest}, {a, kBaseADigest}},
       "outdated",
       1,
       {"UserData/dir.dds"}},
      {"digest in capitals", {{a, toUpperAscii(kBaseADigest)}}, "ok", 1, {}},
      {"wrong file listed twice", {{a, kBaseBDigest}, {a, kBaseBDigest}}, "outdated", 2, {a}},
      {"empty file list", {}, "missing", 0, {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Package pkg = packageOf(c.files);
    ScanResult r = scanner.scan(game.path(), pkg);
    // The total counts list entries, not distinct paths: the file listed twice gives total 2 and
    // present 2, but is reported as invalid once.
    expectResult(r, c.status, c.present, static_cast<std::int64_t>(c.files.size()), c.invalid);
    // Without overrides the linked-update variant is the plain scan.
    EXPECT_EQ(scanPackage(*realEnv(), game.path(), pkg), r);
  }
}

TEST_P(ScanWays, UnusableGameFolderIsUnknownWithoutHashing) {
  test::TempDir notGame;  // holds the files, but no game executable
  notGame.write("UserData/a.dds", kBaseA);
  // In a usable folder both entries would be invalid, the first by its digest and the second by
  // its path. The empty invalid list expected below therefore shows that the folder is judged
  // before any entry.
  Package pkg = packageOf({{"UserData/a.dds", kBaseBDigest}, {"../x", kBaseADigest}});
  // Three ways to be unusable: no path at all, a folder without the game, and a folder that does
  // not exist.
  for (const std::string& dir : {std::string(), notGame.path(), notGame / "absent"}) {
    SCOPED_TRACE(dir);
    expectResult(scanner.scan(dir, pkg), "unknown", 0, 2, {});
  }
}

// Base package B and its linked update package U, which replaces b.dds.
struct Linked {
  Manifest manifest;
  Linked() {
    Championship champ;
    champ.ID = "gt3";
    champ.Packages.push_back(
        makePackage("B", {{"UserData/a.dds", kBaseADigest}, {"UserData/b.dds", kBaseBDigest}}));
    // The last argument names the base package, and that is what links U to B.
    champ.Packages.push_back(makePackage("U", {{"UserData/b.dds", kUpdateBDigest}}, "B"));
    manifest.Championships.push_back(champ);
  }
  ScanResult scan(test::WayScanner& scanner, const test::GameDir& game, int index) const {
    const Package& pkg = manifest.Championships[0].Packages[index];
    // For index 1 the map is empty, since no package names U as its base. U is then held to its
    // own digests alone.
    OverrideMap overrides = linkedOverrideSpecs(&manifest, pkg.ID);
    return scanner.scan(game.path(), pkg, &overrides);
  }
};

TEST_P(ScanWays, BaseAcceptsItsLinkedUpdate) {
  Linked linked;
  test::GameDir game;
  game.put("UserData/a.dds", kBaseA);
  game.put("UserData/b.dds", kUpdateB);
  // b.dds has the update's content, which differs from B's own digest, and passes only through the
  // override.
  expectResult(linked.scan(scanner, game, 0), "ok", 2, 2, {});
  expectResult(linked.scan(scanner, game, 1), "ok", 1, 1, {});
  // The plain scan of the base package does not know the update.
  Package base = linked.manifest.Championships[0].Packages[0];
  // The same folder as above, so only the absent override map turns "ok" into "outdated".
  expectResult(scanner.scan(game.path(), base), "outdated", 2, 2, {"UserData/b.dds"});
}

TEST_P(ScanWays, UpdateIsOutdatedWhileBaseVersionIsInstalled) {
  Linked linked;
  test::GameDir game;
  game.put("UserData/a.dds", kBaseA);
  game.put("UserData/b.dds", kBaseB);
  // An override adds a second accepted digest and does not replace the first: b.dds with B's own
  // content still passes.
  expectResult(linked.scan(scanner, game, 0), "ok", 2, 2, {});
  expectResult(linked.scan(scanner, game, 1), "outdated", 1, 1, {"UserData/b.dds"});
}

TEST_P(ScanWays, OverrideCoversOnlyTheFilesTheUpdateLists) {
  Linked linked;
  test::GameDir game;
  // This content matches neither digest of B, and U does not list a.dds, so no override can excuse
  // it.
  game.put("UserData/a.dds", kThirdA);
  game.put("UserData/b.dds", kUpdateB);
  expectResult(linked.scan(scanner, game, 0), "outdated", 2, 2, {"UserData/a.dds"});
}

TEST_P(ScanWays, LinkedOverridesMatchPathKeysAcrossCaseAndSeparators) {
  test::GameDir game;
  game.put("Vehicles/Textures/X.dds", kUpdateB);
  Manifest m;
  m.Championships.resize(1);
  m.Championships[0].Packages = {
      makePackage("base", {{"Vehicles\\Textures\\X.dds", kBaseBDigest}}),
      makePackage("upd", {{"vehicles/textures/x.dds", toUpperAscii(kUpdateBDigest)}}, "base")};
  // The update's path differs from the base's in case and separators. Both must reduce to one key,
  // or the scan below would not find the override.
  OverrideMap overrides = linkedOverrideSpecs(&m, "base");
  ASSERT_EQ(overrides.size(), 1u);
  EXPECT_TRUE(overrides.contains("vehicles/textures/x.dds"));

  const Package& base = m.Championships[0].Packages[0];
  expectResult(scanner.scan(game.path(), base, &overrides), "ok", 1, 1, {});
  EXPECT_TRUE(
      isCurrentLinkedOverride(*realEnv(), game.path(), "Vehicles\\Textures\\X.dds", overrides));
  EXPECT_TRUE(
      isCurrentLinkedOverride(*realEnv(), game.path(), "Vehicles/Textures/X.dds", overrides));
}

TEST(LinkedOverrides, CollectsExactBaseIDOnly) {
  Manifest m;
  m.Championships.resize(2);
  // The ID "Pack1" and the base ID "pack1" differ only in case, so a lookup that ignored case
  // would wrongly fill the first map below.
  m.Championships[0].Packages = {makePackage("Pack1", {{"UserData/a.dds", kBaseADigest}}),
                                 makePackage("plain", {{"UserData/p.dds", kBaseADigest}}),
                                 makePackage("u1", {{"UserData/A.dds", kBaseBDigest}}, "pack1")};
  // Gathered across championships; the later entry for a key wins.
  m.Championships[1].Packages = {makePackage("u2", {{"userdata\\a.dds", kUpdateBDigest}}, "pack1")};

  EXPECT_TRUE(linkedOverrideSpecs(&m, "Pack1").empty());
  EXPECT_TRUE(linkedOverrideSpecs(nullptr, "pack1").empty());
  // Standalone packages have an empty basePackageId; an empty ID gathers none of them.
  EXPECT_TRUE(linkedOverrideSpecs(&m, "").empty());

  OverrideMap overrides = linkedOverrideSpecs(&m, "pack1");
  ASSERT_EQ(overrides.size(), 1u);
  // u1 and u2 reduce to the same key, so one entry remains, with the digest and the path spelling
  // of u2.
  EXPECT_EQ(overrides.at("userdata/a.dds").SHA256, kUpdateBDigest);
  EXPECT_EQ(overrides.at("userdata/a.dds").Path, "userdata\\a.dds");
}

TEST(LinkedOverrides, IsCurrentIsFalseOnEveryFailure) {
  test::GameDir game;
  game.put("UserData/b.dds", kBaseB);
  game.put("UserData/c.dds", kUpdateB);
  ASSERT_TRUE(fs::makeDirs(game / "UserData/dir.dds", 0755));
  OverrideMap overrides;
  // Every path here gets an entry with the same digest, so a false result for one of them comes
  // from what is on disk or from the path itself, not from a lookup that found nothing.
  for (const char* rel :
       {"UserData/b.dds", "UserData/c.dds", "UserData/gone.dds", "UserData/dir.dds", "../c.dds"}) {
    overrides[pathKey(rel)] = FileSpec{rel, kUpdateBDigest, 0};
  }
  // The one success, without which a function that returned false for everything would pass this
  // test.
  EXPECT_TRUE(isCurrentLinkedOverride(*realEnv(), game.path(), "UserData/c.dds", overrides));
  EXPECT_FALSE(isCurrentLinkedOverride(*realEnv(), game.path(), "UserData/b.dds",
                                       overrides));  // old version
  EXPECT_FALSE(isCurrentLinkedOverride(*realEnv(), game.path(), "UserData/gone.dds", overrides));
  EXPECT_FALSE(isCurrentLinkedOverride(*realEnv(), game.path(), "UserData/dir.dds", overrides));
  EXPECT_FALSE(isCurrentLinkedOverride(*realEnv(), game.path(), "../c.dds", overrides));  // unsafe
  EXPECT_FALSE(isCurrentLinkedOverride(*realEnv(), game.path(), "UserData/other.dds",
                                       overrides));  // no entry
}

}  // namespace
}  // namespace krv
