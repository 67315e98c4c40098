// The form in which a script reaches PowerShell's -EncodedCommand parameter.
#pragma once

#include <string>
#include <string_view>

namespace krv::setup {

// The UTF-8 script as UTF-16 little-endian code units (characters outside the
// basic plane as surrogate pairs), in standard Base64 with "=" padding and no
// line breaks. Malformed UTF-8 sequences become U+FFFD, one per bad byte.
std::string psEncoded(std::string_view script);

}  // namespace krv::setup
