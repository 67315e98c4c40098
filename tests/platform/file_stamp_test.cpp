// File stamps from the platform: times on the Unix epoch at full
// resolution, an identity that a write keeps and a rename over the file
// changes, and the usual failures. Runs natively and under Wine (the
// Windows file ID, volume serial and ChangeTime).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/fs.h"
#include "support/scan_ways.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

TEST(FileStamp, TimesSizeAndIdentity) {
  test::TempDir dir;
  const std::string a = dir.write("a.bin", "12345");
  auto first = fs::stampOf(a);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->isRegular);
  EXPECT_EQ(first->size, 5u);
  EXPECT_NE(first->idHigh | first->idLow, 0u);
  // On the Unix epoch: written just now (within a day, whatever the clock).
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t day = std::int64_t{86400} * 1000 * 1000 * 1000;
  EXPECT_LT(std::abs(first->writeTime - now), day);
  EXPECT_LT(std::abs(first->changeTime - now), day);

  // A time set to a tenth of a microsecond comes back exactly.
  const std::int64_t set = std::int64_t{1'600'000'000} * 1000 * 1000 * 1000 + 1234500;
  test::setWriteTime(a, set);
  EXPECT_EQ(fs::stampOf(a)->writeTime, set);

  // Written again in place: the same file, another size.
  ASSERT_TRUE(fs::writeFile(a, "123456", 0644));
  auto rewritten = fs::stampOf(a);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->volume, first->volume);
  EXPECT_EQ(rewritten->idHigh, first->idHigh);
  EXPECT_EQ(rewritten->idLow, first->idLow);
  EXPECT_EQ(rewritten->size, 6u);

  // Another file renamed over it: another identity on the same volume.
  const std::string b = dir.write("b.bin", "123456");
  ASSERT_TRUE(fs::rename(b, a));
  auto replaced = fs::stampOf(a);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->volume, first->volume);
  EXPECT_TRUE(replaced->idHigh != first->idHigh || replaced->idLow != first->idLow);
  EXPECT_NE(*replaced, *rewritten);
}

TEST(FileStamp, FoldersAndMissingEntries) {
  test::TempDir dir;
  ASSERT_TRUE(fs::makeDirs(dir / "sub", 0755));
  auto folder = fs::stampOf(dir / "sub");
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_FALSE(folder->isRegular);
  auto missing = fs::stampOf(dir / "none.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound()) << missing.error().text();
}

}  // namespace
}  // namespace krv
