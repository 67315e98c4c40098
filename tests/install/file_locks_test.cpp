// Windows: a file held open by another program without delete sharing, as
// antivirus scanners and the search indexer do for a moment after a file
// was written. The install waits for a short hold and gives up, rolling
// back, on a long one.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/app/app.h"
#include "core/format/paths.h"
#include "platform/win32_text.h"
#include "support/install_fixture.h"

namespace krv {
namespace {

const std::string kHeld = "UserData/krv/a.txt";

Package prepare(test::InstallFixture& fx) {
  fx.putGame(kHeld, "old a");
  return fx.publishArchive({{kHeld, "new a"}, {"UserData/krv/b.txt", "new b"}});
}

// Opens the file for reading, sharing reading and writing but not deletion,
// and closes it when `release` is set or after the given time.
class Holder {
 public:
  Holder(const std::string& path, std::chrono::milliseconds limit) {
    handle_ = CreateFileW(win::widePath(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    thread_ = std::thread([this, limit] {
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!release && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      CloseHandle(handle_);
    });
  }
  ~Holder() {
    release = true;
    thread_.join();
  }
  bool holding() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::atomic<bool> release{false};

 private:
  HANDLE handle_;
  std::thread thread_;
};

TEST(FileLocks, ShortHoldIsWaitedFor) {
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  Holder holder(*safeTarget(fx.gameDir(), kHeld), std::chrono::seconds(1));
  ASSERT_TRUE(holder.holding());
  auto r = fx.app().install(Context::background(), pkg);
  EXPECT_TRUE(r) << r.error().text();
  EXPECT_EQ(fx.game(kHeld), "new a");
}

TEST(FileLocks, LongHoldRollsBackWithTheSharingError) {
  test::InstallFixture fx;
  Package pkg = prepare(fx);
  const auto before = fx.gameTree();
  Holder holder(*safeTarget(fx.gameDir(), kHeld), std::chrono::seconds(10));
  ASSERT_TRUE(holder.holding());
  const auto start = std::chrono::steady_clock::now();
  auto r = fx.app().install(Context::background(), pkg);
  const auto took = std::chrono::steady_clock::now() - start;
  holder.release = true;  // no need to hold on once the install gave up
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Locked)) << r.error().text();
  EXPECT_NE(r.error().text().find(win::errorText(ERROR_SHARING_VIOLATION)), std::string::npos)
      << r.error().text();
  EXPECT_GE(took, std::chrono::seconds(4));
  EXPECT_EQ(fx.gameTree(), before);
  EXPECT_EQ(fx.leftovers(), std::vector<std::string>());
}

}  // namespace
}  // namespace krv

#endif
