// Colour mixing, the banded gradient fallback, panel styles and icon
// bitmaps.
#include <gtest/gtest.h>

#include "ui/bitmap.h"
#include "ui/geometry.h"
#include "ui/nui.h"

namespace krv::ui {
namespace {

TEST(UiColour, MixClampsAndRoundsHalfUp) {
  const Rgb a{10, 200, 0}, b{20, 100, 255};
  EXPECT_EQ(mixN(a, b, -0.5), a);
  EXPECT_EQ(mixN(a, b, 7), b);
  EXPECT_EQ(mixN({0, 0, 0}, {255, 255, 255}, 0.5), (Rgb{128, 128, 128}));
  EXPECT_EQ(mixN(a, b, 0.25), (Rgb{13, 175, 64}));  // 12.5, 175, 63.75
}

TEST(UiColour, BandsTileTheRectangleWithoutGaps) {
  for (bool horizontal : {true, false}) {
    const nRect r{10, 20, 110, 120};  // 100 pixels each way
    int edge = horizontal ? r.Left : r.Top;
    for (int i = 0; i < kGradientBands; ++i) {
      const auto band = gradientBand(r, {0, 0, 0}, horizontal, {255, 0, 64}, i);
      const int from = horizontal ? band.r.Left : band.r.Top;
      const int to = horizontal ? band.r.Right : band.r.Bottom;
      EXPECT_EQ(from, edge) << i;
      EXPECT_EQ(from, (horizontal ? 10 : 20) + 100 * i / 64);
      EXPECT_TRUE(to - from == 1 || to - from == 2) << i;
      // The other direction spans the whole rectangle.
      EXPECT_EQ(horizontal ? band.r.Top : band.r.Left, horizontal ? r.Top : r.Left);
      EXPECT_EQ(horizontal ? band.r.Bottom : band.r.Right, horizontal ? r.Bottom : r.Right);
      EXPECT_EQ(band.colour, mixN({0, 0, 0}, {255, 0, 64}, i / 64.0));
      edge = to;
    }
    EXPECT_EQ(edge, horizontal ? r.Right : r.Bottom);
  }
}

TEST(UiColour, PanelStyles) {
  EXPECT_TRUE(visualStyle("hero").horizontal);
  EXPECT_EQ(visualStyle("hero").c2, (Rgb{78, 33, 62}));
  EXPECT_FALSE(visualStyle("button_red_pressed").horizontal);
  EXPECT_EQ(visualStyle("button_red_pressed").c1, (Rgb{177, 21, 52}));
  EXPECT_EQ(visualStyle("card").c1, (Rgb{24, 44, 69}));
  EXPECT_EQ(visualStyle("anything"), visualStyle("card"));
}

TEST(UiBitmap, SizeLimits) {
  std::vector<std::uint8_t> big(2049u * 4, 0);
  EXPECT_FALSE(bitmapFromImage({2049, 1, big}));
  EXPECT_FALSE(bitmapFromImage({1, 2049, big}));
  EXPECT_FALSE(bitmapFromImage({0, 1, big}));
  EXPECT_FALSE(bitmapFromImage({2, 2, std::span(big).first(15)}));  // short pixel data
  std::vector<std::uint8_t> max(2048u * 2048u * 4, 0);
  auto bmp = bitmapFromImage({2048, 2048, max});
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->pixels.size(), max.size());
  EXPECT_EQ(bmp->header.Width, 2048);
  EXPECT_EQ(bmp->header.Height, 2048);
  EXPECT_EQ(bmp->header.Size, 40u);
  EXPECT_EQ(bmp->header.BitCount, 32);
}

TEST(UiBitmap, CompositedOverTheIconBoxBottomUp) {
  // Row 0: transparent, opaque white. Row 1: half-transparent red, opaque blue.
  const std::vector<std::uint8_t> rgba = {0,   0, 0, 0,   255, 255, 255, 255,
                                          128, 0, 0, 128, 0,   0,   255, 255};
  auto bmp = bitmapFromImage({2, 2, rgba});
  ASSERT_TRUE(bmp);
  const auto& p = bmp->pixels;
  // Rows are stored bottom-up: image row 1 first. The backdrop is the icon
  // box's fill (23, 38, 59), so transparent corners vanish into the box.
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 8),
            (std::vector<std::uint8_t>{127 * 59 / 255, 127 * 38 / 255, 128 + 127 * 23 / 255, 255,
                                       255, 0, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 8, p.end()),
            (std::vector<std::uint8_t>{59, 38, 23, 255, 255, 255, 255, 255}));
}

// A bitmap of one row (or column) of grey levels, alpha 255.
nBitmap greyLine(const std::vector<std::uint8_t>& levels, bool row) {
  nBitmap b;
  b.width = row ? static_cast<std::int32_t>(levels.size()) : 1;
  b.height = row ? 1 : static_cast<std::int32_t>(levels.size());
  b.pixels.resize(levels.size() * 4, 255);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) b.pixels[i * 4 + c] = levels[i];
  }
  return b;
}

