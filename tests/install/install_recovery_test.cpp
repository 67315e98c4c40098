// The rollback, the waits for locked files, the staging names, and what the
// next start does with the journal and the leftovers of a killed process.
#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/install/install_journal.h"
#include "core/install/recovery.h"
#include "core/install/replace.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace krv {
namespace {

using test::FaultEnv;
using test::Op;

const std::string kReplaced = "UserData/krv/a.txt";
const std::string kNewFile = "UserData/krv/b.txt";
const std::string kLast = "UserData/krv/c.txt";

// An archive install of three files, the first of which replaces the
// driver's own.
Package prepare(test::InstallFixture& fx) {
  fx.putGame(kReplaced, "old a");
  return fx.publishArchive({{kReplaced, "new a"}, {kNewFile, "new b"}, {kLast, "new c"}});
}

std::string errorText(const Status& s) { return s ? std::string() : s.error().text(); }

std::string undoneNotice() {
  return "An interrupted installation of KRV skins was undone; the game files are as before.";
}

// The trace of an install without faults.
std::shared_ptr<FaultEnv> cleanTrace() {
  auto env = std::make_shared<FaultEnv>();
  test::InstallFixture fx(env);
  Package pkg = prepare(fx);
  EXPECT_TRUE(fx.app().install(Context::background(), pkg));
  return env;
}

// The rename of the last file fails, then restoring the first one fails
// too: the driver's file keeps the installed bytes instead of half the old
// ones, the error names both failures, and the next start finishes.
TEST(InstallRollback, FailedRestoreNeverTruncatesAndIsFinishedAtStart) {
  const int lastRename = cleanTrace()->indexOf(Op::Rename, "c.txt");
  ASSERT_GT(lastRename, 0);
  int restoreCopy = 0;
  {
    auto env = std::make_shared<FaultEnv>();
    env->failAt(Op::Rename, lastRename);
    test::InstallFixture fx(env);
    Package pkg = prepare(fx);
    ASSERT_FALSE(fx.app().install(Context::background(), pkg));
    EXPECT_EQ(fx.game(kReplaced), "old a");
    restoreCopy = env->count(Op::Copy);  // the rollback's copy is the last one
  }

  auto env = std::make_shared<FaultEnv>();
  env->failAt(Op::Rename, lastRename);
  env->failAt(Op::Copy, restoreCopy);
  test::InstallFixture fx(env);
  Package pkg = prepare(fx);
  const auto before = fx.gameTree();
  auto r = fx.app().install(Context::background(), pkg);
  const std::string target = *safeTarget(fx.gameDir(), kReplaced);
  const std::string text = errorText(r);
  EXPECT_TRUE(text.starts_with("rename ")) << text;
  EXPECT_NE(text.find("injected I/O error and restoring " + target + " failed: copy " + target +
                      ".krv-staging: injected I/O error"),
            std::string::npos)
      << text;
  EXPECT_EQ(fx.game(kReplaced), "new a");
  EXPECT_EQ(fx.game(kNewFile), "");  // removed again
  EXPECT_EQ(fx.leftovers(), std::vector<std::string>{"data/" + std::string(kJournalName)});

  fx.restart();
  EXPECT_EQ(fx.app().Notice, undoneNotice());
  EXPECT_FALSE(fx.app().NoticeFailed);
  EXPECT_EQ(fx.gameTree(), before);
  EXPECT_EQ(fx.leftovers(), std::vector<std::string>());
}

Error lockedError(const std::string& what) {
  return Error(what +
                   ": The process cannot access the file because it is being used by another "
                   "process.",
               ErrorKind::Locked, 32);
}

// A scanner holding a file delays the step; only a lock that outlasts the
// patience fails it, with the system's text, and rolls back.
TEST(InstallLocks, LockedFilesAreWaitedForUpToTheLimit) {
  auto clean = cleanTrace();
  struct Case {
    Op op;
    const char* path;  // the end of the path the operation works on
  } cases[] = {
      {Op::Copy, "a.txt"},              // the backup of the original
      {Op::Delete, "a.txt"},            // deleting the original
      {Op::Rename, "b.txt"},            // renaming a staging copy onto its target
      {Op::Copy, "c.txt.krv-staging"},  // making a staging copy
      {Op::Flush, kJournalName},        // making the journal's rename durable
  };
  for (const auto& c : cases) {
    ASSERT_GT(clean->indexOf(c.op, c.path), 0) << c.path;
    for (int times : {3, 10'000}) {
      const std::string label = std::string(test::opName(c.op)) + " " + c.path + " locked " +
                                std::to_string(times) + " times";
      auto env = std::make_shared<FaultEnv>();
      env->failOn(c.op, c.path, lockedError("held"), times);
      test::InstallFixture fx(env);
      Package pkg = prepare(fx);
      const auto before = fx.gameTree();
      const auto start = env->now();
      auto r = fx.app().install(Context::background(), pkg);
      const auto waited = env->now() - start;
      if (times == 3) {
        EXPECT_EQ(errorText(r), "") << label;
        EXPECT_EQ(fx.game(kLast), "new c") << label;
        EXPECT_GT(waited, std::chrono::milliseconds(0)) << label;
      } else {
        EXPECT_NE(errorText(r).find("being used by another process"), std::string::npos)
            << label << ": " << errorText(r);
        EXPECT_EQ(fx.gameTree(), before) << label;
        EXPECT_GE(waited, kLockPatience) << label;
        EXPECT_LT(waited, kLockPatience + std::chrono::seconds(1)) << label;
      }
      EXPECT_EQ(fx.leftovers(), std::vector<std::string>()) << label;
    }
  }
  // Other failures are not waited for.
  auto env = std::make_shared<FaultEnv>();
  env->failAt(Op::Delete, clean->indexOf(Op::Delete, "a.txt"));
  test::InstallFixture fx(env);
  Package pkg = prepare(fx);
  const auto start = env->now();
  EXPECT_FALSE(fx.app().install(Context::background(), pkg));
  EXPECT_EQ(env->now(), start);
}

// A file of the driver's own that happens to carry a staging copy's name is
// neither overwritten nor deleted, now or at the next start.
TEST(InstallStaging, ForeignFileAtAStagingNameIsLeftAlone) {
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  fx.putGame(kNewFile + ".krv-staging", "the driver's notes");
  const auto before = fx.gameTree();
  const std::string staging = *safeTarget(fx.gameDir(), kNewFile) + ".krv-staging";
  EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)),
            "Cannot install " + safeRel(kNewFile).value() + ": " + staging + " is in the way");
  EXPECT_EQ(fx.gameTree(), before);
  fx.restart();
  EXPECT_EQ(fx.gameTree(), before);
}

