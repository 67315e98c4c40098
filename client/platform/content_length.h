// The value of a Content-Length header as a number.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace krv::http {

// What a declared length stands for when it does not fit in 64 bits: more
// than any limit, so that a limit refuses it instead of reading the body.
inline constexpr std::int64_t kLengthTooLarge = std::numeric_limits<std::int64_t>::max();

// The decimal digits of value as a number, leading zeros however many
// ("0000000000000000000003000000" is 3000000); kLengthTooLarge when the
// number is above the 64-bit range; -1 when value is empty or holds
// anything but ASCII digits.
std::int64_t parseContentLength(std::string_view value);

}  // namespace krv::http
