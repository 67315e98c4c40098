/*
 * Installs packages whose source is "files" into a fixture's game folder and checks the resulting
 * files, messages and backups. Each test builds a descriptor, writes contents straight into the
 * package's download store in place of a download, publishes the package and runs the install. A
 * marker in the store holds the descriptor's fingerprint, so the descriptor must be final before
 * the store is filled, except where a refusal is wanted. A refused or failed install must leave
 * the game tree as it was.
 */
#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/install_fixture.h"

namespace krv {
namespace {

using test::spec;

Package filesPackage(std::vector<FileSpec> files) {
  Package p;
  p.ID = "krv-patch";
  p.Name = "KRV patch";
  p.Kind = "patch";
  p.Version = "2";
  p.Source = "files";
  p.InstallMode = "copy";
  p.URL = "https://example.test/patch/";
  p.Files = std::move(files);
  return p;
}

// Puts each (path, content) into the package's file store and marks it complete.
void fillStore(test::InstallFixture& fx, const Package& pkg,
               const std::map<std::string, std::string>& files) {
  const std::string store = fx.app().downloadDir(pkg);
  for (const auto& [rel, content] : files) {
    auto place = safeTarget(store, rel);
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(place);
    ASSERT_TRUE(fs::makeDirs(fs::dirName(*place), 0700));
    ASSERT_TRUE(fs::writeFile(*place, content, 0600));
  }
  // The fingerprint is that of the package as it stands now. The marker does not require that
  // every listed file is in the store: the first test leaves one out and still installs.
  ASSERT_TRUE(
      fs::writeFile(fs::join({store, kCompleteMarker}), descriptorFingerprint(pkg) + "\n", 0600));
}

// Success gives an empty string, so comparing with "" prints the error's text when an install
// fails unexpectedly.
std::string errorText(const Status& s) { return s ? std::string() : s.error().text(); }

TEST(FilesInstall, ReplacesOnlyChangedFiles) {
  test::InstallFixture fx;
  Package pkg = filesPackage(
      {spec("UserData/a.txt", "A2"), spec("UserData/b.txt", "B2"), spec("UserData/c.txt", "C2")});
  fx.putGame("UserData/a.txt", "A2");       // already current
  fx.putGame("UserData/b.txt", "B1 mine");  // changed by the driver
  // a.txt is left out on purpose: the game already holds the listed content, so the install must
  // not ask the store for it.
  fillStore(fx, pkg, {{"UserData/b.txt", "B2"}, {"UserData/c.txt", "C2"}});
  fx.publish({pkg});

  ASSERT_EQ(errorText(fx.app().install(Context::background(), pkg)), "");
  EXPECT_EQ(fx.game("UserData/b.txt"), "B2");
  EXPECT_EQ(fx.game("UserData/c.txt"), "C2");
  const std::string msg = fx.app().Job.Message;
  // Two of the three count as changed: b.txt is replaced and c.txt is new, while a.txt is skipped.
  ASSERT_TRUE(msg.starts_with("Done: 2 changed files. Backup: ")) << msg;
  const std::string backup = msg.substr(std::string("Done: 2 changed files. Backup: ").size());
  // The backup keeps the driver's own version under the same relative path as in the game folder.
  EXPECT_EQ(test::readAll(*safeTarget(backup, "UserData/b.txt")), "B1 mine");
  EXPECT_FALSE(test::exists(*safeTarget(backup, "UserData/a.txt")));
  EXPECT_EQ(fx.app().Job.Result, "KRV patch 2 installed: 2 files, backups kept");

  // Everything current now: nothing is backed up, the folder is not created.
  ASSERT_EQ(errorText(fx.app().install(Context::background(), pkg)), "");
  const std::string again = fx.app().Job.Message;
  ASSERT_TRUE(again.starts_with("Done: 0 changed files. Backup: ")) << again;
  // The message names a backup path even when nothing was backed up, so the path is cut out and
  // shown not to exist.
  EXPECT_FALSE(test::exists(again.substr(std::string("Done: 0 changed files. Backup: ").size())));
  EXPECT_EQ(fx.app().Job.Percent, 100);
  EXPECT_EQ(fx.app().Job.Result, "KRV patch 2 installed: every file was already current");
}

TEST(FilesInstall, Refusals) {
  struct Case {
    const char* label;
    // The setup runs before the package is published and may change it, so the install sees the
    // descriptor as the setup left it.
    std::function<void(test::InstallFixture&, Package&)> setup;
    std::string error;
  } cases[] = {
      {"store file deleted after download",
       [](test::InstallFixture& fx, Package& p) {
         fillStore(fx, p, {{"UserData/a.txt", "A2"}});
         // The marker stays valid here, so the refusal must come from looking at the file itself.
         ASSERT_TRUE(fs::removeFile(*safeTarget(fx.app().downloadDir(p), "UserData/a.txt")));
       },
       "Downloaded file is not verified: UserData/a.txt"},
      {"marker for another description",
       [](test::InstallFixture& fx, Package& p) {
         fillStore(fx, p, {{"UserData/a.txt", "A2"}});
         // Changed after the marker was written, so the fingerprint no longer matches. The error
         // asks for a new download instead of naming the file.
         p.Files[0] = spec("UserData/a.txt", "A3");
       },
       "Download and verify the changed files first"},
      {"folder where the file belongs",
       [](test::InstallFixture& fx, Package& p) {
         fillStore(fx, p, {{"UserData/a.txt", "A2"}});
         ASSERT_TRUE(fs::makeDirs(fx.gameDir() + "/UserData/a.txt", 0755));
       },
       "Target is not a file: UserData/a.txt"},
      {"manual mode",
       [](test::InstallFixture& fx, Package& p) {
         p.InstallMode = "manual";
         fillStore(fx, p, {{"UserData/a.txt", "A2"}});
       },
       "This mod requires manual installation"},
  };
  for (const auto& c : cases) {
    test::InstallFixture fx;
    Package pkg = filesPackage({spec("UserData/a.txt", "A2")});
    c.setup(fx, pkg);
    fx.publish({pkg});
    // Taken after the setup, so that what the setup itself put into the game folder does not count
    // as a change.
    const auto before = fx.gameTree();
    EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)), c.error) << c.label;
    EXPECT_EQ(fx.gameTree(), before) << c.label;
  }
}

TEST(FilesInstall, FailedReplacementRollsBack) {
  test::InstallFixture fx;
  Package pkg = filesPackage(
      {spec("UserData/a.txt", "A2"), spec("UserData/b.txt", "B2"), spec("UserData/c.txt", "C2")});
  fx.putGame("UserData/a.txt", "A1");
  fillStore(fx, pkg,
            {{"UserData/a.txt", "A2"}, {"UserData/b.txt", "B2"}, {"UserData/c.txt", "C2"}});
  // A folder under the staging name of b.txt stands in the way of its staged copy, so the install
  // fails there although the store is complete. Afterwards a.txt must hold "A1" again and neither
  // b.txt nor c.txt may exist.
  ASSERT_TRUE(fs::makeDirs(fx.gameDir() + "/UserData/b.txt.krv-staging", 0755));
  fx.publish({pkg});
  const auto before = fx.gameTree();
  // Any error will do: the test is about the state of the game folder, not the wording.
  EXPECT_NE(errorText(fx.app().install(Context::background(), pkg)), "");
  EXPECT_EQ(fx.gameTree(), before);
}

}  // namespace
}  // namespace krv
