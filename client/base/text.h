// Small text helpers.
#pragma once

#include <string>
#include <string_view>

namespace krv {

// The text without leading and trailing white space: the characters of
// Unicode's White_Space property (ASCII white space, U+0085, U+00A0, the
// ideographic space U+3000, the em space U+2003, ...).
std::string_view trimSpace(std::string_view s);

// ASCII lower case; other bytes unchanged.
std::string toLowerAscii(std::string_view s);
std::string toUpperAscii(std::string_view s);

// Equal when compared with ASCII letters folded to lower case.
bool equalFoldAscii(std::string_view a, std::string_view b);

bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace krv
