/*
 * Tests how Steam's list of library folders is read and how it feeds the search for the game.
 * parseLibraryFolders turns the text of the list into cleaned absolute paths,
 * steamLibraryCandidates turns libraries into possible game folders, and detectAMS2 picks one that
 * really holds the executable. The parser tests work on strings alone; the last test, left out on
 * Windows, builds a home folder and a second library on disk.
 */
#include "core/app/steam_library.h"

#include <gtest/gtest.h>

#include "core/app/game_folder.h"
#include "platform/fs.h"
#include "support/env_override.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

using Paths = std::vector<std::string>;

#ifdef _WIN32
// The parser is the same on Windows; absolute paths there have a drive.
const std::string kRoot = "C:\\";
#else
const std::string kRoot = "/";
#endif

// Cleaning gives the expected paths the platform's own form, the same form the parser returns.
std::string abs(const std::string& rest) { return fs::clean(kRoot + rest); }

// In the "repeats once" case the second path differs from the first by a closing slash; both clean
// to the same path, so one is returned. In the cut-off case the second path has no closing quote
// and is dropped, while the finished first entry is kept.
TEST(SteamLibrary, ParsesTheListAndKeepsOnlyPlainAbsolutePaths) {
  const std::string lib1 = abs("home/u/.local/share/Steam");
  const std::string lib2 = abs("mnt/games/Steam Library");
  struct Case {
    const char* label;
    std::string vdf;
    // The libraries in the order of the list; an empty vector means that nothing in the text
    // counts as a library.
    Paths want;
  } cases[] = {
      {"current form",
       "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + lib1 +
           "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"1066890\"\t\t\"123\"\n\t\t}"
           "\n\t}\n"
           "\t\"1\"\n\t{\n\t\t\"contentid\"\t\t\"5\"\n\t\t\"path\"\t\t\"" +
           lib2 + "\"\n\t}\n}\n",
       {lib1, lib2}},
      {"older form, mixed case, comments and bare words",
       "// written by Steam\n\"LibraryFolders\" {\n  \"TimeNextStatsReport\" \"1700000000\"\n"
       "  \"ContentStatsID\" \"-42\"\n  1 \"" +
           lib2 + "\"\n}",
       {lib2}},
#ifdef _WIN32
      {"escapes",
       "\"libraryfolders\" { \"0\" { \"path\" \"C:\\\\Steam \\\"q\\\"\" } }",
       {"C:\\Steam \"q\""}},
#else
      {"escapes",
       "\"libraryfolders\" { \"0\" { \"path\" \"/a\\\\b \\\"q\\\"\" } }",
       {"/a\\b \"q\""}},
#endif
      {"repeats once",
       "\"libraryfolders\" { \"0\" { \"path\" \"" + lib1 + "\" } \"1\" { \"path\" \"" + lib1 +
           "/\" } }",
       {lib1}},
      {"unsafe paths left out",
       "\"libraryfolders\" {"
       " \"0\" { \"path\" \"relative/lib\" }"
       " \"1\" { \"path\" \"" +
           kRoot + "a/../etc\" }" + " \"2\" { \"path\" \"" + kRoot + "a/./b\" }" +
           " \"3\" { \"path\" \"" + kRoot + "a\\nb\" }" + " \"4\" { \"path\" \"" + kRoot +
           "caf\xE9\" }" + " \"5\" { \"path\" \"\" }" + " \"6\" { \"path\" \"" + lib2 + "\" } }",
       {lib2}},
      {"a path not under a numbered key is no library",
       "\"libraryfolders\" { \"contentstatsid\" \"" + lib1 + "\" \"x\" { \"path\" \"" + lib2 +
           "\" } }",
       {}},
      {"only the entry's own path counts",
       "\"libraryfolders\" { \"0\" { \"apps\" { \"path\" \"" + lib1 + "\" } } }",
       {}},
      {"what was read before a cut-off end",
       "\"libraryfolders\" { \"0\" { \"path\" \"" + lib1 + "\" } \"1\" { \"path\" \"" + lib2,
       {lib1}},
      {"another top key", "\"config\" { \"0\" { \"path\" \"" + lib1 + "\" } }", {}},
      {"empty", "", {}},
      {"stray brace", "}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLibraryFolders(c.vdf), c.want) << c.label;
}

TEST(SteamLibrary, BoundedInDepthAndCount) {
  // Nesting deeper than any real list ends the reading without a crash.
  std::string deep = "\"libraryfolders\" { \"0\" { \"path\" \"" + abs("lib") + "\" } \"1\" ";
  // These braces are never closed. Entry "0" was complete before them, so its library must still
  // be returned.
  for (int i = 0; i < 100000; ++i) deep += "{ \"k\" ";
  EXPECT_EQ(parseLibraryFolders(deep), Paths{abs("lib")});

  std::string many = "\"libraryfolders\" {";
  for (int i = 0; i < 100; ++i) {
    many +=
        " \"" + std::to_string(i) + "\" { \"path\" \"" + abs("lib" + std::to_string(i)) + "\" }";
  }
  auto found = parseLibraryFolders(many + " }");
  // A hundred valid entries are cut at the limit, and the earliest stay: lib0 to lib63 make 64.
  ASSERT_EQ(found.size(), kMaxLibraries);
  EXPECT_EQ(found.back(), abs("lib63"));
}

#ifndef _WIN32
// A Proton install: Steam under ~/.local/share, the game in a second library
// on another disk that libraryfolders.vdf names.
TEST(SteamLibrary, DetectsTheGameInALibraryTheListNames) {
  test::TempDir tmp;
  // Pointing HOME into the temporary folder keeps a real Steam installation of the user out of the
  // result, and unsetting the Program Files variables removes the candidates built from them.
  test::EnvOverride home("HOME", tmp / "home");
  test::EnvOverride pf86("ProgramFiles(x86)", std::nullopt);
  test::EnvOverride pf("ProgramFiles", std::nullopt);
  const std::string steam = tmp / "home/.local/share/Steam";
  const std::string library = tmp / "disk/SteamLibrary";
  tmp.write("home/.local/share/Steam/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam +
                "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library + "\"\n\t}\n}\n");
  const std::string game = steamGameFolder(library);
  // The two places under the home folder come first, then the libraries from the list. Entry "0"
  // of the list names the Steam folder again, yet it appears once.
  EXPECT_EQ(steamLibraryCandidates(),
            (Paths{steamGameFolder(tmp / "home/.steam/steam"), steamGameFolder(steam), game}));

  // Candidates are only possible places: the path is already among them, but nothing exists there
  // yet.
  EXPECT_EQ(detectAMS2(), "");
  // A folder without the game's executable is no game folder.
  ASSERT_TRUE(fs::makeDirs(game, 0755));
  EXPECT_EQ(detectAMS2(), "");
  tmp.write("disk/SteamLibrary/steamapps/common/Automobilista 2/AMS2AVX.exe", "MZ");
  EXPECT_EQ(detectAMS2(), game);

  // A list that is no plain file, or too large, is not read.
  ASSERT_TRUE(fs::removeFile(steam + "/steamapps/libraryfolders.vdf"));
  // A folder now stands where the list was. The game is still on the disk, so the empty answer
  // shows that its library was known through the list alone.
  ASSERT_TRUE(fs::makeDirs(steam + "/steamapps/libraryfolders.vdf", 0755));
  EXPECT_EQ(detectAMS2(), "");
}
#endif

}  // namespace
}  // namespace krv
