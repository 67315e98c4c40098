// What every driver's command starts with: the data folder, the App built
// from its settings, a refresh of the manifest with its scan, and the
// championships the command works on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/snapshot.h"
#include "tool/driver.h"

namespace krv {

struct DriverSession {
  DriverConsole& io;
  const Options& opts;
  std::string dataDir;
  std::unique_ptr<App> app;
  // The state after the refresh, and the chosen championships in it, in
  // manifest order.
  AppSnapshot snap;
  std::vector<const Championship*> chosen;

  void out(std::string_view text) const { io.write(io.out, text); }
  // One line on standard error.
  void error(std::string_view line) const { io.write(io.err, std::string(line) + "\n"); }

  // Takes a fresh snapshot; `chosen` then points into its manifest.
  void resnapshot();
};

// The data folder the command uses: -data (which must be an existing,
// writable folder), else the window's; an error names what is wrong.
Result<std::string> resolveDataDir(const std::string& given);

// Builds the App, refreshes and picks the championships. Gives the exit
// status to end with when that fails (the reason told), none otherwise.
std::optional<int> openSession(DriverSession& session);

// -sync (sync_command.cpp).
int runSync(DriverSession& session);

}  // namespace krv
