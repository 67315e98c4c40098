// The start-up recovery of an install a killed client left half done: for
// the window a job whose panel names what is undone from the first paint
// on, with its progress; for the commands a line before the long wait.
#include "core/jobs/start.h"

#include <gtest/gtest.h>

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
