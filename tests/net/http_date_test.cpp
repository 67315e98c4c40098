// HTTP dates in the three forms a recipient must read, as Retry-After,
// Date and Last-Modified carry them.
#include "core/net/http_date.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

using namespace std::chrono;

// Adds the time of day to midnight UTC without range checks, so the caller must pass the
// normalised time: second 60 of 00:00 is written as 00:01:00.
sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

TEST(HttpDate, ThreeFormsAndTheirRefusals) {
  // A fixed clock keeps the two-digit-year cases from changing with the day of the run.
  const auto now = at(2026, 3, 3, 10, 0, 0);
  struct Case {
    const char* text;
    std::optional<sys_seconds> when;
  };
  // With now in 2026, year 76 is within 50 years and becomes 2076, while 77 would be 51 ahead and
  // becomes 1977. The weekday must be a known name in the form's own length, but it is not
  // compared with the date: 1 January 2076 is a Wednesday, yet "Friday" passes. The refused texts
  // show that padding, letter case, zone and trailing space must match exactly.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", at(1994, 11, 6, 8, 49, 37)},
      {"Tue Mar 03 10:00:45 2026", at(2026, 3, 3, 10, 0, 45)},
      // Two-digit years: at most 50 years ahead, else the century before.
      {"Tuesday, 03-Mar-26 10:00:45 GMT", at(2026, 3, 3, 10, 0, 45)},
      {"Friday, 01-Jan-76 00:00:00 GMT", at(2076, 1, 1, 0, 0, 0)},
      {"Saturday, 01-Jan-77 00:00:00 GMT", at(1977, 1, 1, 0, 0, 0)},
      {"Sat, 01 Jan 2000 00:00:60 GMT", at(2000, 1, 1, 0, 1, 0)},  // a leap second
      {"Tue, 31 Feb 2026 10:00:00 GMT", std::nullopt},
      {"Tue, 03 Mar 2026 24:00:00 GMT", std::nullopt},
      {"Tue, 03 Mar 2026 10:00:00 UTC", std::nullopt},
      {"Tue, 3 Mar 2026 10:00:00 GMT", std::nullopt},
      {"Xyz, 03 Mar 2026 10:00:00 GMT", std::nullopt},
      {"Tue, 03 mar 2026 10:00:00 GMT", std::nullopt},
      {"Tues, 03-Mar-26 10:00:45 GMT", std::nullopt},
      {"Tuesday, 03-Mar-2026 10:00:45 GMT", std::nullopt},
      {"Tue Mar  3 10:00:45 26", std::nullopt},
      {"Tue Mar 3 10:00:45 2026", std::nullopt},
      {"Tue Mar  3 10:00:45 2026 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHttpDate(c.text, now), c.when) << c.text;
}

}  // namespace
}  // namespace krv
