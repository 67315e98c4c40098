/*
 * Works from the first 24 bytes alone, at fixed offsets: pngSize proves the signature and the head
 * of the first chunk and gives the two sides as stored, 0 included, and iconSizeFits then judges
 * them.
 */
#include "core/format/png_header.h"

#include <algorithm>
#include <string_view>

namespace krv {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

std::optional<PngSize> pngSize(std::span<const std::uint8_t> data) {
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (data.size() < 24 ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin())) {
    return std::nullopt;
  }
  // Bytes 8 to 11 hold the chunk length and 12 to 15 its type; the length test above covers these
  // reads and the sides at 16 to 23.
  if (bigEndian32(data.data() + 8) != 13 ||
      std::string_view(reinterpret_cast<const char*>(data.data() + 12), 4) != "IHDR") {
    return std::nullopt;
  }
  return PngSize{bigEndian32(data.data() + 16), bigEndian32(data.data() + 20)};
}

bool iconSizeFits(const PngSize& size) {
  return size.width != 0 && size.height != 0 && size.width <= kIconMaxSide &&
         size.height <= kIconMaxSide;
}

}  // namespace krv