// A journal is checked as strictly as a manifest: one that names places
// outside the permitted folders, a game folder that is no absolute path, a
// backup folder that is not one the client makes directly in the data
// folder's Backups (the driver's kept originals least of all), or that
// cannot be decoded, is never acted on: it is set aside (kept under
// another name) and the window is told. Installs are not held up by it.
TEST(InstallRecovery, JournalNamingForbiddenPlacesTouchesNothing) {
  const std::string files = R"("files":[{"path":"UserData/krv/x","original":true}],"folders":[]})";
  struct Case {
    const char* label;
    std::string journal;  // %g: the game folder, %d: the data folder
    std::string why;
  } cases[] = {
      {"outside the permitted folders",
       R"({"journal":1,"package":"p","name":"P","game":"%g","backup":"%d/Backups/20260101-120000-p",)"
       R"("files":[{"path":"AMS2.exe","original":false}],"folders":[]})",
       "Installation not permitted: AMS2.exe"},
      {"leaving the game folder",
       R"({"journal":1,"package":"p","name":"P","game":"%g","backup":"%d/Backups/20260101-120000-p",)"
       R"("files":[{"path":"UserData/../../x","original":false}],"folders":[]})",
       "Unsafe path: \"UserData/../../x\""},
      {"a folder not on the way",
       R"({"journal":1,"package":"p","name":"P","game":"%g","backup":"%d/Backups/20260101-120000-p",)"
       R"("files":[{"path":"UserData/krv/x","original":false}],"folders":["Vehicles"]})",
       "Unsafe path: Vehicles"},
      {"a game folder that is no absolute path",
       R"({"journal":1,"package":"p","name":"P","game":"AMS2","backup":"%d/Backups/20260101-120000-p",)" +
           files,
       "not an absolute path"},
      {"a backup folder in the game folder",
       R"({"journal":1,"package":"p","name":"P","game":"%g","backup":"%g/UserData/krv",)" + files,
       "the backup folder"},
      {"a backup folder in the game folder, the game folder not there",
       R"({"journal":1,"package":"p","name":"P","game":"%d/no-drive","backup":"%g/UserData/krv",)" +
           files,
       "the backup folder"},
      {"a backup folder that is Backups itself",
       R"({"journal":1,"package":"p","name":"P","game":"%g","backup":"%d/Backups",)" + files,
       "the backup folder"},
      {"the kept originals as a backup folder",
       R"({"journal":1,"kind":"restore","package":"p","name":"P","game":"%g",)"
       R"("backup":"%d/Backups/originals",)" +
           files,
       "the backup folder"},
      {"a backup folder inside a backup folder",
       R"({"journal":1,"package":"p","name":"P","game":"%g",)"
       R"("backup":"%d/Backups/20260101-120000-p/UserData",)" +
           files,
       "the backup folder"},
      {"a backup folder not named as the client names them",
       R"({"journal":1,"kind":"remove","package":"p","name":"P","game":"%g","backup":"%d/Backups/p",)" +
           files,
       "the backup folder"},
      {"a backup folder climbing out of Backups",
       R"({"journal":1,"package":"p","name":"P","game":"%g","backup":"%d/Backups/../Downloads",)" +
           files,
       "the backup folder"},
      {"a digest that is not one",
       R"({"journal":1,"package":"p","name":"P","game":"%g","backup":"%d/Backups/20260101-120000-p",)"
       R"("files":[{"path":"UserData/krv/x","original":true,"sha256":"zz"}],"folders":[]})",
       "The install journal cannot be read: files"},
      {"not a journal", "{\"journal\":2}", "The install journal cannot be read: unknown version"},
  };
  for (const auto& c : cases) {
    test::InstallFixture fx;
    Package pkg = prepare(fx);
    fx.putGame("UserData/krv/x", "keep");
    fx.putGame("UserData/keep.txt", "keep");
    // What a backup folder named by the journal would restore from.
    for (const char* place :
         {"Backups/20260101-120000-p/UserData/krv/x", "Downloads/UserData/krv/x",
          "Backups/originals/UserData/krv/x", "Backups/p/UserData/krv/x"}) {
      ASSERT_TRUE(fs::makeDirs(fs::dirName(fx.dataDir() + "/" + place), 0700));
      ASSERT_TRUE(fs::writeFile(fx.dataDir() + "/" + place, "from the backup", 0600));
    }
    ASSERT_TRUE(fs::makeDirs(fx.gameDir() + "/UserData/krv/UserData/krv", 0755));
    fx.putGame("UserData/krv/UserData/krv/x", "from the game folder");
    std::string text = c.journal + "\n";
    auto slashed = [](std::string p) {
      for (char& ch : p) ch = ch == '\\' ? '/' : ch;
      return p;
    };
    for (auto [mark, root] :
         {std::pair{"%g", slashed(fx.gameDir())}, std::pair{"%d", slashed(fx.dataDir())}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, root);
    }
    ASSERT_TRUE(fs::writeFile(journalPath(fx.dataDir()), text, 0600));
    const auto before = fx.gameTree();
    fx.restart();
    EXPECT_EQ(fx.gameTree(), before) << c.label;
    // The folders it named are all there.
    for (const char* place : {"Backups/20260101-120000-p/UserData/krv/x",
                              "Backups/originals/UserData/krv/x", "Backups/p/UserData/krv/x"}) {
      EXPECT_EQ(test::readAll(fx.dataDir() + "/" + place), "from the backup") << c.label;
    }
    EXPECT_NE(fx.app().Notice.find(c.why), std::string::npos) << c.label << ": " << fx.app().Notice;
    EXPECT_NE(fx.app().Notice.find("not fit to act on"), std::string::npos) << c.label;
    EXPECT_TRUE(fx.app().NoticeFailed) << c.label;
    EXPECT_FALSE(test::exists(journalPath(fx.dataDir()))) << c.label;
    EXPECT_EQ(test::readAll(journalPath(fx.dataDir()) + ".rejected"), text) << c.label;
    // The next install goes ahead.
    EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)), "") << c.label;
  }
}

