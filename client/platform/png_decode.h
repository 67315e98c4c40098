// PNG decoding for the window's icons: the platform's image codec (WIC on
// Windows). Other platforms have no window and no decoder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace krv::png {

// A decoded image: premultiplied red, green, blue, alpha bytes per pixel,
// rows top-down.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes PNG data; images above maxSide pixels on either side are refused
// before their pixels are read.
Result<Image> decode(std::span<const std::uint8_t> data, std::int32_t maxSide);

// Turns straight-alpha RGBA into premultiplied, in place.
void premultiply(std::vector<std::uint8_t>& rgba);

}  // namespace krv::png
