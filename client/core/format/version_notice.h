// Comparison of the client's own version with the newest published one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace krv {

// The numbers of a version text ("2.4.1", "v1.2", up to four parts), or
// none when the text is not a valid version.
std::optional<std::vector<std::int64_t>> parseClientVersion(std::string_view text);

// True when the published version is newer than the running one; false when
// either is not a valid version.
bool isNewerClientVersion(std::string_view published, std::string_view running);

}  // namespace krv
