// The keyboard: the focus order that the paint registers, Tab and
// Shift+Tab through it with the focused control scrolled into view and
// ringed, Enter and Space on it, where the focus goes when its control
// goes, F5, Ctrl+Tab, the scrolling keys, Esc's question, and the edit
// fields.
#include <gtest/gtest.h>

#include <set>

#include "support/ui_harness.h"

namespace krv {
namespace {

using test::Click;
using test::UiHarness;
using ui::DrawOp;
using ui::Field;
using ui::Key;
using ui::nRect;

std::string word(const ui::FocusStop& stop) {
  if (stop.Field == Field::Path) return "field:path";
  if (stop.Field == Field::URL) return "field:url";
  const std::string w(ui::actionWord(stop.Action));
  return stop.Arg.empty() ? w : w + ":" + stop.Arg;
}

std::vector<std::string> order(const UiHarness& h) {
  std::vector<std::string> out;
  for (const auto& stop : h.ui.focusOrder) out.push_back(word(stop));
  return out;
}

std::string focusedWord(const UiHarness& h) {
  const ui::FocusStop* f = h.ui.focused();
  return f ? word(*f) : "none";
}

// Tab until the stop of that word (and that one of equal ones) has the
// focus; false when a whole round does not reach it.
bool tabTo(UiHarness& h, const std::string& want, int nth = 0) {
  for (int i = 0; i < 100; ++i) {
    const ui::FocusStop* f = h.ui.focused();
    if (f && word(*f) == want && f->Nth == nth) return true;
    h.ui.keyDown(Key::Tab, false, false);
  }
  return false;
}

// One championship with a card that downloads and one that installs.
void twoCards(UiHarness& h, int extraPackages = 0) {
  auto gt3 = test::makeShip("gt3", "GT3", 0);
  gt3.Packages = {test::makePackage("dl"), test::makePackage("inst")};
  for (int i = 0; i < extraPackages; ++i) {
    gt3.Packages.push_back(test::makePackage("more" + std::to_string(i)));
  }
  h.snap.Manifest = test::makeManifest({gt3});
  h.snap.Scans["dl"].Status = "missing";
  h.snap.Scans["inst"].Status = "outdated";
  h.snap.Downloaded = {{"inst", true}};
}

TEST(UiFocusOrder, ReadingOrderOfEveryPageWithoutTheTitleBar) {
  struct Case {
    const char* page;
    bool job;
    std::vector<std::string> want;
  };
  const std::vector<std::string> side = {"page:dashboard", "page:championships", "page:settings",
                                         "choose:0", "refresh"};
  auto with = [&side](std::vector<std::string> rest) {
    std::vector<std::string> all = side;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const Case cases[] = {
      {"dashboard", false,
       with({"refresh", "page:settings", "choose:0", "scan", "choose:0", "download:dl",
             "install:inst"})},
      {"championships", false,
       with({"update-all:gt3", "refresh", "choose:0", "download:dl", "install:inst"})},
      {"settings", false,
       with({"field:path", "verify-all", "browse", "field:url", "paste-key", "autocheck", "save",
             "save-refresh", "clean-up", "keep-fewer", "keep-more"})},
      {"settings", true,
       with({"field:path", "verify-all", "browse", "field:url", "paste-key", "autocheck", "save",
             "save-refresh", "clean-up", "keep-fewer", "keep-more", "cancel"})},
  };
  for (const auto& c : cases) {
    UiHarness h;
    twoCards(h);
    if (c.job) h.snap.Job = {true, "dl", Stage::Download, 10, "", "", false};
    h.ui.setPage(c.page);
    h.paint();
    EXPECT_EQ(order(h), c.want) << c.page;
    // Every clickable region but the title bar's is a stop: a button added
    // to a page joins the order by being drawn.
    std::set<std::string> stops(c.want.begin(), c.want.end());
    for (const auto& hit : h.ui.hits) {
      if (hit.Action == ui::Action::Min || hit.Action == ui::Action::Close) continue;
      const std::string w(ui::actionWord(hit.Action));
      EXPECT_TRUE(stops.contains(hit.Arg.empty() ? w : w + ":" + hit.Arg)) << c.page << " " << w;
    }
  }
}

TEST(UiFocusOrder, TabAndShiftTabWalkAndWrapWithAVisibleRing) {
  UiHarness h;
  twoCards(h);
  auto c = h.paint();
  EXPECT_TRUE(c.of(DrawOp::Kind::Ring).empty()) << "no ring before the keyboard is used";
  const auto all = order(h);
  std::vector<std::string> walked;
  for (std::size_t i = 0; i < all.size() + 1; ++i) {
    EXPECT_TRUE(h.ui.keyDown(Key::Tab, false, false));
    walked.push_back(focusedWord(h));
  }
  std::vector<std::string> want = all;
  want.push_back(all.front());  // wraps round
  EXPECT_EQ(walked, want);
  EXPECT_TRUE(h.ui.keyDown(Key::Tab, true, false));
  EXPECT_EQ(focusedWord(h), all.back());

  // The ring: three units around the focused control, in its own colour.
  h.ui.keyDown(Key::Tab, true, false);  // the dashboard's DOWNLOAD UPDATE
  ASSERT_EQ(focusedWord(h), "download:dl");
  c = h.paint();
  const auto rings = c.of(DrawOp::Kind::Ring);
  ASSERT_EQ(rings.size(), 1u);
  const nRect b = h.hit("download", "dl")->R;
  EXPECT_EQ(rings[0]->r, (nRect{b.Left - 3, b.Top - 3, b.Right + 3, b.Bottom + 3}));
  EXPECT_EQ(rings[0]->colour, ui::colFocus);
  EXPECT_EQ(rings[0]->size, 2);

  // A click moves the focus to the clicked control and hides the ring.
  const nRect scan = h.hit("scan")->R;
  h.click(scan.Left + 1, scan.Top + 1);
  EXPECT_EQ(focusedWord(h), "scan");
  EXPECT_FALSE(h.ui.focusVisible);
  EXPECT_TRUE(h.paint().of(DrawOp::Kind::Ring).empty());
  h.ui.keyDown(Key::Tab, false, false);
  EXPECT_EQ(focusedWord(h), "choose:0") << "Tab goes on from the clicked control";
}

TEST(UiFocusOrder, EnterAndSpaceActOnTheFocusedControlOnly) {
  UiHarness h;
  twoCards(h);
  h.paint();
  // Nothing has the focus yet: Enter is left to the system.
  EXPECT_FALSE(h.ui.keyDown(Key::Enter, false, false));
  EXPECT_TRUE(h.clicks.empty());
  ASSERT_TRUE(tabTo(h, "download:dl"));
  EXPECT_TRUE(h.ui.keyDown(Key::Enter, false, false));
  EXPECT_TRUE(h.ui.keyDown(Key::Space, false, false));
  EXPECT_EQ(h.clicks, (std::vector<Click>{{"download", "dl"}, {"download", "dl"}}));
  // A held key's repeats act on nothing, yet stay the window's.
  EXPECT_TRUE(h.ui.keyDown(Key::Enter, false, false, true));
  EXPECT_TRUE(h.ui.keyDown(Key::Space, false, false, true));
  EXPECT_EQ(h.clicks.size(), 2u);
}

// Enter and Space act only on the control the driver saw focused: when
// the focus moved on by itself (the job panel's CANCEL went with the job,
// a refresh took the focused card away) in a paint that did not show its
// ring where it went (the ring hidden, or its control out of view), the
// key shows the new focus and the next key acts on it. The focus lands on
// the control that stood before the one that went, found by what it is:
// the buttons that come back around it do not shift it.
TEST(UiFocusOrder, EnterAfterTheFocusMovedByItselfOnlyShowsTheNewFocus) {
  struct Case {
    const char* name;
    std::string focusOn;
    int extraCards;
    bool ringHidden;  // a click elsewhere hid the ring before the paint
    std::function<void(UiHarness&)> change;
    std::string movedTo;
  };
  const auto jobEnds = [](UiHarness& h) {
    h.snap.Job.Active = false;
    h.snap.Job.Finished = true;
  };
  const auto cardGoes = [](UiHarness& h) {
    auto gt3 = h.snap.Manifest->Championships[0];
    gt3.Packages.pop_back();  // "inst" left the manifest
    h.snap.Manifest = test::makeManifest({gt3});
  };
  const Case cases[] = {
      {"job ended", "cancel", 0, true, jobEnds, "install:inst"},
      {"card gone", "remove:inst", 0, true, cardGoes, "download:dl"},
      // Its ring drawn, but cut away with its control far below the view.
      {"job ended, focus below the view", "cancel", 6, false, jobEnds, "download:more5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness h;
    twoCards(h, c.extraCards);
    if (c.extraCards > 0) h.ui.resize(880, 570);
    h.snap.History["inst"] = {1, false, false, 1};
    if (c.focusOn == "cancel") h.snap.Job = {true, "dl", Stage::Download, 10, "", "", false};
    h.ui.setPage("championships");
    h.paint();
    ASSERT_TRUE(tabTo(h, c.focusOn));
    h.ui.keyDown(Key::Home, false, false);
    h.paint();
    c.change(h);
    if (c.ringHidden) h.ui.focusVisible = false;
    h.paint();
    h.clicks.clear();
    EXPECT_TRUE(h.ui.keyDown(Key::Enter, false, false));
    EXPECT_TRUE(h.clicks.empty()) << "acted on " << h.clicks[0].action;
    EXPECT_EQ(focusedWord(h), c.movedTo);
    EXPECT_TRUE(h.ui.focusVisible);
    h.paint();
    const ui::FocusStop* f = h.ui.focused();
    ASSERT_NE(f, nullptr);
    EXPECT_GE(f->R.Top, 98) << "scrolled into view";
    EXPECT_LE(f->R.Bottom, h.ui.coverTop(h.snap));
    EXPECT_TRUE(h.ui.keyDown(Key::Space, false, false));
    EXPECT_EQ(h.clicks.size(), 1u);
  }
}

// RESTORE PREVIOUS and REMOVE stand aside while a job works on their
// package; when it ends and they come back, the focus that was on CANCEL
// goes to the card's INSTALL UPDATE that stood before it, not to whatever
// now has CANCEL's old place in the order.
TEST(UiFocusOrder, AVanishedFocusIsFoundAgainByItsNeighboursIdentity) {
  UiHarness h;
  twoCards(h);
  h.snap.History["inst"] = {1, true, false, 1};
  h.snap.Job = {true, "inst", Stage::Install, 10, "", "", false};
  h.ui.setPage("championships");
  h.paint();
  ASSERT_TRUE(h.hitsOf("restore").empty());
  ASSERT_TRUE(tabTo(h, "cancel"));
  h.paint();
  h.snap.Job.Active = false;
  h.ui.focusVisible = false;
  h.paint();
  ASSERT_FALSE(h.hitsOf("restore").empty());
  EXPECT_EQ(focusedWord(h), "install:inst");
}

// The keys act on the state whose paint the driver saw: a state published
// since (a new version of the focused package, a job panel that moves
// the regions) reaches neither Tab's regions nor Enter's action before a
// paint shows it.
TEST(UiFocusOrder, KeysActOnTheStateOnScreen) {
  UiHarness h;
  twoCards(h);
  h.paint();
  ASSERT_TRUE(tabTo(h, "refresh"));
  h.paint();
  const auto hits = h.ui.hits;
  h.snap.Job = {true, "dl", Stage::Download, 10, "", "", false};
  h.ui.keyDown(Key::Tab, false, false);
  EXPECT_EQ(h.ui.hits, hits) << "Tab laid out a state never painted";
  EXPECT_TRUE(h.ui.focused() == nullptr || word(*h.ui.focused()) != "cancel");
}

TEST(UiFocusOrder, TheFocusedControlIsScrolledIntoView) {
  UiHarness h;
  twoCards(h, 6);  // eight cards: far below the smallest window
  h.ui.resize(880, 570);
  h.ui.setPage("championships");
  h.paint();
  ASSERT_GT(h.ui.maxScroll(h.snap), 0);
  const int area = 98, bottom = 570 - 40;
  for (int i = 0; i < 40 && focusedWord(h) != "download:more5"; ++i) {
    h.ui.keyDown(Key::Tab, false, false);
    h.paint();
    const ui::FocusStop* f = h.ui.focused();
    ASSERT_NE(f, nullptr);
    if (f->InContent) {
      EXPECT_GE(f->R.Top, area) << word(*f) << " scrolled to " << h.ui.scroll;
      EXPECT_LE(f->R.Bottom, bottom) << word(*f) << " scrolled to " << h.ui.scroll;
    }
  }
  ASSERT_EQ(focusedWord(h), "download:more5");
  const int down = h.ui.scroll;
  EXPECT_GT(down, 0);
  // Back to the sidebar: it does not scroll; into the page's top again: back up.
  while (h.ui.focused()->InContent) h.ui.keyDown(Key::Tab, false, false);
  EXPECT_EQ(h.ui.scroll, down);
  while (!h.ui.focused()->InContent) h.ui.keyDown(Key::Tab, false, false);
  h.paint();
  EXPECT_EQ(focusedWord(h), "update-all:gt3");
  EXPECT_GE(h.ui.focused()->R.Top, area);
  EXPECT_LT(h.ui.scroll, down);
}

TEST(UiFocusOrder, FocusSurvivesRepaintsAndMovesSensiblyWhenItsControlGoes) {
  UiHarness h;
  twoCards(h);
  h.ui.setPage("championships");
  h.paint();
  ASSERT_TRUE(tabTo(h, "refresh", 1));
  h.paint();
  h.paint();
  EXPECT_EQ(h.ui.focused()->Nth, 1) << "still REFRESH UPDATES, not the header's refresh";

  // A download finished: DOWNLOAD became INSTALL, which takes the focus.
  ASSERT_TRUE(tabTo(h, "download:dl"));
  h.snap.Downloaded["dl"] = true;
  h.paint();
  EXPECT_EQ(focusedWord(h), "install:dl");

  // A page change from a content button: the new page's navigation entry.
  h.ui.setPage("dashboard");
  h.paint();
  ASSERT_TRUE(tabTo(h, "page:settings", 1));  // CONFIGURE AMS2
  h.ui.keyDown(Key::Enter, false, false);
  EXPECT_EQ(h.ui.page, "settings");
  h.paint();
  EXPECT_EQ(focusedWord(h), "page:settings");
  EXPECT_EQ(h.ui.focused()->Nth, 0);
  h.ui.keyDown(Key::Tab, false, false);
  EXPECT_EQ(focusedWord(h), "choose:0");
}

TEST(UiKeys, F5CtrlTabAndEsc) {
  UiHarness h;
  twoCards(h);
  h.paint();
  EXPECT_TRUE(h.ui.keyDown(Key::F5, false, false));
  EXPECT_EQ(h.clicks, (std::vector<Click>{{"refresh", ""}}));

  std::vector<std::string> pages;
  for (int i = 0; i < 3; ++i) {
    h.ui.keyDown(Key::Tab, false, true);
    pages.push_back(h.ui.page);
  }
  h.ui.keyDown(Key::Tab, true, true);
  pages.push_back(h.ui.page);
  EXPECT_EQ(pages,
            (std::vector<std::string>{"championships", "settings", "dashboard", "settings"}));
  // With the focus in the sidebar it follows to the new page's entry.
  h.ui.keyDown(Key::Tab, false, false);
  h.ui.keyDown(Key::Tab, false, true);
  h.paint();
  EXPECT_EQ(h.ui.page, "dashboard");
  EXPECT_EQ(focusedWord(h), "page:dashboard");

  // Esc without a job is the system's; with one it asks, and only Yes cancels.
  h.clicks.clear();
  EXPECT_FALSE(h.ui.keyDown(Key::Escape, false, false));
  EXPECT_TRUE(h.host.cancelQuestions.empty());
  h.snap.Job = {true, "dl", Stage::Download, 10, "", "", false};
  EXPECT_TRUE(h.ui.keyDown(Key::Escape, false, false));
  EXPECT_TRUE(h.clicks.empty());
  h.host.answerCancel = true;
  EXPECT_TRUE(h.ui.keyDown(Key::Escape, false, false));
  EXPECT_EQ(h.clicks, (std::vector<Click>{{"cancel", ""}}));
  EXPECT_EQ(h.host.cancelQuestions,
            (std::vector<std::string>{ui::kCancelQuestion, ui::kCancelQuestion}));
}

TEST(UiKeys, ScrollingKeys) {
  UiHarness h;
  twoCards(h, 6);
  h.ui.resize(880, 570);
  h.ui.setPage("championships");
  h.paint();
  const int m = h.ui.maxScroll(h.snap);
  ASSERT_GT(m, 400);
  const int view = 570 - 40 - 98;
  struct Step {
    Key key;
    int want;
  };
  const Step steps[] = {
      {Key::Down, 40}, {Key::Down, 80},
      {Key::Up, 40},   {Key::Up, 0},
      {Key::Up, 0},    {Key::End, m},
      {Key::Down, m},  {Key::PageUp, m - (view - 40)},
      {Key::Home, 0},  {Key::PageDown, view - 40},
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(h.ui.keyDown(s.key, false, false));
    EXPECT_EQ(h.ui.scroll, s.want) << static_cast<int>(s.key);
  }
  // A page that fits does not scroll.
  h.ui.resize(1190, 1000);
  h.ui.setPage("settings");
  h.ui.keyDown(Key::End, false, false);
  EXPECT_EQ(h.ui.scroll, 0);
}

TEST(UiKeys, TheEditFieldsTakeAndGiveTheFocus) {
  UiHarness h;
  twoCards(h);
  h.ui.setPage("settings");
  h.paint();
  ASSERT_TRUE(tabTo(h, "field:path"));
  EXPECT_EQ(h.host.fieldFocus.back(), Field::Path);
  // The window's keys leave Enter to a focused field, which saves with it
  // (fieldKeyDown): it presses no control of the focus order.
  EXPECT_FALSE(h.ui.keyDown(Key::Enter, false, false));
  h.ui.keyDown(Key::Tab, false, false);
  EXPECT_EQ(focusedWord(h), "verify-all");
  EXPECT_EQ(h.host.fieldFocus.back(), Field::None) << "the window takes the keys back";

  // A click into the address field: Tab goes on from there.
  h.ui.fieldFocused(Field::URL);
  EXPECT_EQ(focusedWord(h), "field:url");
  h.ui.keyDown(Key::Tab, false, false);
  EXPECT_EQ(focusedWord(h), "paste-key");

  // Leaving the page from a field gives the keys back to the window.
  h.ui.keyDown(Key::Tab, true, false);
  ASSERT_EQ(focusedWord(h), "field:url");
  h.host.fieldFocus.clear();
  h.ui.keyDown(Key::Tab, false, true);
  EXPECT_EQ(h.ui.page, "dashboard");
  EXPECT_EQ(h.host.fieldFocus, (std::vector<Field>{Field::None}));
  // Another window took the field's focus (a message box): nothing has it.
  h.ui.setPage("settings");
  h.paint();
  h.ui.fieldFocused(Field::Path);
  h.ui.fieldBlurred(Field::Path);
  EXPECT_EQ(focusedWord(h), "none");
}

TEST(UiKeys, CtrlAInAFieldSelectsItsWholeText) {
  UiHarness h;
  h.ui.setPage("settings");
  h.paint();
  EXPECT_TRUE(h.ui.fieldKeyDown(Field::Path, ui::FieldKey::SelectAll));
  EXPECT_TRUE(h.ui.fieldKeyDown(Field::URL, ui::FieldKey::SelectAll));
  EXPECT_FALSE(h.ui.fieldKeyDown(Field::None, ui::FieldKey::SelectAll));
  EXPECT_EQ(h.host.selectedAll, (std::vector<Field>{Field::Path, Field::URL}));
}

// Minimised or left for another window while typing in a field: when the
// window is activated again the field has the keys again, whichever of the
// field's loss and the window's comes first. A control other than a field
// gets nothing moved.
TEST(UiKeys, AFieldGetsTheFocusBackWhenTheWindowIsActivatedAgain) {
  struct Case {
    const char* name;
    bool fieldFirst;  // the field's loss of the focus comes before the window's
    Field field;
    bool scrolledAway = false;  // the page was scrolled until the field is out of view
  };
  for (const Case c :
       {Case{"deactivation first", false, Field::Path}, Case{"field first", true, Field::URL},
        Case{"a button", false, Field::None}, Case{"scrolled away", false, Field::Path, true}}) {
    SCOPED_TRACE(c.name);
    UiHarness h;
    twoCards(h);
    h.ui.setPage("settings");
    h.paint();
    if (c.field != Field::None) {
      h.ui.fieldFocused(c.field);  // clicked into
    } else {
      ASSERT_TRUE(tabTo(h, "browse"));
    }
    const std::string before = focusedWord(h);
    const bool field = c.field != Field::None;
    if (field && c.fieldFirst) h.ui.fieldBlurred(c.field);
    h.ui.windowDeactivated();
    if (field && !c.fieldFirst) h.ui.fieldBlurred(c.field);
    h.host.fieldFocus.clear();
    if (c.scrolledAway) {
      h.ui.resize(880, 570);
      h.ui.keyDown(Key::End, false, false);
    }
    h.paint();  // timer paints while minimised
    h.ui.windowActivated();
    if (c.scrolledAway) {
      EXPECT_TRUE(h.host.fieldFocus.empty()) << "a hidden field takes no typing";
      EXPECT_EQ(focusedWord(h), "none");
      continue;
    }
    if (c.field == Field::None) {
      EXPECT_TRUE(h.host.fieldFocus.empty());
    } else {
      EXPECT_EQ(h.host.fieldFocus, std::vector<Field>{c.field});
      EXPECT_EQ(h.host.returned, 1) << "with the caret where it was, nothing selected";
    }
    EXPECT_EQ(focusedWord(h), before);
    // Given back once: the frame's focus after that moves nothing.
    h.host.fieldFocus.clear();
    h.ui.windowActivated();
    EXPECT_TRUE(h.host.fieldFocus.empty());
  }
}

}  // namespace
}  // namespace krv
