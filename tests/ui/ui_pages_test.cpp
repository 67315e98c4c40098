// The pages as drawn on a recording canvas: the regions each registers at
// 1190 x 790, the layout that the scroll limit must follow, the cards, the
// job panel and the primitives' looks.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/ui_harness.h"

namespace krv {
namespace {

using test::UiHarness;
using ui::DrawOp;
using ui::nHit;
using ui::nRect;

std::vector<std::string> actions(const std::vector<nHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) {
    const std::string word(ui::actionWord(h.Action));
    out.push_back(h.Arg.empty() ? word : word + ":" + h.Arg);
  }
  return out;
}

TEST(UiPages, DashboardWithoutManifest) {
  UiHarness h;
  auto c = h.paint();
  EXPECT_EQ(
      actions(h.ui.hits),
      (std::vector<std::string>{"min", "close", "page:dashboard", "page:championships",
                                "page:settings", "refresh", "refresh", "page:settings", "scan"}));
  EXPECT_EQ(h.hit("min")->R, (nRect{1094, 9, 1130, 37}));
  EXPECT_EQ(h.hit("close")->R, (nRect{1139, 9, 1176, 37}));
  EXPECT_EQ(h.hit("scan")->R, (nRect{943, 470, 1160, 502}));
  EXPECT_EQ(h.ui.hits[6].R, (nRect{315, 270, 529, 299}));  // CHECK FOR UPDATES

  // Counts 0, 0, 0 and the empty state under the (empty) tab list.
  EXPECT_EQ(c.texts("0").size(), 3u);
  EXPECT_TRUE(c.hasText("NOT SET"));
  auto empty = c.texts("No active championships. Refresh or check Ostrel settings.");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]->r.Top, 579);
  EXPECT_TRUE(c.hasText("KORVANE     /     DASHBOARD"));
  EXPECT_TRUE(c.hasText("● AMS2 NOT CONFIGURED"));

  // The hero title's second word follows the first.
  auto race = c.texts("RACE.");
  ASSERT_EQ(race.size(), 1u);
  EXPECT_EQ(race[0]->r.Left, 281 + 8 * ui::RecordingCanvas::kHeroCharWidth + 48);
}

// One championship per status, a downloaded copy package, a downloaded
// manual package and one that is both verified and downloaded.
void everyStatus(UiHarness& h) {
  auto ship = test::makeShip("gt3", "GT3 Sprint", 0);
  const char* ids[] = {"ok", "missing", "outdated", "unknown", "unscanned", "copy", "manual"};
  for (const char* id : ids) ship.Packages.push_back(test::makePackage(id));
  ship.Packages[6].InstallMode = "manual";
  h.snap.Manifest = test::makeManifest({ship, test::makeShip("f3", "F3 Cup", 1)});
  h.snap.Scans["ok"].Status = "ok";
  h.snap.Scans["missing"].Status = "missing";
  h.snap.Scans["outdated"].Status = "outdated";
  h.snap.Scans["unknown"].Status = "unknown";
  h.snap.Scans["copy"].Status = "missing";
  h.snap.Scans["manual"].Status = "outdated";
  h.snap.Downloaded = {{"ok", true}, {"copy", true}, {"manual", true}, {"missing", false}};
}

