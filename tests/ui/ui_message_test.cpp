// The message line: a long message wraps to a second line, a path gives up
// its middle before its file name, and nothing is drawn past the panel, at
// every display scale and down to the smallest window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/ui_harness.h"
#include "ui/message_fit.h"
#include "ui/scaled_canvas.h"

namespace krv {
namespace {

using test::UiHarness;
using ui::DrawOp;
using ui::nRect;

std::string withoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// One unit per byte: the rules in plain numbers.
int bytesWide(std::string_view t) { return static_cast<int>(t.size()); }

TEST(TextFit, WrapsBreaksAtSeparatorsAndShortensPathsInTheirMiddle) {
  struct Case {
    std::string text;
    int width, lines;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"short one", 20, 2, {"short one"}},
      {"alpha beta gamma delta", 11, 2, {"alpha beta", "gamma delta"}},
      // A word longer than a line starts where the line stands and breaks
      // after its last separator that fits.
      {"at C:\\Games\\AMS2\\x.dds", 14, 2, {"at C:\\Games\\", "AMS2\\x.dds"}},
      // Too long for two lines: the path keeps its start and its file name.
      {"bad C:\\Games\\AMS2\\UserData\\Overrides\\KRV_GT3\\kraken.dds: denied",
       20,
       2,
       {"bad C:\\Games\\AMS…\\", "kraken.dds: denied"}},
      // A folder name with a blank is part of the path it stands in.
      {"in C:\\Program Files\\Steam\\Automobilista 2\\UserData\\a.dds now",
       12,
       2,
       {"in C:\\Pro…", "\\a.dds now"}},
      // Plain text that two lines cannot hold is cut at the end of the second.
      {"one two three four five six seven", 9, 2, {"one two", "three…"}},
      // Paths are words: shortening one never swallows the words or file
      // names beside it.
      {"changed since the install: Vehicles/dddddddddddddddd/e.kn, Vehicles/a/b.kn, "
       "Vehicles/a/c.kn. Restoring again",
       50,
       2,
       {"changed since the install: Vehicles/ddddd…/e.kn,",
        "Vehicles/a/b.kn, Vehicles/a/c.kn. Restoring again"}},
      {"copy a\\cccccccccccccccccccc\\d.kn to a\\b.kn: Access is denied.",
       24,
       2,
       {"copy …\\d.kn to a\\b.kn:", "Access is denied."}},
      // A drive path with blanks ends at its file name: a word after it is
      // not part of it.
      {"could not copy C:\\Program Files\\KRV Client\\aaaaaaaaaaaa\\a.kn to Vehicles\\b.kn",
       30,
       2,
       {"could not copy C:\\Prog…\\a.kn", "to Vehicles\\b.kn"}},
  };
  for (const Case& c : cases) {
    const auto got = ui::fitLines(c.text, c.width, c.lines, bytesWide);
    EXPECT_EQ(got, c.want) << c.text;
    for (const std::string& line : got) EXPECT_LE(bytesWide(line), c.width) << c.text;
  }
}

// A message listing thousands of files is cut before it is fitted, and a
// message fitted once is not measured again for the same width and DPI.
TEST(TextFit, LongTextsAreBoundedAndFittedLinesAreKept) {
  std::string many = "Restored, but these files changed since the install:";
  for (int i = 0; i < 25000; ++i) many += " Vehicles/Textures/f" + std::to_string(i) + ".kn,";
  int calls = 0;
  std::size_t longest = 0;
  auto counting = [&](std::string_view t) {
    ++calls;
    longest = std::max(longest, t.size());
    return static_cast<int>(t.size());
  };
  const auto lines = ui::fitLines(many, 120, 2, counting);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("…"));
  EXPECT_LE(longest, ui::kMostFitted + 8);

  ui::FitCache cache;
  calls = 0;
  const auto first = cache.fit(many, 120, 2, 96, counting);
  EXPECT_EQ(first, lines);
  EXPECT_GT(calls, 0);
  calls = 0;
  EXPECT_EQ(cache.fit(many, 120, 2, 96, counting), lines);
  EXPECT_EQ(calls, 0);
  // Another width or DPI is fitted anew.
  (void)cache.fit(many, 120, 2, 144, counting);
  EXPECT_GT(calls, 0);
  calls = 0;
  (void)cache.fit(many, 100, 2, 96, counting);
  EXPECT_GT(calls, 0);
}

