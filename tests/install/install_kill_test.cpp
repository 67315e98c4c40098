// A real kill: a child process installs a package of a few hundred files
// and is killed with SIGKILL at a random moment of its replacement phase
// (after its journal has appeared), twenty times over. After each kill a
// new App on the same folders must leave the game folder exactly as it was
// before the install or as the finished install left it, and for most
// kills that is the recovery's work.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "core/app/app.h"
#include "core/install/install_journal.h"
#include "core/jobs/start.h"
#include "platform/fs.h"
#include "support/child_process.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

extern char** environ;

namespace krv {
namespace {

constexpr int kOriginals = 100;  // files the install replaces
constexpr int kNewFiles = 200;   // files it adds, some in new folders
constexpr int kKills = 20;

// A killed process loses nothing that it handed to the kernel; flushes only
// matter when the machine itself stops, and where they stand is proven by
// the fault tables. The child and the recovery skip them, which keeps each
// round short.
std::shared_ptr<Env> unflushedEnv() { return newRealEnv({.flush = false}); }

std::string content(int i, const char* version) {
  std::string s = std::string(version) + " file " + std::to_string(i) + " ";
  while (s.size() < 1500) s += static_cast<char>('a' + (s.size() * 7 + i) % 26);
  return s;
}

std::string relPath(int i) {
  if (i < kOriginals) return "UserData/krv/old/f" + std::to_string(i) + ".txt";
  return "Vehicles/Textures/CustomLiveries/krv" + std::to_string(i % 10) + "/f" +
         std::to_string(i) + ".dds";
}

Package killPackage(const std::string& archiveSHA256) {
  Package p;
  p.ID = "krv-kill";
  p.Name = "KRV kill";
  p.Version = "1";
  p.InstallMode = "copy";
  p.URL = "https://example.test/krv-kill.zip";
  p.ArchiveSHA256 = archiveSHA256;
  for (int i = 0; i < kOriginals + kNewFiles; ++i) {
    p.Files.push_back(test::spec(relPath(i), content(i, "new")));
  }
  return p;
}

// The child: installs the package from the store of DATA into GAME.
int installChild(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const std::string& data = args[0];
  App app(data, unflushedEnv());
  app.Config.AMS2Path = args[1];
  auto digest = fileSHA256(app.env(), fs::join({data, "Downloads", "krv-kill@1.zip"}));
  if (!digest) return 3;
  auto manifest = std::make_shared<Manifest>();
  manifest->Championships.push_back(
      {"krv", "KRV", "", "", std::nullopt, std::nullopt, {killPackage(*digest)}});
  app.Manifest = manifest;
  return app.install(Context::background(), manifest->Championships[0].Packages[0]) ? 0 : 1;
}
const bool registered = test::registerChild("install-kill", installChild);

class Folders {
 public:
  Folders() {
    tmp_.write("game/AMS2.exe", "MZ");
    for (int i = 0; i < kOriginals; ++i) tmp_.write("game/" + relPath(i), content(i, "old"));
    test::ZipBuilder zip;
    for (int i = 0; i < kOriginals + kNewFiles; ++i) zip.file(relPath(i), content(i, "new"), 0);
    tmp_.write("data/Downloads/krv-kill@1.zip", zip.build());
  }
  std::string data() const { return tmp_ / "data"; }
  std::string game() const { return tmp_ / "game"; }

 private:
  test::TempDir tmp_;
};

std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(fs::toPath(root), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::fromPath(it->path().lexically_relative(fs::toPath(root)));
    out[rel] = it->is_directory() ? "/" : test::readAll(fs::fromPath(it->path()));
  }
  return out;
}

pid_t spawnChild(const Folders& f) {
  std::string self = fs::fromPath(std::filesystem::read_symlink("/proc/self/exe"));
  std::vector<std::string> args = {self, "--krv-child", "install-kill", f.data(), f.game()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

bool waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (test::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Waits until the path is gone or the child has ended, whichever comes
// first (at most a minute), then for the child's end: that moment, and the
// child's exit status (-1 when it could not be had).
struct Gone {
  std::chrono::steady_clock::time_point at;
  int status = -1;
};
Gone waitForGoneThenExit(const std::string& path, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  pid_t ended = 0;
  while (test::exists(path) && std::chrono::steady_clock::now() < deadline) {
    if ((ended = waitpid(pid, &status, WNOHANG)) != 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto at = std::chrono::steady_clock::now();
  if (ended == 0) ended = waitpid(pid, &status, 0);
  return {at, ended == pid ? status : -1};
}

TEST(InstallKill, KilledAtRandomMomentsTheNextStartRestoresBeforeOrAfter) {
  ASSERT_TRUE(registered);
  // Installs to the end: the finished state and how long the replacement
  // phase takes (from the journal's appearance to its removal, which ends
  // the install, or to the process's end should the journal stay; what the
  // process does after the install, down to its exit, is no part of it),
  // the shortest of a few, so that a moment of load on a busy machine does
  // not draw the kills past the end of the install.
  std::map<std::string, std::string> before, after;
  std::chrono::microseconds installTime = std::chrono::microseconds::max();
  for (int run = 0; run < 3; ++run) {
    Folders f;
    before = tree(f.game());
    pid_t pid = spawnChild(f);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForFile(journalPath(f.data())));
    const auto start = std::chrono::steady_clock::now();
    const Gone gone = waitForGoneThenExit(journalPath(f.data()), pid);
    installTime = std::min(installTime,
                           std::chrono::duration_cast<std::chrono::microseconds>(gone.at - start));
    ASSERT_TRUE(gone.status != -1 && WIFEXITED(gone.status) && WEXITSTATUS(gone.status) == 0)
        << gone.status;
    after = tree(f.game());
    ASSERT_NE(before, after);
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, installTime.count());
  int undone = 0, finished = 0;
  for (int k = 1; k <= kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(seed));
    Folders f;
    pid_t pid = spawnChild(f);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForFile(journalPath(f.data())));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    auto app = newApp(f.data(), unflushedEnv());
    const auto now = tree(f.game());
    EXPECT_TRUE(now == before || now == after);
    // Recovery ran when it says so, and then the folder is as before.
    const bool recovered =
        app->Notice ==
        "An interrupted installation of KRV kill was undone; the game files are as "
        "before.";
    EXPECT_TRUE(!recovered || now == before);
    undone += recovered ? 1 : 0;
    finished += now == after ? 1 : 0;
    EXPECT_FALSE(test::exists(journalPath(f.data())));
    auto names = fs::listDir(f.data());
    ASSERT_TRUE(names);
    for (const auto& name : *names) {
      EXPECT_FALSE(name.starts_with("stage-") || name.ends_with(".tmp")) << name;
    }
    for (const auto& [path, bytes] : now) EXPECT_FALSE(path.ends_with(".krv-staging")) << path;
  }
  std::printf(
      "replacing %d files takes %lld ms; after %d kills: %d undone by the recovery, %d finished\n",
      kOriginals + kNewFiles, static_cast<long long>(installTime.count() / 1000), kKills, undone,
      finished);
  // Kills are spread over the replacement phase, nearly all of which lies
  // between the journal's write and its completion.
  EXPECT_GE(undone, kKills / 4) << "seed " << seed;
}

}  // namespace
}  // namespace krv

#endif