TEST(UiPages, ChampionshipsWithPackagesInEveryStatus) {
  UiHarness h;
  everyStatus(h);
  h.ui.setPage("championships");
  h.paint();  // the first paint picks the default selection
  EXPECT_EQ(h.ui.selected, "gt3");
  h.paint();

  EXPECT_EQ(actions(h.ui.hits),
            (std::vector<std::string>{
                "min", "close", "page:dashboard", "page:championships", "page:settings", "choose:0",
                "choose:1", "refresh", "update-all:gt3", "refresh", "choose:0", "choose:1",
                "download:missing", "download:outdated", "download:unknown"}));
  // UPDATE ALL beside REFRESH UPDATES; tabs: widths from the names; cards at
  // a pitch of 105 under them; the cards below the content area register
  // nothing.
  EXPECT_EQ(h.ui.hits[8].R, (nRect{820, 167, 950, 201}));
  EXPECT_EQ(h.ui.hits[9].R, (nRect{958, 167, 1158, 201}));
  EXPECT_EQ(h.ui.hits[10].R, (nRect{280, 263, 385, 299}));
  EXPECT_EQ(h.ui.hits[11].R, (nRect{393, 263, 495, 299}));
  EXPECT_EQ(h.hit("download", "missing")->R, (nRect{1158 - 199, 439 + 29, 1158 - 18, 439 + 66}));

  // A taller window shows the rest.
  h.ui.height = 1200;
  h.paint();
  const auto all = actions(h.ui.hits);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 12, all.end()),
            (std::vector<std::string>{"download:missing", "download:outdated", "download:unknown",
                                      "download:unscanned", "install:copy", "open:manual"}));
  // The manual package's card says it is installed by hand, over its
  // OPEN FILES; no other card does.
  {
    auto tall = h.paint();
    const auto label = tall.texts("Install by hand:");
    ASSERT_EQ(label.size(), 1u);
    const nRect open = h.hit("open", "manual")->R;
    EXPECT_EQ(label[0]->r.Left, open.Left);
    EXPECT_EQ(label[0]->r.Right, open.Right);
    EXPECT_LE(label[0]->r.Bottom, open.Top);
    EXPECT_GE(label[0]->r.Top, open.Top - 29);  // inside its card, which starts 29 above
  }
  // Once installed in copy mode, its card offers RESTORE PREVIOUS and
  // REMOVE too: nothing of the four overlaps, and all stay in the card.
  {
    h.snap.History["manual"] = {1, true, false, 2, "1.0", "/data/Backups/manual-1"};
    auto withUndo = h.paint();
    const auto label = withUndo.texts("Install by hand:");
    ASSERT_EQ(label.size(), 1u);
    ASSERT_NE(h.hit("restore", "manual"), nullptr);
    ASSERT_NE(h.hit("remove", "manual"), nullptr);
    const std::vector<nRect> parts = {label[0]->r, h.hit("open", "manual")->R,
                                      h.hit("restore", "manual")->R, h.hit("remove", "manual")->R};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        const nRect& a = parts[i];
        const nRect& b = parts[j];
        EXPECT_TRUE(a.Right <= b.Left || b.Right <= a.Left || a.Bottom <= b.Top ||
                    b.Bottom <= a.Top)
            << i << " overlaps " << j;
      }
    }
    const std::int32_t cardTop = h.hit("remove", "manual")->R.Top - 5;
    EXPECT_LE(label[0]->r.Bottom, parts[1].Top);
    EXPECT_LE(parts[1].Bottom, cardTop + 93);
    h.snap.History.erase("manual");
  }
  h.ui.height = 790;
  auto c = h.paint();
  // The selected entry is highlighted in the sidebar; the other is not.
  EXPECT_TRUE(c.texts("⚑   GT3 Sprint")[0]->bold);
  EXPECT_FALSE(c.texts("⚑   F3 Cup")[0]->bold);

  for (const char* badge : {"UP TO DATE", "NOT INSTALLED", "UPDATE REQUIRED"}) {
    EXPECT_EQ(c.texts(badge).size(), badge == std::string("UP TO DATE") ? 1u : 2u) << badge;
  }
  EXPECT_EQ(c.texts("NOT SCANNED").size(), 2u);
  EXPECT_EQ(c.texts("✓ VERIFIED").size(), 1u);
  EXPECT_EQ(c.texts("F1").size(), 7u);  // skinpacks show the kind's letters
}

// Two packages that overwrite each other: their own badge, the conflict in
// place of the info line, and no button to download or install, downloaded
// or not; told by the manifest, also while the scans are those from before
// the refresh that brought the conflict. The dashboard counts them as
// needing action.
TEST(UiPages, PackagesInConflictOfferNothingToInstall) {
  const std::string text = "Package bop and Package bop2 both write UserData/KRV/bop_gt3.json";
  for (const auto& [bopStatus, bop2Status] : std::vector<std::pair<std::string, std::string>>{
           {"conflict", "conflict"}, {"ok", "missing"}}) {
    UiHarness h;
    auto ship = test::makeShip("gt3", "GT3 Sprint", 0);
    for (const char* id : {"done", "bop", "bop2", "other"})
      ship.Packages.push_back(test::makePackage(id));
    ship.Packages[1].Files = {{"UserData/KRV/bop_gt3.json", std::string(64, 'a'), 1}};
    ship.Packages[2].Files = {{"userdata/krv/BOP_GT3.json", std::string(64, 'b'), 1}};
    h.snap.Manifest = test::makeManifest({ship});
    h.snap.Scans["bop"].Status = bopStatus;
    h.snap.Scans["bop2"].Status = bop2Status;
    if (bopStatus == "conflict") {
      for (const char* id : {"bop", "bop2"}) h.snap.Scans[id].Conflict = text;
    }
    h.snap.Scans["other"].Status = "missing";
    h.snap.Scans["done"].Status = "ok";
    h.snap.Downloaded = {{"bop", true}, {"bop2", false}};
    auto dashboard = h.paint();
    // Of four packages, the two and the one not installed.
    EXPECT_TRUE(dashboard.hasText("4")) << bop2Status;
    EXPECT_TRUE(dashboard.hasText("3")) << bop2Status;
    h.ui.setPage("championships");
    h.paint();
    auto c = h.paint();
    const auto all = actions(h.ui.hits);
    EXPECT_EQ(std::vector<std::string>(all.end() - 1, all.end()),
              std::vector<std::string>{"download:other"})
        << bop2Status;
    for (const char* kind : {"download:bop", "install:bop", "download:bop2"}) {
      EXPECT_EQ(std::ranges::find(all, kind), all.end()) << kind << " " << bop2Status;
    }
    EXPECT_EQ(c.texts(text).size(), 2u) << bop2Status;
    // The badge and the pill where the buttons would be.
    EXPECT_EQ(c.texts("CONFLICT").size(), 4u) << bop2Status;
    EXPECT_EQ(c.texts("NOT INSTALLED").size(), 1u) << bop2Status;
    EXPECT_EQ(c.texts("✓ VERIFIED").size(), 1u) << bop2Status;
  }
}

