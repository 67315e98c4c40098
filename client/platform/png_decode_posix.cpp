/*
 * Fails every decode without looking at the data or size limit.
 */
#include "platform/png_decode.h"

namespace krv::png {

Result<Image> decode(std::span<const std::uint8_t>, std::int32_t) {
  return fail("PNG decoding is not available on this platform");
}

}  // namespace krv::png