#ifndef _WIN32
// A backup folder reached through a link could restore any file of the
// machine into the game folder.
TEST(InstallRecovery, BackupReachedThroughALinkIsNotRestoredFrom) {
  test::InstallFixture fx;
  fx.putGame("UserData/krv/x", "keep");
  test::TempDir elsewhere;
  elsewhere.write("UserData/krv/x", "a file from elsewhere");
  ASSERT_TRUE(fs::makeDirs(fx.dataDir() + "/Backups", 0700));
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (fx.dataDir() + "/Backups/b").c_str()), 0);
  ASSERT_TRUE(fs::writeFile(
      journalPath(fx.dataDir()),
      R"({"journal":1,"package":"p","name":"P","game":")" + fx.gameDir() + R"(","backup":")" +
          fx.dataDir() +
          R"(/Backups/b","files":[{"path":"UserData/krv/x","original":true}],"folders":[]})"
          "\n",
      0600));
  fx.restart();
  EXPECT_EQ(fx.game("UserData/krv/x"), "keep");
  EXPECT_NE(fx.app().Notice.find("Unsafe symlink"), std::string::npos) << fx.app().Notice;
  EXPECT_TRUE(test::exists(journalPath(fx.dataDir()) + ".rejected"));
}
#endif

// A game folder that is not there (a drive not connected, or the game
// uninstalled) may come back: its journal stays for it, and the notice says
// how to set it aside by hand. Work on the configured game folder goes
// ahead meanwhile, and keeps its backup safe; once the folder is back, the
// next start undoes the journal.
TEST(InstallRecovery, JournalOfAnAbsentGameFolderWaitsWithoutHoldingUpAnother) {
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  // Paths as JSON strings (on Windows their backslashes escaped).
  const auto quoted = [](const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  const std::string away = fs::join({fx.dataDir(), "no-drive"});
  // Stamped later than any install of the test: retention would take it.
  const std::string backup = fs::join({fx.dataDir(), "Backups", "20991231-235959-p"});
  ASSERT_TRUE(fs::makeDirs(fs::join({backup, "UserData", "krv"}), 0700));
  ASSERT_TRUE(fs::writeFile(fs::join({backup, "UserData", "krv", "x"}), "original x", 0600));
  const std::string journal =
      R"({"journal":1,"package":"p","name":"P","game":")" + quoted(away) + R"(","backup":")" +
      quoted(backup) +
      R"(","files":[{"path":"UserData/krv/x","original":true}],"folders":[]})"
      "\n";
  ASSERT_TRUE(fs::writeFile(journalPath(fx.dataDir()), journal, 0600));
  fx.restart();
  EXPECT_NE(fx.app().Notice.find("could not be undone yet"), std::string::npos) << fx.app().Notice;
  EXPECT_NE(fx.app().Notice.find("Work on another game folder goes ahead meanwhile. If " + away +
                                 " is gone for good, rename " + journalPath(fx.dataDir()) +
                                 " to install-journal.json.rejected to set it aside."),
            std::string::npos)
      << fx.app().Notice;
  EXPECT_TRUE(fx.app().NoticeFailed);
  EXPECT_EQ(test::readAll(journalPath(fx.dataDir())), journal);

  EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)), "");
  EXPECT_EQ(fx.game(kLast), "new c");
  EXPECT_EQ(errorText(fx.app().cleanUp(Context::background())), "");
  const std::string kept = fs::join({fx.dataDir(), kWaitingJournalName});
  EXPECT_EQ(test::readAll(kept), journal);
  EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
  EXPECT_EQ(test::readAll(fs::join({backup, "UserData", "krv", "x"})), "original x");
  fx.restart();
  EXPECT_NE(fx.app().Notice.find("rename " + kept + " to " + kWaitingJournalName + ".rejected"),
            std::string::npos)
      << fx.app().Notice;
  EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)), "");

  // The folder is back, as the install left it.
  ASSERT_TRUE(fs::makeDirs(fs::join({away, "UserData", "krv"}), 0755));
  ASSERT_TRUE(fs::writeFile(fs::join({away, "AMS2.exe"}), "MZ", 0644));
  ASSERT_TRUE(fs::writeFile(fs::join({away, "UserData", "krv", "x"}), "installed x", 0644));
  fx.restart();
  EXPECT_EQ(fx.app().Notice,
            "An interrupted installation of P was undone; the game files are as before.");
  EXPECT_EQ(test::readAll(fs::join({away, "UserData", "krv", "x"})), "original x");
  EXPECT_FALSE(test::exists(kept));
}

