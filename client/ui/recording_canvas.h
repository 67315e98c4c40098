// A canvas that records what is drawn, for tests of the pages: every
// operation with its arguments and the clip in force when it was made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/canvas.h"

namespace krv::ui {

struct DrawOp {
  enum class Kind { Fill, Rounded, Line, Gradient, GradientRound, Text, HeroTitle, Icon, Ring };
  Kind kind;
  nRect r;      // the rectangle; a line's end points as (x1, y1, x2, y2)
  Rgb colour;   // fill, text or line colour; colour 1 of a gradient
  Rgb colour2;  // border colour, or colour 2 of a gradient
  int diameter = 0;
  int size = 0;  // text size, or pen width (lines, rings)
  bool bold = false;
  bool horizontal = false;
  unsigned flags = 0;
  std::string text;
  std::optional<nRect> clip;  // none: the whole window
};

class RecordingCanvas : public Canvas {
 public:
  // The width a hero title word of size 41 is taken to have per character.
  static constexpr int kHeroCharWidth = 28;

  void fill(nRect r, Rgb colour) override;
  void rounded(nRect r, int diameter, Rgb fillColour, Rgb border) override;
  void line(int x1, int y1, int x2, int y2, Rgb colour, int width) override;
  void gradientRect(nRect r, Rgb c1, bool horizontal, Rgb c2) override;
  void gradientRound(nRect r, int diameter, Rgb c1, bool horizontal, Rgb c2) override;
  void txt(nRect r, std::string_view text, int size, bool bold, Rgb colour,
           unsigned flags) override;
  int heroTitle(int x, int y, std::string_view text, int size, Rgb colour) override;
  void drawIconBitmap(const nBitmap* bitmap, int x, int y, int width, int height) override;
  void ring(nRect r, int diameter, Rgb colour, int width) override;
  void saveClip() override;
  void intersectClip(nRect r) override;
  void restoreClip() override;

  std::vector<DrawOp> ops;

  // The text operations whose text equals the given one.
  std::vector<const DrawOp*> texts(std::string_view text) const;
  // Whether a text operation shows exactly this text.
  bool hasText(std::string_view text) const { return !texts(text).empty(); }
  // The operations of a kind, in drawing order.
  std::vector<const DrawOp*> of(DrawOp::Kind kind) const;

 private:
  DrawOp& add(DrawOp::Kind kind, nRect r);
  std::optional<nRect> clip_;
  std::vector<std::optional<nRect>> saved_;
};

}  // namespace krv::ui
