#include "ui/nui.h"

#include <utility>

#include "core/desktop.h"
#include "core/game_folder.h"
#include "platform/env.h"

namespace krv::ui {

nUI::nUI(WindowHost& host, std::function<AppSnapshot()> snapshotSource)
    : snapshot(std::move(snapshotSource)), host_(host) {
  currentYear = [] { return env::localNow().year; };
  ams2Ready = [](const std::string& folder) { return checkAMS2(folder).has_value(); };
  checkFolder = [](const std::string& folder) { return checkAMS2(folder); };
  browseFolder = [] { return browseForAMS2(*realEnv()); };
  revealFile = [](const std::string& path) { return krv::revealFile(*realEnv(), path); };
  revealFolder = [](const std::string& path) { return krv::revealFolder(*realEnv(), path); };
}

void nUI::redraw() { host_.redraw(); }

void nUI::showMsg(std::string text) {
  toast = std::move(text);
  toastUntil = now() + std::chrono::seconds(5);
  redraw();
}

void nUI::setPage(std::string name) {
  page = std::move(name);
  scroll = 0;
  updateEditVisibility();
  redraw();
}

void nUI::updateEditVisibility() {
  host_.showEdits(page == "settings");
  if (page == "settings") placeEdits();
}

void nUI::placeEdits() {
  host_.moveEdits({298, 342, 298 + std::max(width - 459, 180), 342 + 34},
                  {298, 507, 298 + std::max(width - 346, 200), 507 + 34});
}

nHit nUI::hitAt(std::int32_t x, std::int32_t y) const {
  // Later regions are drawn on top of earlier ones and win.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    if (it->R.contains(x, y)) return *it;
  }
  return {};
}

void nUI::mouseMove(std::int32_t x, std::int32_t y) {
  if (!trackingMouse) {
    host_.trackMouseLeave();
    trackingMouse = true;
  }
  nHit old = std::move(hover);
  mouseX = x;
  mouseY = y;
  mouseInside = true;
  hover = hitAt(x, y);
  // While pressing, every move repaints so the pressed look follows the pointer.
  if (hover == old && !pressing) return;
  redraw();
}

void nUI::mouseLeave() {
  trackingMouse = false;
  mouseInside = false;
  hover = {};
  redraw();
}

void nUI::leftDown(std::int32_t x, std::int32_t y) {
  pressed = hitAt(x, y);
  pressing = pressed.Action != Action::None;
  if (!pressing) return;
  host_.captureMouse();
  redraw();
}

void nUI::leftUp(std::int32_t x, std::int32_t y) {
  const bool wasPressing = std::exchange(pressing, false);
  const nHit was = std::exchange(pressed, nHit{});
  if (!wasPressing) return;
  host_.releaseMouse();
  // The region must be the very one pressed: a region that moved between
  // press and release (the content scrolled) does not fire.
  nHit hit = hitAt(x, y);
  if (hit == was) action(hit.Action, hit.Arg);
  redraw();
}

void nUI::wheel(std::int32_t x, std::int32_t y, std::int32_t delta) {
  if (x < 251 || y < 98 || y >= height - 40) return;
  const std::int32_t m = maxScroll(snapshot());
  if (m == 0) {
    scroll = 0;
    return;
  }
  scroll -= delta / 2;
  scroll = std::clamp(scroll, 0, m);
  redraw();
}

void nUI::resize(std::int32_t w, std::int32_t h) {
  width = w;
  height = h;
  placeEdits();
  redraw();
}

int frameHitTest(int x, int y, int W, int H, std::int32_t clientWidth) {
  if (x < 7 && y < 7) return 13;            // HTTOPLEFT
  if (x >= W - 7 && y < 7) return 14;       // HTTOPRIGHT
  if (x < 7 && y >= H - 7) return 16;       // HTBOTTOMLEFT
  if (x >= W - 7 && y >= H - 7) return 17;  // HTBOTTOMRIGHT
  if (x < 6) return 10;                     // HTLEFT
  if (x >= W - 6) return 11;                // HTRIGHT
  if (y < 6) return 12;                     // HTTOP
  if (y >= H - 6) return 15;                // HTBOTTOM
  // The title bar drags the window, except where its two buttons lie.
  if (y < 44 && x < clientWidth - 112) return 2;  // HTCAPTION
  return 1;                                       // HTCLIENT
}

}  // namespace krv::ui
