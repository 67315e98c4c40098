// What the host system gives the process: environment variables, the
// user's folders, the program's path and arguments, standard streams and
// the local clock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace krv::host {

// The variable's value, or none when it is not set.
std::optional<std::string> get(const std::string& name);

// The current user's configuration folder: the roaming application-data
// folder on Windows, $XDG_CONFIG_HOME or ~/.config elsewhere.
Result<std::string> userConfigDir();

// The full path of the running program.
std::string executablePath();

// The program's arguments (after the program name) as UTF-8 text.
std::vector<std::string> arguments(int argc, char** argv);

// Prepares standard output and error for byte-exact UTF-8 output (no line
// feed translation) and, for a windowed program started from a console,
// joins that console and connects the standard streams it lacks to it.
void prepareStdio();

// The program and arguments that show a download in the desktop's file
// manager: a file selected in its folder (`select`), or a folder opened.
// Windows selects with Explorer; elsewhere the desktop's opener shows the
// file's folder, as it cannot select.
struct RevealCommand {
  std::string program;
  std::vector<std::string> args;
};
RevealCommand revealCommand(const std::string& path, bool select);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime localNow();

}  // namespace krv::host
