/*
 * Carries out canvas calls, given in screen pixels, as GDI calls on one device context. The shape
 * calls make the pens and brushes they need, draw, put the former objects back and only then
 * delete their own, because a pen or brush must not be deleted while it is selected. Fonts work
 * differently: they come from the shared FontCache, which owns them until clear(). Text first goes
 * through ptr(), and when that gives nothing the text is not drawn and its width is estimated or
 * 0. Clips nest through SaveDC levels kept in saved_.
 */
#include "win32/gdi_canvas.h"

#include <cstring>

#include "ui/bitmap.h"
#include "win32/window_text.h"

namespace krv::win {
namespace {

COLORREF ref(ui::Rgb c) { return RGB(c.r, c.g, c.b); }
RECT rect(ui::nRect r) { return {r.Left, r.Top, r.Right, r.Bottom}; }

// The negative height makes GDI match the character height instead of the cell height, which would
// include internal leading.
HFONT createFont(int size, int weight, bool italic, DWORD quality, const wchar_t* face) {
  return CreateFontW(-size, 0, 0, 0, weight, italic, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH | FF_DONTCARE,
                     face);
}

}  // namespace

// slot() adds a null handle for a new key and returns a reference into the map, so the assignment
// stores the font in the cache itself. Callers must not delete the handle.
HFONT FontCache::f(int size, bool bold) {
  HFONT& font = slot(bold ? Face::Bold : Face::Regular, size);
  if (!font)
    font = createFont(size, bold ? FW_BOLD : FW_NORMAL, false, DEFAULT_QUALITY, L"Segoe UI");
  return font;
}

HFONT FontCache::heavyFont(int size) {
  HFONT& font = slot(Face::Heavy, size);
  if (!font) font = createFont(size, FW_HEAVY, true, CLEARTYPE_QUALITY, L"Arial Black");
  return font;
}

// Handles given out earlier are dead after this, so none may still be selected into a device
// context.
void FontCache::clear() {
  for (auto& [key, font] : fonts_) {
    if (font) DeleteObject(font);
  }
  fonts_.clear();
}

void GdiCanvas::fill(ui::nRect r, ui::Rgb colour) {
  if (r.empty()) return;
  HBRUSH brush = CreateSolidBrush(ref(colour));
  RECT rc = rect(r);
  FillRect(dc_, &rc, brush);
  DeleteObject(brush);
}

void GdiCanvas::rounded(ui::nRect r, int diameter, ui::Rgb fillColour, ui::Rgb border) {
  HBRUSH brush = CreateSolidBrush(ref(fillColour));
  // A wider outline stays inside the rectangle, as the one-pixel one does.
  HPEN pen = CreatePen(border_ > 1 ? PS_INSIDEFRAME : PS_SOLID, border_, ref(border));
  HGDIOBJ oldBrush = SelectObject(dc_, brush);
  HGDIOBJ oldPen = SelectObject(dc_, pen);
  RoundRect(dc_, r.Left, r.Top, r.Right, r.Bottom, diameter, diameter);
  SelectObject(dc_, oldBrush);
  SelectObject(dc_, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

void GdiCanvas::line(int x1, int y1, int x2, int y2, ui::Rgb colour, int width) {
  HPEN pen = CreatePen(PS_SOLID, width, ref(colour));
  HGDIOBJ old = SelectObject(dc_, pen);
  // LineTo stops short of its end point: a one-pixel line from x 0 to x 10 covers 0 to 9.
  MoveToEx(dc_, x1, y1, nullptr);
  LineTo(dc_, x2, y2);
  SelectObject(dc_, old);
  DeleteObject(pen);
}

void GdiCanvas::gradientRect(ui::nRect r, ui::Rgb c1, bool horizontal, ui::Rgb c2) {
  if (r.empty()) return;
  // Vertex colours have 16 bits a channel; times 257 maps the 8-bit range exactly, 255 to 65535
  // and 128 to 32896.
  TRIVERTEX v[2] = {
      {r.Left, r.Top, static_cast<COLOR16>(c1.r * 257), static_cast<COLOR16>(c1.g * 257),
       static_cast<COLOR16>(c1.b * 257), 0xFFFF},
      {r.Right, r.Bottom, static_cast<COLOR16>(c2.r * 257), static_cast<COLOR16>(c2.g * 257),
       static_cast<COLOR16>(c2.b * 257), 0xFFFF},
  };
  GRADIENT_RECT joined = {0, 1};
  if (GradientFill(dc_, v, 2, &joined, 1,
                   horizontal ? GRADIENT_FILL_RECT_H : GRADIENT_FILL_RECT_V)) {
    return;
  }
  // Reached only when GradientFill fails: the gradient is then approximated by solid bands.
  for (int i = 0; i < ui::kGradientBands; ++i) {
    const auto band = ui::gradientBand(r, c1, horizontal, c2, i);
    fill(band.r, band.colour);
  }
}

void GdiCanvas::gradientRound(ui::nRect r, int diameter, ui::Rgb c1, bool horizontal, ui::Rgb c2) {
  if (r.empty()) return;
  const int saved = SaveDC(dc_);
  // Without the region the gradient keeps square corners.
  HRGN region = CreateRoundRectRgn(r.Left, r.Top, r.Right + 1, r.Bottom + 1, diameter, diameter);
  // RGN_AND keeps the clip already in force. The context takes a copy of the region, so this one
  // is still ours to delete.
  if (region) ExtSelectClipRgn(dc_, region, RGN_AND);
  gradientRect(r, c1, horizontal, c2);
  RestoreDC(dc_, saved);
  if (region) DeleteObject(region);
}

void GdiCanvas::txt(ui::nRect r, std::string_view text, int size, bool bold, ui::Rgb colour,
                    unsigned flags) {
  if (text.empty()) return;
  auto wide = ptr(text);
  if (!wide) return;
  HFONT font = fonts_.f(size, bold);
  HGDIOBJ old = font ? SelectObject(dc_, font) : nullptr;
  SetTextColor(dc_, ref(colour));
  SetBkMode(dc_, TRANSPARENT);
  RECT rc = rect(r);
  DrawTextW(dc_, wide->c_str(), -1, &rc, flags);
  if (old) SelectObject(dc_, old);
}

// Measures with the same cached font that txt() draws with, so both agree on the width.
int GdiCanvas::textWidth(std::string_view text, int size, bool bold) {
  if (text.empty()) return 0;
  auto wide = ptr(text);
  if (!wide) return ui::Canvas::textWidth(text, size, bold);
  HFONT font = fonts_.f(size, bold);
  HGDIOBJ old = font ? SelectObject(dc_, font) : nullptr;
  SIZE extent{};
  const BOOL measured =
      GetTextExtentPoint32W(dc_, wide->c_str(), static_cast<int>(wide->size()), &extent);
  if (old) SelectObject(dc_, old);
  return measured ? static_cast<int>(extent.cx) : ui::Canvas::textWidth(text, size, bold);
}

int GdiCanvas::heroTitle(int x, int y, std::string_view text, int size, ui::Rgb colour) {
  auto wide = ptr(text);
  if (!wide) return 0;
  HFONT font = fonts_.heavyFont(size);
  HGDIOBJ old = font ? SelectObject(dc_, font) : nullptr;
  SIZE extent{};
  GetTextExtentPoint32W(dc_, wide->c_str(), static_cast<int>(wide->size()), &extent);
  SetTextColor(dc_, ref(colour));
  SetBkMode(dc_, TRANSPARENT);
  // The box grows with the font size: at 41 it is 12 pixels wider than the text and 58 high, at 82
  // it is 24 and 116. Multiplying before dividing keeps the integer result from collapsing to 0 at
  // small sizes.
  RECT rc{x, y, x + extent.cx + 12 * size / 41, y + 58 * size / 41};
  DrawTextW(dc_, wide->c_str(), -1, &rc, ui::kTextHero);
  if (old) SelectObject(dc_, old);
  return extent.cx;
}

void GdiCanvas::drawIconBitmap(const ui::nBitmap* bitmap, int x, int y, int width, int height) {
  if (!bitmap) return;
  BITMAPINFO info{};
  static_assert(sizeof(ui::nBitmapHeader) == sizeof(BITMAPINFOHEADER));
  std::memcpy(&info.bmiHeader, &bitmap->header, sizeof(BITMAPINFOHEADER));
  // Icons come pre-scaled to the card's size; any other size is filtered.
  const int oldMode = SetStretchBltMode(dc_, HALFTONE);
  // After HALFTONE is set, GDI needs the brush origin set again, or brushes come out misaligned.
  SetBrushOrgEx(dc_, 0, 0, nullptr);
  StretchDIBits(dc_, x, y, width, height, 0, 0, bitmap->width, bitmap->height,
                bitmap->pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  if (oldMode) SetStretchBltMode(dc_, oldMode);
}

void GdiCanvas::ring(ui::nRect r, int diameter, ui::Rgb colour, int width) {
  HPEN pen = CreatePen(PS_INSIDEFRAME, width, ref(colour));
  // The null brush leaves the inside untouched; as a stock object it needs no deletion.
  HGDIOBJ oldBrush = SelectObject(dc_, GetStockObject(NULL_BRUSH));
  HGDIOBJ oldPen = SelectObject(dc_, pen);
  RoundRect(dc_, r.Left, r.Top, r.Right, r.Bottom, diameter, diameter);
  SelectObject(dc_, oldBrush);
  SelectObject(dc_, oldPen);
  DeleteObject(pen);
}

// SaveDC stores the whole state of the context, not just the clip, so restoreClip() also brings
// back the font, colours and modes of this moment.
void GdiCanvas::saveClip() { saved_.push_back(SaveDC(dc_)); }

void GdiCanvas::intersectClip(ui::nRect r) {
  // Can only narrow the clip; widening it again takes restoreClip().
  IntersectClipRect(dc_, r.Left, r.Top, r.Right, r.Bottom);
}

void GdiCanvas::restoreClip() {
  if (saved_.empty()) return;
  RestoreDC(dc_, saved_.back());
  saved_.pop_back();
}

}  // namespace krv::win
