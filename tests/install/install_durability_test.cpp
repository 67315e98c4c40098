// The order in which an install makes its undo record durable, read from
// the trace of its file operations: before the first file of the game
// folder is touched, every backup is flushed and its folder synced, and
// the journal is flushed, renamed into place and its folder synced. A
// power cut at any later moment then finds everything the undoing needs.
#include <gtest/gtest.h>

#include "core/format/paths.h"
#include "core/install/install_journal.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/install_fixture.h"

namespace krv {
namespace {

// The index of the first trace line "<word> <path>" for which the path
// passes, or -1.
template <class Pred>
int position(const std::vector<std::string>& trace, const std::string& word, Pred pred) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    const std::string& line = trace[i];
    if (line.starts_with(word + " ") && pred(line.substr(word.size() + 1)))
      return static_cast<int>(i);
  }
  return -1;
}

TEST(InstallDurability, UndoRecordIsOnDiskBeforeTheGameFolderIsTouched) {
  const std::string replaced = "UserData/krv/a.txt";
  const std::string replacedDeeper = "UserData/krv/old/b.txt";
  auto env = std::make_shared<test::FaultEnv>();
  test::InstallFixture fx(env);
  fx.putGame(replaced, "old a");
  fx.putGame(replacedDeeper, "old b");
  Package pkg = fx.publishArchive({{replaced, "new a"},
                                   {replacedDeeper, "new b"},
                                   {"Vehicles/Textures/CustomLiveries/krv/c.dds", "new c"}});
  ASSERT_TRUE(fx.app().install(Context::background(), pkg));
  const auto trace = env->trace();

  const std::string game = fs::absolute(fx.gameDir()).value();
  auto inGame = [&](const std::string& p) { return p.starts_with(game + fs::separator()); };
  int touched = -1;
  for (const char* word : {"copy", "rename", "delete", "create folder"}) {
    const int at = position(trace, word, inGame);
    if (at >= 0 && (touched < 0 || at < touched)) touched = at;
  }
  ASSERT_GT(touched, 0);

  auto names = fs::listDir(fx.dataDir() + "/Backups");
  ASSERT_TRUE(names && names->size() == 1u);
  const std::string backupDir = fs::join({fx.dataDir(), "Backups", names->front()});
  for (const std::string& rel : {replaced, replacedDeeper}) {
    const std::string place = safeTarget(backupDir, rel).value();
    const int flushed =
        position(trace, "flushed", [&](const std::string& p) { return p == place; });
    const int synced =
        position(trace, "flush", [&](const std::string& p) { return p == fs::dirName(place); });
    EXPECT_GE(flushed, 0) << rel;
    EXPECT_LT(flushed, touched) << rel;
    EXPECT_GT(synced, flushed) << rel;
    EXPECT_LT(synced, touched) << rel;
  }

  const std::string journal = journalPath(fx.dataDir());
  const int flushed =
      position(trace, "flush", [&](const std::string& p) { return p == journal + ".tmp"; });
  const int renamed = position(trace, "rename", [&](const std::string& p) { return p == journal; });
  const int synced =
      position(trace, "flush", [&](const std::string& p) { return p == fx.dataDir(); });
  EXPECT_GE(flushed, 0) << "the journal is never flushed";
  EXPECT_LT(flushed, renamed);
  EXPECT_LT(renamed, synced);
  EXPECT_LT(synced, touched);
}

}  // namespace
}  // namespace krv
