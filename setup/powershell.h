// Running one PowerShell script, hidden.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krv::setup {

// Starts powershell.exe, found through PATH, with "-NoProfile",
// "-NonInteractive", "-EncodedCommand" and the script in its guarded form
// (guardedScript: a failure comes out as one plain UTF-8 line), its window
// shown hidden. Waiting: runs it to its end with standard output and error
// collected together; any exit status but 0 fails with
// "Windows shortcut setup: <failure>; <trimmed output>". Not waiting: starts
// it and leaves it running, even past the end of the setup; only a failure
// to start is reported.
Status runPowerShell(std::string_view script, bool wait);

// The full path of an executable found in a PATH folder (absolute entries
// only, in order), or an error naming it.
Result<std::string> lookPath(std::string_view file);

}  // namespace krv::setup
