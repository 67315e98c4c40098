// A read-only original in the game folder: on Windows an attribute that
// makes deleting the file, or renaming another file onto it, fail as if it
// were locked (on Linux the permission bits, which stop neither; Wine
// refuses the delete but not the rename). The tests' Env applies Windows'
// rule everywhere. An install replaces the file and the next start
// restores it at once, without waiting for a lock; the backup keeps the
// original's bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/install/install_journal.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

using test::FaultEnv;
using test::Op;

const std::string kFirst = "UserData/krv/a.txt";
const std::string kReadOnly = "UserData/krv/z.txt";

void makeReadOnly(const std::string& path) {
  namespace sfs = std::filesystem;
  sfs::permissions(fs::toPath(path),
                   sfs::perms::owner_write | sfs::perms::group_write | sfs::perms::others_write,
                   sfs::perm_options::remove);
}

bool isReadOnly(const std::string& path) {
  namespace sfs = std::filesystem;
  return (sfs::status(fs::toPath(path)).permissions() & sfs::perms::owner_write) ==
         sfs::perms::none;
}

Package prepare(test::InstallFixture& fx) {
  fx.putGame(kFirst, "old a");
  fx.putGame(kReadOnly, "old z");
  const std::string target = *safeTarget(fx.gameDir(), kReadOnly);
  makeReadOnly(target);
  EXPECT_TRUE(isReadOnly(target));
  return fx.publishArchive({{kFirst, "new a"}, {kReadOnly, "new z"}});
}

// The read-only file's copy in the install's backup folder.
std::string backedUp(const test::InstallFixture& fx) {
  auto stamps = fs::listDir(fs::join({fx.dataDir(), "Backups"}));
  if (!stamps || stamps->size() != 1) return "no single backup folder";
  return test::readAll(
      *safeTarget(fs::join({fx.dataDir(), "Backups", stamps->front()}), kReadOnly));
}

std::shared_ptr<FaultEnv> windowsRules() {
  auto env = std::make_shared<FaultEnv>();  // its clock moves only when a lock is waited for
  env->windowsReadOnly = true;
  return env;
}

TEST(InstallReadOnly, OriginalIsReplacedAndItsBytesBackedUp) {
  auto env = windowsRules();
  test::InstallFixture fx(env);
  Package pkg = prepare(fx);
  const auto before = env->now();
  auto done = fx.app().install(Context::background(), pkg);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(fx.game(kReadOnly), "new z");
  EXPECT_EQ(backedUp(fx), "old z");
  EXPECT_EQ(env->now(), before);
}

// The install is killed as it puts the first file in place: the next start
// restores the read-only original the install never reached, too.
TEST(InstallReadOnly, NextStartRestoresAnOriginalTheInstallNeverReached) {
  int renameOfFirst = 0;
  {
    auto clean = std::make_shared<FaultEnv>();
    test::InstallFixture fx(clean);
    Package pkg = prepare(fx);
    ASSERT_TRUE(fx.app().install(Context::background(), pkg));
    renameOfFirst = clean->indexOf(Op::Rename, "a.txt");
    ASSERT_GT(renameOfFirst, 0);
  }
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  {
    auto env = std::make_shared<FaultEnv>();
    env->crashAt(Op::Rename, renameOfFirst);
    fx.restart(env);
    (void)fx.app().install(Context::background(), pkg);
    ASSERT_TRUE(env->crashed());
  }
  ASSERT_EQ(fx.game(kReadOnly), "old z");
  ASSERT_TRUE(isReadOnly(*safeTarget(fx.gameDir(), kReadOnly)));
  auto env = windowsRules();
  const auto before = env->now();
  fx.restart(env);
  EXPECT_EQ(fx.app().Notice,
            "An interrupted installation of KRV skins was undone; the game files are as before.");
  EXPECT_EQ(fx.game(kFirst), "old a");
  EXPECT_EQ(fx.game(kReadOnly), "old z");
  EXPECT_EQ(env->now(), before);
  EXPECT_EQ(fx.leftovers(), std::vector<std::string>());
}

// A read-only original put back gets its attribute back with its bytes:
// by the rollback of a failed install, and by the next start after a kill
// (from the journal).
TEST(InstallReadOnly, PutBackOriginalIsReadOnlyAgain) {
  for (const bool killed : {false, true}) {
    auto env = windowsRules();
    test::InstallFixture fx(env);
    Package pkg = prepare(fx);
    // Making the read-only file's replacement durable is the last step
    // before the completion record.
    if (killed) {
      env->crashAt(Op::Flush, [&] {
        auto clean = windowsRules();
        test::InstallFixture other(clean);
        Package p = prepare(other);
        EXPECT_TRUE(other.app().install(Context::background(), p));
        return clean->indexOf(Op::Flush, "z.txt");
      }());
    } else {
      env->failOn(Op::Flush, "krv/z.txt", test::injectedError(Op::Flush, "z.txt"), 1);
    }
    EXPECT_FALSE(fx.app().install(Context::background(), pkg)) << killed;
    if (killed) {
      ASSERT_TRUE(env->crashed());
      EXPECT_EQ(fx.game(kReadOnly), "new z");
      fx.restart(windowsRules());
      EXPECT_EQ(
          fx.app().Notice,
          "An interrupted installation of KRV skins was undone; the game files are as before.");
    }
    EXPECT_EQ(fx.game(kFirst), "old a") << killed;
    EXPECT_EQ(fx.game(kReadOnly), "old z") << killed;
    EXPECT_TRUE(isReadOnly(*safeTarget(fx.gameDir(), kReadOnly))) << killed;
    EXPECT_FALSE(isReadOnly(*safeTarget(fx.gameDir(), kFirst))) << killed;
  }
}

