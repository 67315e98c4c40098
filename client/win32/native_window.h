// The client window on Win32: the borderless top-level window, its two edit
// fields, the message loop and the window procedure, which turns messages
// into calls on the portable window logic (ui/nui.h).
#pragma once

#include <functional>

#include "core/app/app.h"
#include "core/jobs/snapshot.h"
#include "ui/nui.h"

namespace krv::win {

// What the window reads and starts, beyond the App's settings.
struct WindowLinks {
  // The state to paint from, taken at every paint.
  std::function<AppSnapshot()> snapshot;
  ui::nUI::ShipFilter visibleChampionships;
  ui::nUI::VersionCheck isNewerClientVersion;
  // Called with the window logic once the window is shown and before the
  // message loop starts (the start-up refresh hangs here).
  std::function<void(ui::nUI&)> started;
  // Told of a click's action before it is carried out.
  std::function<void(ui::nUI&, const std::string&, const std::string&)> action;
  // What the actions act on; none leaves the App's actions without effect.
  ui::ActionTarget* target = nullptr;
  // Told where the window stood as it is destroyed, to come back there.
  std::function<void(const WindowPlace&)> closed;
};

// Builds the window for the App's settings (at the place of its last close
// when they hold one) and runs the message loop until
// the window is destroyed: true then, false when the window class or the
// window cannot be created.
bool runWindow(App& app, WindowLinks links);

}  // namespace krv::win