TEST(UiBitmap, ScalingAveragesTheCoveredArea) {
  // Three pixels to two: each new one covers one and a half old ones.
  for (bool row : {true, false}) {
    auto out = scaleBitmap(greyLine({0, 90, 180}, row), row ? 2 : 1, row ? 1 : 2);
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));
    EXPECT_EQ(out.header.Width, row ? 2 : 1);
    EXPECT_EQ(out.header.Height, row ? 1 : 2);
  }
  // A one-pixel line across a 256-pixel icon is not lost at 55 pixels: it
  // shows as a faint line where nearest-pixel sampling could drop it.
  nBitmap icon;
  icon.width = icon.height = 256;
  icon.pixels.assign(256u * 256u * 4u, 0);
  for (int x = 0; x < 256; ++x) {
    std::uint8_t* px = &icon.pixels[(static_cast<std::size_t>(101) * 256 + x) * 4];
    px[0] = px[1] = px[2] = 255;
  }
  auto small = scaleBitmap(icon, kIconSide, kIconSide);
  ASSERT_EQ(small.pixels.size(), 55u * 55u * 4u);
  int lit = 0, total = 0;
  for (int y = 0; y < 55; ++y) {
    const int v = small.pixels[(static_cast<std::size_t>(y) * 55 + 20) * 4];
    lit += v > 0 ? 1 : 0;
    total += v;
  }
  EXPECT_GE(lit, 1);
  EXPECT_LE(lit, 2);
  // Its brightness is kept: 255 spread over 256 / 55 rows.
  EXPECT_NEAR(total, 255 * 55 / 256, 2);
}

TEST(UiPlacement, KeepsTheUsualPlaceWhereItFitsElseFitsTheWorkArea) {
  struct Case {
    nRect work, want;
    int dpi = 96;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040}, {100, 78, 1290, 868}},  // fits
      {{0, 0, 1290, 868}, {100, 78, 1290, 868}},   // fits exactly
      {{0, 0, 1366, 768}, {100, 0, 1290, 768}},    // too low: shrunk and moved up
      {{0, 0, 1366, 728}, {100, 0, 1290, 728}},    // with a task bar
      {{0, 0, 1024, 768}, {0, 0, 1024, 768}},      // too narrow too
      {{0, 40, 1280, 800}, {90, 40, 1280, 800}},   // task bar on top
      {{0, 0, 800, 600}, {0, 0, 880, 600}},        // never narrower than the smallest size
      {{0, 0, 800, 500}, {0, 0, 880, 570}},        // nor lower
      {{-1920, 0, 0, 1080}, {-1190, 78, 0, 868}},  // a work area left of the origin
      // At 150 % and 200 %: place and size scale; the smallest size too.
      {{0, 0, 2560, 1440}, {150, 117, 150 + 1785, 117 + 1185}, 144},
      {{0, 0, 2560, 1600}, {180, 20, 2560, 1600}, 192},  // moved in to fit
      {{0, 0, 3840, 2160}, {200, 156, 200 + 2380, 156 + 1580}, 192},
      {{0, 0, 1600, 900}, {0, 0, 1600, 900}, 144},  // shrunk to the screen
      {{0, 0, 1200, 800}, {0, 0, 1320, 855}, 144},  // never below 880 x 570 at 150 %
  };
  for (const auto& c : cases) {
    EXPECT_EQ(initialPlacement(c.work, scaleForDpi(c.dpi)), c.want)
        << c.work.Left << "," << c.work.Top << "," << c.work.Right << "," << c.work.Bottom << " at "
        << c.dpi;
  }
}

// The saved place comes back on the monitor it overlaps most, at that
// monitor's scale, inside its work area; a place on a monitor that is gone
// comes back centred on the primary one.
TEST(UiPlacement, RestoresTheSavedPlaceWithinTheScreens) {
  const Monitor primary{{0, 0, 1920, 1040}, 96};
  const Monitor left150{{-2560, 0, 0, 1400}, 144};
  struct Case {
    const char* label;
    WindowPlace saved;
    std::vector<Monitor> monitors;
    nRect want;
  } cases[] = {
      {"as saved", {300, 200, 1000, 700, 96, false}, {primary}, {300, 200, 1300, 900}},
      {"hanging off the right edge: moved in",
       {1500, 200, 1000, 700, 96, false},
       {primary},
       {920, 200, 1920, 900}},
      {"larger than the work area: shrunk to it",
       {0, 0, 2400, 1400, 96, false},
       {primary},
       {0, 0, 1920, 1040}},
      {"saved smaller than drawable: the smallest size",
       {10, 10, 500, 300, 96, false},
       {primary},
       {10, 10, 890, 580}},
      {"on the second monitor at 150 %: kept there",
       {-2000, 100, 1500, 1000, 144, false},
       {primary, left150},
       {-2000, 100, -500, 1100}},
      {"saved at 100 %, monitor now at 150 %: the same size in layout units",
       {-2000, 100, 1000, 600, 96, false},
       {primary, left150},
       {-2000, 100, -500, 1000}},
      {"saved at 150 %, monitor now at 100 %",
       {300, 200, 1500, 900, 144, false},
       {primary},
       {300, 200, 1300, 800}},
      {"its monitor gone: centred on the primary",
       {-2000, 100, 1500, 1000, 144, false},
       {primary},
       {460, 186, 1460, 853}},
      {"mostly on the second monitor: moved fully onto it, at its smallest size",
       {-800, 50, 1000, 700, 144, false},
       {primary, left150},
       {-1320, 50, 0, 905}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restorePlacement(c.saved, c.monitors), c.want) << c.label;
  }
}

TEST(UiFrame, MaximisedHasNoSizingBorders) {
  // The corner and the edges size a restored window, not a maximised one;
  // the title bar still takes the double-click that restores it.
  EXPECT_EQ(frameHitTest(2, 2, 1920, 1040, 1920), 13);
  EXPECT_EQ(frameHitTest(2, 2, 1920, 1040, 1920, true), 2);
  EXPECT_EQ(frameHitTest(1919, 500, 1920, 1040, 1920, true), 1);
  EXPECT_EQ(frameHitTest(1850, 20, 1920, 1040, 1920, true), 1);
}

}  // namespace
}  // namespace krv::ui
