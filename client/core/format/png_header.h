// What a PNG's first bytes say before it is decoded: the signature and the
// IHDR chunk with the image's width and height. The window refuses an icon
// by these before it spends memory on its pixels, and the administrators'
// check of the servers applies the same rule to the icons they serve.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace krv {

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Width and height from the signature and an IHDR chunk of length 13, or
// none when the bytes do not begin like a PNG.
std::optional<PngSize> pngSize(std::span<const std::uint8_t> data);

// The largest side of an icon the window takes.
inline constexpr std::uint32_t kIconMaxSide = 2048;

// A size the window takes: neither side 0 nor above kIconMaxSide.
bool iconSizeFits(const PngSize& size);

}  // namespace krv
