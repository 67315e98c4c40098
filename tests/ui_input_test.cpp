// The window's input logic: hit search, press and release, hover, wheel,
// page switch, message line and the frame hit test, driven with client
// coordinates and button events as the window procedure feeds them.
#include <gtest/gtest.h>

#include "support/ui_harness.h"

namespace krv {
namespace {

using test::Click;
using test::UiHarness;
using ui::nHit;

TEST(UiHits, LaterRegionWinsAndMissIsAllZero) {
  UiHarness h;
  h.ui.hits = {{{0, 0, 100, 100}, ui::Action::Scan, ""},
               {{50, 50, 150, 150}, ui::Action::Open, "x"}};
  EXPECT_EQ(h.ui.hitAt(75, 75).Action, ui::Action::Open);
  EXPECT_EQ(h.ui.hitAt(10, 10).Action, ui::Action::Scan);
  // Right and bottom edges are exclusive.
  EXPECT_EQ(h.ui.hitAt(150, 60), nHit{});
  EXPECT_EQ(h.ui.hitAt(149, 149).Arg, "x");
  EXPECT_EQ(h.ui.hitAt(-1, 0), nHit{});
}

TEST(UiClick, NeedsPressAndReleaseOnTheSameRegion) {
  UiHarness h;
  h.ui.hits = {{{10, 10, 50, 30}, ui::Action::Save, ""}, {{60, 10, 90, 30}, ui::Action::Scan, ""}};

  h.ui.leftDown(20, 20);
  EXPECT_TRUE(h.ui.pressing);
  EXPECT_EQ(h.host.captures, 1);
  h.ui.leftUp(70, 20);  // released over another region
  EXPECT_TRUE(h.clicks.empty());
  EXPECT_EQ(h.host.releases, 1);
  EXPECT_FALSE(h.ui.pressing);
  EXPECT_EQ(h.ui.pressed, nHit{});

  h.ui.leftDown(20, 20);
  h.ui.mouseMove(200, 200);  // out and back in
  h.ui.leftUp(49, 29);
  EXPECT_EQ(h.clicks, (std::vector<Click>{{"save", ""}}));

  // A second release without a press fires nothing.
  h.ui.leftUp(20, 20);
  EXPECT_EQ(h.clicks.size(), 1u);
}

TEST(UiClick, PressOnEmptySpaceDoesNothing) {
  UiHarness h;
  h.ui.hits = {{{10, 10, 50, 30}, ui::Action::Save, ""}};
  h.ui.leftDown(5, 5);
  EXPECT_FALSE(h.ui.pressing);
  EXPECT_EQ(h.host.captures, 0);
  EXPECT_EQ(h.host.redraws, 0);
  h.ui.leftUp(20, 20);
  EXPECT_TRUE(h.clicks.empty());
  EXPECT_EQ(h.host.releases, 0);
  EXPECT_EQ(h.host.redraws, 0);
}

TEST(UiClick, RegionMovedBetweenPressAndReleaseDoesNotFire) {
  UiHarness h;
  h.ui.hits = {{{10, 10, 50, 30}, ui::Action::Download, "p1"}};
  h.ui.leftDown(20, 20);
  // A paint in between moved the same button by one scroll step.
  h.ui.hits = {{{10, 5, 50, 25}, ui::Action::Download, "p1"}};
  h.ui.leftUp(20, 20);
  EXPECT_TRUE(h.clicks.empty());
  // Same rectangle but another argument is another region.
  h.ui.leftDown(20, 20);
  h.ui.hits = {{{10, 5, 50, 25}, ui::Action::Download, "p2"}};
  h.ui.leftUp(20, 20);
  EXPECT_TRUE(h.clicks.empty());
}

TEST(UiClick, OverlapGoesToTheLaterRegion) {
  UiHarness h;
  h.ui.hits = {{{0, 0, 100, 100}, ui::Action::Scan, ""},
               {{40, 40, 60, 60}, ui::Action::Refresh, ""}};
  h.click(50, 50);
  h.click(10, 10);
  EXPECT_EQ(h.clicks, (std::vector<Click>{{"refresh", ""}, {"scan", ""}}));
}

TEST(UiHover, RepaintsOnChangeAndAlwaysWhilePressing) {
  UiHarness h;
  h.ui.hits = {{{10, 10, 50, 30}, ui::Action::Save, ""}};
  h.ui.mouseMove(0, 0);
  EXPECT_EQ(h.host.leaveRequests, 1);
  EXPECT_EQ(h.host.redraws, 0);  // nothing hovered before or after
  h.ui.mouseMove(20, 20);
  EXPECT_EQ(h.ui.hover.Action, ui::Action::Save);
  EXPECT_EQ(h.host.redraws, 1);
  h.ui.mouseMove(21, 20);
  EXPECT_EQ(h.host.redraws, 1);
  EXPECT_EQ(h.host.leaveRequests, 1);  // requested once until the leave arrives

  h.ui.leftDown(21, 20);
  const int before = h.host.redraws;
  h.ui.mouseMove(22, 20);
  h.ui.mouseMove(23, 20);
  EXPECT_EQ(h.host.redraws, before + 2);

  h.ui.mouseLeave();
  EXPECT_FALSE(h.ui.mouseInside);
  EXPECT_FALSE(h.ui.trackingMouse);
  EXPECT_EQ(h.ui.hover, nHit{});
  EXPECT_TRUE(h.ui.pressing);  // leaving does not end a press
  h.ui.mouseMove(20, 20);
  EXPECT_EQ(h.host.leaveRequests, 2);
}

// A manifest with one championship of `packages` cards, enough to scroll.
void tallDashboard(UiHarness& h, int packages) {
  h.snap.Manifest = test::makeManifest({test::makeShip("c1", "Cup", packages)});
}

TEST(UiWheel, SixtyPixelsPerNotchInsideTheContentAreaOnly) {
  UiHarness h;
  tallDashboard(h, 10);
  const int m = h.ui.maxScroll(h.snap);
  ASSERT_GT(m, 200);

  h.ui.wheel(600, 400, -120);  // toward the user: content moves up
  EXPECT_EQ(h.ui.scroll, 60);
  h.ui.wheel(600, 400, -240);
  EXPECT_EQ(h.ui.scroll, 180);
  h.ui.wheel(600, 400, 60);  // half a notch
  EXPECT_EQ(h.ui.scroll, 150);
  h.ui.wheel(600, 400, 12000);
  EXPECT_EQ(h.ui.scroll, 0);
  h.ui.wheel(600, 400, -12000);
  EXPECT_EQ(h.ui.scroll, m);

  // Sidebar, header band, footer: ignored. No right-edge test.
  h.ui.scroll = 60;
  for (auto [x, y] : {std::pair{250, 400}, {600, 97}, {600, 750}, {600, 20}}) {
    h.ui.wheel(x, y, -120);
    EXPECT_EQ(h.ui.scroll, 60) << x << "," << y;
  }
  h.ui.wheel(5000, 98, -120);
  EXPECT_EQ(h.ui.scroll, 120);
  h.ui.wheel(251, 749, -120);
  EXPECT_EQ(h.ui.scroll, 180);
}

TEST(UiWheel, SettingsPageNeverScrollsAndDoesNotRepaint) {
  UiHarness h;
  tallDashboard(h, 10);
  h.ui.setPage("settings");
  h.ui.scroll = 40;  // as if left over
  const int before = h.host.redraws;
  h.ui.wheel(600, 400, -120);
  EXPECT_EQ(h.ui.scroll, 0);
  EXPECT_EQ(h.host.redraws, before);
  h.ui.setPage("no-such-page");
  EXPECT_EQ(h.ui.maxScroll(h.snap), 0);
}

TEST(UiPage, SetPageResetsScrollAndTogglesTheEditFields) {
  UiHarness h;
  h.ui.scroll = 90;
  h.ui.setPage("dashboard");  // same page: still reset
  EXPECT_EQ(h.ui.scroll, 0);
  EXPECT_EQ(h.host.editShows, std::vector<bool>{false});
  EXPECT_TRUE(h.host.editMoves.empty());

  h.ui.setPage("settings");
  EXPECT_EQ(h.host.editShows.back(), true);
  ASSERT_EQ(h.host.editMoves.size(), 1u);
  EXPECT_EQ(h.host.editMoves[0].first, (ui::nRect{298, 342, 298 + 731, 376}));
  EXPECT_EQ(h.host.editMoves[0].second, (ui::nRect{298, 507, 298 + 844, 541}));

  // Narrow windows keep the fields' minimum widths.
  h.ui.resize(600, 500);
  EXPECT_EQ(h.host.editMoves.back().first.Right, 298 + 180);
  EXPECT_EQ(h.host.editMoves.back().second.Right, 298 + 254);
  h.ui.resize(500, 500);
  EXPECT_EQ(h.host.editMoves.back().second.Right, 298 + 200);
}

TEST(UiMessage, ShowMsgLastsFiveSeconds) {
  UiHarness h;
  h.ui.showMsg("Configuration saved.");
  EXPECT_EQ(h.host.redraws, 1);
  auto shown = [&] { return h.paint().hasText("Configuration saved."); };
  EXPECT_TRUE(shown());
  h.clock += std::chrono::milliseconds(4999);
  EXPECT_TRUE(shown());
  h.clock += std::chrono::milliseconds(1);
  EXPECT_FALSE(shown());
}

TEST(UiMessage, StandingErrorsReArmTheLineAndTheRefreshErrorWins) {
  UiHarness h;
  h.ui.showMsg("Configuration saved.");
  h.snap.Job.Finished = true;
  h.snap.Job.Error = "disk full";
  auto c = h.paint();
  EXPECT_TRUE(c.hasText("Update error: disk full"));
  EXPECT_FALSE(c.hasText("Configuration saved."));

  h.snap.Error = "Update server HTTP 500";
  c = h.paint();
  EXPECT_TRUE(c.hasText("Update server: Update server HTTP 500"));
  EXPECT_FALSE(c.hasText("Update error: disk full"));

  // Each paint re-arms it for five more seconds.
  h.clock += std::chrono::seconds(4);
  h.paint();
  h.clock += std::chrono::seconds(4);
  EXPECT_TRUE(h.paint().hasText("Update server: Update server HTTP 500"));

  // Once the errors are gone the line stays until its deadline, then goes.
  h.snap.Error.clear();
  h.snap.Job = {};
  h.clock += std::chrono::seconds(4);
  EXPECT_TRUE(h.paint().hasText("Update server: Update server HTTP 500"));
  h.clock += std::chrono::seconds(2);
  EXPECT_FALSE(h.paint().hasText("Update server: Update server HTTP 500"));
}

TEST(UiMessage, ActiveJobWithAnErrorShowsThePanelNotTheError) {
  UiHarness h;
  h.snap.Job.Active = true;
  h.snap.Job.Error = "stale";
  h.snap.Job.Finished = true;
  auto c = h.paint();
  EXPECT_FALSE(c.hasText("Update error: stale"));
  EXPECT_TRUE(c.hasText("CANCEL"));
}

TEST(UiFrame, HitTestCodes) {
  struct Case {
    int x, y, code;
  };
  const int W = 1190, H = 790;
  const Case cases[] = {
      {0, 0, 13},       {6, 6, 13},       {W - 7, 0, 14},  {0, H - 7, 16},   {W - 1, H - 1, 17},
      {5, 100, 10},     {6, 100, 1},      {7, 3, 12},      {W - 6, 100, 11}, {W - 7, 100, 1},
      {100, 5, 12},     {100, H - 6, 15}, {100, 6, 2},     {100, 43, 2},     {100, 44, 1},
      {W - 113, 20, 2}, {W - 112, 20, 1}, {W - 30, 20, 1}, {500, 500, 1},    {3, 40, 10},
      {W - 3, 40, 11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::frameHitTest(c.x, c.y, W, H, W), c.code) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace krv
