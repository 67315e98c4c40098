#include "core/format/championship_visibility.h"

namespace krv {
namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int newestYear(std::string_view text) {
  int newest = 0;
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] != '2' || text[i + 1] != '0' || !isDigit(text[i + 2]) || !isDigit(text[i + 3])) {
      continue;
    }
    if (i > 0 && isWordChar(text[i - 1])) continue;
    if (i + 4 < text.size() && isWordChar(text[i + 4])) continue;
    int year = 2000 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
    if (year > newest) newest = year;
    i += 3;
  }
  return newest;
}

int seriesYear(const Championship& c) {
  int year = newestYear(c.Name);
  return year != 0 ? year : newestYear(c.Season);
}

std::vector<Championship> visibleChampionships(const std::vector<Championship>& all, int year) {
  std::vector<Championship> shown;
  for (const auto& c : all) {
    int y = seriesYear(c);
    if (y == 0 || y == year) shown.push_back(c);
  }
  return shown;
}

}  // namespace krv
