// The window's state and its portable logic: the clickable regions, hover,
// press and click, wheel scrolling with its limit, the page switch, the
// message line, and the drawing of every page through a Canvas. The
// Windows layer feeds it client coordinates, button events and wheel
// deltas, and carries out what it asks of the window system through a
// WindowHost.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest.h"
#include "core/snapshot.h"
#include "ui/bitmap.h"
#include "ui/canvas.h"
#include "ui/geometry.h"

namespace krv::ui {

// One clickable region. Equal when the rectangle and both strings are.
struct nHit {
  nRect R;
  std::string Action;
  std::string Arg;
  bool operator==(const nHit&) const = default;
};

// What the window logic needs from the window system. Calls that concern
// the edit fields do nothing while the fields do not exist.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Asks for a paint of the whole window; any thread.
  virtual void redraw() = 0;
  virtual void showEdits(bool show) = 0;
  virtual void moveEdits(nRect path, nRect url) = 0;
  // Pointer capture from a press until its release.
  virtual void captureMouse() = 0;
  virtual void releaseMouse() = 0;
  // Asks for one notification when the pointer leaves the window.
  virtual void trackMouseLeave() = 0;
};

inline constexpr const char* kClientVersion = "1.0.3";
inline constexpr std::int32_t kMinDrawWidth = 880;
inline constexpr std::int32_t kMinDrawHeight = 570;

// The content area for a client size: the part that scrolls.
inline nRect contentArea(std::int32_t width, std::int32_t height) {
  return {251, 98, width - 1, height - 40};
}

// The frame hit test of the borderless window: x, y relative to the window's
// top-left corner, W and H its size, clientWidth the client width. Gives a
// WM_NCHITTEST code.
int frameHitTest(int x, int y, int W, int H, std::int32_t clientWidth);

// The width of a championship tab for a name.
std::int32_t tabWidth(std::string_view name);

class nUI {
 public:
  using Clock = std::chrono::steady_clock;
  using ShipFilter =
      std::function<std::vector<Championship>(const std::vector<Championship>&, int year)>;
  using VersionCheck = std::function<bool(std::string_view latest, std::string_view current)>;

  nUI(WindowHost& host, std::function<AppSnapshot()> snapshot);

  // Window state.
  std::int32_t width = 1190;
  std::int32_t height = 790;
  std::string page = "dashboard";
  std::string selected;
  std::int32_t scroll = 0;
  std::vector<nHit> hits;
  std::string toast;
  Clock::time_point toastUntil{};
  bool autoCheck = false;
  std::int32_t mouseX = 0;
  std::int32_t mouseY = 0;
  bool mouseInside = false;
  bool trackingMouse = false;
  nHit hover;
  nHit pressed;
  bool pressing = false;
  bool inContent = false;

  // Links to the rest of the program, replaceable for tests.
  std::function<AppSnapshot()> snapshot;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<int()> currentYear;
  ShipFilter visibleChampionships;
  VersionCheck isNewerClientVersion;
  std::function<bool(const std::string& folder)> ams2Ready;
  // A package's icon, or none while it has no image (the card then shows
  // the kind's letters).
  std::function<const nBitmap*(const Package&)> packageIcon;
  // Called by a click with the action name and argument, before the repaint.
  std::function<void(const std::string&, const std::string&)> onAction;

  void redraw();
  void showMsg(std::string text);
  void setPage(std::string name);
  void updateEditVisibility();
  void placeEdits();

  // Input, in client coordinates.
  nHit hitAt(std::int32_t x, std::int32_t y) const;
  void mouseMove(std::int32_t x, std::int32_t y);
  void mouseLeave();
  void leftDown(std::int32_t x, std::int32_t y);
  void leftUp(std::int32_t x, std::int32_t y);
  // x, y relative to the window's top-left corner; delta in wheel units.
  void wheel(std::int32_t x, std::int32_t y, std::int32_t delta);
  void resize(std::int32_t w, std::int32_t h);
  void action(const std::string& name, const std::string& arg);

  std::vector<Championship> activeShips(const AppSnapshot& s) const;
  // The championship whose packages are listed, from the shown list;
  // defaults `selected` when it names none of them.
  const Championship* selectedShip(const std::vector<Championship>& ships);
  std::int32_t maxScroll(const AppSnapshot& s) const;
  void clampScroll(const AppSnapshot& s);

  // Paints the whole window from a fresh snapshot.
  void draw(Canvas& canvas);
  void paint(Canvas& canvas, const AppSnapshot& s);

 private:
  WindowHost& host_;
};

}  // namespace krv::ui