// A complete journal names nothing to undo: it is finished, into the
// history, whether its game folder is there or not.
TEST(InstallRecovery, CompleteJournalOfAnAbsentGameFolderIsFinished) {
  test::InstallFixture fx;
  const auto quoted = [](const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  const std::string backup = fs::join({fx.dataDir(), "Backups", "20260101-120000-p"});
  ASSERT_TRUE(fs::writeFile(
      journalPath(fx.dataDir()),
      R"({"journal":1,"package":"p","name":"P","version":"1","game":")" +
          quoted(fs::join({fx.dataDir(), "no-drive"})) + R"(","backup":")" + quoted(backup) +
          R"(","files":[{"path":"UserData/krv/x","original":false,"sha256":")" +
          test::sha256Hex("x") + R"("}],"folders":[]})" + "\n{\"complete\":true}\n",
      0600));
  fx.restart();
  EXPECT_EQ(fx.app().Notice, "");
  EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
  auto history = readHistory(*realEnv(), fx.dataDir());
  ASSERT_TRUE(history) << history.error().text();
  EXPECT_EQ(history->of("p").size(), 1u);
}

// The journal kept for an absent game folder does not let work into that
// very folder go ahead, nor a second journal wait beside it.
TEST(InstallRecovery, OnlyOneJournalWaitsForItsGameFolder) {
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  const auto quoted = [](const std::string& path) {
    std::string out;
    for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  const auto journalOf = [&](const std::string& game) {
    return R"({"journal":1,"package":"p","name":"P","game":")" + quoted(game) + R"(","backup":")" +
           quoted(fs::join({fx.dataDir(), "Backups", "20260101-120000-p"})) +
           R"(","files":[{"path":"UserData/krv/x","original":false}],"folders":[]})" + "\n";
  };
  const std::string kept = journalOf(fs::join({fx.dataDir(), "first"}));
  const std::string latest = journalOf(fs::join({fx.dataDir(), "second"}));
  ASSERT_TRUE(fs::writeFile(fs::join({fx.dataDir(), kWaitingJournalName}), kept, 0600));
  ASSERT_TRUE(fs::writeFile(journalPath(fx.dataDir()), latest, 0600));
  fx.reopen();
  const std::string refused = errorText(fx.app().install(Context::background(), pkg));
  EXPECT_NE(refused.find("Another interrupted work waits already"), std::string::npos) << refused;
  EXPECT_EQ(fx.game(kLast), "");
  EXPECT_EQ(test::readAll(journalPath(fx.dataDir())), latest);
  EXPECT_EQ(test::readAll(fs::join({fx.dataDir(), kWaitingJournalName})), kept);
  // Neither backup folder is left for retention to take while both wait.
  EXPECT_FALSE(readJournal(*realEnv(), fx.dataDir()));

  // Work into the folder a journal waits for waits with it.
  ASSERT_TRUE(fs::removeFile(journalPath(fx.dataDir())));
  EXPECT_NE(recoverBeforeInstall(*realEnv(), fx.dataDir(), fs::join({fx.dataDir(), "first"}))
                .error()
                .text()
                .find("could not be undone yet"),
            std::string::npos);
  EXPECT_TRUE(recoverBeforeInstall(*realEnv(), fx.dataDir(), fx.gameDir()));
}

