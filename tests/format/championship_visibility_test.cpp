/*
 * Checks how a championship's year is read from free text and how it decides what is listed.
 * newestSeason turns a text into a first and a last year; visibleChampionships keeps the
 * championships whose season includes the given year, and hiddenChampionshipText words the reason
 * for one left out. The later tests build on the reading rules that the first one fixes.
 */
#include "core/format/championship_visibility.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

// A year touching an ASCII letter, digit or underscore is no word, while the bytes of a non-ASCII
// letter do not count as a neighbour. 2099 is accepted, 1999 and 2100 are not.
TEST(NewestSeason, YearsAndSeasonsMustStandAsWords) {
  struct Case {
    const char* text;
    // First and last year, equal for a single-year season; {} means that no year was found.
    SeasonYears season;
  };
  // A second year joins the first only if it is the next one: 2026/27 spans both, while 2026-28
  // and 2026/25 leave 2026 alone. Dots make a version number unless they form day.month.year, so
  // 15.03.2026 holds a year but 100.12.2026 and 1.2.3.2026 do not.
  for (const Case& c : {
           Case{"GT3 2025", {2025, 2025}},
           Case{"GT3_2025", {}},
           Case{"S2025", {}},
           Case{"2025a", {}},
           Case{"20255", {}},
           Case{"12025", {}},
           Case{"1999 2100", {}},
           Case{"Cup 2099 and 2000", {2099, 2099}},
           Case{"(2031)", {2031, 2031}},
           Case{"\xc3\xa9"
                "2027",
                {2027, 2027}},
           Case{"", {}},
           Case{"202", {}},
           // Seasons across two years.
           Case{"Winter 2026/27", {2026, 2027}},
           Case{"Winter 2026-27", {2026, 2027}},
           Case{"Winter 2026/2027", {2026, 2027}},
           Case{"Winter 2026-2027", {2026, 2027}},
           Case{"Winter 2026\xe2\x80\x93"
                "27",
                {2026, 2027}},
           Case{"(2026/27)", {2026, 2027}},
           Case{"2098/99", {2098, 2099}},
           // Not a season: the first year stands alone.
           Case{"2026-2", {2026, 2026}},
           Case{"2026-28", {2026, 2026}},
           Case{"2026/25", {2026, 2026}},
           Case{"2026-01-15", {2026, 2026}},
           Case{"2026-27b", {2026, 2026}},
           Case{"2026-270", {2026, 2026}},
           Case{"2026/20271", {2026, 2026}},
           Case{"2099/00", {2099, 2099}},
           // Two years of their own: the later one.
           Case{"2024-2026", {2026, 2026}},
           Case{"2026 and 2026/27", {2026, 2027}},
           Case{"2026/27 and 2027", {2026, 2027}},
           // A version number is no year.
           Case{"v1.2026-27b", {}},
           Case{"build 1.2026", {}},
           Case{"2026.1", {}},
           Case{"Cup 2026.", {2026, 2026}},
           Case{"Cup 2026. Round 1", {2026, 2026}},
           Case{"v1.2.2026", {}},
           Case{"1.2.3.2026", {}},
           Case{"100.12.2026", {}},
           // A date holds its year.
           Case{"Z\xc3\xa1vod 15.03.2026", {2026, 2026}},
           Case{"1.2.2026", {2026, 2026}},
           Case{"15. 3. 2026", {2026, 2026}},
           Case{"15. 3.2026", {2026, 2026}},
           Case{"(15.03.2026)", {2026, 2026}},
           Case{"15.03.2026.1", {}},
       }) {
    EXPECT_EQ(newestSeason(c.text), c.season) << c.text;
  }
}

Championship champ(std::string id, std::string name, std::string season) {
  Championship c;
  c.ID = std::move(id);
  c.Name = std::move(name);
  c.Season = std::move(season);
  return c;
}

// Name and Season are read together and the newest season of the two counts; without a year in
// either, the championship is shown in all three years asked.
TEST(VisibleChampionships, ShowsThisYearsSeasonsAndYearlessInOrder) {
  const std::vector<Championship> all = {
      champ("gt3", "GT3 2025", ""),                  // last year
      champ("winter", "Winter Cup", ""),             // no year
      champ("sprint", "Sprint", "2025/2026"),        // the season decides
      champ("endurance", "Endurance 2026", "2025"),  // the name decides
      champ("legends", "Legends 2027", "2026"),      // next year
      champ("club", "Club", "2025"),                 // season of last year
      champ("ice", "Ice Series 2026/27", ""),        // across this year and the next
      champ("snow", "Snow Series", "2025-26"),       // across last year and this
      champ("frost", "Frost 2024/25", ""),           // a past season
  };
  // Returns the IDs in result order, so the comparisons below check the order as well.
  auto names = [&](int year) {
    std::vector<std::string> ids;
    for (const auto& c : visibleChampionships(all, year)) ids.push_back(c.ID);
    return ids;
  };
  EXPECT_EQ(names(2026),
            (std::vector<std::string>{"winter", "sprint", "endurance", "ice", "snow"}));
  EXPECT_EQ(names(2027), (std::vector<std::string>{"winter", "legends", "ice"}));
  // "endurance" is missing although its Season says 2025, because its name holds the newer 2026.
  EXPECT_EQ(names(2025),
            (std::vector<std::string>{"gt3", "winter", "sprint", "club", "snow", "frost"}));
}

TEST(VisibleChampionships, HiddenOnesSayWhichYearTheyAreOf) {
  EXPECT_EQ(hiddenChampionshipText(champ("endurance", "Endurance 2026", ""), 2027),
            "endurance is of 2026 and not shown in 2027");
  // The text starts with the ID, not the name, and shortens the second year: "2024/2025" becomes
  // 2024/25.
  EXPECT_EQ(hiddenChampionshipText(champ("ice", "Ice", "2024/2025"), 2027),
            "ice is of 2024/25 and not shown in 2027");
}

}  // namespace
}  // namespace krv
