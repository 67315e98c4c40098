// Standard Base64 (RFC 4648, with "=" padding) for keys and signatures
// written as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krv {

std::string base64Encode(std::string_view bytes);
// The bytes, or none when the text is not canonical Base64: a character
// outside the alphabet, white space, missing or extra padding, or padding
// bits that are not zero.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace krv
