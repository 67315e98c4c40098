/*
 * Scales colours by alpha in place, rounding to nearest: 3 at alpha 128 gives (384 + 127) / 255 =
 * 2.
 */
#include "platform/png_decode.h"

namespace krv::png {

void premultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 127) / 255);
    }
  }
}

}  // namespace krv::png
