// Panels, text, buttons, navigation entries and the decorative drawings.
#include <algorithm>

#include "ui/painter.h"

namespace krv::ui {

Painter::Painter(nUI& ui, Canvas& canvas, const AppSnapshot& snap)
    : ui_(ui),
      c_(canvas),
      s_(snap),
      places_(ui.shipPlaces(snap)),
      ships_(nUI::shipsAt(snap, places_)),
      W(ui.width),
      H(ui.height) {}

bool Painter::chosen(std::size_t i) const {
  return ships_[i].ID == ui_.selected && (ui_.selectedPlace < 0 || places_[i] == ui_.selectedPlace);
}

void Painter::visualPanel(std::string_view style, nRect r, int diameter, Rgb fillColour,
                          Rgb border) {
  if (ui_.inContent) contentBottom_ = std::max(contentBottom_, r.Bottom);
  c_.rounded(r, diameter, fillColour, border);
  const PanelStyle st = visualStyle(style);
  c_.gradientRound({r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}, diameter - 2, st.c1,
                   st.horizontal, st.c2);
}

void Painter::txt(nRect r, std::string_view text, int size, bool bold, Rgb colour, unsigned flags) {
  if (text.empty()) return;
  if (ui_.inContent) contentBottom_ = std::max(contentBottom_, r.Bottom);
  c_.txt(r, text, size, bold, colour, flags);
}

void Painter::text(int left, int top, int width, int height, std::string_view text, int size,
                   bool bold, Rgb colour) {
  const nRect box{left, top, left + width, top + height};
  const std::string shown = fitLine(text, width, size, bold, ui_.measureText);
  if (shown != text) offerTip(box, text);
  txt(box, shown, size, bold, colour, kTextLine);
}

void Painter::plainText(int left, int top, int width, int height, std::string_view text, int size,
                        bool bold, Rgb colour) {
  txt({left, top, left + width, top + height}, text, size, bold, colour, kTextLine);
}

std::vector<std::string> Painter::wrap(std::string_view text, int width, int maxLines, int size,
                                       bool bold) const {
  return wrapWords(text, width, maxLines, size, bold, ui_.measureText);
}

int Painter::lines(int left, int top, int width, int lineHeight, int maxLines,
                   std::string_view text, int size, bool bold, Rgb colour) {
  int y = top;
  const auto rows = wrap(text, width, maxLines, size, bold);
  const nRect box{left, top, left + width, top + lineHeight * static_cast<int>(rows.size())};
  if (!rows.empty() && rows.back().ends_with(kEllipsis)) offerTip(box, text);
  for (const std::string& line : rows) {
    txt({left, y, left + width, y + lineHeight}, line, size, bold, colour, kTextLine);
    y += lineHeight;
  }
  return y;
}

void Painter::tooltip() {
  if (tipText_.empty()) return;
  // Beside the label where there is room, within the window.
  constexpr int kPad = 10, kLine = 18, kSize = 12;
  const int widest = std::max(W - 24 - 2 * kPad, 100);
  const auto rows = wrap(tipText_, widest, 4, kSize, false);
  int textWidth = 0;
  for (const std::string& row : rows) {
    textWidth = std::max(textWidth, ui_.measureText(row, kSize, false));
  }
  const int w = textWidth + 2 * kPad + 2, h = kLine * static_cast<int>(rows.size()) + 12;
  int x = std::min(tipAnchor_.Left + 12, W - 12 - w);
  x = std::max(x, 12);
  int y = tipAnchor_.Bottom + 4;
  if (y + h > H - 8) y = std::max(tipAnchor_.Top - 4 - h, 8);
  c_.rounded({x, y, x + w, y + h}, 8, {32, 50, 76}, {113, 143, 183});
  int row = y + 6;
  for (const std::string& r : rows) {
    c_.txt({x + kPad, row, x + w - kPad, row + kLine}, r, kSize, false, colText, kTextLine);
    row += kLine;
  }
}

void Painter::offerTip(nRect box, std::string_view whole) {
  // Where the pointer counts on it: in the content, its visible part.
  nRect seen = box;
  if (ui_.inContent) {
    seen = {std::max(box.Left, 251), std::max(box.Top, 98), box.Right,
            std::min(box.Bottom, coverTop_)};
  }
  if (!seen.empty()) ui_.tipBoxes.push_back(seen);
  if (pointerOn(box)) {
    tipAnchor_ = box;
    tipText_ = std::string(whole);
  }
}

bool Painter::pointerOn(nRect r) const {
  if (!ui_.mouseInside || !r.contains(ui_.mouseX, ui_.mouseY)) return false;
  // During content drawing only the visible part of the content area counts,
  // without what the message line and the job panel cover.
  return !ui_.inContent || (ui_.mouseX >= 251 && ui_.mouseY >= 98 && ui_.mouseY < coverTop_);
}

// Compares what a control does, not where it is, so controls sharing action and argument match
// together. Callers test pointerOn() first to single out the one under the pointer.
bool Painter::pressedHere(Action action, const std::string& arg) const {
  return ui_.pressing && ui_.pressed.Action == action && ui_.pressed.Arg == arg;
}

// Records a control twice: its visible part for the pointer and its full rectangle for the
// keyboard. Called while drawing, with inContent telling whether the content area's limits apply.
void Painter::registerHit(nRect r, Action action, const std::string& arg) {
  const nRect drawn = r;
  if (ui_.inContent) {
    const nRect area = contentArea(W, H);
    r.Left = std::max(r.Left, area.Left);
    r.Right = std::min(r.Right, area.Right);
    r.Top = std::max(r.Top, area.Top);
    r.Bottom = std::min(r.Bottom, coverTop_);
  }
  // A control scrolled wholly out of sight gets no hit area, yet it still becomes a focus stop
  // below.
  if (!r.empty()) ui_.hits.push_back({r, action, arg});
  // The window's minimise and close buttons answer the pointer but stay out of the focus order.
  if (action != Action::Min && action != Action::Close) {
    addStop({drawn, action, arg, 0, Field::None, ui_.inContent});
  }
}

// An edit field gets a focus stop but no hit area; with no action and no argument, Field alone
// tells it apart.
void Painter::registerField(Field field, nRect r) {
  addStop({r, Action::None, "", 0, field, ui_.inContent});
}

// Numbers stops that are otherwise identical by order of drawing: the third with the same action,
// argument and field gets Nth 2. The number therefore depends on the order in which controls are
// registered.
void Painter::addStop(FocusStop stop) {
  for (const FocusStop& earlier : ui_.focusOrder) {
    if (earlier.Action == stop.Action && earlier.Arg == stop.Arg && earlier.Field == stop.Field) {
      ++stop.Nth;
    }
  }
  ui_.focusOrder.push_back(std::move(stop));
}

bool Painter::focusRing() {
  ui_.keepFocus();
  const FocusStop* stop = ui_.focused();
  if (!ui_.focusVisible || !stop) return false;
  // Three units outside the control, two wide; a control in the content
  // shows its ring only where the content shows.
  const nRect& r = stop->R;
  const nRect ring{r.Left - 3, r.Top - 3, r.Right + 3, r.Bottom + 3};
  if (stop->InContent) {
    const nRect area = contentArea(W, H);
    c_.saveClip();
    c_.intersectClip({area.Left, area.Top, area.Right, coverTop_});
  }
  c_.ring(ring, 13, colFocus, 2);
  if (!stop->InContent) return true;
  c_.restoreClip();
  // Seen only with the whole control inside the visible content.
  const nRect area = contentArea(W, H);
  return r.Top >= area.Top && r.Bottom <= coverTop_ && r.Left >= area.Left && r.Right <= area.Right;
}

void Painter::button(nRect r, std::string_view label, bool primary, Action action,
                     const std::string& arg) {
  std::string_view style = primary ? "button_red" : "button_dark";
  Rgb fillColour = primary ? colAccent : Rgb{29, 44, 67};
  Rgb border = primary ? Rgb{244, 82, 107} : colBorder;
  bool down = false;
  if (pointerOn(r)) {
    style = primary ? "button_red_hover" : "button_dark_hover";
    border = primary ? Rgb{255, 120, 140} : Rgb{113, 143, 183};
    if (pressedHere(action, arg)) {
      style = primary ? "button_red_pressed" : "button_dark_pressed";
      down = true;
    }
  }
  visualPanel(style, r, 9, fillColour, border);
  const int shift = down ? 1 : 0;
  // A label wider than its button (a long championship's tab) is cut after
  // a word, and shown whole under the pointer.
  const std::string shown = fitLine(label, r.Right - r.Left - 8, 12, true, ui_.measureText);
  if (shown != label) offerTip(r, label);
  txt({r.Left, r.Top + shift, r.Right, r.Bottom + shift}, shown, 12, true, colText, kTextCentred);
  registerHit(r, action, arg);
}

void Painter::naviSized(int left, int top, int width, int height, std::string_view label,
                        bool selected, Action action, const std::string& arg) {
  const nRect r{left, top, left + width, top + height};
  const bool hovered = pointerOn(r);
  if (selected || hovered) {
    std::string_view style =
        selected ? (hovered ? "button_red_hover" : "button_red") : "button_dark_hover";
    if (hovered && pressedHere(action, arg)) {
      style = selected ? "button_red_pressed" : "button_dark_pressed";
    }
    visualPanel(style, r, 9, colPanel, selected ? Rgb{241, 75, 108} : Rgb{72, 100, 139});
  }
  // A name too long for one line takes two in a smaller face. Whether it
  // is too long is told in bold, the widest face it takes: the pointer
  // coming onto the name never changes its lines.
  const bool bold = selected || hovered;
  if (ui_.measureText(label, 13, true) <= width - 24) {
    text(left + 16, top, width - 24, height, label, 13, bold, colText);
  } else {
    lines(left + 16, top + (height - 30) / 2, width - 24, 15, 2, label, 11, bold, colText);
  }
  registerHit(r, action, arg);
}

void Painter::nativeBrand() {
  c_.rounded({20, 79, 107, 127}, 7, {221, 36, 65}, {253, 82, 99});
  txt({22, 79, 105, 124}, "KRV", 33, true, colWhite, kTextCentred);
  // A chequered flag whose rows step left, which slants it.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      if ((i + j) % 2 != 0) continue;
      // Cells are 11 wide on a pitch of 12, leaving a gap of one unit. Row 1, column 1 lands at x
      // = 119 + 12 - 3 = 128, y = 95.
      const int x = 119 + 12 * j - 3 * i, y = 83 + 12 * i;
      c_.fill({x, y, x + 11, y + 11}, {237, 244, 255});
    }
  }
  text(20, 133, 216, 24, "KORVANE", 18, true, colText);
  text(21, 158, 205, 15, "RACING CONTENT MANAGER", 9, true, {132, 164, 207});
}

void Painter::drawRacingRibbon(int R, int B) {
  // Decoration only: never across a control or a text. It keeps its place
  // at the window's foot and shows only in the free band below the page's
  // content and above what covers the content area's foot.
  const nRect area = contentArea(W, H);
  const nRect band{area.Left, std::max(contentBottom_ + 6, area.Top), area.Right,
                   std::min(coverTop_, area.Bottom)};
  if (band.empty()) return;
  c_.saveClip();
  c_.intersectClip(band);
  c_.line(252, B - 36, R, B - 114, {84, 29, 57}, 3);
  c_.line(252, B - 28, R, B - 109, {194, 27, 63}, 2);
  c_.line(415, B - 34, R, B - 128, {230, 42, 74}, 2);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 13; ++j) {
      if ((i + j) % 2 != 0) continue;
      const int x = R - 180 + 13 * j + 4 * i, y = B - 69 + 13 * i;
      c_.fill({x, y, x + 12, y + 12}, {48, 57, 79});
    }
  }
  c_.restoreClip();
}

bool Painter::ams2Ready() const { return s_.AMS2Ready; }

}  // namespace krv::ui
