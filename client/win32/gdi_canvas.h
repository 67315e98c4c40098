// The canvas that executes the window's drawing with GDI on a device
// context, and the font cache that lives as long as the window.
#pragma once

#include <windows.h>

#include <map>
#include <utility>
#include <vector>

#include "ui/canvas.h"

namespace krv::win {

// Fonts by face and pixel size (the size on the screen, display scale
// applied): regular and bold Segoe UI and the heavy display face. A failed
// creation is kept as 0 and tried again at the next use.
class FontCache {
 public:
  FontCache() = default;
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;
  ~FontCache() { clear(); }

  HFONT f(int size, bool bold);
  HFONT heavyFont(int size);
  // Deletes every cached font.
  void clear();

 private:
  enum class Face { Regular, Bold, Heavy };
  HFONT& slot(Face face, int size) { return fonts_[{face, size}]; }
  std::map<std::pair<Face, int>, HFONT> fonts_;
};

// Executes in screen pixels; a ScaledCanvas in front of it applies the
// display scale. `border` is the width of the outlines of rounded
// rectangles (one layout unit on the screen).
class GdiCanvas : public ui::Canvas {
 public:
  GdiCanvas(HDC dc, FontCache& fonts, int border = 1) : dc_(dc), fonts_(fonts), border_(border) {}

  void fill(ui::nRect r, ui::Rgb colour) override;
  void rounded(ui::nRect r, int diameter, ui::Rgb fillColour, ui::Rgb border) override;
  void line(int x1, int y1, int x2, int y2, ui::Rgb colour, int width) override;
  void gradientRect(ui::nRect r, ui::Rgb c1, bool horizontal, ui::Rgb c2) override;
  void gradientRound(ui::nRect r, int diameter, ui::Rgb c1, bool horizontal, ui::Rgb c2) override;
  void txt(ui::nRect r, std::string_view text, int size, bool bold, ui::Rgb colour,
           unsigned flags) override;
  int textWidth(std::string_view text, int size, bool bold) override;
  int heroTitle(int x, int y, std::string_view text, int size, ui::Rgb colour) override;
  void drawIconBitmap(const ui::nBitmap* bitmap, int x, int y, int width, int height) override;
  void ring(ui::nRect r, int diameter, ui::Rgb colour, int width) override;
  void saveClip() override;
  void intersectClip(ui::nRect r) override;
  void restoreClip() override;

 private:
  HDC dc_;
  FontCache& fonts_;
  int border_;
  std::vector<int> saved_;
};

}  // namespace krv::win
