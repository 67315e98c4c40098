// Rectangles, colours, the palette and the panel styles of the window.
#pragma once

#include <cstdint>
#include <string_view>

namespace krv::ui {

// A rectangle in client pixels; Right and Bottom are exclusive.
struct nRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  bool contains(std::int32_t x, std::int32_t y) const {
    return Left <= x && x < Right && Top <= y && y < Bottom;
  }
  bool empty() const { return Left >= Right || Top >= Bottom; }
  bool operator==(const nRect&) const = default;
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb colBackground{9, 17, 31};
inline constexpr Rgb colPanel{19, 34, 54};
inline constexpr Rgb colBorder{54, 75, 103};
inline constexpr Rgb colAccent{228, 40, 70};
inline constexpr Rgb colAccentBright{250, 57, 85};
inline constexpr Rgb colText{232, 239, 250};
inline constexpr Rgb colTextMuted{155, 172, 196};
inline constexpr Rgb colTextDim{104, 135, 176};
inline constexpr Rgb colWhite{255, 255, 255};
// A warning (the status light after a failed check) and the fill of an
// error in the message line.
inline constexpr Rgb colWarning{245, 171, 113};
inline constexpr Rgb colDangerFill{109, 44, 54};

// The colour t of the way from c1 to c2, t clamped to [0, 1], each channel
// rounded half up.
Rgb mixN(Rgb c1, Rgb c2, double t);

// The gradient of a panel style: colour 1, colour 2 and the direction.
struct PanelStyle {
  Rgb c1;
  Rgb c2;
  bool horizontal;
  bool operator==(const PanelStyle&) const = default;
};
PanelStyle visualStyle(std::string_view name);

// One band of the 64-band gradient drawn where the system gradient fails:
// band i of 64 over the rectangle with its colour.
struct GradientBand {
  nRect r;
  Rgb colour;
};
GradientBand gradientBand(nRect r, Rgb c1, bool horizontal, Rgb c2, int i);
inline constexpr int kGradientBands = 64;

}  // namespace krv::ui
