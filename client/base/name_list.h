// A list of names for a message: "A, B and C", or with more than `shown`
// names the first `shown` of them and "and N more".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace krv {

std::string nameList(const std::vector<std::string>& names, std::size_t shown = 5);

}  // namespace krv
