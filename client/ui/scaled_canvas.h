// The pages draw in layout units; this canvas hands every operation on to
// the screen's canvas with the display scale applied: rectangles edge by
// edge, and font sizes, pen widths, corner diameters and icon sides as
// lengths. Fonts are thus made at the scaled size, never stretched.
#pragma once

#include "ui/canvas.h"
#include "ui/scale.h"

namespace krv::ui {

class ScaledCanvas : public Canvas {
 public:
  ScaledCanvas(Canvas& screen, Scale scale) : screen_(screen), scale_(scale) {}

  void fill(nRect r, Rgb colour) override;
  void rounded(nRect r, int diameter, Rgb fillColour, Rgb border) override;
  void line(int x1, int y1, int x2, int y2, Rgb colour, int width) override;
  void gradientRect(nRect r, Rgb c1, bool horizontal, Rgb c2) override;
  void gradientRound(nRect r, int diameter, Rgb c1, bool horizontal, Rgb c2) override;
  void txt(nRect r, std::string_view text, int size, bool bold, Rgb colour,
           unsigned flags) override;
  // Measured at the scaled size; back in the layout units that cover it.
  int textWidth(std::string_view text, int size, bool bold) override;
  int dpi() const override { return scale_.dpi; }
  // The word's width comes back in layout units.
  int heroTitle(int x, int y, std::string_view text, int size, Rgb colour) override;
  // Drawn at the scaled side, which is the side the icon cache decodes
  // to: the image is copied, not stretched.
  void drawIconBitmap(const nBitmap* bitmap, int x, int y, int width, int height) override;
  void ring(nRect r, int diameter, Rgb colour, int width) override;
  void saveClip() override;
  void intersectClip(nRect r) override;
  void restoreClip() override;

 private:
  Canvas& screen_;
  Scale scale_;
};

}  // namespace krv::ui
