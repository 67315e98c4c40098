// Packages of one championship that overwrite each other's files.
#include "core/format/conflicts.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

// Builds a copy-mode package; a non-empty base links it as an update to the package with that ID.
Package pkg(const std::string& id, const std::string& name, std::vector<FileSpec> files,
            const std::string& base = "") {
  Package p;
  p.ID = id;
  p.Name = name;
  p.InstallMode = "copy";
  p.BasePackageID = base;
  p.Files = std::move(files);
  return p;
}

// 64 hex digits, the length of a SHA-256 digest. The two differ, so they stand for different
// contents of a file.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// Two packages conflict when they write the same path with different digests and neither is the
// linked base of the other. Paths and digests compare without regard to letter case, and both
// separators are equal.
TEST(PackageConflicts, SamePathWithAnotherDigestUnlessLinked) {
  // Both packages get the same text: names in list order, the path as the first package spells it.
  const std::string bop = "GT3 BoP and BoP Round 2 both write UserData/KRV/bop_gt3.json";
  struct Case {
    const char* what;
    std::vector<Package> packages;
    // Package ID to message; a package without a conflict has no entry.
    std::map<std::string, std::string> want;
  };
  // A linked update also settles conflicts of its base: with B giving digest a, its update U
  // giving b, and C giving b, nothing is reported, since C matches what the update leaves. If C
  // gives a third digest, B and U each conflict with C, and C is told of B, the earlier one. A
  // file against a folder conflicts even when the digests are equal.
  const Case cases[] = {
      {"another digest, the path in other letter case and separators",
       {pkg("bop", "GT3 BoP",
            {{"UserData/KRV/notes.txt", kA, 1}, {"UserData/KRV/bop_gt3.json", kA, 1}}),
        pkg("bop2", "BoP Round 2", {{"userdata\\krv\\BOP_GT3.json", kB, 1}})},
       {{"bop", bop}, {"bop2", bop}}},
      {"the same digest in other letter case",
       {pkg("bop", "GT3 BoP", {{"UserData/KRV/bop_gt3.json", kA, 1}}),
        pkg("bop2", "BoP Round 2", {{"UserData/KRV/bop_gt3.json", std::string(64, 'A'), 1}})},
       {}},
      {"a linked update and its base",
       {pkg("bop", "GT3 BoP", {{"UserData/KRV/bop_gt3.json", kA, 1}}),
        pkg("bop2", "BoP Round 2", {{"UserData/KRV/bop_gt3.json", kB, 1}}, "bop")},
       {}},
      {"different paths",
       {pkg("bop", "GT3 BoP", {{"UserData/KRV/bop_gt3.json", kA, 1}}),
        pkg("bop2", "BoP Round 2", {{"UserData/KRV/bop_gt4.json", kB, 1}})},
       {}},
      {"the first path of the first package's list is named",
       {pkg("x", "X", {{"UserData/b.txt", kA, 1}, {"UserData/a.txt", kA, 1}}),
        pkg("y", "Y", {{"UserData/a.txt", kB, 1}, {"UserData/b.txt", kB, 1}})},
       {{"x", "X and Y both write UserData/b.txt"}, {"y", "X and Y both write UserData/b.txt"}}},
      {"a package in two conflicts gets its earliest; the third only its own",
       {pkg("x", "X", {{"UserData/a.txt", kA, 1}}), pkg("y", "Y", {{"UserData/a.txt", kB, 1}}),
        pkg("z", "Z", {{"UserData/a.txt", std::string(64, 'c'), 1}})},
       {{"x", "X and Y both write UserData/a.txt"},
        {"y", "X and Y both write UserData/a.txt"},
        {"z", "X and Z both write UserData/a.txt"}}},
      {"a third package with the digest the base's linked update gives",
       {pkg("b", "B", {{"UserData/p.txt", kA, 1}}), pkg("u", "U", {{"UserData/p.txt", kB, 1}}, "b"),
        pkg("c", "C", {{"UserData/p.txt", kB, 1}})},
       {}},
      {"a third package with a digest neither base nor update gives",
       {pkg("b", "B", {{"UserData/p.txt", kA, 1}}), pkg("u", "U", {{"UserData/p.txt", kB, 1}}, "b"),
        pkg("c", "C", {{"UserData/p.txt", std::string(64, 'c'), 1}})},
       {{"b", "B and C both write UserData/p.txt"},
        {"u", "U and C both write UserData/p.txt"},
        {"c", "B and C both write UserData/p.txt"}}},
      {"a file where the other's files need a folder",
       {pkg("x", "X", {{"UserData/KRV", kA, 1}}), pkg("y", "Y", {{"userdata/krv/x.json", kA, 1}})},
       {{"x", "X and Y both write UserData/KRV: one as a file, the other as a folder"},
        {"y", "X and Y both write UserData/KRV: one as a file, the other as a folder"}}},
      {"a folder where the other lists a file",
       {pkg("x", "X", {{"UserData/KRV/x.json", kA, 1}}), pkg("y", "Y", {{"UserData/krv", kA, 1}})},
       {{"x", "X and Y both write UserData/KRV/x.json: one as a file, the other as a folder"},
        {"y", "X and Y both write UserData/KRV/x.json: one as a file, the other as a folder"}}},
  };
  for (const Case& c : cases) {
    Championship ship;
    ship.ID = "krv";
    ship.Packages = c.packages;
    // Compares the whole map, so an unexpected extra entry fails too.
    EXPECT_EQ(packageConflicts(ship), c.want) << c.what;
  }
}

