#include "ui/scale.h"

namespace krv::ui {
namespace {

// Division rounding toward minus infinity (coordinates of scrolled content
// are negative).
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int32_t Scale::px(std::int32_t x) const {
  // ceil(x * dpi / 96 - 1/2)
  const std::int64_t a = std::int64_t{x} * dpi - kBaseDpi / 2;
  return static_cast<std::int32_t>(-floorDiv(-a, kBaseDpi));
}

nRect Scale::px(nRect r) const { return {px(r.Left), px(r.Top), px(r.Right), px(r.Bottom)}; }

std::int32_t Scale::len(std::int32_t v) const {
  if (v <= 0) return v;
  const std::int64_t scaled = (std::int64_t{v} * dpi + kBaseDpi / 2) / kBaseDpi;
  return scaled < 1 ? 1 : static_cast<std::int32_t>(scaled);
}

std::int32_t Scale::logical(std::int32_t p) const {
  // floor((p + 1/2) * 96 / dpi)
  return static_cast<std::int32_t>(floorDiv((2 * std::int64_t{p} + 1) * kBaseDpi, 2 * dpi));
}

std::int32_t Scale::logicalSize(std::int32_t p) const {
  if (p <= 0) return p;
  return logical(p - 1) + 1;
}

Scale scaleForDpi(int dpi) {
  // Windows offers scales from 100 % to 500 %; anything outside is a
  // failed query.
  if (dpi < kBaseDpi || dpi > 5 * kBaseDpi) return {};
  return {dpi};
}

}  // namespace krv::ui
