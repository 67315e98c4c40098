// The window's input logic: hit search, press and release, hover, wheel,
// page switch, message line and the frame hit test, driven with client
// coordinates and button events as the window procedure feeds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

// A press whose capture another window took (a dialog, the task switcher)
// is over: a later release on the same region fires nothing.
TEST(UiClick, LostCaptureEndsThePressWithoutAClick) {
  UiHarness h;
  h.ui.hits = {{{10, 10, 50, 30}, ui::Action::Save, ""}};
  h.ui.leftDown(20, 20);
  const int redraws = h.host.redraws;
  h.ui.captureLost();
  EXPECT_FALSE(h.ui.pressing);
  EXPECT_EQ(h.ui.pressed, nHit{});
  EXPECT_GT(h.host.redraws, redraws);  // the pressed look goes
  h.ui.leftUp(20, 20);
  EXPECT_TRUE(h.clicks.empty());
  // The release's own capture change comes after the click and changes nothing.
  h.ui.leftDown(20, 20);
  h.ui.leftUp(20, 20);
  h.ui.captureLost();
  EXPECT_EQ(h.clicks, (std::vector<Click>{{"save", ""}}));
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

// Precision touchpads send steps of a few units: they add up to the same
// 60 pixels a notch does, in either direction, and nothing piles up
// against either end.
TEST(UiWheel, SmallStepsAddUp) {
  UiHarness h;
  tallDashboard(h, 10);
  for (const int step : {1, 3, 7}) {
    SCOPED_TRACE(step);
    h.ui.scroll = 0;
    for (int sent = 0; sent < 120; sent += step) h.ui.wheel(600, 400, -std::min(step, 120 - sent));
    EXPECT_EQ(h.ui.scroll, 60);
    for (int sent = 0; sent < 120; sent += step) h.ui.wheel(600, 400, std::min(step, 120 - sent));
    EXPECT_EQ(h.ui.scroll, 0);
  }
  h.ui.wheel(600, 400, 5);  // against the top: dropped, not kept
  h.ui.wheel(600, 400, -2);
  EXPECT_EQ(h.ui.scroll, 1);
}

TEST(UiWheel, SettingsPageThatFitsNeverScrollsAndDoesNotRepaint) {
  UiHarness h;
  tallDashboard(h, 10);
  h.ui.resize(1190, 1000);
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
  EXPECT_EQ(h.host.editMoves[0].path, (ui::nRect{298, 342, 298 + 599, 376}));
  EXPECT_EQ(h.host.editMoves[0].url, (ui::nRect{298, 507, 298 + 844, 541}));

  // Narrow windows keep the fields' minimum widths.
  h.ui.resize(600, 500);
  EXPECT_EQ(h.host.editMoves.back().path.Right, 298 + 180);
  EXPECT_EQ(h.host.editMoves.back().url.Right, 298 + 254);
  h.ui.resize(500, 500);
  EXPECT_EQ(h.host.editMoves.back().url.Right, 298 + 200);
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

// What the message line shows, step by step, as errors stand and go, as
// messages are shown and time passes.
TEST(UiMessage, OwnMessagesWinForFiveSecondsThenStandingErrorsReturn) {
  using ui::MsgKind;
  UiHarness h;
  struct Step {
    const char* what;
    std::function<void()> change;
    int advanceMs;
    std::string text;  // "" for no line
    MsgKind kind;
  };
  const std::vector<Step> steps = {
      {"failed job stands",
       [&] { h.snap.Job = {false, "p", Stage::Failed, 40, "Operation failed", "disk full", true}; },
       0, "Update error: disk full", MsgKind::Error},
      {"a message wins over it", [&] { h.ui.showMsg("Configuration saved."); }, 0,
       "Configuration saved.", MsgKind::Info},
      {"still at 4.999 s", [] {}, 4999, "Configuration saved.", MsgKind::Info},
      {"the standing job error returns", [] {}, 1, "Update error: disk full", MsgKind::Error},
      {"a refresh error stands too and wins", [&] { h.snap.Error = "Update server HTTP 500"; }, 0,
       "Update server: Update server HTTP 500", MsgKind::Error},
      {"an error message wins over both",
       [&] {
         h.ui.showMsg("Use HTTPS URL (HTTP is allowed only for local testing)", MsgKind::Error);
       },
       0, "Use HTTPS URL (HTTP is allowed only for local testing)", MsgKind::Error},
      {"after it the refresh error", [] {}, 5000, "Update server: Update server HTTP 500",
       MsgKind::Error},
      {"a job that failed after it is newer news",
       [&] {
         h.snap.ErrorOrder = 1;
         h.snap.JobEndOrder = 2;
       },
       0, "Update error: disk full", MsgKind::Error},
      {"a refresh that failed after that is newer again", [&] { h.snap.ErrorOrder = 3; }, 0,
       "Update server: Update server HTTP 500", MsgKind::Error},
      {"refresh error gone: job error", [&] { h.snap.Error.clear(); }, 0, "Update error: disk full",
       MsgKind::Error},
      {"a new job runs: it stands",
       [&] { h.snap.Job = {true, "q", Stage::Download, 3, "Starting...", "", false}; }, 0,
       "Update error: disk full", MsgKind::Error},
      {"the driver dismisses it", [&] { h.ui.action(ui::Action::Dismiss, ""); }, 0, "",
       MsgKind::Info},
      {"a new job runs: no line",
       [&] { h.snap.Job = {true, "p", Stage::Download, 3, "Starting...", "", false}; }, 0, "",
       MsgKind::Info},
      {"a cancelled job is no standing error; its notice shows once",
       [&] {
         h.snap.Job = {false, "p", Stage::Failed, 40, "Operation failed", "Operation cancelled",
                       true,  true};
       },
       0, "Operation cancelled", MsgKind::Info},
      {"the notice lasts 5 s", [] {}, 4999, "Operation cancelled", MsgKind::Info},
      {"then nothing stands", [] {}, 1, "", MsgKind::Info},
      {"and it is not shown again", [] {}, 60000, "", MsgKind::Info},
      {"a job runs",
       [&] { h.snap.Job = {true, "p", Stage::Download, 3, "Starting...", "", false}; }, 0, "",
       MsgKind::Info},
      {"it is cancelled again: one more notice",
       [&] {
         h.snap.Job = {false, "p", Stage::Failed, 3, "Operation failed", "Operation cancelled",
                       true,  true};
       },
       0, "Operation cancelled", MsgKind::Info},
  };
  for (const auto& step : steps) {
    step.change();
    h.clock += std::chrono::milliseconds(step.advanceMs);
    auto c = h.paint();
    const ui::DrawOp* line = nullptr;
    for (const auto& op : c.ops) {
      if (op.kind == ui::DrawOp::Kind::Text && op.r.Left == 285 && op.size == 12) line = &op;
    }
    if (step.text.empty()) {
      EXPECT_EQ(line, nullptr) << step.what;
      continue;
    }
    ASSERT_NE(line, nullptr) << step.what;
    EXPECT_EQ(line->text, step.text) << step.what;
    // The line's panel: green for information, the danger red for errors.
    const ui::Rgb fill = step.kind == MsgKind::Error ? ui::colDangerFill : ui::Rgb{31, 63, 65};
    const bool panel = std::any_of(c.ops.begin(), c.ops.end(), [&](const ui::DrawOp& op) {
      return op.kind == ui::DrawOp::Kind::Rounded &&
             op.r == ui::messageRect(h.ui.width, h.ui.height, h.snap.Job.Active) &&
             op.colour == fill;
    });
    EXPECT_TRUE(panel) << step.what;
  }
}

// A job that starts and ends between two paints: the action that started it
// makes its end noticed all the same.
TEST(UiMessage, CancelNoticeForAJobEndedBetweenPaints) {
  struct Target : ui::ActionTarget {
    Status launchJob(JobKind, const std::string&, const std::optional<std::vector<PackageRef>>&,
                     int) override {
      return ok();
    }
    bool cancelJob() override { return false; }
    Status storeConfig(const Config&) override { return ok(); }
    void startRefresh() override {}
    ScanTicket startScan() override { return {}; }
    ScanTicket startFullCheck() override { return {}; }
    std::string downloadPath(const Package&) override { return ""; }
    std::string downloadDir(const Package&) override { return ""; }
  } target;
  UiHarness h;
  h.ui.target = &target;
  Championship ship = test::makeShip("s", "S", 0);
  ship.Packages = {test::makePackage("p")};
  h.snap.Manifest = test::makeManifest({ship});
  h.snap.Job = {false, "p", Stage::Failed, 3, "Operation failed", "Operation cancelled",
                true,  true};
  h.paint();
  h.clock += std::chrono::seconds(6);
  EXPECT_FALSE(h.paint().hasText("Operation cancelled"));
  h.ui.action(ui::Action::Download, "p");
  h.clock += std::chrono::seconds(6);  // past "Downloading selected content..."
  EXPECT_TRUE(h.paint().hasText("Operation cancelled"));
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
