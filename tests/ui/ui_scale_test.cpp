// Display scaling: the conversions between layout units and screen pixels,
// and the pages drawn through the scaled canvas at 150 % and 200 %, where
// every operation must arrive scaled and a click on a drawn button must hit
// that button.
#include <gtest/gtest.h>

#include "support/ui_harness.h"
#include "ui/scaled_canvas.h"

namespace krv {
namespace {

using test::UiHarness;
using ui::DrawOp;
using ui::nRect;
using ui::Scale;

const int kDpis[] = {96, 120, 144, 168, 192, 240};

TEST(UiScale, DrawnAndHitAgreeToThePixel) {
  // A screen pixel lies in a drawn rectangle exactly when its layout
  // coordinate lies in the layout rectangle: no pixel at an edge belongs to
  // a button on screen but misses it on click, or the other way round.
  for (int dpi : kDpis) {
    const Scale s = ui::scaleForDpi(dpi);
    for (int a = -60; a < 60; ++a) {
      for (int b = a; b < a + 12; ++b) {
        for (int p = s.px(a) - 3; p < s.px(b) + 3; ++p) {
          const bool drawn = s.px(a) <= p && p < s.px(b);
          const bool hit = a <= s.logical(p) && s.logical(p) < b;
          ASSERT_EQ(drawn, hit) << "dpi " << dpi << " [" << a << "," << b << ") pixel " << p;
        }
      }
    }
  }
}

TEST(UiScale, IdentityAt96AndLengthsAndSizes) {
  const Scale base;
  for (int v : {-300, -1, 0, 1, 55, 1190}) {
    EXPECT_EQ(base.px(v), v);
    EXPECT_EQ(base.logical(v), v);
    EXPECT_EQ(base.len(v), v);
    EXPECT_EQ(base.logicalSize(v), v);
  }
  struct Case {
    int dpi, layout, length, edge;
  };
  const Case cases[] = {
      {144, 1, 2, 1},          {144, 12, 18, 18},   {144, 55, 83, 82},  // 82.5: lengths round up
      {192, 1, 2, 2},          {192, 55, 110, 110}, {120, 13, 16, 16},  // 16.25
      {144, 1190, 1785, 1785},
  };
  for (const auto& c : cases) {
    const Scale s = ui::scaleForDpi(c.dpi);
    EXPECT_EQ(s.len(c.layout), c.length) << c.dpi << " " << c.layout;
    EXPECT_EQ(s.px(c.layout), c.edge) << c.dpi << " " << c.layout;
  }
  // The layout size of a client area covers it, and no smaller one does.
  for (int dpi : kDpis) {
    const Scale s = ui::scaleForDpi(dpi);
    for (int p = 1; p < 3000; p += 7) {
      const int w = s.logicalSize(p);
      EXPECT_GE(s.px(w), p) << dpi << " " << p;
      EXPECT_LT(s.px(w - 1), p) << dpi << " " << p;
    }
  }
  // What a failed query reports falls back to 96.
  EXPECT_EQ(ui::scaleForDpi(0).dpi, 96);
  EXPECT_EQ(ui::scaleForDpi(-1).dpi, 96);
  EXPECT_EQ(ui::scaleForDpi(100000).dpi, 96);
}

// Two championships, the first with a card of each button, and an icon.
void state(UiHarness& h) {
  auto gt3 = test::makeShip("gt3", "GT3 Sprint Series", 0);
  for (const char* id : {"ok", "missing", "copy"}) gt3.Packages.push_back(test::makePackage(id));
  h.snap.Manifest = test::makeManifest({gt3, test::makeShip("f3", "F3 Cup", 1)});
  h.snap.Scans["ok"].Status = "ok";
  h.snap.Scans["missing"].Status = "missing";
  h.snap.Downloaded = {{"copy", true}};
  static const ui::nBitmap icon;
  h.ui.packageIcon = [](const Package&) { return &icon; };
}

// The same state painted at 96 DPI and through the scaled canvas.
struct Painted {
  ui::RecordingCanvas base, scaled;
};
Painted paintBoth(UiHarness& h, Scale s) {
  Painted out;
  h.ui.draw(out.base);
  ui::ScaledCanvas canvas(out.scaled, s);
  h.ui.draw(canvas);
  return out;
}

TEST(UiScale, EveryOperationOfEveryPageArrivesScaled) {
  for (int dpi : {144, 192}) {
    const Scale s = ui::scaleForDpi(dpi);
    for (const char* page : {"dashboard", "championships", "settings"}) {
      UiHarness h;
      state(h);
      h.snap.Job = {true, "missing", Stage::Download, 40, "Downloading", "", false};
      h.ui.setPage(page);
      h.ui.focusVisible = true;
      h.ui.focus = {ui::Action::Scan, "", 0, ui::Field::None};
      h.paint();
      const Painted p = paintBoth(h, s);
      const std::string where = std::string(page) + " at " + std::to_string(dpi);
      ASSERT_EQ(p.base.ops.size(), p.scaled.ops.size()) << where;
      for (std::size_t i = 0; i < p.base.ops.size(); ++i) {
        const DrawOp& a = p.base.ops[i];
        const DrawOp& b = p.scaled.ops[i];
        ASSERT_EQ(a.kind, b.kind) << where << " op " << i;
        EXPECT_EQ(a.text, b.text) << where << " op " << i;
        EXPECT_EQ(a.colour, b.colour) << where << " op " << i << " " << a.text;
        EXPECT_EQ(b.size, s.len(a.size)) << where << " op " << i << " " << a.text;
        EXPECT_EQ(b.diameter, s.len(a.diameter)) << where << " op " << i;
        EXPECT_EQ(b.clip.has_value(), a.clip.has_value()) << where << " op " << i;
        if (a.clip && b.clip) {
          EXPECT_EQ(*b.clip, s.px(*a.clip)) << where << " op " << i;
        }
        if (a.kind == DrawOp::Kind::HeroTitle) continue;  // placed after a measured width
        if (a.kind == DrawOp::Kind::Icon) {
          EXPECT_EQ(b.r.Right - b.r.Left, s.len(ui::kIconSide)) << where;
          EXPECT_EQ(b.r.Left, s.px(a.r.Left)) << where;
          continue;
        }
        EXPECT_EQ(b.r, s.px(a.r)) << where << " op " << i << " " << a.text;
      }
      // The focus ring too was drawn, and scaled above.
      EXPECT_FALSE(p.scaled.of(DrawOp::Kind::Ring).empty()) << where;
    }
  }
}

TEST(UiScale, AClickAtAScaledButtonsPlaceActs) {
  for (int dpi : {144, 192}) {
    const Scale s = ui::scaleForDpi(dpi);
    UiHarness h;
    state(h);
    h.ui.setPage("championships");
    h.paint();
    const Painted p = paintBoth(h, s);
    for (const char* label : {"REFRESH UPDATES", "DOWNLOAD UPDATE", "INSTALL UPDATE", "F3 Cup"}) {
      auto texts = p.scaled.texts(label);
      ASSERT_FALSE(texts.empty()) << label;
      // The button's label is centred in the button: its rectangle is the
      // button's on the screen.
      const nRect r = texts.front()->r;
      h.clicks.clear();
      // Just outside the drawn button nothing; its first and last pixel act.
      for (const auto& [x, y, acts] :
           std::vector<std::tuple<int, int, bool>>{{r.Left - 1, (r.Top + r.Bottom) / 2, false},
                                                   {(r.Left + r.Right) / 2, r.Bottom, false},
                                                   {r.Left, r.Top, true},
                                                   {r.Right - 1, r.Bottom - 1, true}}) {
        h.clicks.clear();
        h.click(s.logical(x), s.logical(y));
        EXPECT_EQ(!h.clicks.empty(), acts) << label << " at " << dpi << " pixel " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace krv
