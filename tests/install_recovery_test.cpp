// The rollback, the waits for locked files, the staging names, and what the
// next start does with the journal and the leftovers of a killed process.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/install_journal.h"
#include "core/paths.h"
#include "core/replace.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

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
// outside the permitted folders, or that cannot be read, is not acted on;
// it stays, and the window is told.
TEST(InstallRecovery, JournalNamingForbiddenPlacesTouchesNothing) {
  struct Case {
    const char* label;
    std::string journal;  // "%s" stands for the game folder
    std::string why;
  } cases[] = {
      {"outside the permitted folders",
       R"({"journal":1,"package":"p","name":"P","game":"%s","backup":"%s/b",)"
       R"("files":[{"path":"AMS2.exe","original":false}],"folders":[]})"
       "\n",
       "Installation not permitted: AMS2.exe"},
      {"leaving the game folder",
       R"({"journal":1,"package":"p","name":"P","game":"%s","backup":"%s/b",)"
       R"("files":[{"path":"UserData/../../x","original":false}],"folders":[]})"
       "\n",
       "Unsafe path: \"UserData/../../x\""},
      {"a folder not on the way",
       R"({"journal":1,"package":"p","name":"P","game":"%s","backup":"%s/b",)"
       R"("files":[{"path":"UserData/krv/x","original":false}],"folders":["Vehicles"]})"
       "\n",
       "Unsafe path: Vehicles"},
      {"not a journal", "{\"journal\":2}\n", "The install journal cannot be read: unknown version"},
  };
  for (const auto& c : cases) {
    test::InstallFixture fx;
    fx.putGame("UserData/krv/x", "keep");
    fx.putGame("UserData/keep.txt", "keep");
    std::string text = c.journal;
    std::string game = fx.gameDir();
    for (char& ch : game) ch = ch == '\\' ? '/' : ch;
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, game);
    ASSERT_TRUE(fs::writeFile(journalPath(fx.dataDir()), text, 0600));
    const auto before = fx.gameTree();
    fx.restart();
    EXPECT_EQ(fx.gameTree(), before) << c.label;
    EXPECT_NE(fx.app().Notice.find(c.why), std::string::npos) << c.label << ": " << fx.app().Notice;
    EXPECT_NE(fx.app().Notice.find("could not be undone"), std::string::npos) << c.label;
    EXPECT_TRUE(fx.app().NoticeFailed) << c.label;
    EXPECT_TRUE(test::exists(journalPath(fx.dataDir()))) << c.label;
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
      if (fx.app().Notice != undoneNotice()) {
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

// The start removes exactly what killed processes leave in the data folder.
TEST(InstallRecovery, StartSweepsOnlyLeftovers) {
  test::InstallFixture fx;
  const std::string data = fx.dataDir();
  const std::vector<std::string> swept = {
      "stage-123/UserData/a.txt",
      "config.json.tmp",
      "install-journal.json.tmp",
      "scan-cache.bin.tmp",
      "Downloads/krv-patch-2-files/.complete.tmp",
  };
  const std::vector<std::string> kept = {
      "stage-notes.txt",  // a file, not a staging folder
      "notes.tmp",
      "config.json",
      "scan-cache.bin",
      "Backups/20260101-120000-krv-skins/UserData/a.txt",
      "Downloads/krv-patch-2-files/UserData/a.txt",
      "Downloads/krv-skins-1.0.zip",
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
  Journal j{"p", "P", "/game", "/backup", {{"UserData/a", true}}, {"UserData"}, false};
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
