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
  // The rename itself is flushed (Env::syncEntries), not only its folder:
  // on Windows a folder cannot be, and the game folder may lie on another
  // drive than the journal.
  const int synced = position(trace, "flush", [&](const std::string& p) { return p == journal; });
  EXPECT_GE(flushed, 0) << "the journal is never flushed";
  EXPECT_LT(flushed, renamed);
  EXPECT_LT(renamed, synced);
  EXPECT_LT(synced, touched);
}

// The first trace line at or after `from` for which the path passes.
template <class Pred>
int positionFrom(const std::vector<std::string>& trace, int from, const std::string& word,
                 Pred pred) {
  for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < trace.size(); ++i) {
    const std::string& line = trace[i];
    if (line.starts_with(word + " ") && pred(line.substr(word.size() + 1)))
      return static_cast<int>(i);
  }
  return -1;
}

int lastPosition(const std::vector<std::string>& trace, const std::string& line) {
  for (std::size_t i = trace.size(); i-- > 0;) {
    if (trace[i] == line) return static_cast<int>(i);
  }
  return -1;
}

// Each rename into the game folder is flushed to disk before the journal's
// completion record is written, and each rename of a rollback before the
// journal goes: a power cut never leaves a record that claims more than
// the game folder's drive holds.
TEST(InstallDurability, GameFolderRenamesAreOnDiskBeforeTheJournalTellsOfThem) {
  const std::vector<std::string> rels = {"UserData/krv/a.txt", "UserData/krv/old/b.txt",
                                         "Vehicles/Textures/CustomLiveries/krv/c.dds"};
  for (const bool rollback : {false, true}) {
    auto env = std::make_shared<test::FaultEnv>();
    test::InstallFixture fx(env);
    fx.putGame(rels[0], "old a");
    fx.putGame(rels[1], "old b");
    Package pkg = fx.publishArchive({{rels[0], "new a"}, {rels[1], "new b"}, {rels[2], "new c"}});
    // The last one fails: the two before it are rolled back.
    if (rollback)
      env->failOn(test::Op::Rename, "krv/c.dds", test::injectedError(test::Op::Rename, "c.dds"), 1);
    EXPECT_EQ(static_cast<bool>(fx.app().install(Context::background(), pkg)), !rollback);
    const auto trace = env->trace();
    const std::string journal = journalPath(fx.dataDir());
    // The completion record is appended (opened again); the rollback's end
    // is the journal's deletion.
    const int record = rollback ? lastPosition(trace, "delete " + journal)
                                : lastPosition(trace, "open " + journal);
    ASSERT_GT(record, 0) << rollback;
    for (std::size_t k = 0; k + (rollback ? 1 : 0) < rels.size(); ++k) {
      const std::string dst = safeTarget(fx.gameDir(), rels[k]).value();
      const int renamed = lastPosition(trace, "rename " + dst);
      ASSERT_GT(renamed, 0) << rels[k];
      const int flushed =
          positionFrom(trace, renamed, "flush", [&](const std::string& p) { return p == dst; });
      EXPECT_GT(flushed, renamed) << rels[k] << (rollback ? " (rollback)" : "");
      EXPECT_LT(flushed, record) << rels[k] << (rollback ? " (rollback)" : "");
    }
  }
}

}  // namespace
}  // namespace krv
