// Every label fits its box from the smallest window up and at every display
// scale, cut only after a whole word (and then shown whole under the
// pointer), and the decorative ribbon never crosses a control or a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/ui_harness.h"
#include "ui/scaled_canvas.h"

namespace krv {
namespace {

using test::UiHarness;
using ui::DrawOp;
using ui::nRect;
using ui::Scale;

nRect meet(nRect a, nRect b) {
  return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
}

// What an operation covers on screen: its rectangle (a line's, widened by
// its pen) within the clip in force.
nRect covered(const DrawOp& op) {
  nRect r = op.r;
  if (op.kind == DrawOp::Kind::Line) {
    const int half = (op.size + 1) / 2;
    r = {std::min(op.r.Left, op.r.Right) - half, std::min(op.r.Top, op.r.Bottom) - half,
         std::max(op.r.Left, op.r.Right) + half, std::max(op.r.Top, op.r.Bottom) + half};
  }
  return op.clip ? meet(r, *op.clip) : r;
}

bool isRibbon(const DrawOp& op) {
  const ui::Rgb ribbon[] = {{84, 29, 57}, {194, 27, 63}, {230, 42, 74}};
  if (op.kind == DrawOp::Kind::Line) {
    return std::find(std::begin(ribbon), std::end(ribbon), op.colour) != std::end(ribbon);
  }
  return op.kind == DrawOp::Kind::Fill && op.colour == ui::Rgb{48, 57, 79};
}

// A league as drivers see it: championship and package names of the usual
// lengths, every status, measured storage.
void league(UiHarness& h) {
  auto gt3 = test::makeShip("gt3", "Korvane GT3 Championship 2027", 0);
  const char* ids[] = {"ok", "missing", "outdated", "copy"};
  for (const char* id : ids) gt3.Packages.push_back(test::makePackage(id, "skinpack", 128));
  gt3.Packages[0].Name = "GT3 Livery Pack";
  gt3.Packages[1].Name = "Endurance Rules Patch";
  gt3.Packages[1].Kind = "patch";
  gt3.Packages[2].Name = "Helmet Pack";
  gt3.Packages[2].Size = 734003200;
  gt3.Packages[3].Version = "2027.03.1";
  h.snap.Manifest = test::makeManifest({gt3, test::makeShip("end", "Endurance Cup", 2)});
  h.snap.Scans["ok"].Status = "ok";
  h.snap.Scans["missing"].Status = "missing";
  h.snap.Scans["outdated"].Status = "outdated";
  h.snap.Scans["copy"].Status = "outdated";
  h.snap.Downloaded = {{"copy", true}};
  h.snap.Storage = {1288490188, 987654321};
}

struct Shown {
  ui::RecordingCanvas canvas;
  std::vector<nRect> controls;  // on screen, in pixels
};

// Paints at a scale through the scaled canvas, the window logic measuring
// as a window would: the estimate at the scaled font size, in layout units.
Shown paintAt(UiHarness& h, Scale s) {
  h.ui.measureText = [s](std::string_view text, int size, bool bold) {
    return s.logicalSize(ui::estimateTextWidth(text, s.len(size), bold));
  };
  Shown out;
  ui::ScaledCanvas canvas(out.canvas, s);
  h.ui.draw(canvas);
  const nRect area = ui::contentArea(h.ui.width, h.ui.height);
  for (const auto& hit : h.ui.hits) out.controls.push_back(s.px(hit.R));
  for (const auto& stop : h.ui.focusOrder) {
    out.controls.push_back(s.px(stop.InContent ? meet(stop.R, area) : stop.R));
  }
  return out;
}

TEST(UiFit, EveryLabelFitsAndTheRibbonCrossesNothing) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{880, 570}, {1000, 700}, {1190, 790}, {1600, 1000}};
  bool ribbonSeen = false;
  for (const Size size : sizes) {
    for (int dpi : {96, 144, 192}) {
      for (const char* page : {"dashboard", "championships", "settings"}) {
        for (bool bottom : {false, true}) {
          for (bool job : {false, true}) {
            const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h) +
                                      " at " + std::to_string(dpi) + " " + page +
                                      (bottom ? " scrolled to the end" : "") +
                                      (job ? " with a job" : "");
            SCOPED_TRACE(where);
            UiHarness h;
            league(h);
            if (job) h.snap.Job = {true, "missing", Stage::Download, 40, "Downloading", "", false};
            h.ui.resize(size.w, size.h);
            h.ui.setPage(page);
            if (bottom) h.ui.scroll = 100000;  // clamped by the paint
            const Scale s = ui::scaleForDpi(dpi);
            const Shown shown = paintAt(h, s);
            const nRect window{0, 0, s.px(size.w), s.px(size.h)};
            std::vector<nRect> texts;
            for (const DrawOp& op : shown.canvas.ops) {
              if (op.kind != DrawOp::Kind::Text) continue;
              const nRect seen = meet(covered(op), window);
              if (seen.empty()) continue;  // scrolled away
              texts.push_back(seen);
              EXPECT_LE(ui::estimateTextWidth(op.text, op.size, op.bold), op.r.Right - op.r.Left)
                  << op.r.Left << "," << op.r.Top << "," << op.r.Right << "\"" << op.text
                  << "\" exceeds its box";
              EXPECT_EQ(op.text.find(ui::kEllipsis), std::string::npos)
                  << "\"" << op.text << "\" is cut";
            }
            for (const DrawOp& op : shown.canvas.ops) {
              if (!isRibbon(op)) continue;
              const nRect stripe = covered(op);
              if (stripe.empty()) continue;
              ribbonSeen = true;
              for (const nRect& t : texts) {
                EXPECT_TRUE(meet(stripe, t).empty()) << "a stripe crosses a text";
              }
              for (const nRect& c : shown.controls) {
                EXPECT_TRUE(meet(stripe, c).empty()) << "a stripe crosses a control";
              }
            }
          }
        }
      }
    }
  }
  EXPECT_TRUE(ribbonSeen) << "the ribbon still shows where the page leaves room";
}

