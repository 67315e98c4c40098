#include "core/app/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/fault_env.h"
#include "support/standins.h"

namespace krv {
namespace {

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

// The game as the system lists it: a stand-in running under either of the
// game's names is seen; once it has ended it is not. Nothing is started to
// look.
TEST(GameRunning, ReadsTheSystemsProcessList) {
  for (const char* name : {"AMS2.exe", "AMS2AVX.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(gameRunning(*realEnv()));
    {
      test::RunningStandIn game(name);
      EXPECT_TRUE(gameRunning(*realEnv()));
    }
    EXPECT_FALSE(gameRunning(*realEnv()));
  }
  // Any letter case counts; names that only resemble the game's do not.
  test::FaultEnv env;
  env.programs = [] {
    return std::vector<std::string>{"AMS2.exe.bak", "xAMS2.exe", "AMS2", "explorer.exe"};
  };
  EXPECT_FALSE(gameRunning(env));
  env.programs = [] { return std::vector<std::string>{"explorer.exe", "Ams2Avx.exe"}; };
  EXPECT_TRUE(gameRunning(env));
}

// The download itself is shown: on Windows the archive selected in its
// folder, elsewhere the folder that holds it; a files store is opened.
TEST(Reveal, ShowsTheDownloadItselfWithTheCleanedPath) {
#ifdef _WIN32
  const std::string program = "explorer.exe";
#else
  const std::string program = "xdg-open";
#endif
  test::StandIns standins({program});
  const std::string messy = fs::join({"C:", "Data", "My Downloads"}) +
                            std::string(1, fs::separator()) + "." +
                            std::string(1, fs::separator()) + "pkg 1.zip";
  ASSERT_TRUE(revealFile(*realEnv(), messy));
  ASSERT_TRUE(revealFolder(*realEnv(), messy));
  // start() does not wait, and the two stand-ins may run in either order.
  std::vector<std::vector<std::string>> seen;
  for (int i = 0; i < 400; ++i) {
    seen = {standins.args(program, 1), standins.args(program, 2)};
    if (!seen[0].empty() && !seen[1].empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::sort(seen.begin(), seen.end());
#ifdef _WIN32
  const std::vector<std::string> selected{"/select,", fs::clean(messy)};
#else
  const std::vector<std::string> selected{fs::join({"C:", "Data", "My Downloads"})};
#endif
  auto want = std::vector<std::vector<std::string>>{selected, {fs::clean(messy)}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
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