TEST(UiPages, SettingsRegionsAndCheckbox) {
  UiHarness h;
  h.ui.setPage("settings");
  h.ui.autoCheck = true;
  auto c = h.paint();
  EXPECT_EQ(actions(h.ui.hits), (std::vector<std::string>{
                                    "min", "close", "page:dashboard", "page:championships",
                                    "page:settings", "refresh", "verify-all", "browse", "paste-key",
                                    "autocheck", "save", "save-refresh", "clean-up"}));
  EXPECT_EQ(h.hit("browse")->R, (nRect{1041, 342, 1140, 376}));
  // Beside the game folder's field, which ends before it.
  EXPECT_EQ(h.hit("verify-all")->R, (nRect{907, 342, 1031, 376}));
  ASSERT_FALSE(h.host.editMoves.empty());
  EXPECT_EQ(h.host.editMoves.back().path, (nRect{298, 342, 897, 376}));
  EXPECT_EQ(h.hit("save")->R, (nRect{280, 639, 465, 681}));
  // The league key's row below the address field, as high as the storage
  // panel's small buttons, and the checkbox clear of the server panel
  // (which ends at 587).
  EXPECT_EQ(h.host.editMoves.back().url.Bottom + 10, h.hit("paste-key")->R.Top);
  EXPECT_EQ(h.hit("paste-key")->R, (nRect{1021, 551, 1140, 575}));
  EXPECT_GT(h.hit("autocheck")->R.Top, 587 + 10);
  EXPECT_TRUE(c.hasText("✓"));
  // The note's lines from 852, 16 apart, filling the width to W - 50.
  auto note = std::find_if(c.ops.begin(), c.ops.end(), [](const DrawOp& op) {
    return op.text.starts_with("Automatic installation is restricted");
  });
  ASSERT_NE(note, c.ops.end());
  EXPECT_EQ(note->r, (nRect{280, 852, 1140, 868}));
  EXPECT_EQ(note->clip, (nRect{251, 98, 1189, 750}));
  // Its last line within the page's bottom, which the scroll limit knows.
  auto end = std::find_if(note, c.ops.end(), [](const DrawOp& op) {
    return op.text.ends_with("manual installation.");
  });
  ASSERT_NE(end, c.ops.end()) << std::next(note)->text;
  EXPECT_EQ((end->r.Top - 852) % 16, 0);
  EXPECT_LE(end->r.Bottom, ui::kSettingsBottom);
  // The backups' row is below the window's height: the page scrolls to it.
  h.ui.scroll = 100;
  h.paint();
  ASSERT_TRUE(h.hit("keep-more"));
  EXPECT_EQ(h.hit("keep-more")->R, (nRect{688, 671, 718, 695}));
  h.ui.scroll = 0;

  h.ui.autoCheck = false;
  c = h.paint();
  EXPECT_FALSE(c.hasText("✓"));  // an empty label draws no text
  EXPECT_TRUE(h.hit("autocheck"));
}

// The bottom of the last thing drawn in the content area.
int contentBottom(const ui::RecordingCanvas& c, int width, int height) {
  int bottom = 0;
  for (const auto& op : c.ops) {
    if (op.clip == ui::contentArea(width, height) && op.kind != DrawOp::Kind::Text) {
      bottom = std::max(bottom, op.r.Bottom);
    }
  }
  return bottom;
}

TEST(UiScroll, LimitFollowsTheLaidOutPages) {
  struct Case {
    const char* page;
    int ships;  // championships with names long enough to wrap the tabs
    int cards;  // packages of the first
    int width;
  };
  const Case cases[] = {
      {"dashboard", 1, 6, 1190},     {"dashboard", 9, 4, 1190},      {"dashboard", 9, 0, 1190},
      {"championships", 1, 9, 1190}, {"championships", 12, 3, 1000}, {"championships", 14, 0, 900},
      {"dashboard", 14, 2, 880},
  };
  for (const auto& k : cases) {
    UiHarness h;
    std::vector<Championship> ships;
    for (int i = 0; i < k.ships; ++i) {
      ships.push_back(test::makeShip("c" + std::to_string(i),
                                     "Championship with a long name " + std::to_string(i),
                                     i == 0 ? k.cards : 0));
    }
    h.snap.Manifest = test::makeManifest(ships);
    h.ui.resize(k.width, 700);
    h.ui.setPage(k.page);
    const int m = h.ui.maxScroll(h.snap);
    ASSERT_GT(m, 0) << k.page << " " << k.ships;
    h.ui.scroll = m + 500;  // the paint clamps
    auto c = h.paint();
    EXPECT_EQ(h.ui.scroll, m);
    // At the limit the content ends 22 pixels above the content area's bottom.
    EXPECT_EQ(contentBottom(c, k.width, 700), 700 - 40 - 22)
        << k.page << " " << k.ships << " " << k.width;
  }
}

