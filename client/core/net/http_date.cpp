/*
 * Turns the text of an HTTP date into a UTC time in whole seconds by trying three fixed layouts in
 * turn. Each layout parser checks length and separators, cuts the parts out at known offsets into
 * Fields and lets toTime build the result; a mismatch gives nullopt. Names must match in exact
 * case, and the weekday must be a known name but is not compared with the date.
 */
#include "core/net/http_date.h"

#include <array>

namespace krv {
namespace {

using std::chrono::sys_seconds;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::string_view name : names) {
    if (name == s) return true;
  }
  return false;
}

// Exactly the given digits; a leading space stands for a zero (the day of
// the asctime form).
std::optional<int> digits(std::string_view s, bool leadingSpace = false) {
  // Without this an empty part would read as 0.
  if (s.empty()) return std::nullopt;
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // " 6" gives 6, while a lone space or two spaces are refused.
    if (leadingSpace && i == 0 && c == ' ' && s.size() > 1) continue;
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The readers bound the month and the time of day; the day is checked only in toTime, where month
// and year are known.
struct Fields {
  int year = 0;
  unsigned month = 0;
  int day = 0, hour = 0, minute = 0, second = 0;
};

bool readMonth(std::string_view s, Fields& f) {
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == s) {
      f.month = i + 1;
      return true;
    }
  }
  return false;
}

// "HH:MM:SS"
bool readTime(std::string_view s, Fields& f) {
  // The length is tested first, which keeps the indexing and the slices below in range.
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  auto h = digits(s.substr(0, 2)), m = digits(s.substr(3, 2)), sec = digits(s.substr(6, 2));
  // Second 60 is let through for a leap second; toTime adds it up, so 23:59:60 becomes 00:00:00 of
  // the next day.
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 60) return false;
  f.hour = *h;
  f.minute = *m;
  f.second = *sec;
  return true;
}

std::optional<sys_seconds> toTime(const Fields& f) {
  const std::chrono::year_month_day date{std::chrono::year(f.year), std::chrono::month(f.month),
                                         std::chrono::day(static_cast<unsigned>(f.day))};
  // Refuses day 0, 31 April or 29 February of a common year; without it the conversion to sys_days
  // would roll 31 April over to 1 May.
  if (!date.ok()) return std::nullopt;
  return sys_seconds(std::chrono::sys_days(date)) + std::chrono::hours(f.hour) +
         std::chrono::minutes(f.minute) + std::chrono::seconds(f.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> imfFixdate(std::string_view s) {
  // The length test has to stay first, since substr throws when its start lies beyond the end of
  // the text.
  if (s.size() != 29 || !oneOf(kDays, s.substr(0, 3)) || s.substr(3, 2) != ", " || s[7] != ' ' ||
      s[11] != ' ' || s[16] != ' ' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  Fields f;
  auto day = digits(s.substr(5, 2)), year = digits(s.substr(12, 4));
  if (!day || !year || !readMonth(s.substr(8, 3), f) || !readTime(s.substr(17, 8), f)) {
    return std::nullopt;
  }
  f.day = *day;
  f.year = *year;
  return toTime(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<sys_seconds> rfc850(std::string_view s, std::chrono::system_clock::time_point now) {
  const auto comma = s.find(", ");
  if (comma == std::string_view::npos || !oneOf(kLongDays, s.substr(0, comma))) {
    return std::nullopt;
  }
  // Only the weekday name varies in length, so once it is cut off the rest has fixed offsets and
  // 22 characters.
  s.remove_prefix(comma + 2);
  if (s.size() != 22 || s[2] != '-' || s[6] != '-' || s[9] != ' ' || s.substr(18) != " GMT") {
    return std::nullopt;
  }
  Fields f;
  auto day = digits(s.substr(0, 2)), yy = digits(s.substr(7, 2));
  if (!day || !yy || !readMonth(s.substr(3, 3), f) || !readTime(s.substr(10, 8), f)) {
    return std::nullopt;
  }
  f.day = *day;
  // The latest year with these digits no more than 50 years after now.
  const int thisYear = static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
  f.year = thisYear - thisYear % 100 + *yy;
  // With now in 2025, "94" first becomes 2094, which is past 2075 and so drops to 1994, while "30"
  // stays 2030.
  if (f.year > thisYear + 50) f.year -= 100;
  return toTime(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<sys_seconds> asctime(std::string_view s) {
  // This layout carries no zone, and its time is taken as UTC like the others.
  if (s.size() != 24 || !oneOf(kDays, s.substr(0, 3)) || s[3] != ' ' || s[7] != ' ' ||
      s[10] != ' ' || s[19] != ' ') {
    return std::nullopt;
  }
  Fields f;
  auto day = digits(s.substr(8, 2), true), year = digits(s.substr(20, 4));
  if (!day || !year || !readMonth(s.substr(4, 3), f) || !readTime(s.substr(11, 8), f)) {
    return std::nullopt;
  }
  f.day = *day;
  f.year = *year;
  return toTime(f);
}

}  // namespace

// The value of now matters only to the layout with a two-digit year.
std::optional<sys_seconds> parseHttpDate(std::string_view text,
                                         std::chrono::system_clock::time_point now) {
  if (auto t = imfFixdate(text)) return t;
  if (auto t = rfc850(text, now)) return t;
  return asctime(text);
}

}  // namespace krv
