#include "core/format/championship_visibility.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

TEST(NewestYear, YearMustStandAsAWord) {
  struct Case {
    const char* text;
    int year;
  };
  for (const Case& c :
       {Case{"GT3 2025", 2025}, Case{"2025/26", 2025}, Case{"2024-2026", 2026}, Case{"GT3_2025", 0},
        Case{"S2025", 0}, Case{"2025a", 0}, Case{"20255", 0}, Case{"12025", 0},
        Case{"1999 2100", 0}, Case{"Cup 2099 and 2000", 2099}, Case{"(2031)", 2031},
        Case{"\xc3\xa9"
             "2027",
             2027},
        Case{"", 0}, Case{"202", 0}}) {
    EXPECT_EQ(newestYear(c.text), c.year) << c.text;
  }
}

Championship champ(std::string name, std::string season) {
  Championship c;
  c.ID = name;
  c.Name = std::move(name);
  c.Season = std::move(season);
  return c;
}

TEST(VisibleChampionships, KeepsThisYearAndYearlessInOrder) {
  std::vector<Championship> all = {
      champ("GT3 2025", ""),            // last year: dropped
      champ("Winter Cup", ""),          // no year: kept
      champ("Sprint", "2025/2026"),     // season decides: 2026
      champ("Endurance 2026", "2025"),  // the name decides
      champ("Legends 2027", "2026"),    // next year: dropped
      champ("Club", "2025"),            // season of last year: dropped
  };
  auto shown = visibleChampionships(all, 2026);
  std::vector<std::string> names;
  for (const auto& c : shown) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Winter Cup", "Sprint", "Endurance 2026"}));
  EXPECT_EQ(seriesYear(all[3]), 2026);
  EXPECT_EQ(seriesYear(all[2]), 2026);
  EXPECT_EQ(seriesYear(all[1]), 0);
}

}  // namespace
}  // namespace krv