TEST(UiScroll, NarrowOrShortContentDoesNotScroll) {
  UiHarness h;
  EXPECT_EQ(h.ui.maxScroll(h.snap), 0);
  h.snap.Manifest = test::makeManifest({test::makeShip("a", "A", 20)});
  h.ui.width = 310;
  EXPECT_EQ(h.ui.maxScroll(h.snap), 0);
  h.ui.scroll = -5;
  h.ui.clampScroll(h.snap);
  EXPECT_EQ(h.ui.scroll, 0);
}

TEST(UiTabs, WidthsCountCodePoints) {
  EXPECT_EQ(ui::tabWidth("0123456789"), 105);
  EXPECT_EQ(ui::tabWidth(std::string(30, 'x')), 225);
  EXPECT_EQ(ui::tabWidth(std::string(40, 'x')), 225);
  EXPECT_EQ(ui::tabWidth(""), 102);
  EXPECT_EQ(ui::tabWidth("Šampionát Ústí nad Labem"), 24 * 7 + 35);
}

TEST(UiTabs, RowsWrapAtTheAvailableWidth) {
  UiHarness h;
  // 225 + 8 per tab; the dashboard's row ends at W - 30.
  std::vector<Championship> ships;
  for (int i = 0; i < 4; ++i)
    ships.push_back(test::makeShip("c" + std::to_string(i), std::string(40, 'x'), 1));
  h.snap.Manifest = test::makeManifest(ships);
  h.paint();
  auto tabs = h.hitsOf("choose");
  ASSERT_EQ(tabs.size(), 8u);  // sidebar entries, then tabs
  EXPECT_EQ(tabs[4].R, (nRect{281, 525, 506, 561}));
  EXPECT_EQ(tabs[6].R, (nRect{747, 525, 972, 561}));
  EXPECT_EQ(tabs[7].R, (nRect{281, 571, 506, 607}));
  h.ui.width = 1235;  // just wide enough for the fourth
  h.paint();
  tabs = h.hitsOf("choose");
  EXPECT_EQ(tabs[7].R, (nRect{980, 525, 1205, 561}));
  h.ui.width = 1234;
  h.paint();
  EXPECT_EQ(h.hitsOf("choose")[7].R, (nRect{281, 571, 506, 607}));
}

TEST(UiSidebar, EntriesStopAboveTheStatusLineAndCountTheRest) {
  struct Case {
    int ships, height;
    int entries;       // championship entries drawn
    const char* more;  // the last place's label, or "" when all fit
  };
  // 790 pixels hold 9 places (the last ending at 691), 570 hold 3.
  const Case cases[] = {
      {9, 790, 9, ""},         {10, 790, 8, "+2 more"}, {12, 790, 8, "+4 more"},
      {12, 791, 9, "+3 more"}, {3, 570, 3, ""},         {4, 570, 2, "+2 more"},
  };
  for (const auto& k : cases) {
    std::vector<Championship> ships;
    for (int i = 0; i < k.ships; ++i) {
      ships.push_back(test::makeShip("c" + std::to_string(i), "C", 0));
    }
    UiHarness h;
    h.snap.Manifest = test::makeManifest(ships);
    h.ui.setPage("settings");  // no tabs: every "choose" region is a sidebar entry
    h.ui.height = k.height;
    auto c = h.paint();
    auto entriesDrawn = h.hitsOf("choose");
    ASSERT_EQ(entriesDrawn.size(), static_cast<std::size_t>(k.entries)) << k.ships << k.height;
    // The sidebar's navigation entry, then the place for the rest, if any.
    const bool cut = *k.more != 0;
    EXPECT_EQ(h.hitsOf("page").size(), cut ? 4u : 3u);
    if (cut) {
      const nHit last = h.hitsOf("page").back();
      EXPECT_EQ(last.R.Top, 397 + 33 * k.entries);
      EXPECT_LE(last.R.Bottom, k.height - 66);
      EXPECT_TRUE(c.hasText(k.more)) << k.more;
    } else {
      EXPECT_LE(entriesDrawn.back().R.Bottom, k.height - 66);
    }
  }
}

