/*
 * Covers the error type, the cancellable context and the text helpers beneath the rest of the
 * program. Wrapping an error adds text in front but keeps its kind, so callers can still ask
 * whether something was not found. A context ends by cancellation or by its deadline, which wakes
 * waiters and runs callbacks, and its err() then tells which of the two happened.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

TEST(Error, WrapKeepsCauseReachable) {
  auto missing = fs::readFile(test::TempDir() / "absent.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound());

  // The inner wrap is applied first, so the outermost prefix leads: "pkg-1: reading: " and then
  // the text of the cause.
  Error wrapped = Error::wrap("pkg-1", Error::wrap("reading", missing.error()));
  EXPECT_TRUE(wrapped.text().starts_with("pkg-1: reading: "));
  EXPECT_TRUE(wrapped.text().ends_with(missing.error().text()));
  EXPECT_TRUE(wrapped.notFound());
  EXPECT_FALSE(Error("plain").notFound());
}

TEST(Error, UnreadableIsNotNotFound) {
  test::TempDir dir;
  // A folder cannot be opened as a file: that failure must not read as "missing".
  auto r = fs::File::openRead(dir.path());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().notFound()) << r.error().text();
}

TEST(Context, CancelIsIdempotentAndReachesChildren) {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(parent);
  int calls = 0;
  auto reg = child.onCancel([&] { ++calls; });
  EXPECT_TRUE(child.check());
  cancelParent();
  cancelParent();
  // The child has already ended through its parent, so its own cancel must not run the callback a
  // second time.
  cancelChild();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(child.err());
  EXPECT_EQ(child.err()->text(), kCancelledText);
  EXPECT_TRUE(child.err()->cancelled());
  EXPECT_FALSE(Context::background().done());
}

TEST(Context, DeadlineEndsWaitAndGivesTimeoutText) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::milliseconds(30));
  auto start = Context::Clock::now();
  // False means the context ended before the requested time was over: 30 milliseconds against 10
  // seconds. The loose 5-second bound below leaves room for a slow machine.
  EXPECT_FALSE(ctx.waitFor(std::chrono::seconds(10)));
  EXPECT_LT(Context::Clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(ctx.err());
  EXPECT_EQ(ctx.err()->kind(), ErrorKind::DeadlineExceeded);
  EXPECT_EQ(ctx.err()->text(), kDeadlineText);
}

TEST(Context, CancelWakesWaiterOnAnotherThread) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c();
  });
  EXPECT_FALSE(ctx.waitFor(std::chrono::seconds(10)));
  // The thread must be joined before it is destroyed, or the program would be terminated.
  t.join();
  // A callback registered after the end runs at once.
  bool ran = false;
  auto reg = ctx.onCancel([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Quote, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"UserData/a.txt", "\"UserData/a.txt\""},
      {"C:\\x", "\"C:\\\\x\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {"\x01", "\"\\x01\""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // printable non-ASCII kept
      {"no\xc2\xa0"
       "break",
       "\"no\\u00a0break\""},
      {"bad\xff", "\"bad\\xff\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
  EXPECT_EQ(formatText("%.1f MB %d%%", 12.345, 7), "12.3 MB 7%");
}

}  // namespace
}  // namespace krv