TEST(PackageConflicts, LookedUpByPackageIdInTheManifest) {
  Manifest m;
  Championship gt3, gt4;
  // Same path as in gt4 below, and another digest than bop4's, so only the separate championships
  // keep "bop" free of a conflict.
  gt3.Packages = {pkg("bop", "GT3 BoP", {{"UserData/KRV/bop.json", kA, 1}})};
  // The same path in another championship is no conflict.
  gt4.Packages = {pkg("bop4", "GT4 BoP", {{"UserData/KRV/bop.json", kB, 1}}),
                  pkg("bop4b", "GT4 BoP B", {{"UserData/KRV/bop.json", kA, 1}})};
  m.Championships = {gt3, gt4};
  EXPECT_EQ(packageConflict(&m, "bop"), "");
  // The text keeps list order even when the second package is the one asked about.
  EXPECT_EQ(packageConflict(&m, "bop4b"), "GT4 BoP and GT4 BoP B both write UserData/KRV/bop.json");
  // An unknown ID and a null manifest give the same empty text as a package without a conflict.
  EXPECT_EQ(packageConflict(&m, "nope"), "");
  EXPECT_EQ(packageConflict(nullptr, "bop"), "");
}

// Worked out once per manifest: asked again for the same manifest, the same
// result; another manifest gets its own.
TEST(PackageConflicts, OncePerManifest) {
  // The digest of Y decides the outcome: kB conflicts with X's kA, kA agrees with it.
  auto make = [](const std::string& digest) {
    auto m = std::make_shared<Manifest>();
    Championship ship;
    ship.Packages = {pkg("x", "X", {{"UserData/a.txt", kA, 1}}),
                     pkg("y", "Y", {{"UserData/a.txt", digest, 1}})};
    // The empty championship in front shows that the result has one map per championship at the
    // same index, empty where nothing conflicts.
    m->Championships = {Championship{}, ship};
    return std::shared_ptr<const Manifest>(m);
  };
  // Held in a variable so that both calls below ask about the same living manifest object.
  const auto conflicting = make(kB);
  const auto first = manifestConflicts(conflicting);
  ASSERT_NE(first, nullptr);
  // Compares pointers: the very same result object must come back, not just an equal one.
  EXPECT_EQ(manifestConflicts(conflicting), first);
  const std::string text = "X and Y both write UserData/a.txt";
  EXPECT_EQ(*first,
            (std::vector<std::map<std::string, std::string>>{{}, {{"x", text}, {"y", text}}}));
  const auto agreeing = make(kA);
  EXPECT_EQ(manifestConflicts(agreeing)->at(1), (std::map<std::string, std::string>{}));
  // A null manifest gives a null result, so callers must check before they dereference it.
  EXPECT_EQ(manifestConflicts(nullptr), nullptr);
}

}  // namespace
}  // namespace krv
