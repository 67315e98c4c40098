// The keyboard: the focus order that the paint registers (every control a
// click can act on, and the edit fields), Tab and Shift+Tab through it with
// the focused control scrolled into view, Enter and Space on it, F5,
// Ctrl+Tab between the pages, the scrolling keys, and Esc for the running
// job's cancel after a question.
#include <algorithm>
#include <array>
#include <utility>

#include "ui/nui.h"

namespace krv::ui {
namespace {

// Draws nothing: a layout pass only registers regions and stops.
class NullCanvas final : public Canvas {
 public:
  void fill(nRect, Rgb) override {}
  void rounded(nRect, int, Rgb, Rgb) override {}
  void line(int, int, int, int, Rgb, int) override {}
  void gradientRect(nRect, Rgb, bool, Rgb) override {}
  void gradientRound(nRect, int, Rgb, bool, Rgb) override {}
  void txt(nRect, std::string_view, int, bool, Rgb, unsigned) override {}
  int heroTitle(int, int, std::string_view, int, Rgb) override { return 0; }
  void drawIconBitmap(const nBitmap*, int, int, int, int) override {}
  void ring(nRect, int, Rgb, int) override {}
  void saveClip() override {}
  void intersectClip(nRect) override {}
  void restoreClip() override {}
};

constexpr std::array<const char*, 3> kPageOrder = {"dashboard", "championships", "settings"};

// One arrow key's step, and what a page step leaves of the previous view.
constexpr std::int32_t kArrowStep = 40;
constexpr std::int32_t kPageOverlap = 40;
// Room kept between a control scrolled into view and the visible edge,
// enough for its focus ring.
constexpr std::int32_t kFocusMargin = 8;

FocusKey keyOf(const FocusStop& stop) { return {stop.Action, stop.Arg, stop.Nth, stop.Field}; }

}  // namespace

void nUI::layout() {
  NullCanvas none;
  layingOut_ = true;
  // The state on screen, at the page and scroll of now: the keys act on
  // what the driver has seen, never on a state published since.
  paint(none, hasShown_ ? shown_ : snapshot());
  layingOut_ = false;
}

const FocusStop* nUI::focused() const {
  if (focus.empty()) return nullptr;
  for (const FocusStop& stop : focusOrder) {
    if (keyOf(stop) == focus) return &stop;
  }
  return nullptr;
}

void nUI::keepFocus() {
  if (focus.empty()) return;
  for (std::size_t i = 0; i < focusOrder.size(); ++i) {
    if (keyOf(focusOrder[i]) == focus) {
      focusIndex_ = static_cast<int>(i);
      // What stood before it, nearest first: where the focus goes should
      // its control go away.
      focusTrail_.clear();
      for (std::size_t k = i; k-- > 0;) focusTrail_.push_back(keyOf(focusOrder[k]));
      return;
    }
  }
  // Gone. After a page change the new page's navigation entry; otherwise
  // the card's button that took its place (a DOWNLOAD that turned into
  // INSTALL), else the nearest control that stood before it and is still
  // there, found by what it is, not by its place in the order (buttons
  // come and go around it). Never an edit field: the keyboard focus is not
  // moved into a field behind the user's back.
  const FocusStop* next = nullptr;
  if (page != focusPage_) {
    for (const FocusStop& stop : focusOrder) {
      if (stop.Action == Action::Page && stop.Arg == page) {
        next = &stop;
        break;
      }
    }
  }
  const auto cardButton = [](Action a) {
    return a == Action::Download || a == Action::Install || a == Action::Open;
  };
  if (!next && cardButton(focus.Action)) {
    for (const FocusStop& stop : focusOrder) {
      if (cardButton(stop.Action) && stop.Arg == focus.Arg) {
        next = &stop;
        break;
      }
    }
  }
  for (std::size_t k = 0; !next && page == focusPage_ && k < focusTrail_.size(); ++k) {
    for (const FocusStop& stop : focusOrder) {
      if (stop.Field == Field::None && keyOf(stop) == focusTrail_[k]) {
        next = &stop;
        break;
      }
    }
  }
  if (!next && !focusOrder.empty()) {
    const auto last = static_cast<int>(focusOrder.size()) - 1;
    for (int i = std::clamp(focusIndex_, 0, last); i >= 0 && !next; --i) {
      if (focusOrder[static_cast<std::size_t>(i)].Field == Field::None) {
        next = &focusOrder[static_cast<std::size_t>(i)];
      }
    }
  }
  if (!next) {
    focus = {};
    focusIndex_ = -1;
    focusTrail_.clear();
    return;
  }
  focus = keyOf(*next);
  focusIndex_ = static_cast<int>(next - focusOrder.data());
  focusPage_ = page;
  keepFocus();  // the trail of the new place
}

void nUI::setFocus(const FocusStop& stop, bool visible) {
  focus = keyOf(stop);
  seenFocus_ = focus;
  blurred_ = Field::None;
  focusVisible = visible;
  focusIndex_ = static_cast<int>(&stop - focusOrder.data());
  focusPage_ = page;
  keepFocus();
  // The field itself takes the keys; for any other stop the window does.
  host_.focusField(stop.Field);
}

void nUI::fieldFocused(Field field) {
  if (focus.Field == field) return;
  for (const FocusStop& stop : focusOrder) {
    if (stop.Field == field) {
      focus = keyOf(stop);
      seenFocus_ = focus;
      focusIndex_ = static_cast<int>(&stop - focusOrder.data());
      focusPage_ = page;
      redraw();
      return;
    }
  }
}

void nUI::fieldBlurred(Field field) {
  // A move within the window has already set the new focus.
  if (focus.Field != field) return;
  focus = {};
  blurred_ = field;
  redraw();
}

void nUI::windowDeactivated() {
  // The field may have lost the focus just before or just after.
  restoreField_ = focus.Field != Field::None ? focus.Field : blurred_;
}

void nUI::windowActivated() {
  const Field field = std::exchange(restoreField_, Field::None);
  blurred_ = Field::None;
  if (field == Field::None || focus.Field == field) return;
  // Only while the field is on the page shown, and in view: a field
  // scrolled away or under the job panel is hidden and takes no typing.
  const AppSnapshot s = hasShown_ ? shown_ : snapshot();
  const nRect area = contentArea(width, height);
  const nRect visible{area.Left, area.Top, area.Right, coverTop(s)};
  for (const FocusStop& stop : focusOrder) {
    if (stop.Field == field) {
      const nRect in{std::max(stop.R.Left, visible.Left), std::max(stop.R.Top, visible.Top),
                     std::min(stop.R.Right, visible.Right),
                     std::min(stop.R.Bottom, visible.Bottom)};
      if (in.empty()) return;
      focus = keyOf(stop);
      seenFocus_ = focus;
      focusIndex_ = static_cast<int>(&stop - focusOrder.data());
      focusPage_ = page;
      host_.returnFocus(field);
      redraw();
      return;
    }
  }
}

void nUI::moveFocus(int step) {
  if (focusOrder.empty()) return;
  const int n = static_cast<int>(focusOrder.size());
  const FocusStop* current = focused();
  int i = current ? static_cast<int>(current - focusOrder.data()) : (step > 0 ? -1 : n);
  i = ((i + step) % n + n) % n;
  const FocusStop& stop = focusOrder[static_cast<std::size_t>(i)];
  setFocus(stop, true);
  scrollIntoView(stop);
  redraw();
}

void nUI::scrollIntoView(const FocusStop& stop) {
  if (!stop.InContent) return;
  const AppSnapshot s = snapshot();
  const std::int32_t top = contentArea(width, height).Top + kFocusMargin;
  const std::int32_t bottom = coverTop(s) - kFocusMargin;
  std::int32_t shift = 0;
  if (stop.R.Top < top) {
    shift = stop.R.Top - top;
  } else if (stop.R.Bottom > bottom) {
    // A control taller than the view shows its top.
    shift = std::min(stop.R.Bottom - bottom, stop.R.Top - top);
  }
  if (shift == 0) return;
  scroll += shift;
  clampScroll(s);
  // The fields follow the page at once, not only at the next paint.
  if (page == "settings") placeEdits(s);
}

bool nUI::scrollKey(Key key) {
  const AppSnapshot s = snapshot();
  const std::int32_t view = coverTop(s) - contentArea(width, height).Top;
  const std::int32_t pageStep = std::max(view - kPageOverlap, kArrowStep);
  const std::int32_t m = maxScroll(s);
  std::int32_t to = scroll;
  switch (key) {
    case Key::Up:
      to -= kArrowStep;
      break;
    case Key::Down:
      to += kArrowStep;
      break;
    case Key::PageUp:
      to -= pageStep;
      break;
    case Key::PageDown:
      to += pageStep;
      break;
    case Key::Home:
      to = 0;
      break;
    case Key::End:
      to = m;
      break;
    default:
      return false;
  }
  to = std::clamp(to, 0, m);
  if (to != scroll) {
    scroll = to;
    if (page == "settings") placeEdits(s);
    redraw();
  }
  return true;
}

void nUI::switchPage(int step) {
  const auto n = static_cast<int>(kPageOrder.size());
  int i = 0;
  for (int k = 0; k < n; ++k) {
    if (page == kPageOrder[static_cast<std::size_t>(k)]) i = k;
  }
  const std::string next = kPageOrder[static_cast<std::size_t>(((i + step) % n + n) % n)];
  const bool hadFocus = !focus.empty();
  action(Action::Page, next);
  // The focus follows to the new page's entry in the sidebar.
  if (hadFocus) {
    focus = {Action::Page, next, 0, Field::None};
    seenFocus_ = focus;
    focusPage_ = page;
  }
}

bool nUI::escape() {
  if (!snapshot().Job.Active) return false;
  // The same cancel as CANCEL, after a question: a stray Esc must not end a
  // long download.
  if (!host_.confirmCancel(kCancelQuestion)) return true;
  action(Action::Cancel, "");
  return true;
}

bool nUI::keyDown(Key key, bool shift, bool ctrl, bool repeat) {
  switch (key) {
    case Key::Tab:
      if (ctrl) {
        switchPage(shift ? -1 : 1);
        return true;
      }
      // The order of what is on screen now, not of the last paint, which
      // may not have happened yet after a page change or a scroll.
      layout();
      moveFocus(shift ? -1 : 1);
      return true;
    case Key::Enter:
    case Key::Space: {
      // A held key acts once: its repeats would press what the first press
      // brought up (a question's default button, the next focus).
      if (repeat) return focused() != nullptr && focus.Field == Field::None;
      layout();
      const FocusStop* stop = focused();
      if (!stop || stop->Field != Field::None) return false;
      // The key acts only on the control the driver has seen focused. When
      // the focus has moved on by itself since (its control went away with
      // the job panel or a refresh), in this layout or in a paint without
      // the ring, the key only shows where the focus is now.
      if (focus != seenFocus_) {
        focusVisible = true;
        scrollIntoView(*stop);
        redraw();
        return true;
      }
      const Action what = stop->Action;
      const std::string arg = stop->Arg;
      action(what, arg);
      return true;
    }
    case Key::F5:
      action(Action::Refresh, "");
      return true;
    case Key::Escape:
      return escape();
    default:
      return scrollKey(key);
  }
}

bool nUI::fieldKeyDown(Field field, FieldKey key, bool repeat) {
  if (field == Field::None) return false;
  switch (key) {
    case FieldKey::SelectAll:
      host_.selectAll(field);
      return true;
    case FieldKey::Enter:
      if (!repeat) action(Action::Save, "");
      return true;
  }
  return false;
}

}  // namespace krv::ui
