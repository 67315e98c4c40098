/*
 * Decides whether a failed request is tried again and how long to wait first. The policy's list of
 * pauses sets both the number of retries and their default lengths, and a delay sent by the server
 * takes the place of the pause. parseRetryAfter reads such a delay, as seconds or as a date,
 * relative to the time it is given. A Retrier counts its retries across calls, so one object
 * belongs to one run of attempts.
 */
#include "core/retry.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace krv {
namespace {

// Digits only, at most 10 of them; nothing for anything else.
std::optional<std::int64_t> digits(std::string_view s) {
  // Ten digits stay below 10^10, so the value fits 64 bits even after parseRetryAfter multiplies
  // it by 1000.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate) as a point in time.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // ddd, DD Mmm YYYY HH:MM:SS GMT
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  // The separator checks above fix these offsets; digits still rejects signs and spaces inside a
  // field.
  auto day = digits(s.substr(5, 2)), year = digits(s.substr(12, 4));
  auto hour = digits(s.substr(17, 2)), minute = digits(s.substr(20, 2));
  auto second = digits(s.substr(23, 2));
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == s.substr(8, 3)) month = i + 1;
  }
  // Second 60 is let through for leap seconds and simply carries over: 08:49:60 becomes 08:50:00.
  if (!day || !year || !hour || !minute || !second || month == 0 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days the month does not have, such as 31 Feb. The weekday name is not compared with
  // the date.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

// Whole seconds as the message shows them, rounded up.
long long shownSeconds(milliseconds pause) { return (pause.count() + 999) / 1000; }

}  // namespace

bool transientStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::optional<milliseconds> parseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Plain seconds are tried first: "120" gives 120000 ms.
  if (auto seconds = digits(value)) return milliseconds(*seconds * 1000);
  auto when = parseHttpDate(value);
  if (!when) return std::nullopt;
  // A date already past means retry at once, not a negative pause.
  if (*when <= now) return milliseconds(0);
  // Rounded up, so that the pause does not end just before the named time.
  return std::chrono::ceil<milliseconds>(*when - now);
}

bool Retrier::again(const FailedTry& failed,
                    const std::function<void(const std::string&)>& report) {
  if (ctx_.done() || !failed.transient()) return false;
  const int total = static_cast<int>(policy_.pauses.size());
  // With three pauses, three calls can lead to a retry and the fourth gives up.
  if (retries_ >= total) return false;
  milliseconds pause = policy_.pauses[static_cast<std::size_t>(retries_)];
  if (failed.retryAfter) {
    // A server asking for more than the limit ends the attempts; waiting a shorter time would
    // ignore its request.
    if (*failed.retryAfter > policy_.maxRetryAfter) return false;
    pause = *failed.retryAfter;
  }
  ++retries_;
  const std::string why = failed.status != 0 ? formatText("Server answered HTTP %d", failed.status)
                                             : std::string("Connection lost");
  if (report) {
    report(formatText("%s, retrying in %lld s (attempt %d of %d)", why.c_str(), shownSeconds(pause),
                      retries_, total));
  }
  // The result of the wait is the answer, so a wait that reports false also stops the retrying.
  return policy_.wait ? policy_.wait(ctx_, pause) : ctx_.waitFor(pause);
}

}  // namespace krv
