// Every file operation of an install failed in turn, and the process
// "crashed" at every one of them: whatever happens, the game folder ends
// exactly as it was before the install or as the finished install leaves
// it, and nothing of the install is left over after the next start.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/install/install_journal.h"
#include "core/install/replace.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

using test::FaultEnv;
using test::Op;
using test::spec;
using Tree = std::map<std::string, std::string>;

// Three files: one replaces an existing file, one is new in an existing
// folder, one is new in folders that do not exist yet.
const std::string kReplaced = "UserData/krv/a.txt";
const std::string kNewFile = "UserData/krv/b.txt";
const std::string kNewFolders = "Vehicles/Textures/CustomLiveries/krv/c.dds";

const std::map<std::string, std::string> kContent = {
    {kReplaced, "new a"}, {kNewFile, "new b"}, {kNewFolders, "new c"}};

std::vector<FileSpec> listedFiles() {
  return {spec(kReplaced, kContent.at(kReplaced)), spec(kNewFile, kContent.at(kNewFile)),
          spec(kNewFolders, kContent.at(kNewFolders))};
}

void prepareGame(test::InstallFixture& fx) {
  fx.putGame(kReplaced, "old a");
  fx.putGame("UserData/krv/keep.txt", "not listed");
}

Package archiveInstall(test::InstallFixture& fx) {
  prepareGame(fx);
  return fx.publishArchive(kContent);
}

Package filesInstall(test::InstallFixture& fx) {
  prepareGame(fx);
  Package p;
  p.ID = "krv-patch";
  p.Name = "KRV patch";
  p.Version = "2";
  p.Source = "files";
  p.InstallMode = "copy";
  p.URL = "https://example.test/patch/";
  p.Files = listedFiles();
  const std::string store = fx.app().downloadDir(p);
  for (const FileSpec& f : p.Files) {
    const std::string place = *safeTarget(store, f.Path);
    EXPECT_TRUE(fs::makeDirs(fs::dirName(place), 0700));
    EXPECT_TRUE(fs::writeFile(place, kContent.at(f.Path), 0600));
  }
  EXPECT_TRUE(
      fs::writeFile(fs::join({store, kCompleteMarker}), descriptorFingerprint(p) + "\n", 0600));
  fx.publish({p});
  return p;
}

struct Scenario {
  const char* name;
  Package (*prepare)(test::InstallFixture&);
};
const Scenario kScenarios[] = {{"archive", archiveInstall}, {"files", filesInstall}};

struct CleanRun {
  Tree before;
  Tree after;
  std::map<Op, int> counts;
};

// A run without faults: the two states a fault may end in, and how many
// operations of each kind the install makes.
CleanRun cleanRun(const Scenario& s) {
  auto env = std::make_shared<FaultEnv>();
  test::InstallFixture fx(env);
  Package pkg = s.prepare(fx);
  CleanRun run;
  run.before = fx.gameTree();
  auto done = fx.app().install(Context::background(), pkg);
  EXPECT_TRUE(done) << s.name << ": " << done.error().text();
  run.after = fx.gameTree();
  for (Op op : test::kAllOps) run.counts[op] = env->count(op);
  EXPECT_NE(run.before, run.after);
  EXPECT_EQ(run.after.at(kNewFolders), "new c");
  EXPECT_TRUE(fx.leftovers().empty());
  return run;
}

std::string label(const Scenario& s, const char* what, Op op, int n, const FaultEnv& env) {
  return std::string(s.name) + ": " + what + " at " + test::opName(op) + " #" + std::to_string(n) +
         " (" + env.firstFailedPath().value_or("?") + ")";
}

bool journalSaysComplete(const test::InstallFixture& fx) {
  auto text = fs::readFile(journalPath(fx.dataDir()));
  return text && text->find("\"complete\":true") != std::string::npos;
}

TEST(InstallFaults, EveryFailedOperationLeavesTheGameAsBefore) {
  for (const Scenario& s : kScenarios) {
    const CleanRun clean = cleanRun(s);
    for (Op op : test::kAllOps) {
      ASSERT_GT(clean.counts.at(op), 0) << s.name << " makes no " << test::opName(op);
      for (int n = 1; n <= clean.counts.at(op); ++n) {
        auto env = std::make_shared<FaultEnv>();
        env->failAt(op, n);
        test::InstallFixture fx(env);
        Package pkg = s.prepare(fx);
        auto done = fx.app().install(Context::background(), pkg);
        const std::string what = label(s, "failure", op, n, *env);
        ASSERT_TRUE(env->firstFailedPath()) << what;
        if (done) {
          // Only a clean-up after the work was done may fail unnoticed.
          EXPECT_EQ(fx.gameTree(), clean.after) << what;
        } else {
          EXPECT_EQ(fx.gameTree(), clean.before) << what;
          EXPECT_NE(done.error().text().find("injected I/O error"), std::string::npos)
              << what << ": " << done.error().text();
        }
        // What a failed deletion keeps is left for the next start, and so is
        // a complete journal whose history could not be written.
        const bool history = done && journalSaysComplete(fx);
        for (const std::string& left : fx.leftovers()) {
          if (history && left == "data/" + std::string(kJournalName)) continue;
          EXPECT_EQ(op, Op::Delete) << what << " left " << left;
          EXPECT_NE(env->firstFailedPath()->find(fs::baseName(left)), std::string::npos)
              << what << " left " << left;
        }
        const Tree settled = fx.gameTree();
        fx.restart();
        EXPECT_EQ(fx.gameTree(), settled) << what;
        EXPECT_EQ(fx.leftovers(), std::vector<std::string>()) << what;
      }
    }
  }
}