TEST(UiClip, RegionsAreCutToTheContentArea) {
  UiHarness h;
  h.snap.Manifest = test::makeManifest({test::makeShip("c", "Cup", 12)});
  h.ui.scroll = 202;
  auto c = h.paint();
  // The hero's buttons (y 270..299 at scroll 0) are now wholly hidden.
  EXPECT_EQ(h.hitsOf("refresh").size(), 1u);  // only the header's
  h.ui.scroll = 180;
  c = h.paint();
  auto check = h.hitsOf("refresh");
  ASSERT_EQ(check.size(), 2u);
  EXPECT_EQ(check[1].R, (nRect{315, 98, 529, 119}));
  // A hidden button is still drawn, under the content clip.
  h.ui.scroll = 202;
  c = h.paint();
  auto label = c.texts("CHECK FOR UPDATES");
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(label[0]->clip, (nRect{251, 98, 1189, 750}));
  // Cards cut by the footer edge register only their visible part.
  for (const auto& hit : h.hitsOf("download")) {
    EXPECT_LE(hit.R.Bottom, 750);
    EXPECT_GE(hit.R.Top, 98);
  }
}

TEST(UiDraw, TooSmallDrawsNothingAndKeepsRegions) {
  UiHarness h;
  h.paint();
  const auto regions = h.ui.hits;
  for (auto [w, hgt] : {std::pair{879, 570}, {880, 569}}) {
    h.ui.width = w;
    h.ui.height = hgt;
    h.ui.scroll = 7;
    EXPECT_TRUE(h.paint().ops.empty());
    EXPECT_EQ(h.ui.hits, regions);
    EXPECT_EQ(h.ui.scroll, 7);
  }
  h.ui.width = 880;
  h.ui.height = 570;
  EXPECT_FALSE(h.paint().ops.empty());
  EXPECT_EQ(h.hit("close")->R, (nRect{829, 9, 866, 37}));
}

TEST(UiJob, PanelBarAndCancel) {
  UiHarness h;
  h.snap.Manifest = test::makeManifest({test::makeShip("c", "Cup", 6)});
  h.snap.Job = {true, "c-p0", Stage::Download, 0, "Downloading archive", "", false};
  auto c = h.paint();
  EXPECT_TRUE(c.hasText("DOWNLOAD   Downloading archive"));
  EXPECT_TRUE(c.hasText("0%"));
  auto bars = std::count_if(c.ops.begin(), c.ops.end(), [](const DrawOp& op) {
    return op.kind == DrawOp::Kind::Rounded && op.colour == ui::colAccent && op.r.Top == 685;
  });
  EXPECT_EQ(bars, 0);
  EXPECT_EQ(h.ui.hits.back(), (nHit{{1041, 713, 1146, 740}, ui::Action::Cancel, ""}));
  // Content under the panel takes no clicks: its regions end at the panel.
  EXPECT_EQ(h.ui.hitAt(1100, 720).Action, ui::Action::Cancel);
  EXPECT_EQ(h.ui.hitAt(1000, 720), nHit{});
  for (const auto& hit : h.hitsOf("download")) EXPECT_LE(hit.R.Bottom, 790 - 154);

  h.snap.Job.Percent = 100;
  c = h.paint();
  auto bar = std::find_if(c.ops.begin(), c.ops.end(), [](const DrawOp& op) {
    return op.kind == DrawOp::Kind::Rounded && op.colour == ui::colAccent && op.r.Top == 685;
  });
  ASSERT_NE(bar, c.ops.end());
  EXPECT_EQ(bar->r.Right, 1190 - 141);  // meets the track's end
  EXPECT_FALSE(bar->clip.has_value());  // drawn outside the content clip
}

TEST(UiCards, InfoLineBadgesAndActions) {
  UiHarness h;
  auto ship = test::makeShip("c", "Cup", 0);
  auto sized = test::makePackage("sized", "mod", 3);
  sized.Size = 15 * 1048576;
  auto linked = test::makePackage("linked", "patch", 2);
  linked.BasePackageID = "sized";
  auto verified = test::makePackage("verified", "other", 1);
  ship.Packages = {sized, linked, verified};
  h.snap.Manifest = test::makeManifest({ship});
  h.snap.Scans["verified"].Status = "ok";
  h.snap.Downloaded["verified"] = true;
  h.ui.setPage("championships");
  auto c = h.paint();
  EXPECT_TRUE(c.hasText("MOD   •   VERSION 1.0   •   3 FILES   •   15.0 MB"));
  EXPECT_TRUE(c.hasText("OTHER   •   VERSION 1.0   •   1 FILE"));
  EXPECT_TRUE(c.hasText("LINKED UPDATES   •   VERSION 1.0   •   2 FILES"));
  EXPECT_TRUE(c.hasText("MOD"));
  EXPECT_TRUE(c.hasText("PATCH"));
  EXPECT_TRUE(c.hasText("✓ VERIFIED"));
  EXPECT_EQ(actions(h.hitsOf("download")),
            (std::vector<std::string>{"download:sized", "download:linked"}));
  EXPECT_TRUE(h.hitsOf("install").empty());

  // An icon replaces the letters.
  ui::nBitmap icon;
  h.ui.packageIcon = [&](const Package& p) { return p.Kind == "mod" ? &icon : nullptr; };
  c = h.paint();
  EXPECT_FALSE(c.hasText("MOD"));
  auto drawn = std::count_if(c.ops.begin(), c.ops.end(),
                             [](const DrawOp& op) { return op.kind == DrawOp::Kind::Icon; });
  EXPECT_EQ(drawn, 1);
}

