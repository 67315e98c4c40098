/*
 * Turns decoded icon images into opaque bottom-up bitmaps and resamples such bitmaps to another
 * size. bitmapFromImage checks the dimensions and the amount of pixel data, then blends over the
 * icon box's fill while it flips the rows and swaps red with blue. scaleBitmap averages in two
 * passes, both driven by footprints, which works out once per axis which source pixels a new pixel
 * covers.
 */
#include "ui/bitmap.h"

#include <algorithm>
#include <cmath>

namespace krv::ui {
namespace {

// Caps at the top only: a negative value would wrap, so callers pass sums of terms that are zero
// or more.
std::uint8_t channel(int v) { return static_cast<std::uint8_t>(v > 255 ? 255 : v); }

}  // namespace

std::optional<nBitmap> bitmapFromImage(const DecodedImage& image) {
  const std::int32_t w = image.width, h = image.height;
  // Both sides are capped before they are multiplied, so the buffer takes at most 2048 x 2048 x 4
  // bytes, 16 MiB.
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
    // Source row 0 lands in the last row, h - 1, because a positive Height in the header means
    // bottom-up rows.
    std::uint8_t* dst = bmp.pixels.data() + static_cast<std::size_t>(h - 1 - i) * w * 4;
    // With alpha 128 and premultiplied blue 128, t is 127 and the result is 128 + 127 * 59 / 255 =
    // 157.
    for (std::int32_t j = 0; j < w; ++j, src += 4, dst += 4) {
      // Premultiplied colour plus the backdrop's share left by the alpha.
      const int t = 255 - src[3];
      // A channel above its alpha (not premultiplied) saturates.
      dst[0] = channel(src[2] + t * kIconBackdropBlue / 255);
      dst[1] = channel(src[1] + t * kIconBackdropGreen / 255);
      dst[2] = channel(src[0] + t * kIconBackdropRed / 255);
      dst[3] = 255;
    }
  }
  return bmp;
}

namespace {

// The source pixels that one destination pixel covers along one axis, with
// the share of each; the shares add up to 1.
struct Footprint {
  std::int32_t first = 0;
  std::vector<double> shares;
};

// Shrinking 5 pixels to 2 gives a step of 2.5: the first new pixel takes source pixels 0, 1 and 2
// with shares 0.4, 0.4 and 0.2, the second takes 2, 3 and 4 with 0.2, 0.4 and 0.4.
std::vector<Footprint> footprints(std::int32_t from, std::int32_t to) {
  std::vector<Footprint> out(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (std::int32_t d = 0; d < to; ++d) {
    const double lo = d * step, hi = (d + 1) * step;
    Footprint& f = out[static_cast<std::size_t>(d)];
    f.first = static_cast<std::int32_t>(lo);
    // Subtracting 1 from the ceiling leaves out a pixel that starts exactly at hi; the cap at from
    // - 1 keeps a rounding error in hi from reaching past the source.
    const auto last = std::min(static_cast<std::int32_t>(std::ceil(hi)) - 1, from - 1);
    for (std::int32_t i = f.first; i <= last; ++i) {
      f.shares.push_back((std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i))) / step);
    }
  }
  return out;
}

}  // namespace

nBitmap scaleBitmap(const nBitmap& source, std::int32_t width, std::int32_t height) {
  const std::int32_t sw = source.width, sh = source.height;
  const auto across = footprints(sw, width);
  const auto down = footprints(sh, height);
  // Columns first, into a width x sh buffer of the four channels.
  std::vector<double> rows(static_cast<std::size_t>(width) * sh * 4, 0.0);
  for (std::int32_t y = 0; y < sh; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const Footprint& f = across[static_cast<std::size_t>(x)];
      double* out = &rows[(static_cast<std::size_t>(y) * width + x) * 4];
      for (std::size_t k = 0; k < f.shares.size(); ++k) {
        const std::uint8_t* in =
            &source.pixels[(static_cast<std::size_t>(y) * sw + f.first + k) * 4];
        // The sums stay in double between the passes, so rounding happens once, at the end.
        for (int c = 0; c < 4; ++c) out[c] += f.shares[k] * in[c];
      }
    }
  }
  nBitmap out;
  out.width = width;
  out.height = height;
  out.header = source.header;
  out.header.Width = width;
  out.header.Height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::int32_t y = 0; y < height; ++y) {
    const Footprint& f = down[static_cast<std::size_t>(y)];
    for (std::int32_t x = 0; x < width; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < f.shares.size(); ++k) {
        const double* in = &rows[((f.first + k) * width + static_cast<std::size_t>(x)) * 4];
        for (int c = 0; c < 4; ++c) sum[c] += f.shares[k] * in[c];
      }
      std::uint8_t* px = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // The shares may add up to a hair under 1 in floating point; rounding to nearest still gives
      // 255 for an opaque alpha, where truncation could give 254.
      for (int c = 0; c < 4; ++c) px[c] = channel(static_cast<int>(std::lround(sum[c])));
    }
  }
  return out;
}

}  // namespace krv::ui
