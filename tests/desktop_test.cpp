#include "core/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/standins.h"

namespace krv {
namespace {

// Backslashes double only before a quote, whether it is inside the argument or the closing one.
// Two backslashes and a quote thus become five backslashes and a quote: 2 x 2, plus one for the
// quote itself. An empty argument needs its pair of quotes or it would vanish from the command
// line.
TEST(WindowsCommandLine, Quoting) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"with space", "\"with space\""},
      {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"C:\\no\\spaces", "C:\\no\\spaces"},
  };
  for (const auto& c : cases) EXPECT_EQ(process::quoteWindowsArg(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(process::windowsCommandLine("explorer.exe", {"/select,", "C:\\My Files\\a.zip"}),
            "explorer.exe /select, \"C:\\My Files\\a.zip\"");
}

TEST(GameRunning, ReadsBothTasklistRuns) {
  struct Case {
    const char* label;
    std::string first, second;
    int firstCode;
    bool running;
    // Expected number of tasklist starts: 1 when the first run finds the game, otherwise 2.
    int runs;
  } cases[] = {
      {"AMS2 listed", "\"AMS2.exe\",\"1234\",\"Console\",\"1\",\"2,000 K\"\r\n", "", 0, true, 1},
      {"any letter case", "\"ams2.EXE\",\"1\"\r\n", "", 0, true, 1},
      {"AVX in the second run",
       "INFO: No tasks are running which match the specified criteria.\r\n",
       "\"AMS2AVX.exe\",\"99\"\r\n", 0, true, 2},
      {"information lines only", "INFO: No tasks\r\n", "INFO: No tasks\r\n", 0, false, 2},
      {"AVX name in the first run does not count", "\"AMS2AVX.exe\",\"1\"", "", 0, false, 2},
      {"failed run counts as not found", "\"AMS2.exe\",\"1\"", "", 1, false, 2},
  };
  for (const auto& c : cases) {
    test::StandIns standins({"tasklist"});
    standins.output("tasklist", 1, c.first);
    standins.output("tasklist", 2, c.second);
    standins.exitCode("tasklist", 1, c.firstCode);
    EXPECT_EQ(gameRunning(*realEnv()), c.running) << c.label;
    // Stops here on a wrong count, since the lines below read the arguments of those runs.
    ASSERT_EQ(standins.runs("tasklist"), c.runs) << c.label;
    EXPECT_EQ(standins.args("tasklist", 1),
              (std::vector<std::string>{"/FI", "IMAGENAME eq AMS2.exe", "/FO", "CSV", "/NH"}));
    if (c.runs == 2) {
      EXPECT_EQ(standins.args("tasklist", 2)[1], "IMAGENAME eq AMS2AVX.exe");
    }
  }
}

TEST(BrowseForAMS2, OutputAndFailures) {
  test::StandIns standins({"powershell.exe"});
  // The literal is split because a hex escape would swallow the following "a" as another digit.
  // The outer blanks and the line end must be trimmed, the inner spaces kept.
  standins.output("powershell.exe", 1,
                  "  D:\\Hry\\Automobilista 2 \xc5\xa1\xc5\xa5"
                  "astn\xc3\xbd\r\n");
  auto picked = browseForAMS2(*realEnv());
  ASSERT_TRUE(picked) << picked.error().text();
  EXPECT_EQ(*picked,
            "D:\\Hry\\Automobilista 2 \xc5\xa1\xc5\xa5"
            "astn\xc3\xbd");
  auto args = standins.args("powershell.exe", 1);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-NoProfile");
  // Windows dialogs need a single-threaded apartment.
  EXPECT_EQ(args[1], "-STA");
  EXPECT_EQ(args[2], "-Command");
  EXPECT_NE(args[3].find("Select Automobilista 2 game folder"), std::string::npos);
  EXPECT_NE(args[3].find("UTF8Encoding $false"), std::string::npos);

  // Cancel prints nothing.
  auto cancelled = browseForAMS2(*realEnv());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "Folder selection cancelled");

  // Run numbers go on within one StandIns: the pick was run 1, the cancel run 2.
  standins.exitCode("powershell.exe", 3, 1);
  auto failed = browseForAMS2(*realEnv());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "exit status 1");
}

TEST(Reveal, PassesCleanedPathAsOwnArgument) {
  test::StandIns standins({"explorer.exe"});
  const std::string messy = fs::join({"C:", "Data", "My Downloads"}) +
                            std::string(1, fs::separator()) + "." +
                            std::string(1, fs::separator()) + "pkg 1.zip";
  ASSERT_TRUE(revealFile(*realEnv(), messy));
  ASSERT_TRUE(revealFolder(*realEnv(), messy));
  // start() does not wait, and the two stand-ins may run in either order.
  std::vector<std::vector<std::string>> seen;
  // Waits at most 400 x 25 ms, or 10 seconds, for both runs to record their arguments.
  for (int i = 0; i < 400; ++i) {
    seen = {standins.args("explorer.exe", 1), standins.args("explorer.exe", 2)};
    if (!seen[0].empty() && !seen[1].empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // "/" sorts before "C", so the /select, call comes first whichever ran first.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"/select,", fs::clean(messy)},
                                                         {fs::clean(messy)}}));
  // The expected values above use fs::clean too, so this proves that it really dropped the "."
  // component.
  EXPECT_EQ(fs::clean(messy).find(std::string(1, fs::separator()) + "."), std::string::npos);
}

TEST(Process, MissingProgramIsAStartFailure) {
  auto r = process::run("krv-no-such-program", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().notFound());
  EXPECT_NE(r.error().text().find("krv-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace krv
