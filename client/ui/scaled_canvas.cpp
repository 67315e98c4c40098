/*
 * Each call converts its layout-unit arguments and passes them straight to the screen's canvas;
 * colours, flags and text go through unchanged. The two widths that come back, from textWidth and
 * heroTitle, are turned into layout units again, so a page can lay out with them. The clip stack
 * lives in the screen's canvas, and only intersectClip has anything to scale.
 */
#include "ui/scaled_canvas.h"

namespace krv::ui {

void ScaledCanvas::fill(nRect r, Rgb colour) { screen_.fill(scale_.px(r), colour); }

void ScaledCanvas::rounded(nRect r, int diameter, Rgb fillColour, Rgb border) {
  screen_.rounded(scale_.px(r), scale_.len(diameter), fillColour, border);
}

void ScaledCanvas::line(int x1, int y1, int x2, int y2, Rgb colour, int width) {
  screen_.line(scale_.px(x1), scale_.px(y1), scale_.px(x2), scale_.px(y2), colour,
               scale_.len(width));
}

void ScaledCanvas::gradientRect(nRect r, Rgb c1, bool horizontal, Rgb c2) {
  screen_.gradientRect(scale_.px(r), c1, horizontal, c2);
}

void ScaledCanvas::gradientRound(nRect r, int diameter, Rgb c1, bool horizontal, Rgb c2) {
  screen_.gradientRound(scale_.px(r), scale_.len(diameter), c1, horizontal, c2);
}

void ScaledCanvas::txt(nRect r, std::string_view text, int size, bool bold, Rgb colour,
                       unsigned flags) {
  screen_.txt(scale_.px(r), text, scale_.len(size), bold, colour, flags);
}

int ScaledCanvas::textWidth(std::string_view text, int size, bool bold) {
  // Rounded up to the units that cover the text: 101 pixels at 144 DPI give 68, since 67 units
  // reach only to pixel 100.
  return scale_.logicalSize(screen_.textWidth(text, scale_.len(size), bold));
}

int ScaledCanvas::heroTitle(int x, int y, std::string_view text, int size, Rgb colour) {
  const int width = screen_.heroTitle(scale_.px(x), scale_.px(y), text, scale_.len(size), colour);
  // Back to layout units, rounded to the nearest.
  return (width * kBaseDpi + scale_.dpi / 2) / scale_.dpi;
}

void ScaledCanvas::drawIconBitmap(const nBitmap* bitmap, int x, int y, int width, int height) {
  // A side taken edge by edge would vary with x: 15 units at 144 DPI would span 22 or 23 pixels,
  // where len gives 23 everywhere.
  screen_.drawIconBitmap(bitmap, scale_.px(x), scale_.px(y), scale_.len(width), scale_.len(height));
}

void ScaledCanvas::ring(nRect r, int diameter, Rgb colour, int width) {
  screen_.ring(scale_.px(r), scale_.len(diameter), colour, scale_.len(width));
}

void ScaledCanvas::saveClip() { screen_.saveClip(); }

void ScaledCanvas::intersectClip(nRect r) { screen_.intersectClip(scale_.px(r)); }

void ScaledCanvas::restoreClip() { screen_.restoreClip(); }

}  // namespace krv::ui
