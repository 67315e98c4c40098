// Trying a download again after a failure that may pass: a connection
// refused, reset or closed early, a time-out, or a server that answers
// 408, 429, 500, 502, 503 or 504. Everything else (a wrong digest, a size
// over a limit, any other status) fails at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace krv {

using std::chrono::milliseconds;

struct RetryPolicy {
  // The pause before each retry; there are as many retries as pauses.
  std::vector<milliseconds> pauses{milliseconds(1000), milliseconds(4000), milliseconds(10000)};
  // The longest Retry-After that is waited for. A server that asks for a
  // longer pause is not asked again: the failure stands.
  milliseconds maxRetryAfter{60000};
  // Waits out a pause, ending early when the context ends; true when the
  // context is still alive afterwards. Context::waitFor when empty (tests
  // put a recorder here instead of waiting for real).
  std::function<bool(const Context&, milliseconds)> wait;
  // The pause is waited out in steps of this length, the message telling
  // the seconds left before each; 0 waits it out in one (and tells once).
  milliseconds tick{1000};
};

// A status whose answer may differ on a later try.
bool transientStatus(int status);

// The pause a Retry-After value asks for: delay-seconds, or an HTTP date
// in any of its three forms (http_date.h) against the given present time. Nothing when it is
// neither; a date in the past asks for no pause.
std::optional<milliseconds> parseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now);

// A failed try as the retry loop sees it.
struct FailedTry {
  explicit FailedTry(Error e, int failedStatus = 0,
                     std::optional<milliseconds> after = std::nullopt)
      : error(std::move(e)), status(failedStatus), retryAfter(after) {}

  Error error;
  int status = 0;  // the HTTP status that failed it; 0 for a connection failure
  std::optional<milliseconds> retryAfter;
  // A failure of this machine's (storing what was received), which no
  // server answered and no connection caused.
  bool local = false;

  // Whether the failure may pass on another try.
  bool transient() const { return status != 0 ? transientStatus(status) : error.transient(); }
};

// Counts the retries of one transfer and waits out the pauses between them.
class Retrier {
 public:
  Retrier(const RetryPolicy& policy, const Context& ctx) : policy_(policy), ctx_(ctx) {}

  // After a failed try: true when another try is due, once its pause has
  // passed. Before the pause, report gets the job's message, as
  // "Connection lost, retrying in 4 s (attempt 2 of 3)". False when the
  // failure stands (not transient, retries used up, a Retry-After beyond
  // the policy's longest) or the context ended during the pause.
  bool again(const FailedTry& failed, const std::function<void(const std::string&)>& report);

  // Retries made so far.
  int retries() const { return retries_; }
  // What was left of the pause when the last message was told.
  milliseconds pauseLeft() const { return left_; }

  // The failure that stands after the tries, named with the server asked
  // (the host of `url`) and, when it was retried, the number of attempts;
  // a local failure or a cancel as it is.
  Error gaveUp(const FailedTry& failed, const std::string& url) const;

 private:
  const RetryPolicy& policy_;
  Context ctx_;
  int retries_ = 0;
  milliseconds left_{0};
};

}  // namespace krv
