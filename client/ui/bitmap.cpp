#include "ui/bitmap.h"

namespace krv::ui {
namespace {

std::uint8_t channel(int v) { return static_cast<std::uint8_t>(v > 255 ? 255 : v); }

}  // namespace

std::optional<nBitmap> bitmapFromImage(const DecodedImage& image) {
  const std::int32_t w = image.width, h = image.height;
  if (w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide) return std::nullopt;
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (image.rgba.size() < count * 4) return std::nullopt;
  nBitmap bmp;
  bmp.width = w;
  bmp.height = h;
  bmp.header.Width = w;
  bmp.header.Height = h;
  bmp.pixels.resize(count * 4);
  for (std::int32_t i = 0; i < h; ++i) {
    const std::uint8_t* src = image.rgba.data() + static_cast<std::size_t>(i) * w * 4;
    std::uint8_t* dst = bmp.pixels.data() + static_cast<std::size_t>(h - 1 - i) * w * 4;
    for (std::int32_t j = 0; j < w; ++j, src += 4, dst += 4) {
      // Premultiplied colour plus the backdrop's share left by the alpha.
      const int t = 255 - src[3];
      // A channel above its alpha (not premultiplied) saturates.
      dst[0] = channel(src[2] + t * 40 / 255);
      dst[1] = channel(src[1] + t * 59 / 255);
      dst[2] = channel(src[0] + t * 84 / 255);
      dst[3] = 255;
    }
  }
  return bmp;
}

}  // namespace krv::ui