// Only the cards in view ask for their icons, so the icon cache holds
// bitmaps for what is on screen however long the list.
TEST(UiCards, OnlyCardsInViewAskForTheirIcons) {
  UiHarness h;
  auto ship = test::makeShip("gt3", "GT3", 12);
  h.snap.Manifest = test::makeManifest({ship});
  std::vector<std::string> asked;
  h.ui.packageIcon = [&asked](const Package& pkg) -> const ui::nBitmap* {
    asked.push_back(pkg.ID);
    return nullptr;
  };
  h.ui.setPage("championships");
  h.paint();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), ship.Packages.front().ID);
  EXPECT_LT(asked.size(), 8u) << "a 790-pixel window shows at most seven cards";
  asked.clear();
  h.ui.scroll = h.ui.maxScroll(h.snap);
  h.paint();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), ship.Packages.back().ID);
  EXPECT_EQ(std::find(asked.begin(), asked.end(), ship.Packages.front().ID), asked.end());
}

TEST(UiCards, SizesUnderATenthOfAMegabyteShowInKilobytes) {
  struct Case {
    std::int64_t size;
    const char* tail;  // after the file count
  };
  const Case cases[] = {
      {0, ""},
      {1, "   •   1 KB"},
      {1535, "   •   1 KB"},
      {1536, "   •   2 KB"},
      {104857, "   •   102 KB"},  // just under 0.1 MB
      {104858, "   •   0.1 MB"},
      {15 * 1048576, "   •   15.0 MB"},
  };
  for (const auto& k : cases) {
    UiHarness h;
    auto ship = test::makeShip("c", "Cup", 0);
    auto p = test::makePackage("p", "patch", 2);
    p.Size = k.size;
    ship.Packages = {p};
    h.snap.Manifest = test::makeManifest({ship});
    auto c = h.paint();
    EXPECT_TRUE(c.hasText(std::string("PATCH   •   VERSION 1.0   •   2 FILES") + k.tail)) << k.size;
  }
}

