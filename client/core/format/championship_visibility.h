// Which championships the client shows: those of the current year, and
// those whose name and season name no year at all.
#pragma once

#include <string_view>
#include <vector>

#include "core/format/manifest.h"

namespace krv {

// The largest year 2000-2099 that stands as a word of its own in the text
// (not touching an ASCII letter, digit or underscore), or 0.
int newestYear(std::string_view text);

// The year of the name, or of the season when the name holds none; 0 for none.
int seriesYear(const Championship& c);

// The championships, in order, whose seriesYear is 0 or the given year.
std::vector<Championship> visibleChampionships(const std::vector<Championship>& all, int year);

}  // namespace krv