// A game folder that is there but not usable right now (Steam updating
// it, a scanner holding AMS2.exe in quarantine) is still the one the
// install wrote into: its journal waits untouched, installs are refused
// with the reason, and once the folder is back the install is undone.
TEST(InstallRecovery, JournalWaitsWhileTheGameFolderLacksTheGame) {
  const int lastRename = cleanTrace()->indexOf(Op::Rename, "c.txt");
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  const auto before = fx.gameTree();
  auto env = std::make_shared<FaultEnv>();
  env->crashAt(Op::Rename, lastRename);
  fx.reopen(env);
  (void)fx.app().install(Context::background(), pkg);
  ASSERT_EQ(fx.game(kReplaced), "new a");
  const std::string journal = test::readAll(journalPath(fx.dataDir()));
  const std::string exe = fs::join({fx.gameDir(), "AMS2.exe"});
  const std::string away = fs::join({fx.dataDir(), "AMS2.exe.quarantined"});
  ASSERT_TRUE(fs::rename(exe, away));
  const auto interrupted = fx.gameTree();

  fx.restart();
  EXPECT_NE(fx.app().Notice.find("could not be undone yet"), std::string::npos) << fx.app().Notice;
  EXPECT_NE(fx.app().Notice.find("Neither AMS2.exe nor AMS2AVX.exe"), std::string::npos);
  EXPECT_TRUE(fx.app().NoticeFailed);
  EXPECT_EQ(test::readAll(journalPath(fx.dataDir())), journal);
  EXPECT_FALSE(test::exists(journalPath(fx.dataDir()) + ".rejected"));
  EXPECT_EQ(fx.gameTree(), interrupted);

  ASSERT_TRUE(fs::rename(away, exe));
  fx.restart();
  EXPECT_EQ(fx.app().Notice, undoneNotice());
  EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
  EXPECT_EQ(fx.gameTree(), before);
}

// A backup deleted by hand can never give its original back: the next
// start leaves that target as it is, names it, undoes the rest and drops
// the journal, instead of trying again at every start. A target that holds
// something else than the install wrote may be the original or a file
// written since: it is left and named as one that could not be checked.
TEST(InstallRecovery, MissingBackupIsFinal) {
  const int lastRename = cleanTrace()->indexOf(Op::Rename, "c.txt");
  for (const bool writtenSince : {false, true}) {
    test::InstallFixture fx;
    Package pkg = prepare(fx);
    auto env = std::make_shared<FaultEnv>();
    env->crashAt(Op::Rename, lastRename);
    fx.reopen(env);
    (void)fx.app().install(Context::background(), pkg);
    ASSERT_EQ(fx.game(kReplaced), "new a");
    ASSERT_EQ(fx.game(kNewFile), "new b");
    auto backups = fs::listDir(fs::join({fx.dataDir(), "Backups"}));
    ASSERT_TRUE(backups && backups->size() == 1u);
    const std::string backupDir = fs::join({fx.dataDir(), "Backups", backups->front()});
    ASSERT_TRUE(fs::removeFile(*safeTarget(backupDir, kReplaced)));
    if (writtenSince) fx.putGame(kReplaced, "saved by the game");

    fx.restart();
    const std::string notice = fx.app().Notice;
    EXPECT_EQ(notice,
              "An interrupted installation of KRV skins was undone, except for files " +
                  std::string(writtenSince
                                  ? "that could not be checked, as their originals are no longer "
                                    "in the backup folder " +
                                        fs::absolute(backupDir).value() +
                                        " and they do not hold what the interrupted installation "
                                        "wrote, which were left as they are: "
                                  : "whose originals are no longer in the backup folder " +
                                        fs::absolute(backupDir).value() +
                                        ", which were left as the interrupted installation left "
                                        "them: ") +
                  safeRel(kReplaced).value() + ".");
    EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
    EXPECT_EQ(fx.game(kReplaced), writtenSince ? "saved by the game" : "new a");
    EXPECT_EQ(fx.game(kNewFile), "");
    EXPECT_EQ(fx.game(kLast), "");
    EXPECT_EQ(fx.leftovers(), std::vector<std::string>());
    // Nothing holds up the next install.
    EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)), "");
    EXPECT_EQ(fx.game(kLast), "new c");
  }
}

