// HTTP dates as servers send them in Date, Last-Modified and Retry-After.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace krv {

// The point in time of an HTTP date in any of its three forms:
//   Sun, 06 Nov 1994 08:49:37 GMT    (IMF-fixdate, what servers send today)
//   Sunday, 06-Nov-94 08:49:37 GMT   (the obsolete RFC 850 form)
//   Sun Nov  6 08:49:37 1994         (the obsolete asctime form)
// Nothing for any other text or an impossible date. A two-digit year is
// the latest year with those digits that lies no more than 50 years after
// now.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text,
                                                      std::chrono::system_clock::time_point now);

}  // namespace krv
