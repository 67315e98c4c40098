// The drawing surface of the window. Pages decide what to draw and call
// these operations; the Windows layer executes them with GDI, and the tests
// record them. Coordinates are client pixels; rectangles have exclusive
// right and bottom edges.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/geometry.h"
#include "ui/scale.h"

namespace krv::ui {

struct nBitmap;

// DrawTextW formats used by the window.
inline constexpr unsigned kTextLine = 0x8024;     // one line, left, centred vertically, ellipsis
inline constexpr unsigned kTextCentred = 0x8025;  // the same, centred horizontally
inline constexpr unsigned kTextHero = 0x24;       // one line, centred vertically
inline constexpr unsigned kTextWordBreak = 0x10;  // wrapped over several lines

class Canvas {
 public:
  virtual ~Canvas() = default;

  // Solid rectangle; an empty one draws nothing.
  virtual void fill(nRect r, Rgb colour) = 0;
  // Rounded rectangle with a 1-pixel border.
  virtual void rounded(nRect r, int diameter, Rgb fillColour, Rgb border) = 0;
  virtual void line(int x1, int y1, int x2, int y2, Rgb colour, int width) = 0;
  // Two-colour linear gradient; colour 1 at the left (horizontal) or top.
  virtual void gradientRect(nRect r, Rgb c1, bool horizontal, Rgb c2) = 0;
  // The same gradient clipped to a rounded rectangle.
  virtual void gradientRound(nRect r, int diameter, Rgb c1, bool horizontal, Rgb c2) = 0;
  // Segoe UI text of a pixel size in a rectangle, with DrawTextW flags.
  // Never called with an empty text.
  virtual void txt(nRect r, std::string_view text, int size, bool bold, Rgb colour,
                   unsigned flags) = 0;
  // The width in pixels that `txt` gives this text on one line. A canvas
  // that cannot measure takes every code point as 3/5 of the size wide,
  // which is wider than the face's average.
  virtual int textWidth(std::string_view text, int size, bool bold) {
    (void)bold;
    int points = 0;
    for (const char ch : text) points += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return (points * size * 3 + 4) / 5;
  }
  // The display's DPI that the measures above follow.
  virtual int dpi() const { return kBaseDpi; }
  // One word of the hero title in the heavy display face of a pixel size
  // at (x, y), in a box 58/41 of the size high; gives the word's width in
  // pixels.
  virtual int heroTitle(int x, int y, std::string_view text, int size, Rgb colour) = 0;
  // The image scaled into (x, y, width, height); nothing for none.
  virtual void drawIconBitmap(const nBitmap* bitmap, int x, int y, int width, int height) = 0;
  // A rounded outline of a pen width, drawn inside the rectangle, with
  // nothing filled (the keyboard focus ring).
  virtual void ring(nRect r, int diameter, Rgb colour, int width) = 0;

  // Clip stack: saveClip, then intersectClip narrows what later drawing can
  // touch, until restoreClip gives back the saved clip.
  virtual void saveClip() = 0;
  virtual void intersectClip(nRect r) = 0;
  virtual void restoreClip() = 0;
};

}  // namespace krv::ui
