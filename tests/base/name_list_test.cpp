/*
 * Checks how a list of names becomes a phrase: "and" precedes the last name when all fit, or the
 * count of those left out, so six names with five shown end in "and 1 more".
 */
#include "base/name_list.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

TEST(NameList, JoinsWithAndThenCountsTheRest) {
  const std::vector<std::string> seven{"A", "B", "C", "D", "E", "F", "G"};
  struct Case {
    std::size_t names;
    std::size_t shown;
    const char* want;
  };
  const Case cases[] = {
      {0, 5, ""},
      {1, 5, "A"},
      {2, 5, "A and B"},
      {5, 5, "A, B, C, D and E"},
      {6, 5, "A, B, C, D, E and 1 more"},
      {7, 5, "A, B, C, D, E and 2 more"},
      {3, 1, "A and 2 more"},
  };
  for (const Case& c : cases) {
    // Takes the first c.names letters, so a case may ask for seven at most.
    const std::vector<std::string> names(seven.begin(),
                                         seven.begin() + static_cast<std::ptrdiff_t>(c.names));
    EXPECT_EQ(nameList(names, c.shown), c.want) << c.names << " shown " << c.shown;
  }
}

}  // namespace
}  // namespace krv