Error lockedError(const std::string& what) {
  return Error(what +
                   ": The process cannot access the file because it is being used by another "
                   "process.",
               ErrorKind::Locked, 32);
}

// The attribute is cleared just before the read-only original is deleted.
// When that delete fails (a file held open), the original keeps its
// attribute; when the install is killed there, the next start, which finds
// the original as it was, gives it back.
TEST(InstallReadOnly, AttributeClearedForADeleteThatDidNotHappenComesBack) {
  int deleteOfReadOnly = 0;
  {
    auto clean = windowsRules();
    test::InstallFixture fx(clean);
    Package pkg = prepare(fx);
    ASSERT_TRUE(fx.app().install(Context::background(), pkg));
    deleteOfReadOnly = clean->indexOf(Op::Delete, "z.txt");
    ASSERT_GT(deleteOfReadOnly, 0);
  }
  for (const bool killed : {false, true}) {
    auto env = windowsRules();
    test::InstallFixture fx(env);
    Package pkg = prepare(fx);
    const auto before = fx.gameTree();
    if (killed) {
      env->crashAt(Op::Delete, deleteOfReadOnly);
    } else {
      env->failOn(Op::Delete, "krv/z.txt", lockedError("held"), 1'000'000);
    }
    EXPECT_FALSE(fx.app().install(Context::background(), pkg)) << killed;
    if (killed) {
      ASSERT_TRUE(env->crashed());
      ASSERT_TRUE(test::exists(journalPath(fx.dataDir())));
      fx.restart(windowsRules());
      EXPECT_EQ(
          fx.app().Notice,
          "An interrupted installation of KRV skins was undone; the game files are as before.");
    }
    EXPECT_EQ(fx.gameTree(), before) << killed;
    EXPECT_TRUE(isReadOnly(*safeTarget(fx.gameDir(), kReadOnly))) << killed;
    EXPECT_FALSE(test::exists(journalPath(fx.dataDir()))) << killed;
  }
}

// Undoing a journal without digests (an older client's) puts every
// original back as it is, clearing the attribute of one the install never
// reached to rename the restored copy onto it. When that rename fails (a
// file held open), the original keeps its attribute, and the journal waits.
TEST(InstallReadOnly, OriginalKeepsItsAttributeWhenTheUndoingCannotReplaceIt) {
  test::InstallFixture fx(windowsRules());
  prepare(fx);
  const std::string backup = fs::join({fx.dataDir(), "Backups", "20260101-120000-krv-skins"});
  ASSERT_TRUE(fs::makeDirs(fs::dirName(*safeTarget(backup, kReadOnly)), 0700));
  ASSERT_TRUE(fs::writeFile(*safeTarget(backup, kReadOnly), "old z", 0600));
  std::string journal = R"({"journal":1,"package":"krv-skins","name":"KRV skins","game":")";
  for (const std::string& part : {fx.gameDir(), std::string(R"(","backup":")"), backup}) {
    for (char c : part) journal += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  journal += R"(","files":[{"path":"UserData/krv/z.txt","original":true,"readOnly":true}],)"
             R"("folders":[]})"
             "\n";
  ASSERT_TRUE(fs::writeFile(journalPath(fx.dataDir()), journal, 0600));
  const auto before = fx.gameTree();
  auto held = windowsRules();
  held->failOn(Op::Rename, "krv/z.txt", lockedError("held"), 1'000'000);
  fx.restart(held);
  EXPECT_NE(fx.app().Notice.find("could not be undone yet"), std::string::npos) << fx.app().Notice;
  EXPECT_EQ(fx.gameTree(), before);
  EXPECT_TRUE(isReadOnly(*safeTarget(fx.gameDir(), kReadOnly)));
  EXPECT_TRUE(test::exists(journalPath(fx.dataDir())));
  fx.restart(windowsRules());
  EXPECT_FALSE(test::exists(journalPath(fx.dataDir()))) << fx.app().Notice;
  EXPECT_EQ(fx.gameTree(), before);
  EXPECT_TRUE(isReadOnly(*safeTarget(fx.gameDir(), kReadOnly)));
}

#ifdef _WIN32
TEST(InstallReadOnly, ClearingTheAttributeMakesTheFileWritable) {
  test::TempDir dir;
  const std::string path = dir.write("a.txt", "a");
  makeReadOnly(path);
  ASSERT_TRUE(isReadOnly(path));
  ASSERT_TRUE(fs::clearReadOnly(path));
  EXPECT_FALSE(isReadOnly(path));
  EXPECT_TRUE(fs::clearReadOnly(path));  // nothing to clear
}
#endif

}  // namespace
}  // namespace krv
