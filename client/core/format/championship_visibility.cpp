#include "core/format/championship_visibility.h"

#include "base/format.h"

namespace krv {
namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The start of the one or two digits that end just before `end` and
// follow no other digit, or npos.
std::size_t shortNumberBefore(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 3 && isDigit(text[start - 1])) --start;
  if (start == end || end - start > 2) return std::string_view::npos;
  return start;
}

// Whether the dot before i ends a day and a month ("15.03." in
// "15.03.2026", "15. 3." in "15. 3.2026"): the date holds the year at i.
bool afterDayAndMonth(std::string_view text, std::size_t i) {
  const std::size_t month = shortNumberBefore(text, i - 1);
  if (month == std::string_view::npos) return false;
  std::size_t dot = month;
  if (dot > 0 && text[dot - 1] == ' ') --dot;
  if (dot == 0 || text[dot - 1] != '.') return false;
  const std::size_t day = shortNumberBefore(text, dot - 1);
  if (day == std::string_view::npos) return false;
  return day == 0 || (!isWordChar(text[day - 1]) && text[day - 1] != '.');
}

// Whether a number may start at i: nothing of a word or a version before
// it; a date's day and month may be.
bool startsWord(std::string_view text, std::size_t i) {
  if (i == 0) return true;
  if (isWordChar(text[i - 1])) return false;
  if (text[i - 1] == '.' && i >= 2 && isDigit(text[i - 2])) return afterDayAndMonth(text, i);
  return true;
}

// Whether a number that ends before i stands alone: nothing of a word or a
// version after it.
bool endsWord(std::string_view text, std::size_t i) {
  if (i >= text.size()) return true;
  if (isWordChar(text[i])) return false;
  return !(text[i] == '.' && i + 1 < text.size() && isDigit(text[i + 1]));
}

// The value of the digits text[i, i + n), or -1 when one is no digit.
int digitsAt(std::string_view text, std::size_t i, std::size_t n) {
  if (i + n > text.size()) return -1;
  int value = 0;
  for (std::size_t k = i; k < i + n; ++k) {
    if (!isDigit(text[k])) return -1;
    value = value * 10 + (text[k] - '0');
  }
  return value;
}

// A year 2000-2099 as a word at i, or 0.
int yearAt(std::string_view text, std::size_t i) {
  if (text.size() < i + 4 || text[i] != '2' || text[i + 1] != '0') return 0;
  const int year = digitsAt(text, i, 4);
  if (year < 0 || !startsWord(text, i) || !endsWord(text, i + 4)) return 0;
  return year;
}

// The length of the separator of a season across two years at i ("/",
// "-" or an en dash), or 0.
std::size_t separatorAt(std::string_view text, std::size_t i) {
  if (i < text.size() && (text[i] == '/' || text[i] == '-')) return 1;
  if (text.substr(i, 3) == "\xe2\x80\x93") return 3;
  return 0;
}

// The second year of a season whose first year ends at i, and where it
// ends; {0, i} for none.
std::pair<int, std::size_t> nextYearAt(std::string_view text, std::size_t i, int first) {
  const std::size_t sep = separatorAt(text, i);
  if (sep == 0 || first >= 2099) return {0, i};
  const std::size_t at = i + sep;
  if (digitsAt(text, at, 4) == first + 1 && endsWord(text, at + 4)) return {first + 1, at + 4};
  if (digitsAt(text, at, 2) == (first + 1) % 100 && endsWord(text, at + 2))
    return {first + 1, at + 2};
  return {0, i};
}

}  // namespace

std::string SeasonYears::text() const {
  if (none()) return "";
  if (first == last) return std::to_string(last);
  return formatText("%d/%02d", first, last % 100);
}

SeasonYears newestSeason(std::string_view text) {
  SeasonYears newest;
  std::size_t i = 0;
  while (i + 4 <= text.size()) {
    const int year = yearAt(text, i);
    if (year == 0) {
      ++i;
      continue;
    }
    SeasonYears season{year, year};
    auto [next, end] = nextYearAt(text, i + 4, year);
    if (next != 0) season.last = next;
    // The later season wins; of two ending in the same year, the one that
    // covers more.
    if (season.last > newest.last || (season.last == newest.last && season.first < newest.first))
      newest = season;
    i = end;
  }
  return newest;
}

SeasonYears seriesSeason(const Championship& c) {
  SeasonYears season = newestSeason(c.Name);
  return season.none() ? newestSeason(c.Season) : season;
}

bool shownIn(const Championship& c, int year) {
  const SeasonYears season = seriesSeason(c);
  return season.none() || season.covers(year);
}

std::vector<Championship> visibleChampionships(const std::vector<Championship>& all, int year) {
  std::vector<Championship> shown;
  for (const auto& c : all) {
    if (shownIn(c, year)) shown.push_back(c);
  }
  return shown;
}

std::string hiddenChampionshipText(const Championship& c, int year) {
  return c.ID + " is of " + seriesSeason(c).text() + " and not shown in " + std::to_string(year);
}

}  // namespace krv
