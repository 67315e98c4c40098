// Colour mixing, the banded gradient fallback, panel styles and icon
// bitmaps.
#include <gtest/gtest.h>

#include "ui/bitmap.h"
#include "ui/geometry.h"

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

TEST(UiBitmap, CompositedOverTheBackdropBottomUp) {
  // Row 0: transparent, opaque white. Row 1: half-transparent red, opaque blue.
  const std::vector<std::uint8_t> rgba = {0,   0, 0, 0,   255, 255, 255, 255,
                                          128, 0, 0, 128, 0,   0,   255, 255};
  auto bmp = bitmapFromImage({2, 2, rgba});
  ASSERT_TRUE(bmp);
  const auto& p = bmp->pixels;
  // Rows are stored bottom-up: image row 1 first.
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 8),
            (std::vector<std::uint8_t>{127 * 40 / 255, 127 * 59 / 255, 128 + 127 * 84 / 255, 255,
                                       255, 0, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 8, p.end()),
            (std::vector<std::uint8_t>{40, 59, 84, 255, 255, 255, 255, 255}));
}

}  // namespace
}  // namespace krv::ui
