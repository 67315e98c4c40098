/*
 * Joins names into one phrase, empty for no names.
 */
#include "base/name_list.h"

namespace krv {

std::string nameList(const std::vector<std::string>& names, std::size_t shown) {
  // Zero would leave a text starting with " and ".
  if (shown == 0) shown = 1;
  const std::size_t listed = names.size() > shown ? shown : names.size();
  std::string out;
  for (std::size_t i = 0; i < listed; ++i) {
    // A cut list keeps " and " for its count: "D, E and 2 more".
    if (i > 0) out += listed == names.size() && i + 1 == listed ? " and " : ", ";
    out += names[i];
  }
  if (listed < names.size()) out += " and " + std::to_string(names.size() - listed) + " more";
  return out;
}

}  // namespace krv