// Originals that cannot be reached are not gone: a backup folder that is
// not there, or Backups linked to a drive that is not connected. The
// journal waits with the game folder as it is, and once they are back the
// next start undoes the install.
TEST(InstallRecovery, BackupsOutOfReachAreWaitedFor) {
  const int lastRename = cleanTrace()->indexOf(Op::Rename, "c.txt");
  enum class Away { BackupFolder, LinkedBackups };
  std::vector<Away> cases = {Away::BackupFolder};
#ifndef _WIN32
  cases.push_back(Away::LinkedBackups);
#endif
  for (const Away away : cases) {
    const bool linked = away == Away::LinkedBackups;
    test::InstallFixture fx;
    Package pkg = prepare(fx);
    test::TempDir drive;
    const std::string backups = fs::join({fx.dataDir(), "Backups"});
    const std::string target = fs::join({drive.path(), "Backups"});
#ifndef _WIN32
    if (linked) {
      ASSERT_TRUE(fs::makeDirs(target, 0700));
      ASSERT_EQ(symlink(target.c_str(), backups.c_str()), 0);
    }
#endif
    const auto before = fx.gameTree();
    auto env = std::make_shared<FaultEnv>();
    env->crashAt(Op::Rename, lastRename);
    fx.reopen(env);
    (void)fx.app().install(Context::background(), pkg);
    ASSERT_EQ(fx.game(kReplaced), "new a") << linked;
    auto names = fs::listDir(backups);
    ASSERT_TRUE(names && names->size() == 1u) << linked;
    const std::string folder = fs::join({backups, names->front()});
    const std::string journal = test::readAll(journalPath(fx.dataDir()));
    // Unplugged, or moved away by hand.
    const std::string moved = fs::join({drive.path(), linked ? "Unplugged" : "Moved"});
    ASSERT_TRUE(fs::rename(linked ? target : folder, moved)) << linked;
    const auto interrupted = fx.gameTree();

    fx.restart();
    EXPECT_NE(fx.app().Notice.find("could not be undone yet (the backup folder " +
                                   fs::absolute(folder).value() + " cannot be reached"),
              std::string::npos)
        << linked << ": " << fx.app().Notice;
    EXPECT_NE(fx.app().Notice.find("rename " + journalPath(fx.dataDir())), std::string::npos);
    EXPECT_TRUE(fx.app().NoticeFailed);
    EXPECT_EQ(test::readAll(journalPath(fx.dataDir())), journal) << linked;
    EXPECT_EQ(fx.gameTree(), interrupted) << linked;
    EXPECT_FALSE(fx.app().install(Context::background(), pkg)) << linked;
    EXPECT_EQ(fx.gameTree(), interrupted) << linked;

    ASSERT_TRUE(fs::rename(moved, linked ? target : folder)) << linked;
    fx.restart();
    EXPECT_EQ(fx.app().Notice, undoneNotice()) << linked;
    EXPECT_EQ(fx.gameTree(), before) << linked;
    EXPECT_FALSE(test::exists(journalPath(fx.dataDir()))) << linked;
  }
}

// An install interrupted half way; every operation of its recovery failed
// in turn. A failed recovery keeps the journal, and the start after it
// finishes the work.
TEST(InstallRecovery, FailedRecoveryIsRetriedAtTheNextStart) {
  const int crashRename = cleanTrace()->indexOf(Op::Rename, "b.txt");
  auto interrupted = [crashRename](test::InstallFixture& fx) {
    auto env = std::make_shared<FaultEnv>();
    env->crashAt(Op::Rename, crashRename);
    fx.restart(env);
    Package pkg = fx.app().Manifest->Championships[0].Packages[0];
    (void)fx.app().install(Context::background(), pkg);
    ASSERT_EQ(fx.game(kReplaced), "new a");  // the first file was replaced
  };

  std::map<Op, int> counts;
  {
    test::InstallFixture fx;
    prepare(fx);
    interrupted(fx);
    auto env = std::make_shared<FaultEnv>();
    fx.restart(env);
    ASSERT_EQ(fx.app().Notice, undoneNotice());
    for (Op op : test::kAllOps) counts[op] = env->count(op);
  }
  for (Op op : test::kAllOps) {
    for (int n = 1; n <= counts[op]; ++n) {
      const std::string label = std::string(test::opName(op)) + " #" + std::to_string(n);
      test::InstallFixture fx;
      prepare(fx);
      fx.putGame("UserData/krv/keep.txt", "keep");
      const auto before = fx.gameTree();
      interrupted(fx);
      auto env = std::make_shared<FaultEnv>();
      env->failAt(op, n);
      fx.restart(env);
      // A history that could not be read at start adds its own notice.
      if (!fx.app().Notice.starts_with(undoneNotice())) {
        EXPECT_NE(fx.app().Notice.find("injected I/O error"), std::string::npos)
            << label << ": " << fx.app().Notice;
        EXPECT_TRUE(test::exists(journalPath(fx.dataDir()))) << label;
        // Nothing beyond what the journal names was touched.
        EXPECT_EQ(fx.game("UserData/krv/keep.txt"), "keep") << label;
        EXPECT_EQ(fx.game("AMS2.exe"), "MZ") << label;
      } else {
        // Said to be undone, it is.
        EXPECT_EQ(fx.gameTree(), before) << label;
      }
      fx.restart();
      EXPECT_EQ(fx.gameTree(), before) << label;
      EXPECT_EQ(fx.leftovers(), std::vector<std::string>()) << label;
    }
  }
}

// While another client holds the install lock, a start leaves its journal
// and staging folder alone and an install is refused.
TEST(InstallRecovery, AnotherClientsInstallIsLeftAlone) {
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  {
    auto env = std::make_shared<FaultEnv>();
    env->crashAt(Op::Rename, cleanTrace()->indexOf(Op::Rename, "b.txt"));
    fx.restart(env);
    (void)fx.app().install(Context::background(), pkg);
  }
  ASSERT_TRUE(fs::makeDirs(fx.dataDir() + "/stage-12345", 0700));
  {
    auto held = InstallLock::acquire(*realEnv(), fx.dataDir());
    ASSERT_TRUE(held) << held.error().text();
    fx.restart();
    EXPECT_EQ(fx.app().Notice, "");
    EXPECT_EQ(fx.game(kReplaced), "new a");
    EXPECT_EQ(fx.countInData("stage-"), 2);  // the crashed install's and this one
    EXPECT_EQ(errorText(fx.app().install(Context::background(), pkg)),
              "Another KRV Client is installing a package right now");
  }
  fx.restart();
  EXPECT_EQ(fx.app().Notice, undoneNotice());
  EXPECT_EQ(fx.game(kReplaced), "old a");
  EXPECT_EQ(fx.leftovers(), std::vector<std::string>());
}

