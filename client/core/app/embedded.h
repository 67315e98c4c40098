// The files that the program carries inside itself (client/static/ at build
// time), addressed by their path below client/, such as
// "static/icons/mod.png".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace krv {

// The bytes of an embedded file, or none when the set has no such path.
std::optional<std::span<const std::uint8_t>> embeddedFile(std::string_view path);

}  // namespace krv