TEST(InstallFaults, CrashAtEveryOperationIsUndoneAtTheNextStart) {
  for (const Scenario& s : kScenarios) {
    const CleanRun clean = cleanRun(s);
    for (Op op : test::kAllOps) {
      for (int n = 1; n <= clean.counts.at(op); ++n) {
        auto env = std::make_shared<FaultEnv>();
        env->crashAt(op, n);
        test::InstallFixture fx(env);
        Package pkg = s.prepare(fx);
        (void)fx.app().install(Context::background(), pkg);
        const std::string what = label(s, "crash", op, n, *env);
        ASSERT_TRUE(env->crashed()) << what;
        const bool journal = fs::stat(journalPath(fx.dataDir())).has_value();
        const bool complete = journalSaysComplete(fx);

        fx.restart();
        const Tree now = fx.gameTree();
        if (journal) {
          EXPECT_EQ(now, complete ? clean.after : clean.before) << what;
        } else {
          EXPECT_TRUE(now == clean.before || now == clean.after) << what;
        }
        EXPECT_EQ(fx.leftovers(), std::vector<std::string>()) << what;
        if (journal && !complete) {
          EXPECT_EQ(fx.app().Notice, "An interrupted installation of " + pkg.Name +
                                         " was undone; the game files are as before.")
              << what;
        } else {
          EXPECT_EQ(fx.app().Notice, "") << what;
        }
      }
    }
  }
}

// Work on one file of gigabytes ends as soon as the job is cancelled, not
// at the next file: the hash of a game file, a copy (the backup, the
// staging copy), the backup of a files-source install (which tests the
// cancel between files only in its replacement phase).
TEST(InstallCancel, LongFileWorkEndsOnCancel) {
  test::TempDir dir;
  const std::string big = dir.path() + "/big.bin";
  ASSERT_TRUE(fs::writeFile(big, std::string(4 << 20, 'x'), 0600));
  auto [cancelled, cancel] = Context::withCancel(Context::background());
  cancel();

  // A copy.
  Env::CopyOptions options;
  options.mode = fs::File::Mode::Exclusive;
  options.cancel = &cancelled;
  Status copied = realEnv()->copyFile(big, dir.path() + "/copy.bin", options);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().cancelled()) << copied.error().text();
  EXPECT_FALSE(test::exists(dir.path() + "/copy.bin"));

  // The backup, even where the cancel is not looked at between files.
  std::vector<Replacement> plan = {{"", big, "UserData/big.bin", false, "", false}};
  BackupRules rules;
  rules.checkCancel = false;
  Status backed = backupTargets(*realEnv(), cancelled, dir.path() + "/backup", plan, rules);
  ASSERT_FALSE(backed);
  EXPECT_TRUE(backed.error().cancelled()) << backed.error().text();
  // At most a partial backup folder stays, which nothing names: the copy
  // made its destination and was cancelled before its first piece.
  EXPECT_TRUE(test::exists(dir.path() + "/backup/UserData/big.bin"));
  EXPECT_EQ(fs::stat(dir.path() + "/backup/UserData/big.bin").value().size, 0u);

  // The hash of a large game file the archive install looks at first.
  auto env = std::make_shared<FaultEnv>();
  test::InstallFixture fx(env);
  fx.putGame("UserData/krv/big.bin", std::string(4 << 20, 'y'));
  Package pkg = fx.publishArchive({{"UserData/krv/big.bin", "new"}});
  const auto before = fx.gameTree();
  auto [ctx, stop] = Context::withCancel(Context::background());
  int reads = 0;
  env->onRead = [&, stop = stop](const std::string& path) {
    if (!path.ends_with("big.bin")) return;
    ++reads;
    stop();
  };
  Status installed = fx.app().install(ctx, pkg);
  env->onRead = nullptr;
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().cancelled()) << installed.error().text();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(fx.gameTree(), before);

  // The hash that tells whether the game file holds a linked update's
  // version, which comes before it.
  Package update = pkg;
  update.ID = pkg.ID + "-update";
  update.BasePackageID = pkg.ID;
  update.Files[0].SHA256 = test::sha256Hex(std::string(4 << 20, 'z'));
  fx.publish({pkg, update});
  auto [overriding, end] = Context::withCancel(Context::background());
  reads = 0;
  env->onRead = [&, end = end](const std::string& path) {
    if (!path.ends_with("big.bin")) return;
    ++reads;
    end();
  };
  installed = fx.app().install(overriding, pkg);
  env->onRead = nullptr;
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().cancelled()) << installed.error().text();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(fx.gameTree(), before);

  // The extraction of a large entry: cancelled as its staged file is made,
  // it reads no more of the archive.
  // Bytes that do not compress: the entry is megabytes in the archive too.
  std::string noise(4 << 20, '\0');
  std::uint32_t seed = 1;
  for (char& ch : noise) {
    seed = seed * 1664525u + 1013904223u;
    ch = static_cast<char>(seed >> 24);
  }
  Package large = fx.publishArchive({{"UserData/krv/large.bin", noise}});
  auto [extracting, halt] = Context::withCancel(Context::background());
  bool staged = false;
  int archiveReads = 0;
  env->onOperation = [&, halt = halt](Op op, const std::string& path) {
    if (op == Op::Open && path.ends_with("large.bin") && path.find("stage-") != std::string::npos) {
      staged = true;
      halt();
    }
  };
  env->onRead = [&](const std::string& path) {
    if (staged && path.ends_with(".zip")) ++archiveReads;
  };
  installed = fx.app().install(extracting, large);
  env->onOperation = nullptr;
  env->onRead = nullptr;
  ASSERT_TRUE(staged);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().cancelled()) << installed.error().text();
  EXPECT_LE(archiveReads, 1);
  EXPECT_EQ(fx.gameTree(), before);
}

}  // namespace
}  // namespace krv
