// The install lock and the download locks: an exclusive lock on one byte of
// a lock file, which only another lock conflicts with. A second holder, in
// this process or in another, is refused; a program that merely opens or
// reads the file (a virus scanner, the search indexer) neither is refused
// nor stands in the lock's way.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/install/install_journal.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32_text.h"
#endif

namespace krv {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::string& path) {
  for (int i = 0; i < 2000 && !test::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return test::exists(path);
}

// The child: takes the lock of LOCK, writes HELD, and keeps the lock until
// RELEASE appears (or 20 s have passed).
int holdLockChild(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  auto lock = fs::File::lock(args[0]);
  if (!lock) return 3;
  if (!fs::writeFile(args[1], "", 0600)) return 4;
  return waitFor(args[2]) ? 0 : 5;
}
const bool registered = test::registerChild("hold-lock", holdLockChild);

TEST(FileLock, OnlyAnotherLockConflicts) {
  test::TempDir dir;
  const std::string path = dir.write("install.lock", "");
  // A reader has the file open before the lock is taken, and another opens
  // and reads it while the lock is held.
  auto before = fs::File::openRead(path);
  ASSERT_TRUE(before) << before.error().text();
#ifdef _WIN32
  // A scanner that lets others read but not write while it looks.
  HANDLE strict = CreateFileW(win::widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(strict, INVALID_HANDLE_VALUE);
#endif
  auto first = fs::File::lock(path);
  ASSERT_TRUE(first) << first.error().text();
  auto during = fs::File::openRead(path);
  ASSERT_TRUE(during) << during.error().text();
  char byte = 0;
  auto got = during->read(&byte, 1);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, 0u);

  auto second = fs::File::lock(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrorKind::Locked)) << second.error().text();
  // Closing another descriptor of the file leaves the lock in place.
  ASSERT_TRUE(during->close());
  EXPECT_FALSE(fs::File::lock(path));

  ASSERT_TRUE(first->close());
  EXPECT_TRUE(fs::File::lock(path));
#ifdef _WIN32
  CloseHandle(strict);
#endif
}

#ifdef _WIN32
// A lock file the lock makes is hidden from Explorer; one already there
// (an older client's, or one a driver made) keeps its attributes.
TEST(FileLock, MadeHiddenOnWindows) {
  test::TempDir dir;
  const std::string made = dir / "made.lock";
  const std::string there = dir.write("there.lock", "");
  auto first = fs::File::lock(made);
  ASSERT_TRUE(first) << first.error().text();
  auto second = fs::File::lock(there);
  ASSERT_TRUE(second) << second.error().text();
  const DWORD madeAttrs = GetFileAttributesW(win::widePath(made).c_str());
  const DWORD thereAttrs = GetFileAttributesW(win::widePath(there).c_str());
  ASSERT_NE(madeAttrs, INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(thereAttrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(madeAttrs & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(thereAttrs & FILE_ATTRIBUTE_HIDDEN, 0u);
  // Deleting it while held works as for any lock file.
  EXPECT_TRUE(fs::removeFile(made));
}
#endif

TEST(FileLock, AnotherProcessIsRefusedUntilItLetsGo) {
  ASSERT_TRUE(registered);
  test::TempDir dir;
  const std::string lock = dir / kInstallLockName;
  const std::string held = dir / "held", release = dir / "release";
  Result<process::Completed> child = fail("not run");
  std::thread runner([&] {
    child = process::run(host::executablePath(), {"--krv-child", "hold-lock", lock, held, release});
  });
  const bool holding = waitFor(held);
  std::optional<Error> refused;
  if (holding) {
    auto second = InstallLock::acquire(*realEnv(), dir.path());
    if (!second) refused = second.error();
  }
  ASSERT_TRUE(fs::writeFile(release, "", 0600));
  runner.join();
  ASSERT_TRUE(holding);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(child->exitCode, 0);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text(), "Another KRV Client is installing a package right now");
  EXPECT_TRUE(refused->is(ErrorKind::Locked));
  // Gone with the process.
  auto mine = InstallLock::acquire(*realEnv(), dir.path());
  EXPECT_TRUE(mine) << mine.error().text();
}

}  // namespace
}  // namespace krv
