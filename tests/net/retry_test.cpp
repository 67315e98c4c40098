// The pause before a retry counts down in the job's message, second by
// second, and the failure that stands names the server and the attempts.
#include "core/net/retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace krv {
namespace {

using std::chrono::milliseconds;

// What a retrier did during a test: the messages it reported and the spans it asked to wait, both
// in order.
struct Recorded {
  std::vector<std::string> told;
  std::vector<milliseconds> waited;
};

// Builds a policy whose wait notes the span and returns at once, so no test really sleeps. The
// lambda keeps a reference to r, which must outlive the policy. A negative stopAfter lets the
// waits go on; otherwise the wait with that number returns false, as a cancelled one does. With 2,
// the first wait gives 1 < 2 and goes on, the second 2 < 2 and stops.
RetryPolicy recording(Recorded& r, std::vector<milliseconds> pauses, int stopAfter = -1) {
  RetryPolicy policy;
  policy.pauses = std::move(pauses);
  policy.wait = [&r, stopAfter](const Context&, milliseconds span) {
    r.waited.push_back(span);
    return stopAfter < 0 || static_cast<int>(r.waited.size()) < stopAfter;
  };
  return policy;
}

TEST(Retrier, CountsThePauseDownSecondBySecond) {
  struct Case {
    milliseconds pause;
    // The seconds are rounded up: 2500 ms shows "3" and 800 ms shows "1". The odd part is waited
    // first, so 2500 goes 500, 1000, 1000 and the later messages change on whole seconds. A pause
    // of 0 still gives one message and one wait.
    std::vector<std::string> seconds;  // shown before each step
    std::vector<milliseconds> steps;
  };
  const Case cases[] = {
      {milliseconds(3000),
       {"3", "2", "1"},
       {milliseconds(1000), milliseconds(1000), milliseconds(1000)}},
      {milliseconds(2500),
       {"3", "2", "1"},
       {milliseconds(500), milliseconds(1000), milliseconds(1000)}},
      {milliseconds(800), {"1"}, {milliseconds(800)}},
      {milliseconds(0), {"0"}, {milliseconds(0)}},
  };
  for (const Case& c : cases) {
    Recorded r;
    // The pause under test is the second one, which makes the expected message say "attempt 2 of
    // 2".
    const RetryPolicy policy = recording(r, {milliseconds(1000), c.pause});
    Retrier retrier(policy, Context::background());
    const auto report = [&r](const std::string& text) { r.told.push_back(text); };
    ASSERT_TRUE(retrier.again(FailedTry(Error("lost", ErrorKind::Transient)), report));
    // Drops what the first retry recorded. The policy and the report refer to r itself, so they go
    // on recording into the emptied object.
    r = {};
    // A status of 503 is enough for another try, without the Transient kind, and it changes the
    // message from "Connection lost" to the server's answer.
    ASSERT_TRUE(retrier.again(FailedTry(Error("busy"), 503), report));
    std::vector<std::string> want;
    for (const std::string& s : c.seconds) {
      want.push_back("Server answered HTTP 503, retrying in " + s + " s (attempt 2 of 2)");
    }
    EXPECT_EQ(r.told, want) << c.pause.count();
    EXPECT_EQ(r.waited, c.steps) << c.pause.count();
  }
}

// A tick longer than a second still ends the pause, in steps of its own.
TEST(Retrier, ALongTickStillEndsThePause) {
  Recorded r;
  RetryPolicy policy = recording(r, {milliseconds(3000)});
  policy.tick = milliseconds(2000);
  Retrier retrier(policy, Context::background());
  // The report is empty here, so the countdown has to work with nobody listening. The steps 2000
  // and 1000 add up to the pause.
  ASSERT_TRUE(retrier.again(FailedTry(Error("lost", ErrorKind::Transient)), {}));
  EXPECT_EQ(r.waited, (std::vector<milliseconds>{milliseconds(2000), milliseconds(1000)}));
}

TEST(Retrier, ACancelDuringTheCountdownEndsIt) {
  Recorded r;
  const RetryPolicy policy = recording(r, {milliseconds(10000)}, 2);
  Retrier retrier(policy, Context::background());
  // The message comes before its wait: the second wait is the one refused, so 10 and 9 were told
  // and 8 was not.
  EXPECT_FALSE(retrier.again(FailedTry(Error("lost", ErrorKind::Transient)),
                             [&r](const std::string& text) { r.told.push_back(text); }));
  EXPECT_EQ(r.told,
            (std::vector<std::string>{"Connection lost, retrying in 10 s (attempt 1 of 1)",
                                      "Connection lost, retrying in 9 s (attempt 1 of 1)"}));
}

TEST(Retrier, TheStandingFailureNamesTheServerAndTheAttempts) {
  Recorded r;
  const RetryPolicy policy = recording(r, {milliseconds(0)});
  Retrier retrier(policy, Context::background());
  const std::string url = "https://cdn.example.test:8443/league/gt3.zip";
  // Before any retry the text names the host alone, without port or path, and no count of
  // attempts.
  EXPECT_EQ(retrier.gaveUp(FailedTry(Error("Download failed: HTTP 403"), 403), url).text(),
            "Download failed: HTTP 403 (server cdn.example.test)");
  // One retry makes two attempts, as the first try counts too.
  ASSERT_TRUE(retrier.again(FailedTry(Error("busy"), 503), {}));
  const Error failure("Download failed: HTTP 503");
  const Error standing = retrier.gaveUp(FailedTry(failure, 503), url);
  EXPECT_EQ(standing.text(), "Download failed: HTTP 503 (server cdn.example.test, 2 attempts)");
  // The added text goes into a new error, and the original stays reachable as its cause.
  ASSERT_NE(standing.cause(), nullptr);
  EXPECT_EQ(standing.cause()->text(), failure.text());
  // A cancel is told as such, with nothing added.
  const Error cancelled("Operation cancelled", ErrorKind::Cancelled);
  EXPECT_EQ(retrier.gaveUp(FailedTry(cancelled), url).text(), "Operation cancelled");
  // So is a failure of this machine's, which is no server's.
  FailedTry full(Error("write part: No space left on device"));
  // The mark alone keeps server and attempts out of the text, even though a retry has already been
  // counted.
  full.local = true;
  EXPECT_EQ(retrier.gaveUp(full, url).text(), "write part: No space left on device");
}

}  // namespace
}  // namespace krv