// The words of a text with single blanks between them.
std::string words(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// A championship name too long for one line of the sidebar takes a second;
// one too long for two is cut after a whole word, and the pointer on it
// shows the whole name.
TEST(UiFit, SidebarNamesTakeASecondLineAndAreShownWholeOnHover) {
  const std::string usual = "Korvane Endurance Championship 2027";
  const std::string longest =
      "Korvane Endurance Masters International Championship Series 2027 Season Finale";
  UiHarness h;
  h.snap.Manifest =
      test::makeManifest({test::makeShip("gt3", usual, 1), test::makeShip("long", longest, 1),
                          test::makeShip("f3", "F3 Cup", 1)});
  h.ui.resize(880, 570);
  // The lines of the sidebar entry at a place.
  auto entry = [](const ui::RecordingCanvas& c, int i) {
    std::vector<std::string> rows;
    for (const DrawOp& op : c.ops) {
      if (op.kind == DrawOp::Kind::Text && op.r.Left == 36 && op.r.Top >= 397 + 33 * i &&
          op.r.Bottom <= 427 + 33 * i) {
        rows.push_back(op.text);
      }
    }
    return rows;
  };
  auto c = h.paint();
  const auto two = entry(c, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0] + " " + two[1], words("⚑   " + usual));
  EXPECT_EQ(entry(c, 2), (std::vector<std::string>{"⚑   F3 Cup"}));
  const auto cut = entry(c, 1);
  ASSERT_EQ(cut.size(), 2u);
  ASSERT_TRUE(cut[1].ends_with(ui::kEllipsis)) << cut[1];
  const std::string kept = cut[0] + " " + cut[1].substr(0, cut[1].size() - ui::kEllipsis.size());
  const std::string whole = words("⚑   " + longest);
  ASSERT_TRUE(whole.starts_with(kept)) << kept;
  EXPECT_EQ(whole[kept.size()], ' ') << "cut after a whole word: " << kept;

  // The pointer on the cut entry: the whole name below it, over the content.
  h.ui.mouseMove(100, 397 + 33 + 15);
  c = h.paint();
  // The tooltip's panel, then its lines.
  std::string tip;
  bool inTip = false;
  for (const DrawOp& op : c.ops) {
    if (op.kind == DrawOp::Kind::Rounded) inTip = op.colour == ui::Rgb{32, 50, 76};
    if (inTip && op.kind == DrawOp::Kind::Text) tip += (tip.empty() ? "" : " ") + op.text;
  }
  EXPECT_EQ(words(tip), whole);
  // Nowhere else: the pointer on a name shown whole brings up nothing.
  h.ui.mouseMove(100, 397 + 15);
  EXPECT_EQ(h.paint().of(DrawOp::Kind::Rounded).size(), c.of(DrawOp::Kind::Rounded).size() - 1);
}

