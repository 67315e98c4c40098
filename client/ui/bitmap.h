// Package icon images ready for drawing: opaque, 32-bit, bottom-up rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace krv::ui {

// The BITMAPINFOHEADER of the pixels, field for field.
struct nBitmapHeader {
  std::uint32_t Size = 40;
  std::int32_t Width = 0;
  std::int32_t Height = 0;  // positive: rows bottom-up
  std::uint16_t Planes = 1;
  std::uint16_t BitCount = 32;
  std::uint32_t Compression = 0;  // BI_RGB
  std::uint32_t SizeImage = 0;
  std::int32_t XPels = 0;
  std::int32_t YPels = 0;
  std::uint32_t ColorsUsed = 0;
  std::uint32_t ColorsImportant = 0;
};

struct nBitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // blue, green, red, alpha per pixel
  nBitmapHeader header;
};

inline constexpr std::int32_t kMaxBitmapSide = 2048;

// A decoded image: premultiplied red, green, blue, alpha bytes per pixel,
// rows top-down.
struct DecodedImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// The fill of the package card's icon box, which icons are composited over.
inline constexpr std::uint8_t kIconBackdropRed = 23;
inline constexpr std::uint8_t kIconBackdropGreen = 38;
inline constexpr std::uint8_t kIconBackdropBlue = 59;

// The side of a package icon as the card draws it.
inline constexpr std::int32_t kIconSide = 55;

// The image composited once over the icon box's fill into an opaque bitmap;
// none for an empty image, one above 2048 pixels on a side, or one whose
// pixel data is short.
std::optional<nBitmap> bitmapFromImage(const DecodedImage& image);

// The bitmap resampled to width x height, each new pixel the average of the
// source area it covers (weighted by how much of each source pixel lies in
// it), so that fine lines and small letters stay readable when shrunk.
nBitmap scaleBitmap(const nBitmap& source, std::int32_t width, std::int32_t height);

}  // namespace krv::ui
