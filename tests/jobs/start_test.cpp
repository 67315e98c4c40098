// The start-up recovery of an install a killed client left half done: for
// the window a job whose panel names what is undone from the first paint
// on, with its progress; for the commands a line before the long wait.
#include "core/jobs/start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "core/install/install_journal.h"
#include "core/jobs/snapshot.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/gate.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "tool/driver.h"
#include "tool/options.h"

namespace krv {
namespace {

constexpr int kFiles = 3;

// An install of three new files that was killed before it completed.
void leaveInterruptedInstall(test::InstallFixture& fx) {
  Journal j;
  j.packageID = "gt3-skins";
  j.packageName = "GT3 Skins";
  j.version = "1";
  j.gameDir = fx.gameDir();
  j.backupDir = fs::join({fx.dataDir(), "Backups", "20260101-120000-gt3-skins"});
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "UserData/krv/added" + std::to_string(i) + ".dds";
    fx.putGame(rel, "added " + std::to_string(i));
    j.files.push_back({rel, false, test::sha256Hex("added " + std::to_string(i)), false});
  }
  ASSERT_TRUE(fs::makeDirs(j.backupDir, 0700));
  ASSERT_TRUE(writeJournal(*realEnv(), fx.dataDir(), j));
}

TEST(StartRecovery, AsAJobThatSaysWhatItUndoesAndHowFar) {
  test::InstallFixture fx;
  leaveInterruptedInstall(fx);
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate gate;
  env->onRead = [&gate](const std::string& path) {
    if (path.ends_with("added1.dds")) gate.pass();
  };
  auto app = loadApp(fx.dataDir(), env);
  std::mutex mu;
  std::vector<int> percents;
  app->onJobReport = [&](const std::string&, Stage stage, int percent) {
    std::lock_guard lock(mu);
    if (stage == Stage::Install) percents.push_back(percent);
  };
  startRecovery(*app);
  const AppSnapshot first = app->snapshot();  // what the first paint shows
  EXPECT_TRUE(first.Job.Active);
  EXPECT_TRUE(first.Job.Message.starts_with("Undoing the interrupted installation of GT3 Skins"))
      << first.Job.Message;
  auto refused = app->launchJob(JobKind::CleanUp, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Another operation is already running");
  ASSERT_TRUE(gate.waitReached());  // reading the second file
  const Job during = app->snapshot().Job;
  EXPECT_EQ(during.Message,
            "Undoing the interrupted installation of GT3 Skins: 1 of 3 files checked");
  EXPECT_EQ(during.Percent, 33);
  EXPECT_FALSE(app->cancelJob());  // it runs to its end
  gate.open();
  app->waitForJobs();
  const AppSnapshot s = app->snapshot();
  EXPECT_FALSE(s.Job.Active);
  EXPECT_EQ(s.Job.Stage, Stage::Done);
  EXPECT_EQ(percents, (std::vector<int>{0, 33, 66}));
  EXPECT_EQ(s.Notice,
            "An interrupted installation of GT3 Skins was undone; the game files are as before.");
  EXPECT_FALSE(s.NoticeFailed);
  EXPECT_EQ(fx.game("UserData/krv/added0.dds"), "");
  EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
}

// Nothing but leftovers: no job, done before it returns.
TEST(StartRecovery, WithoutAJournalAtOnce) {
  test::InstallFixture fx;
  fx.restart();
  ASSERT_TRUE(fs::writeFile(fs::join({fx.dataDir(), "config.json.tmp"}), "x", 0600));
  auto app = loadApp(fx.dataDir());
  startRecovery(*app);
  EXPECT_FALSE(app->snapshot().Job.Active);
  EXPECT_FALSE(app->snapshot().Job.Finished);
  EXPECT_FALSE(test::exists(fs::join({fx.dataDir(), "config.json.tmp"})));
}

// Opens the gates when a test ends early, before the App it is declared
// after waits for the job held at one of them.
struct OpenAtEnd {
  std::vector<test::Gate*> gates;
  ~OpenAtEnd() {
    for (test::Gate* g : gates) g->open();
  }
};

// The packages of leaveInterruptedInstall's journal and of one more file.
std::shared_ptr<const Manifest> recoveryManifest() {
  Package skins;
  skins.ID = "gt3-skins";
  skins.Name = "GT3 Skins";
  skins.Version = "1";
  skins.InstallMode = "copy";
  for (int i = 0; i < kFiles; ++i) {
    skins.Files.push_back(test::spec("UserData/krv/added" + std::to_string(i) + ".dds",
                                     "added " + std::to_string(i)));
  }
  Package other = skins;
  other.ID = "other";
  other.Files = {test::spec("UserData/krv/other.dds", "other")};
  auto m = std::make_shared<Manifest>();
  m->Championships.push_back(
      {"krv-2026", "KRV 2026", "", "", std::nullopt, std::nullopt, {skins, other}});
  return m;
}

// A scan that read the folder while the recovery was undoing (a refresh's
// rescan) does not stand once the recovery's own closing scan is
// cancelled: what the undo put back is not what it saw.
TEST(StartRecovery, ACancelledClosingScanLeavesNoResultTakenDuringTheUndo) {
  test::InstallFixture fx;
  leaveInterruptedInstall(fx);
  fx.putGame("UserData/krv/other.dds", "other");
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate undo;
  test::Gate closing;
  std::atomic<bool> holdClosing{false};
  env->onRead = [&](const std::string& path) {
    if (path.ends_with("added1.dds")) undo.pass();
    if (holdClosing && path.ends_with("other.dds")) closing.pass();
  };
  auto app = loadApp(fx.dataDir(), env);
  {
    std::unique_lock lock(app->mu);
    app->Config.AMS2Path = fx.gameDir();
    app->Manifest = recoveryManifest();
  }
  const OpenAtEnd letGo{{&undo, &closing}};
  startRecovery(*app);
  {
    // The recovery holds the install lock from its look at the journal on.
    auto other = InstallLock::acquire(*realEnv(), fx.dataDir());
    EXPECT_FALSE(other);
  }
  ASSERT_TRUE(undo.waitReached());
  ASSERT_TRUE(app->scanAll(Context::background()));
  ASSERT_EQ(app->snapshot().Scans.at("gt3-skins").Status, "ok");
  // Changed since, so that the closing scan reads it.
  fx.putGame("UserData/krv/other.dds", "other");
  holdClosing = true;
  undo.open();
  ASSERT_TRUE(closing.waitReached());
  EXPECT_EQ(app->snapshot().Job.Stage, Stage::Verify);
  EXPECT_TRUE(app->cancelJob());
  closing.open();
  app->waitForJobs();
  EXPECT_EQ(fx.game("UserData/krv/added0.dds"), "");
  const AppSnapshot s = app->snapshot();
  EXPECT_FALSE(s.Scans.contains("gt3-skins")) << s.Scans.at("gt3-skins").Status;
  EXPECT_TRUE(s.Scans.empty());
  // A scan of the folder as it is now shows it.
  ASSERT_TRUE(app->scanAll(Context::background()));
  EXPECT_EQ(app->snapshot().Scans.at("gt3-skins").Status, "missing");
}

// Another client's install that runs holds the install lock: its journal
// is no interrupted one, so nothing is undone, said or started.
TEST(StartRecovery, AnotherClientsRunningInstallIsNoRecovery) {
  test::InstallFixture fx;
  leaveInterruptedInstall(fx);
  auto held = InstallLock::acquire(*realEnv(), fx.dataDir());
  ASSERT_TRUE(held) << held.error().text();
  auto app = loadApp(fx.dataDir());
  startRecovery(*app);
  app->waitForJobs();
  const AppSnapshot s = app->snapshot();
  EXPECT_FALSE(s.Job.Active);
  EXPECT_FALSE(s.Job.Finished) << s.Job.Message;
  EXPECT_EQ(s.Notice, "");
  EXPECT_EQ(fx.game("UserData/krv/added0.dds"), "added 0");
  EXPECT_TRUE(test::exists(journalPath(fx.dataDir())));
}

// The leftovers of killed processes go before the window can write: a
// settings save under way during the long undo keeps its temporary file.
TEST(StartRecovery, LeftoversGoBeforeTheWindowCanWrite) {
  test::InstallFixture fx;
  leaveInterruptedInstall(fx);
  const std::string temp = fs::join({fx.dataDir(), "config.json.tmp"});
  ASSERT_TRUE(fs::writeFile(temp, "left by a killed save", 0600));
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate gate;
  env->onRead = [&gate](const std::string& path) {
    if (path.ends_with("added1.dds")) gate.pass();
  };
  auto app = loadApp(fx.dataDir(), env);
  const OpenAtEnd letGo{{&gate}};
  startRecovery(*app);
  EXPECT_FALSE(test::exists(temp));
  ASSERT_TRUE(gate.waitReached());
  ASSERT_TRUE(fs::writeFile(temp, "a save under way", 0600));
  gate.open();
  app->waitForJobs();
  ASSERT_TRUE(app->snapshot().Job.Finished);
  auto kept = fs::readFile(temp);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, "a save under way");
}

// A start that could not undo the interrupted install says so; once a
// later run has finished the journal (an install finishes a pending one
// first), that notice goes; one that could not finish it keeps it.
TEST(StartRecovery, ANoticeOfWorkLeftToUndoGoesOnceALaterRunFinishesIt) {
  test::InstallFixture fx;
  leaveInterruptedInstall(fx);
  auto env = std::make_shared<test::FaultEnv>();
  env->failOn(test::Op::Open, "krv/added0.dds", test::injectedError(test::Op::Open, "added0.dds"),
              1);
  fx.restart(env);
  AppSnapshot s = fx.app().snapshot();
  ASSERT_TRUE(s.NoticeFailed);
  ASSERT_TRUE(
      s.Notice.starts_with("The interrupted installation of GT3 Skins could not be undone yet"))
      << s.Notice;
  const std::string told = s.Notice;
  // A clean-up finishes a pending journal first too, and here fails to.
  env->failOn(test::Op::Open, "krv/added0.dds", test::injectedError(test::Op::Open, "added0.dds"),
              1);
  ASSERT_TRUE(fx.app().launchJob(JobKind::CleanUp, ""));
  fx.app().waitForJobs();
  EXPECT_EQ(fx.app().snapshot().Job.Stage, Stage::Failed);
  EXPECT_EQ(fx.app().snapshot().Notice, told);
  fx.publishArchive({{"UserData/krv/new.dds", "new"}});
  ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-skins"));
  fx.app().waitForJobs();
  s = fx.app().snapshot();
  EXPECT_EQ(s.Job.Stage, Stage::Done) << s.Job.Error;
  EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
  EXPECT_EQ(fx.game("UserData/krv/added0.dds"), "");
  EXPECT_EQ(s.Notice, "");
  EXPECT_FALSE(s.NoticeFailed);
  EXPECT_GT(s.NoticeOrder, 0u);
}

// The command line says what it undoes before it reads the files.
TEST(StartRecovery, TheCommandLinePrintsALine) {
  test::InstallFixture fx;
  leaveInterruptedInstall(fx);
  ASSERT_TRUE(fs::writeFile(fs::join({fx.dataDir(), "config.json"}),
                            encodeConfig({fx.gameDir(), "", false, 3}), 0600));
  std::string err;
  DriverConsole io;
  io.write = [&err](std::FILE* f, std::string_view text) {
    if (f == stderr) err += text;
  };
  io.readLine = [] { return std::optional<std::string>(); };
  io.catchInterrupts = [](const char*) {};
  io.countInterrupts = [](bool) {};
  io.interrupts = [] { return 0; };
  Options opts;
  opts.data = fx.dataDir();
  EXPECT_EQ(runDriverCommand(CommandKind::StatusReport, opts, io), kExitFailure);
  EXPECT_TRUE(
      err.starts_with("Undoing the interrupted installation of GT3 Skins (3 files)...\n"
                      "An interrupted installation of GT3 Skins was undone"))
      << err;
}

}  // namespace
}  // namespace krv
