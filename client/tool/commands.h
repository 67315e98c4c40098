// What the command line asks for: the window, the administrators' package
// descriptor tool, or one of the drivers' commands. One table holds the
// commands and the options each takes; a new command is one more row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tool/options.h"

namespace krv {

enum class CommandKind {
  Window,
  Descriptor,
  StatusReport,
  Sync,
  Verify,
  Restore,
  Remove,
  SetManifest,
  SetGame,
  Check,
  CheckServer,
  Keygen,
  Sign,
  SelfUpdate,
  UpdateCheck,
};

// The command the options name, after the checks that need neither the
// network nor the data folder: one command at a time, only options that go
// with it, no stray arguments and, for a driver's command, arguments in
// UTF-8. A refusal is one line for standard error (exit status 2).
Result<CommandKind> chooseCommand(const Options& opts, const std::vector<std::string>& args);

// The option that names the command ("status"); "" for the window.
std::string_view commandOption(CommandKind kind);

// Whether the command is one of the drivers' (status, sync, verify,
// restore, remove, set-manifest, set-game, self-update, update-check).
bool isDriverCommand(CommandKind kind);

// The commands that take the option, as the usage names them: "-status,
// -sync or -verify".
std::string commandsTaking(std::string_view option);

}  // namespace krv