// An install killed after it replaced a.txt: its journal is pending.
void crashAfterTheFirstFile(test::InstallFixture& fx, const Package& pkg) {
  auto env = std::make_shared<FaultEnv>();
  env->crashAt(Op::Rename, cleanTrace()->indexOf(Op::Rename, "b.txt"));
  fx.reopen(env);
  (void)fx.app().install(Context::background(), pkg);
  ASSERT_EQ(fx.game(kReplaced), "new a");
  ASSERT_TRUE(test::exists(journalPath(fx.dataDir())));
}

// A client that was started before the crash finds the journal only when
// it installs: the pending undo comes first, so the driver's original is
// still there to come back when the new install fails in turn.
TEST(InstallRecovery, PendingJournalIsFinishedBeforeTheNextInstall) {
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  const auto before = fx.gameTree();
  crashAfterTheFirstFile(fx, pkg);
  auto env = std::make_shared<FaultEnv>();
  env->failOn(Op::Rename, "c.txt", test::injectedError(Op::Rename, "c.txt"), 1);
  fx.reopen(env);
  EXPECT_NE(errorText(fx.app().install(Context::background(), pkg)).find("injected"),
            std::string::npos);
  EXPECT_EQ(fx.gameTree(), before);
  fx.restart();
  EXPECT_EQ(fx.gameTree(), before);
  EXPECT_EQ(fx.leftovers(), std::vector<std::string>());
}

// When the pending undo cannot be finished, the install refuses with its
// text and writes nothing.
TEST(InstallRecovery, InstallRefusesWhileAPendingJournalCannotBeFinished) {
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  const auto before = fx.gameTree();
  crashAfterTheFirstFile(fx, pkg);
  const std::string journal = test::readAll(journalPath(fx.dataDir()));
  auto env = std::make_shared<FaultEnv>();
  env->failOn(Op::Copy, "a.txt.krv-staging", lockedError("held"), 1'000'000);
  fx.reopen(env);
  const std::string refused = errorText(fx.app().install(Context::background(), pkg));
  EXPECT_TRUE(refused.starts_with("The interrupted installation of KRV skins could not be undone"))
      << refused;
  // Nothing new was written; the pending undo only removed its own
  // staging copy.
  EXPECT_EQ(fx.game(kReplaced), "new a");
  EXPECT_EQ(fx.game(kNewFile), "");
  EXPECT_EQ(fx.game(kLast), "");
  EXPECT_EQ(test::readAll(journalPath(fx.dataDir())), journal);
  fx.restart();
  EXPECT_EQ(fx.gameTree(), before);
}

// The completion record reached the disk but its flush failed, and then
// the undoing failed part way: the journal was cut back first, so the next
// start finishes the undoing instead of taking the install for finished.
TEST(InstallRecovery, CompletionRecordIsCutBackBeforeUndoing) {
  auto clean = cleanTrace();
  // The journal's rename is made durable first; the completion record's
  // flush is the last one.
  const int completionFlush = clean->lastIndexOf(Op::Flush, kJournalName);
  ASSERT_GT(completionFlush, clean->indexOf(Op::Flush, kJournalName));
  ASSERT_GT(completionFlush, 0);
  auto env = std::make_shared<FaultEnv>();
  env->failAt(Op::Flush, completionFlush);
  env->failAt(Op::Copy, clean->count(Op::Copy) + 1, std::nullopt, 1'000'000);  // the restore
  test::InstallFixture fx(env);
  Package pkg = prepare(fx);
  const auto before = fx.gameTree();
  const std::string text = errorText(fx.app().install(Context::background(), pkg));
  EXPECT_NE(text.find("and restoring"), std::string::npos) << text;
  EXPECT_EQ(test::readAll(journalPath(fx.dataDir())).find("complete"), std::string::npos);
  fx.restart();
  EXPECT_EQ(fx.app().Notice, undoneNotice());
  EXPECT_EQ(fx.gameTree(), before);
}

