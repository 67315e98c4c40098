// The client's entry point: the window, the descriptor tool or one of the
// drivers' commands (commands.h).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "tool/commands.h"
#include "tool/options.h"

namespace krv {

struct EntryServices {
  // Describes one package (the administrators' tool); gives the exit status.
  std::function<int(const Options&, std::FILE* out, std::FILE* err)> describePackage;
  // Opens the window and runs it until it is closed; false when no window
  // can be made. None in a build without a window: the command line
  // without a command then shows the usage (exit status 2).
  std::function<bool(App&)> runWindow;
  // Runs one of the drivers' commands (-status, -sync, -verify); gives the
  // exit status.
  std::function<int(CommandKind, const Options&)> runCommand;
  // Runs one of the administrators' checks (-check, -check-server); gives
  // the exit status.
  std::function<int(CommandKind, const Options&, std::FILE* out, std::FILE* err)> runCheck;
};

// Parses the options and hands over. Gives the process exit status.
int runEntry(const std::vector<std::string>& args, std::string_view programName,
             const EntryServices& services, std::FILE* out, std::FILE* err);

}  // namespace krv
