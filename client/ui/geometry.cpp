/*
 * Works out the window's gradient colours: a blend of two colours, a lookup of panel gradients by
 * exact name, and the slices of a banded gradient, whose colours come from the same blend.
 */
#include "ui/geometry.h"

#include <algorithm>
#include <cmath>

namespace krv::ui {

Rgb mixN(Rgb c1, Rgb c2, double t) {
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](std::uint8_t a, std::uint8_t b) {
    // The blend lies between a and b, so it fits a byte: from 10 to 21 at 0.5 it is 15.5, stored
    // as 16.
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
  };
  return {mix(c1.r, c2.r), mix(c1.g, c2.g), mix(c1.b, c2.b)};
}

PanelStyle visualStyle(std::string_view name) {
  struct Entry {
    std::string_view name;
    PanelStyle style;
  };
  static constexpr Entry kStyles[] = {
      {"hero", {{26, 46, 73}, {78, 33, 62}, true}},
      {"stat", {{27, 48, 74}, {17, 30, 50}, false}},
      {"button_red", {{245, 45, 75}, {196, 24, 58}, false}},
      {"button_red_hover", {{255, 88, 117}, {231, 38, 76}, false}},
      {"button_red_pressed", {{177, 21, 52}, {215, 37, 67}, false}},
      {"button_dark", {{40, 60, 87}, {27, 43, 67}, false}},
      {"button_dark_hover", {{60, 83, 118}, {40, 61, 88}, false}},
      {"button_dark_pressed", {{22, 36, 58}, {34, 51, 74}, false}},
  };
  for (const auto& e : kStyles) {
    if (e.name == name) return e.style;
  }
  return {{24, 44, 69}, {15, 30, 51}, false};  // "card" and any other name
}

GradientBand gradientBand(nRect r, Rgb c1, bool horizontal, Rgb c2, int i) {
  // The factor is 1/64: band 0 has exactly c1, and band 63 stops 1/64 short of c2.
  GradientBand band{r, mixN(c1, c2, i * 0.015625)};
  if (horizontal) {
    // Multiplying before dividing makes each band end where the next starts: a span of 100 gives 0
    // to 1, 1 to 3, and so on up to 100. A span under 64 leaves some bands empty.
    const int span = r.Right - r.Left;
    band.r.Left = r.Left + span * i / kGradientBands;
    band.r.Right = r.Left + span * (i + 1) / kGradientBands;
  } else {
    const int span = r.Bottom - r.Top;
    band.r.Top = r.Top + span * i / kGradientBands;
    band.r.Bottom = r.Top + span * (i + 1) / kGradientBands;
  }
  return band;
}

}  // namespace krv::ui
