// Every control of every page can be reached at every size the window
// allows, also while the message line and the job panel cover the lower
// part of the content; the panel, the line and the content never share a
// clickable pixel.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/ui_harness.h"

namespace krv {
namespace {

using test::UiHarness;
using ui::nHit;
using ui::nRect;

struct Size {
  int w, h;
};
const Size kSizes[] = {{880, 570}, {1000, 650}, {1190, 790}};
const char* const kPages[] = {"dashboard", "championships", "settings"};

enum class Cover { None, RefreshError, Job, JobAndMessage };

// Two championships, the first with packages that offer every card button
// and UPDATE ALL; a refresh error or a running job as asked.
void state(UiHarness& h, Cover cover) {
  auto gt3 = test::makeShip("gt3", "GT3 Sprint Series Championship", 0);
  const char* ids[] = {"ok", "missing", "outdated", "copy", "manual", "unscanned"};
  for (const char* id : ids) gt3.Packages.push_back(test::makePackage(id));
  gt3.Packages[4].InstallMode = "manual";
  h.snap.Manifest = test::makeManifest({gt3, test::makeShip("f3", "F3 Cup", 2)});
  h.snap.Scans["ok"].Status = "ok";
  h.snap.Scans["missing"].Status = "missing";
  h.snap.Scans["outdated"].Status = "outdated";
  h.snap.Scans["copy"].Status = "missing";
  h.snap.Scans["manual"].Status = "outdated";
  h.snap.Downloaded = {{"copy", true}, {"manual", true}};
  if (cover == Cover::RefreshError) h.snap.Error = "Update server HTTP 503";
  if (cover == Cover::Job || cover == Cover::JobAndMessage) {
    h.snap.Job = {true, "missing", Stage::Download, 40, "Downloaded 1.0 / 2.5 MB", "", false};
  }
  if (cover == Cover::JobAndMessage) h.ui.showMsg("Downloading selected content...");
}

std::string key(const nHit& hit) { return std::string(ui::actionWord(hit.Action)) + ":" + hit.Arg; }

bool inContent(const nRect& r) { return r.Left >= 251 && r.Top >= 98; }

bool overlap(const nRect& a, const nRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

bool inside(const nRect& r, const nRect& area) {
  return r.Left >= area.Left && r.Top >= area.Top && r.Right <= area.Right &&
         r.Bottom <= area.Bottom;
}

TEST(UiReach, EveryControlCanBeScrolledIntoViewAndClicked) {
  for (Cover cover : {Cover::None, Cover::RefreshError, Cover::JobAndMessage}) {
    for (const Size size : kSizes) {
      for (const char* page : kPages) {
        const std::string where = std::string(page) + " at " + std::to_string(size.w) + "x" +
                                  std::to_string(size.h) + " cover " +
                                  std::to_string(static_cast<int>(cover));
        // The controls at full size: a window tall enough for everything.
        UiHarness tall;
        state(tall, cover);
        tall.ui.setPage(page);
        tall.ui.resize(size.w, 4000);
        tall.paint();  // picks the default championship
        tall.paint();
        std::map<std::string, nRect> full;
        for (const auto& hit : tall.ui.hits) {
          if (inContent(hit.R)) full[key(hit)] = hit.R;
        }
        ASSERT_FALSE(full.empty()) << where;

        UiHarness h;
        state(h, cover);
        h.ui.setPage(page);
        h.ui.resize(size.w, size.h);
        h.paint();
        const int m = h.ui.maxScroll(h.snap);
        std::set<std::string> reached;
        bool pathShown = false, urlShown = false;
        for (int s = 0;; s = std::min(s + 10, m)) {
          h.ui.scroll = s;
          h.paint();
          for (const auto& hit : h.ui.hits) {
            auto it = full.find(key(hit));
            if (it == full.end()) continue;
            const nRect& f = it->second;
            // Whole (not cut by an edge or a cover) and the one that a click
            // in its middle reaches.
            const bool whole = hit.R.Right - hit.R.Left == f.Right - f.Left &&
                               hit.R.Bottom - hit.R.Top == f.Bottom - f.Top;
            const int cx = (hit.R.Left + hit.R.Right) / 2, cy = (hit.R.Top + hit.R.Bottom) / 2;
            if (whole && h.ui.hitAt(cx, cy) == hit) reached.insert(key(hit));
          }
          if (std::string(page) == "settings") {
            ASSERT_FALSE(h.host.editMoves.empty()) << where;
            const auto& moved = h.host.editMoves.back();
            pathShown = pathShown || inside(moved.path, moved.visible);
            urlShown = urlShown || inside(moved.url, moved.visible);
          }
          if (s == m) break;
        }
        for (const auto& [name, r] : full) {
          EXPECT_TRUE(reached.contains(name)) << name << " on " << where;
        }
        if (std::string(page) == "settings") {
          EXPECT_TRUE(pathShown) << where;
          EXPECT_TRUE(urlShown) << where;
          EXPECT_TRUE(reached.contains("save:")) << where;
        }
      }
    }
  }
}

TEST(UiReach, PanelMessageLineAndContentNeverShareAPixel) {
  for (Cover cover : {Cover::RefreshError, Cover::Job, Cover::JobAndMessage}) {
    for (const Size size : kSizes) {
      for (const char* page : kPages) {
        UiHarness h;
        state(h, cover);
        h.ui.setPage(page);
        h.ui.resize(size.w, size.h);
        h.paint();
        h.ui.scroll = h.ui.maxScroll(h.snap);
        auto c = h.paint();
        const bool job = h.snap.Job.Active;
        const nRect panel = ui::jobPanelRect(size.w, size.h);
        const nRect line = ui::messageRect(size.w, size.h, job);
        const bool lineShown = c.hasText("Update server: Update server HTTP 503") ||
                               c.hasText("Downloading selected content...");
        EXPECT_EQ(lineShown, cover != Cover::Job);
        if (job) {
          EXPECT_FALSE(overlap(panel, line));
        }
        for (const auto& hit : h.ui.hits) {
          if (hit.Action == ui::Action::Cancel) {
            EXPECT_TRUE(job);
            EXPECT_TRUE(overlap(hit.R, panel));  // its lower edge stands 4 pixels out
            if (lineShown) {
              EXPECT_FALSE(overlap(hit.R, line));
            }
            continue;
          }
          if (job) {
            EXPECT_FALSE(overlap(hit.R, panel)) << key(hit) << " " << page;
          }
          if (lineShown) {
            EXPECT_FALSE(overlap(hit.R, line)) << key(hit) << " " << page;
          }
        }
        // The settings fields are cut where the line or the panel begins.
        if (std::string(page) == "settings") {
          const auto& moved = h.host.editMoves.back();
          const int top = job ? (lineShown ? line.Top : panel.Top) : line.Top;
          EXPECT_EQ(moved.visible, (nRect{251, 98, size.w - 1, top}));
        }
      }
    }
  }
}

// The scroll limit counts what covers the content: at the largest scroll
// the last card ends 22 pixels above the job panel.
TEST(UiReach, ScrollLimitClearsTheJobPanel) {
  UiHarness h;
  state(h, Cover::None);
  h.ui.setPage("championships");
  h.paint();
  const int plain = h.ui.maxScroll(h.snap);
  state(h, Cover::Job);
  EXPECT_EQ(h.ui.maxScroll(h.snap), plain + 154 - 40);
  h.ui.showMsg("Cancelling...");
  EXPECT_EQ(h.ui.maxScroll(h.snap), plain + 212 - 40);
}

}  // namespace
}  // namespace krv
