// What the signing commands need of the terminal and the file system to
// keep a signing key to its owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krv::secret {

// Writes the prompt to standard error and reads one line from the terminal
// with echo off; none when standard input is no terminal or ends. The
// terminal's echo comes back on every way out, an interrupt (Ctrl+C) too.
std::optional<std::string> readHidden(std::string_view prompt);

// Overwrites the text's bytes (in a way no optimisation drops), then
// empties it: for passphrases and keys once they have served.
void wipe(std::string& text);

// Whether only the file's owner may read and write it (no permission bits
// for the group or others). On Windows, where a file in the user's folders
// is the user's own through its folder's access list, always true.
Result<bool> ownerOnly(const std::string& path);

}  // namespace krv::secret