// Under DOWNLOAD UPDATE, what an update by ranges would fetch against the
// whole archive, only where the scan tells and that is well below the whole.
TEST(UiCards, DownloadUpdateTellsWhatAnUpdateByRangesCosts) {
  const std::int64_t mb = 1048576;
  struct Case {
    const char* label;
    std::vector<bool> current;  // of the three files
    std::string source, mode;
    const char* caption;  // nullptr: none
  };
  const Case cases[] = {
      {"one file changed", {true, false, true}, "zip", "copy", "3.1 MB of 1.2 GB"},
      {"not scanned file by file", {}, "zip", "copy", nullptr},
      {"nothing current", {false, false, false}, "zip", "copy", nullptr},
      {"most of it changed", {true, false, false}, "zip", "copy", nullptr},
      {"files source", {true, false, true}, "files", "copy", nullptr},
      {"manual", {true, false, true}, "zip", "manual", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    UiHarness h;
    auto ship = test::makeShip("c", "Cup", 0);
    auto p = test::makePackage("p", "skinpack", 3);
    p.Source = k.source;
    p.InstallMode = k.mode;
    p.Size = 1229 * mb;  // 1.2 GB
    const std::int64_t sizes[] = {400 * mb, mb * 31 / 10, 600 * mb};
    for (int i = 0; i < 3; ++i) p.Files[static_cast<std::size_t>(i)].Size = sizes[i];
    if (std::string(k.label) == "most of it changed") p.Files[2].Size = 900 * mb;
    ship.Packages = {p};
    h.snap.Manifest = test::makeManifest({ship});
    h.snap.Scans["p"].Status = "outdated";
    h.snap.Scans["p"].Current = k.current;
    h.ui.setPage("championships");
    auto c = h.paint();
    EXPECT_EQ(actions(h.hitsOf("download")), std::vector<std::string>{"download:p"});
    if (k.caption) {
      EXPECT_TRUE(c.hasText(k.caption));
    } else {
      EXPECT_FALSE(c.hasText("3.1 MB of 1.2 GB"));
      EXPECT_FALSE(c.hasText("903.1 MB of 1.2 GB"));
    }
  }
}

TEST(UiPages, UpdateAllOnlyWhileTheShownChampionshipHasWork) {
  UiHarness h;
  auto ship = test::makeShip("gt3", "GT3", 3);
  ship.Packages[2].InstallMode = "manual";
  h.snap.Manifest = test::makeManifest({ship, test::makeShip("f3", "F3", 1)});
  h.ui.setPage("championships");
  h.snap.Scans["gt3-p0"].Status = "ok";
  h.snap.Scans["gt3-p1"].Status = "outdated";
  h.snap.Scans["gt3-p2"].Status = "missing";
  // Beside REFRESH UPDATES, the title giving way; under it in narrow
  // windows, where the title keeps its room. Never over a text.
  for (int width : {1190, 1000, 999, 880}) {
    h.ui.width = width;
    auto c = h.paint();
    const nHit* button = h.hit("update-all", "gt3");
    ASSERT_TRUE(button) << width;
    const nRect beside{width - 370, 167, width - 240, 201};
    const nRect under{width - 232, 211, width - 32, 245};
    EXPECT_EQ(button->R, width >= 1000 ? beside : under) << width;
    // The title, the line over it and the introduction (on two lines where
    // it is long for the width).
    int header = 0;
    for (const DrawOp& op : c.ops) {
      if (op.kind != DrawOp::Kind::Text || op.r.Left != 280 || op.r.Top >= 263) continue;
      ++header;
      const nRect t = op.r;
      const bool apart = t.Right <= button->R.Left || t.Bottom <= button->R.Top ||
                         button->R.Bottom <= t.Top || button->R.Right <= t.Left;
      EXPECT_TRUE(apart) << op.text << " at " << width;
    }
    EXPECT_GE(header, 3) << width;
    // The title keeps at least the room it has at the smallest width.
    EXPECT_GE(c.texts("Championships").at(0)->r.Right - 280, 880 - 552) << width;
  }
  h.ui.width = 1190;

  // Only a manual package needs action: nothing for UPDATE ALL.
  h.snap.Scans["gt3-p1"].Status = "ok";
  h.paint();
  EXPECT_TRUE(h.hitsOf("update-all").empty());
  // Another championship shown: its own packages decide.
  h.ui.action(ui::Action::Choose, "1");
  h.paint();
  EXPECT_TRUE(h.hit("update-all", "f3"));
  // The dashboard never shows it.
  h.ui.setPage("dashboard");
  h.paint();
  EXPECT_TRUE(h.hitsOf("update-all").empty());
}

TEST(UiPages, ActionRequiredTileOpensTheChampionshipNeedingMost) {
  UiHarness h;
  h.snap.Manifest = test::makeManifest(
      {test::makeShip("a", "A", 2), test::makeShip("b", "B", 3), test::makeShip("c", "C", 3)});
  h.paint();
  EXPECT_EQ(h.hitsOf("choose").size(), 6u);  // sidebar and tabs only: nothing needs action
  h.snap.Scans["a-p0"].Status = "missing";
  h.snap.Scans["b-p0"].Status = "outdated";
  h.snap.Scans["b-p2"].Status = "missing";
  h.snap.Scans["c-p0"].Status = "missing";
  h.snap.Scans["c-p1"].Status = "missing";
  h.snap.Scans["c-p2"].Status = "unknown";  // not counted
  auto c = h.paint();
  EXPECT_TRUE(c.hasText("5"));
  // B and C need two each: the first of them. Tile 2 of 4: f = (1190 - 341) / 4 = 212.
  const auto chosen = h.hitsOf("choose");
  ASSERT_EQ(chosen.size(), 7u);  // sidebar entries, the tile, then the tabs
  EXPECT_EQ(chosen[3],
            (nHit{{281 + 2 * 222, 325, 281 + 2 * 222 + 212, 430}, ui::Action::Choose, "1"}));
  h.click(800, 380);
  EXPECT_EQ(h.ui.page, "championships");
  EXPECT_EQ(h.ui.selected, "b");
}

TEST(UiSidebar, StatusLightTellsWhatTheLastRefreshFound) {
  struct Case {
    bool manifest;
    const char* error;
    const char* text;
    ui::Rgb dot;
  };
  const Case cases[] = {
      {false, "", "OSTREL NOT CHECKED   v1.0.3", ui::colTextDim},
      {true, "", "CONNECTED TO OSTREL   v1.0.3", {23, 182, 113}},
      {false, "Update server HTTP 503", "OSTREL CHECK FAILED   v1.0.3", ui::colWarning},
      {true, "Update server HTTP 503", "OSTREL CHECK FAILED   v1.0.3", ui::colWarning},
  };
  for (const auto& k : cases) {
    UiHarness h;
    if (k.manifest) h.snap.Manifest = test::makeManifest({});
    h.snap.Error = k.error;
    auto c = h.paint();
    auto words = c.texts(k.text);
    ASSERT_EQ(words.size(), 1u) << k.text;
    const bool failed = *k.error != 0;
    EXPECT_EQ(words[0]->colour, failed ? ui::colWarning : ui::colTextMuted);
    const bool dot = std::any_of(c.ops.begin(), c.ops.end(), [&](const DrawOp& op) {
      return op.kind == DrawOp::Kind::Rounded && op.r == nRect{25, 747, 34, 756} &&
             op.colour == k.dot;
    });
    EXPECT_TRUE(dot) << k.text;
  }
}

TEST(UiSidebar, TellsWhetherTheLeaguesContentIsSignedAndTheKeyNoticeOnce) {
  UiHarness h;
  h.snap.Manifest = test::makeManifest({});
  EXPECT_EQ(h.paint().texts("CONTENT NOT SIGNED").size(), 1u);
  h.snap.Signing = {true, "3f4406aacb4951dc", 42, std::nullopt, "Trusting the league key K1"};
  auto c = h.paint();
  EXPECT_EQ(c.texts("CONTENT SIGNED · KEY 3F4406AACB4951DC").size(), 1u);
  EXPECT_EQ(c.texts("Trusting the league key K1").size(), 1u);
  // Told once: a later paint after the message line has gone shows it no more.
  h.ui.toastUntil = {};
  EXPECT_TRUE(h.paint().texts("Trusting the league key K1").empty());
}

TEST(UiPages, BreadcrumbNamesThePageAndGivesWayToTheNewClientButton) {
  for (int width : {1190, 1002, 1001, 880}) {
    UiHarness h;
    h.snap.Manifest = test::makeManifest({});
    std::const_pointer_cast<Manifest>(h.snap.Manifest)->Client.LatestVersion = "1.0.4";
    h.ui.isNewerClientVersion = [](std::string_view, std::string_view) { return true; };
    h.ui.setPage("settings");
    h.ui.width = width;
    auto c = h.paint();
    auto crumb = c.texts("KORVANE     /     CONFIGURATION");
    ASSERT_EQ(crumb.size(), 1u) << width;
    const nRect button = h.hit("client-release")->R;
    const nRect r = crumb[0]->r;
    const bool apart = r.Right <= button.Left || r.Bottom <= button.Top;
    EXPECT_TRUE(apart) << width;
    // In the header band where there is room, else in the title bar.
    EXPECT_EQ(r.Top, width >= 1002 ? 55 : 8) << width;
    EXPECT_LE(r.Right, width - 96) << width;  // clear of the minimise button
  }
}

TEST(UiPages, EmptyChampionshipAndNewClientButton) {
  UiHarness h;
  h.snap.Manifest = test::makeManifest({test::makeShip("c", "Cup", 0)});
  std::const_pointer_cast<Manifest>(h.snap.Manifest)->Client.LatestVersion = "1.0.4";
  h.ui.isNewerClientVersion = [](std::string_view latest, std::string_view current) {
    return latest == "1.0.4" && current == kClientVersion;
  };
  auto c = h.paint();
  EXPECT_TRUE(c.hasText("No content packages for this championship yet."));
  ASSERT_TRUE(h.hit("client-release"));
  EXPECT_EQ(h.hit("client-release")->R, (nRect{708, 57, 910, 87}));
  EXPECT_TRUE(c.hasText("NEW CLIENT v1.0.4"));
}

TEST(UiLooks, HoverAndPressedButtons) {
  UiHarness h;
  h.paint();
  auto styleOf = [](const ui::RecordingCanvas& c, nRect r) {
    for (const auto& op : c.ops) {
      if (op.kind == DrawOp::Kind::GradientRound &&
          op.r == nRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}) {
        return op.colour;
      }
    }
    return ui::Rgb{};
  };
  const nRect scan{943, 470, 1160, 502};
  EXPECT_EQ(styleOf(h.paint(), scan), ui::visualStyle("button_dark").c1);
  h.ui.mouseMove(1000, 480);
  EXPECT_EQ(styleOf(h.paint(), scan), ui::visualStyle("button_dark_hover").c1);
  h.ui.leftDown(1000, 480);
  auto c = h.paint();
  EXPECT_EQ(styleOf(c, scan), ui::visualStyle("button_dark_pressed").c1);
  EXPECT_EQ(c.texts("VERIFY INSTALLED FILES")[0]->r.Top, 471);  // label pressed in
  h.ui.leftUp(0, 0);

  // A content button cut by the footer's edge: hover only over its visible part.
  h.snap.Manifest = test::makeManifest({test::makeShip("c", "Cup", 3)});
  h.ui.height = 770;
  h.paint();
  const nHit* second = h.hit("download", "c-p1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->R, (nRect{961, 713, 1142, 730}));
  const nRect full{961, 713, 1142, 750};
  h.ui.mouseMove(1000, 740);
  EXPECT_EQ(styleOf(h.paint(), full), ui::visualStyle("button_red").c1);
  h.ui.mouseMove(1000, 720);
  EXPECT_EQ(styleOf(h.paint(), full), ui::visualStyle("button_red_hover").c1);
}

}  // namespace
}  // namespace krv
