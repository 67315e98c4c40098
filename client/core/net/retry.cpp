#include "core/net/retry.h"

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "core/format/url.h"
#include "core/net/http_date.h"

namespace krv {
namespace {

// Digits only, at most 10 of them; nothing for anything else.
std::optional<std::int64_t> digits(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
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
  if (auto seconds = digits(value)) return milliseconds(*seconds * 1000);
  auto when = parseHttpDate(value, now);
  if (!when) return std::nullopt;
  if (*when <= now) return milliseconds(0);
  return std::chrono::ceil<milliseconds>(*when - now);
}

bool Retrier::again(const FailedTry& failed,
                    const std::function<void(const std::string&)>& report) {
  if (ctx_.done() || !failed.transient()) return false;
  const int total = static_cast<int>(policy_.pauses.size());
  if (retries_ >= total) return false;
  milliseconds pause = policy_.pauses[static_cast<std::size_t>(retries_)];
  if (failed.retryAfter) {
    if (*failed.retryAfter > policy_.maxRetryAfter) return false;
    pause = *failed.retryAfter;
  }
  ++retries_;
  const std::string why = failed.status != 0 ? formatText("Server answered HTTP %d", failed.status)
                                             : std::string("Connection lost");
  const auto wait = [this](milliseconds span) {
    return policy_.wait ? policy_.wait(ctx_, span) : ctx_.waitFor(span);
  };
  const auto tell = [&](milliseconds left) {
    left_ = left;
    if (!report) return;
    report(formatText("%s, retrying in %lld s (attempt %d of %d)", why.c_str(), shownSeconds(left),
                      retries_, total));
  };
  if (policy_.tick <= milliseconds(0)) {
    tell(pause);
    return wait(pause);
  }
  // A countdown: each step ends where the seconds shown drop by one.
  milliseconds left = pause;
  do {
    tell(left);
    const long long below = std::max(shownSeconds(left) - 1, 0LL);
    milliseconds step = left - std::min<milliseconds>(left, policy_.tick * below);
    // A tick longer than a shown second would reach no boundary: it steps
    // by itself.
    if (step <= milliseconds(0)) step = std::min(left, policy_.tick);
    if (!wait(step)) return false;
    left -= step;
  } while (left > milliseconds(0));
  return true;
}

Error Retrier::gaveUp(const FailedTry& failed, const std::string& url) const {
  const Error& failure = failed.error;
  if (failure.cancelled() || failed.local) return failure;
  auto parsed = parseUrl(url);
  const std::string host = parsed && !parsed->host.empty() ? parsed->host : url;
  const std::string tries = retries_ > 0 ? formatText(", %d attempts", retries_ + 1) : "";
  return Error::withCause(failure.text() + " (server " + host + tries + ")", failure);
}

}  // namespace krv
