// Which championships the client shows: those of the current year, and
// those whose name and season name no year at all. A season written across
// two years ("2026/27", "2026-27", "2026/2027") is of both years.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/format/manifest.h"

namespace krv {

// The years of one season: first == last for a single year, last the year
// after first for a season across two; both 0 for none.
struct SeasonYears {
  int first = 0;
  int last = 0;

  bool none() const { return last == 0; }
  bool covers(int year) const { return first <= year && year <= last; }
  // "2026", or "2026/27" for a season across two years.
  std::string text() const;
  bool operator==(const SeasonYears&) const = default;
};

// The season with the largest last year that the text names, or none. A
// year is 2000-2099 standing as a word of its own (not touching an ASCII
// letter, digit or underscore, nor a dot that joins it to digits, as in a
// version "1.2026"). A season across two years is a year, "/", "-" or an
// en dash, then the next year in two or four digits, itself standing as a
// word ("2026/27", "2026-2027"); any other number after the dash or slash
// leaves the first year on its own ("2026-2", "2026-28", "2026-01-15").
SeasonYears newestSeason(std::string_view text);

// The season of the name, or of the season field when the name holds none.
SeasonYears seriesSeason(const Championship& c);

// Whether drivers see the championship in the year: it names no year, or
// its season covers the year.
bool shownIn(const Championship& c, int year);

// The championships, in order, shown in the given year.
std::vector<Championship> visibleChampionships(const std::vector<Championship>& all, int year);

// Why a championship that the manifest lists is not shown this year:
// "endurance is of 2026 and not shown in 2027".
std::string hiddenChampionshipText(const Championship& c, int year);

}  // namespace krv