// Every line of the message panel as painted at a scale and a size.
struct Painted {
  std::vector<const DrawOp*> lines;
  nRect panel;
  ui::RecordingCanvas screen;
};

void paintMessage(UiHarness& h, const std::string& message, int dpi, int w, int hgt, Painted& out) {
  h.ui.width = w;
  h.ui.height = hgt;
  h.ui.showMsg(message);
  const ui::Scale s = ui::scaleForDpi(dpi);
  ui::ScaledCanvas canvas(out.screen, s);
  h.ui.draw(canvas);
  out.panel = s.px(ui::messageRect(w, hgt, false));
  // The texts drawn over the panel, which is drawn last but for the ring.
  bool over = false;
  for (const DrawOp& op : out.screen.ops) {
    if (op.kind == DrawOp::Kind::Rounded && op.r == out.panel) over = true;
    if (over && op.kind == DrawOp::Kind::Text) out.lines.push_back(&op);
  }
}

TEST(UiMessagePanel, LongMessagesWrapAndShortenInsideThePanelAtEveryScale) {
  const std::string file = "kraken_livery_body_01.dds";
  const std::string deep =
      "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Automobilista 2\\UserData\\Overrides\\"
      "KRV_GT3\\";
  std::string deeper = deep;
  for (int i = 0; i < 6; ++i) deeper += "livery_folder_number_" + std::to_string(i) + "\\";
  const std::string sentence =
      "The update server's listing does not name this package any more, so the download "
      "stopped before anything was written: refresh first.";
  struct Case {
    std::string text;
    bool whole;  // everything of it is shown
    bool path;   // its file name shows whole
  };
  const std::vector<Case> cases = {
      {"Configuration saved.", true, false},
      {sentence, true, false},
      {"Could not write " + deep + file + ": Access is denied.", true, true},
      {"Could not write " + deeper + file + ": Access is denied.", false, true},
      {sentence + " " + sentence + " " + sentence, false, false},
  };
  for (int dpi : {96, 144, 192}) {
    for (const auto& [w, hgt] : {std::pair{1190, 790}, std::pair{880, 570}}) {
      for (const Case& c : cases) {
        UiHarness h;
        Painted p;
        paintMessage(h, c.text, dpi, w, hgt, p);
        const std::string where =
            std::to_string(dpi) + " " + std::to_string(w) + ": " + c.text.substr(0, 30);
        ASSERT_GE(p.lines.size(), 1u) << where;
        ASSERT_LE(p.lines.size(), 2u) << where;
        std::string shown;
        for (const DrawOp* line : p.lines) {
          // Measured as drawn, it fits its box, and the box the panel.
          EXPECT_LE(p.screen.textWidth(line->text, line->size, line->bold),
                    line->r.Right - line->r.Left)
              << where << " | " << line->text;
          EXPECT_LE(line->r.Right, p.panel.Right) << where;
          shown += line->text + " ";
        }
        if (c.whole) {
          EXPECT_EQ(withoutBlanks(shown), withoutBlanks(c.text)) << where;
        } else {
          EXPECT_NE(shown.find("…"), std::string::npos) << where;
        }
        if (c.path) {
          EXPECT_NE(shown.find("\\" + file + ":"), std::string::npos) << where;
        }
      }
    }
  }
}

// Beside the start's notice each of the two keeps a line of its own.
TEST(UiMessagePanel, ANoticeAndAMessageEachKeepOneLine) {
  UiHarness h;
  h.ui.notice = "Recovery could not finish: " + std::string(300, 'x');
  Painted p;
  paintMessage(h, "Checking KRV update server...", 96, 880, 570, p);
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(p.lines[0]->text, "Checking KRV update server...");
  EXPECT_TRUE(p.lines[1]->text.ends_with("…"));
  EXPECT_LE(p.screen.textWidth(p.lines[1]->text, 11, false),
            p.lines[1]->r.Right - p.lines[1]->r.Left);
}

}  // namespace
}  // namespace krv
