// A league's public signing key as one line of text: "krv-p256:" and the
// Base64 of the uncompressed P-256 point. Its id is the first 16
// hexadecimal digits of the SHA-256 of the point, so an id names one key.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krv {

inline constexpr std::string_view kKeyPrefix = "krv-p256:";

// The point of a key text, refusing any other form (white space around it
// is trimmed).
Result<std::string> parseLeagueKey(std::string_view text);
std::string leagueKeyText(std::string_view point);
std::string leagueKeyID(std::string_view point);
// The id of a key text, or "" when it is not one.
std::string leagueKeyIDOf(std::string_view text);

}  // namespace krv