// A name that fits one line in the regular face but not in bold keeps its
// lines when the pointer comes onto it.
TEST(UiFit, SidebarNameKeepsItsLinesUnderThePointer) {
  const std::string name = "⚑   Korvane GT3 Sprint Series";
  ASSERT_LE(ui::estimateTextWidth(name, 13, false), 213 - 24);
  ASSERT_GT(ui::estimateTextWidth(name, 13, true), 213 - 24);
  UiHarness h;
  h.snap.Manifest = test::makeManifest(
      {test::makeShip("gt3", "F3 Cup", 1), test::makeShip("spr", name.substr(6), 1)});
  h.ui.resize(880, 570);
  auto entry = [](const ui::RecordingCanvas& c) {
    std::vector<std::pair<std::string, int>> rows;
    for (const DrawOp& op : c.ops) {
      if (op.kind == DrawOp::Kind::Text && op.r.Left == 36 && op.r.Top >= 430 &&
          op.r.Bottom <= 460) {
        rows.emplace_back(op.text, op.size);
      }
    }
    return rows;
  };
  const auto away = entry(h.paint());
  h.ui.mouseMove(100, 445);
  const auto on = entry(h.paint());
  ASSERT_FALSE(away.empty());
  EXPECT_EQ(on, away);
}

// The whole text of a cut label that is no control shows as soon as the
// pointer comes onto it and goes as soon as it leaves, and lies over the
// focus ring.
TEST(UiFit, TooltipOfAPlainLabelFollowsThePointerAndLiesOnTop) {
  UiHarness h;
  auto ship = test::makeShip("gt3", "GT3", 1);
  ship.Packages.push_back(test::makePackage("p", "skinpack", 128));
  ship.Packages[0].Name =
      "Korvane Endurance Masters International Championship Livery Collection Pack Extended";
  h.snap.Manifest = test::makeManifest({ship});
  h.ui.resize(880, 570);
  h.ui.setPage("championships");
  h.paint();
  // The package's cut name, in no control's region.
  std::optional<nRect> label;
  for (const nRect& box : h.ui.tipBoxes) {
    const int x = (box.Left + box.Right) / 2, y = (box.Top + box.Bottom) / 2;
    if (h.ui.hitAt(x, y).Action == ui::Action::None) label = box;
  }
  ASSERT_TRUE(label);
  const int x = (label->Left + label->Right) / 2, y = (label->Top + label->Bottom) / 2;
  auto tipPanel = [](const ui::RecordingCanvas& c) {
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      if (c.ops[i].kind == DrawOp::Kind::Rounded && c.ops[i].colour == ui::Rgb{32, 50, 76}) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  // The ring on the first control, from the keyboard.
  h.ui.keyDown(ui::Key::Tab, false, false);
  // Off any control and any cut text, in the sidebar's heading.
  ASSERT_EQ(h.ui.hitAt(100, 185).Action, ui::Action::None);
  h.ui.mouseMove(100, 185);
  h.paint();
  int before = h.host.redraws;
  h.ui.mouseMove(x, y);
  EXPECT_GT(h.host.redraws, before) << "coming onto the label repaints";
  const auto shown = h.paint();
  const int panel = tipPanel(shown);
  ASSERT_GE(panel, 0);
  const auto rings = shown.of(DrawOp::Kind::Ring);
  ASSERT_FALSE(rings.empty());
  for (std::size_t i = 0; i < shown.ops.size(); ++i) {
    if (shown.ops[i].kind == DrawOp::Kind::Ring) {
      EXPECT_LT(static_cast<int>(i), panel) << "the ring over the tooltip";
    }
  }
  before = h.host.redraws;
  h.ui.mouseMove(100, 185);
  EXPECT_GT(h.host.redraws, before) << "leaving the label repaints";
  EXPECT_EQ(tipPanel(h.paint()), -1);
}

TEST(UiFit, WrapBreaksAtBlanksAndCutsOnlyAfterAWord) {
  const auto measure = [](std::string_view t, int, bool) { return static_cast<int>(t.size()); };
  struct Case {
    const char* text;
    int width, lines;
    std::vector<std::string> want;
  } cases[] = {
      {"fits as it is", 20, 1, {"fits as it is"}},
      {"two words here", 9, 2, {"two words", "here"}},
      {"one two three four", 9, 2, {"one two", "three…"}},
      {"one two three", 7, 1, {"one…"}},
      {"unbreakable", 6, 2, {"unb…"}},
      {"", 10, 2, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::wrapWords(c.text, c.width, c.lines, 12, false, measure), c.want) << c.text;
  }
}

}  // namespace
}  // namespace krv
