/*
 * Checks which folders count as the game's installation and in which order the usual places are
 * searched. checkAMS2 judges one given folder and tells a blank path apart from a folder without
 * the game, while detectAMS2 returns the first entry of ams2Candidates that holds the game, or an
 * empty string. The candidates depend on the process environment, so the second test sets both
 * Program Files variables itself.
 */
#include "core/app/game_folder.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/env_override.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

constexpr const char* kBlank = "Choose the Automobilista 2 installation folder";
constexpr const char* kMissing = "Neither AMS2.exe nor AMS2AVX.exe was found in this folder";

// Success becomes the empty text, so one comparison checks both the verdict and the exact message.
std::string errorOf(const Status& s) { return s ? "" : s.error().text(); }

TEST(CheckAMS2, Verdicts) {
  test::TempDir tmp;
  tmp.write("main/AMS2.exe", "MZ");
  tmp.write("avx/AMS2AVX.exe", "MZ");
  // A folder that merely bears the executable's name must not pass for the game.
  ASSERT_TRUE(fs::makeDirs(tmp / "dironly/AMS2.exe", 0755));
  ASSERT_TRUE(fs::makeDirs(tmp / "empty", 0755));

  EXPECT_EQ(errorOf(checkAMS2(tmp / "main")), "");
  EXPECT_EQ(errorOf(checkAMS2(tmp / "avx")), "");
  EXPECT_EQ(errorOf(checkAMS2(tmp / "dironly")), kMissing);
  EXPECT_EQ(errorOf(checkAMS2(tmp / "empty")), kMissing);
  EXPECT_EQ(errorOf(checkAMS2(tmp / "absent")), kMissing);
  EXPECT_EQ(errorOf(checkAMS2(tmp.write("file", "x"))), kMissing);
  EXPECT_EQ(errorOf(checkAMS2("")), kBlank);
  EXPECT_EQ(errorOf(checkAMS2("   \t")), kBlank);
  EXPECT_EQ(errorOf(checkAMS2("\xE2\x80\x83")), kBlank);  // em space
  EXPECT_EQ(errorOf(checkAMS2("\xE3\x80\x80 \xC2\xA0\xE2\x80\xAF")),
            kBlank);  // U+3000 U+00A0 U+202F
  // Surrounding spaces are only trimmed for the emptiness test.
  EXPECT_EQ(errorOf(checkAMS2(" " + (tmp / "main"))), kMissing);
}

TEST(DetectAMS2, CandidateOrder) {
  test::EnvOverride pf86("ProgramFiles(x86)", std::nullopt);
  test::EnvOverride pf("ProgramFiles", std::nullopt);
  auto none = ams2Candidates();
  // The fixed places number 15: three for each drive letter from C to G, so index 3 is the first
  // one on D.
  ASSERT_EQ(none.size(), 15u);
#ifdef _WIN32
  EXPECT_EQ(none.front(), "C:\\SteamLibrary\\steamapps\\common\\Automobilista 2");
  EXPECT_EQ(none[2], "C:\\Games\\SteamLibrary\\steamapps\\common\\Automobilista 2");
  EXPECT_EQ(none[3], "D:\\SteamLibrary\\steamapps\\common\\Automobilista 2");
  EXPECT_EQ(none.back(), "G:\\Games\\SteamLibrary\\steamapps\\common\\Automobilista 2");
#endif

  test::TempDir tmp;
  test::setEnv("ProgramFiles", tmp / "pf");
  auto one = ams2Candidates();
  ASSERT_EQ(one.size(), 16u);
  EXPECT_EQ(one.front(), fs::join({tmp / "pf", "Steam", "steamapps", "common", "Automobilista 2"}));

  test::setEnv("ProgramFiles(x86)", tmp / "pf86");
  auto both = ams2Candidates();
  ASSERT_EQ(both.size(), 17u);
  EXPECT_EQ(both[0], fs::join({tmp / "pf86", "Steam", "steamapps", "common", "Automobilista 2"}));
  EXPECT_EQ(both[1], one.front());

  // The first candidate holding the game wins.
  EXPECT_EQ(detectAMS2(), "");
  // The later candidate gets the game first. Adding it to the earlier one then moves the answer
  // from both[1] to both[0], which proves the order. An empty file is enough, as the content is
  // not looked at.
  tmp.write("pf/Steam/steamapps/common/Automobilista 2/AMS2.exe", "");
  EXPECT_EQ(detectAMS2(), both[1]);
  tmp.write("pf86/Steam/steamapps/common/Automobilista 2/AMS2.exe", "");
  EXPECT_EQ(detectAMS2(), both[0]);
}

}  // namespace
}  // namespace krv
