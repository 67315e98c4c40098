/*
 * Turns each accepted drawing call into a DrawOp appended to ops, so the list keeps the drawing
 * order. The clip calls add no operation; they change the current clip, which add copies into
 * every later operation, so a clip must be set before the drawing it should cover. texts and of
 * search the list and return pointers into it, which are valid only until ops grows or is cleared.
 */
#include "ui/recording_canvas.h"

#include <algorithm>

#include "base/utf8.h"

namespace krv::ui {

// The reference lasts only until the next add, because growing the vector may move its elements;
// callers fill in their fields at once.
DrawOp& RecordingCanvas::add(DrawOp::Kind kind, nRect r) {
  DrawOp& op = ops.emplace_back();
  op.kind = kind;
  op.r = r;
  op.clip = clip_;
  return op;
}

void RecordingCanvas::fill(nRect r, Rgb colour) {
  // Only fills and gradients drop empty rectangles; the other shapes are recorded even then.
  if (r.empty()) return;
  add(DrawOp::Kind::Fill, r).colour = colour;
}

void RecordingCanvas::rounded(nRect r, int diameter, Rgb fillColour, Rgb border) {
  DrawOp& op = add(DrawOp::Kind::Rounded, r);
  op.diameter = diameter;
  op.colour = fillColour;
  op.colour2 = border;
}

void RecordingCanvas::line(int x1, int y1, int x2, int y2, Rgb colour, int width) {
  // Stored without an emptiness test, since a horizontal line has equal y values and so no height.
  DrawOp& op = add(DrawOp::Kind::Line, {x1, y1, x2, y2});
  op.colour = colour;
  op.size = width;
}

void RecordingCanvas::gradientRect(nRect r, Rgb c1, bool horizontal, Rgb c2) {
  if (r.empty()) return;
  DrawOp& op = add(DrawOp::Kind::Gradient, r);
  op.colour = c1;
  op.colour2 = c2;
  op.horizontal = horizontal;
}

void RecordingCanvas::gradientRound(nRect r, int diameter, Rgb c1, bool horizontal, Rgb c2) {
  if (r.empty()) return;
  DrawOp& op = add(DrawOp::Kind::GradientRound, r);
  op.diameter = diameter;
  op.colour = c1;
  op.colour2 = c2;
  op.horizontal = horizontal;
}

void RecordingCanvas::txt(nRect r, std::string_view text, int size, bool bold, Rgb colour,
                          unsigned flags) {
  DrawOp& op = add(DrawOp::Kind::Text, r);
  op.text = std::string(text);
  op.size = size;
  op.bold = bold;
  op.colour = colour;
  op.flags = flags;
}

int RecordingCanvas::heroTitle(int x, int y, std::string_view text, int size, Rgb colour) {
  int chars = 0;
  // Steps by decoded character, not by byte, so a multi-byte character counts once.
  for (std::size_t pos = 0; pos < text.size(); ++chars) pos += utf8::decode(text, pos).size;
  // Multiplying before dividing keeps the precision: READY TO at size 41 gives 8 * 28 = 224, and
  // at size 20 it gives 109.
  const int width = chars * kHeroCharWidth * size / 41;
  // The recorded box is wider than the returned width by 12 pixels at size 41, so callers place
  // the next word by the width alone.
  DrawOp& op = add(DrawOp::Kind::HeroTitle, {x, y, x + width + 12 * size / 41, y + 58 * size / 41});
  op.text = std::string(text);
  op.size = size;
  op.colour = colour;
  op.flags = kTextHero;
  return width;
}

void RecordingCanvas::drawIconBitmap(const nBitmap* bitmap, int x, int y, int width, int height) {
  if (!bitmap) return;
  add(DrawOp::Kind::Icon, {x, y, x + width, y + height});
}

void RecordingCanvas::ring(nRect r, int diameter, Rgb colour, int width) {
  DrawOp& op = add(DrawOp::Kind::Ring, r);
  op.diameter = diameter;
  op.colour = colour;
  op.size = width;
}

void RecordingCanvas::saveClip() { saved_.push_back(clip_); }

void RecordingCanvas::intersectClip(nRect r) {
  if (clip_) {
    // A nested clip can only shrink the current one. Rectangles that don't meet leave a right edge
    // left of the left edge, or a bottom above the top.
    r = {std::max(r.Left, clip_->Left), std::max(r.Top, clip_->Top),
         std::min(r.Right, clip_->Right), std::min(r.Bottom, clip_->Bottom)};
  }
  clip_ = r;
}

void RecordingCanvas::restoreClip() {
  // A restore without a matching save leaves the clip as it is.
  if (saved_.empty()) return;
  clip_ = saved_.back();
  saved_.pop_back();
}

std::vector<const DrawOp*> RecordingCanvas::texts(std::string_view text) const {
  std::vector<const DrawOp*> found;
  for (const auto& op : ops) {
    if ((op.kind == DrawOp::Kind::Text || op.kind == DrawOp::Kind::HeroTitle) && op.text == text) {
      found.push_back(&op);
    }
  }
  return found;
}

std::vector<const DrawOp*> RecordingCanvas::of(DrawOp::Kind kind) const {
  std::vector<const DrawOp*> found;
  for (const auto& op : ops) {
    if (op.kind == kind) found.push_back(&op);
  }
  return found;
}

}  // namespace krv::ui
