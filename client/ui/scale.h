// The display scale: the window lays out in units of 1/96 inch, and this
// one factor (the window's DPI / 96) turns them into screen pixels where
// drawing and input meet the screen. At 96 DPI every conversion is the
// identity.
#pragma once

#include <cstdint>

#include "ui/geometry.h"

namespace krv::ui {

inline constexpr int kBaseDpi = 96;

struct Scale {
  int dpi = kBaseDpi;

  // A layout coordinate on the screen, halves rounded down. Edges are
  // converted one by one, so touching rectangles stay touching, and a
  // screen pixel lies in [px(a), px(b)) exactly when logical() of it lies
  // in [a, b): what is drawn and what is hit agree to the pixel.
  std::int32_t px(std::int32_t x) const;
  nRect px(nRect r) const;
  // A length that is not an edge (a font size, a pen width, a corner
  // diameter, an icon side), halves rounded up; at least 1 when positive.
  std::int32_t len(std::int32_t v) const;
  // The layout coordinate of a screen pixel.
  std::int32_t logical(std::int32_t p) const;
  // The layout size that covers `p` screen pixels.
  std::int32_t logicalSize(std::int32_t p) const;

  bool operator==(const Scale&) const = default;
};

// A DPI as the window system reports it; none or nonsense counts as 96.
Scale scaleForDpi(int dpi);

}  // namespace krv::ui