// Recovery undoes only what still holds the install's bytes: a file the
// game (or the driver) wrote since is left and named; and a journal whose
// deletion meets a scanner's lock is deleted once the lock is gone.
TEST(InstallRecovery, FilesWrittenSinceAreLeftAndNamed) {
  const int lastRename = cleanTrace()->indexOf(Op::Rename, "c.txt");
  for (const bool changed : {false, true}) {
    test::InstallFixture fx;
    Package pkg = prepare(fx);
    fx.putGame("UserData/krv/keep.txt", "keep");
    auto env = std::make_shared<FaultEnv>();
    env->crashAt(Op::Rename, lastRename);
    fx.reopen(env);
    (void)fx.app().install(Context::background(), pkg);
    ASSERT_EQ(fx.game(kNewFile), "new b");
    if (changed) {
      fx.putGame(kReplaced, "saved by the game");
      fx.putGame(kNewFile, "written by the driver");
    }
    auto start = std::make_shared<FaultEnv>();
    start->failOn(Op::Delete, kJournalName, lockedError("held"), 3);
    fx.restart(start);
    EXPECT_FALSE(test::exists(journalPath(fx.dataDir())));
    EXPECT_EQ(fx.game(kLast), "");
    EXPECT_EQ(fx.game("UserData/krv/keep.txt"), "keep");
    if (changed) {
      EXPECT_EQ(fx.app().Notice,
                "An interrupted installation of KRV skins was undone, except for files written "
                "since, which were left as they are: " +
                    safeRel(kReplaced).value() + ", " + safeRel(kNewFile).value() + ".");
      EXPECT_EQ(fx.game(kReplaced), "saved by the game");
      EXPECT_EQ(fx.game(kNewFile), "written by the driver");
    } else {
      EXPECT_EQ(fx.app().Notice, undoneNotice());
      EXPECT_EQ(fx.game(kReplaced), "old a");
      EXPECT_EQ(fx.game(kNewFile), "");
    }
    EXPECT_EQ(fx.leftovers(), std::vector<std::string>());
  }
}

// The start removes exactly what killed processes leave in the data folder.
TEST(InstallRecovery, StartSweepsOnlyLeftovers) {
  test::InstallFixture fx;
  const std::string data = fx.dataDir();
  const std::vector<std::string> swept = {
      "stage-123/UserData/a.txt",
      "config.json.tmp",
      "install-journal.json.tmp",
      "scan-cache.bin.tmp",
      "scan-cache-8812.tmp",
      "Downloads/krv-patch-2-files/.complete.tmp",
      "Downloads/krv-patch-2-files/UserData/krv-4821.krv-part",
      "Downloads/krv-skins-1.0.zip.resume.tmp",
      ".download-state/krv-skins@1.0.zip.resume.tmp",
  };
  const std::vector<std::string> kept = {
      "stage-notes.txt",  // a file, not a staging folder
      "notes.tmp",
      "config.json",
      "scan-cache.bin",
      "scan-cache.lock",
      "Backups/20260101-120000-krv-skins/UserData/a.txt",
      "Downloads/krv-patch-2-files/UserData/a.txt",
      "Downloads/krv-skins-1.0.zip",
      "Downloads/krv-skins-1.1.zip.part",  // kept for a resume, with its record
      "Downloads/krv-skins-1.1.zip.resume",
      ".download-state/krv-skins@1.1.zip.resume",
      ".download-state/krv-skins@1.1.lock",
      "Downloads/krv-patch-2-files/UserData/krv-notes.part",
      // A package may list a file of this name: it is a downloaded file.
      "Downloads/krv-patch-2-files/UserData/krv-4821.part",
  };
  for (const auto& rel : swept) ASSERT_TRUE(fs::makeDirs(fs::dirName(data + "/" + rel), 0700));
  for (const auto& rel : kept) ASSERT_TRUE(fs::makeDirs(fs::dirName(data + "/" + rel), 0700));
  for (const auto& rel : swept) ASSERT_TRUE(fs::writeFile(data + "/" + rel, "x", 0600));
  for (const auto& rel : kept) ASSERT_TRUE(fs::writeFile(data + "/" + rel, "{}", 0600));
  fx.restart();
  EXPECT_EQ(fx.app().Notice, "");
  for (const auto& rel : swept) EXPECT_FALSE(test::exists(data + "/" + rel)) << rel;
  EXPECT_FALSE(test::exists(data + "/stage-123"));
  for (const auto& rel : kept) EXPECT_TRUE(test::exists(data + "/" + rel)) << rel;
}

// Only whole lines of the journal count: a completion record cut off by a
// crash does not make an install complete.
TEST(InstallJournal, TornCompletionRecordDoesNotCount) {
  test::TempDir dir;
  Journal j;
  j.packageID = "p";
  j.packageName = "P";
  j.gameDir = "/game";
  j.backupDir = "/backup";
  j.files = {{"UserData/a", true, "", false}};
  j.folders = {"UserData"};
  ASSERT_TRUE(writeJournal(*realEnv(), dir.path(), j));
  auto read = readJournal(*realEnv(), dir.path());
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().text());
  EXPECT_EQ((*read)->files.size(), 1u);
  EXPECT_TRUE((*read)->files[0].original);
  EXPECT_EQ((*read)->folders, std::vector<std::string>{"UserData"});
  EXPECT_FALSE((*read)->complete);

  const std::string journal = test::readAll(journalPath(dir.path()));
  ASSERT_TRUE(fs::writeFile(journalPath(dir.path()), journal + "{\"complete\":true}", 0600));
  read = readJournal(*realEnv(), dir.path());
  ASSERT_TRUE(read && *read);
  EXPECT_FALSE((*read)->complete);

  ASSERT_TRUE(fs::writeFile(journalPath(dir.path()), journal, 0600));
  ASSERT_TRUE(markJournalComplete(*realEnv(), dir.path()));
  read = readJournal(*realEnv(), dir.path());
  ASSERT_TRUE(read && *read);
  EXPECT_TRUE((*read)->complete);
}

}  // namespace
}  // namespace krv
