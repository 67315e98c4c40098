// The window's actions: what a clickable region does when it is clicked.
// Inside the window logic they are these values; their words ("download",
// "save-refresh", ...) appear only where an action is named to the outside
// (the onAction hook, tests and logs).
#pragma once

#include <string_view>

namespace krv::ui {

enum class Action {
  None,  // no region
  Min,
  Close,
  Page,    // argument: the page's name
  Choose,  // argument: a championship ID
  Refresh,
  Scan,
  Download,  // argument: a package ID
  Install,   // argument: a package ID
  Open,      // argument: a package ID
  Cancel,
  Browse,
  AutoCheck,
  Save,
  SaveRefresh,
  ClientRelease,
  UpdateAll,  // argument: a championship ID
  Restore,    // argument: a package ID
  Remove,     // argument: a package ID
  CleanUp,
  KeepFewer,  // one installed version fewer keeps its backups
  KeepMore,
  Dismiss,       // the standing start-up notice, or else a job's standing failure, goes
  VerifyAll,     // the full check: every listed file read and hashed again
  PasteKey,      // the league key on the clipboard becomes the one trusted for the address
  ClientUpdate,  // the client updates itself to the league's signed release
};

// The action's word ("" for None).
std::string_view actionWord(Action action);

}  // namespace krv::ui
