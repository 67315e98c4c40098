// The administrators' checks before a league is published: -check reads a
// manifest as every client will and reports every problem with its place;
// -check-server asks the servers for what drivers will download.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "base/context.h"
#include "core/format/manifest_check.h"
#include "tool/commands.h"
#include "tool/options.h"

namespace krv {

// -check or -check-server; gives the exit status (0 no errors, 1 errors
// or the manifest unreadable).
int runCheckCommand(CommandKind kind, const Options& opts, std::FILE* out, std::FILE* err);

// What a driver's refresh may take, the fetch of the manifest (with its
// fallbacks) and of the statement beside it together: a manifest that
// comes slower fails for every driver, and so it fails the check.
inline constexpr std::chrono::seconds kCheckRefreshLimit{60};

// The manifest's bytes from a file, or from an address with the client's
// fallbacks between the published file names and its limits, within the
// context's time. `from` is the file or address read.
struct ManifestSource {
  std::string bytes;
  std::string from;
};
Result<ManifestSource> readManifestSource(const std::string& fileOrURL, const Context& ctx);

// Whether the text names an address rather than a file.
bool isAddress(const std::string& text);

// The report of -check: one line per finding ("FILE:LINE:COL: error: PATH =
// VALUE: MESSAGE") and a summary line, or the -json document.
std::string checkReportText(const std::string& from, const ManifestCheck& check);
std::string checkReportJson(const std::string& from, const ManifestCheck& check);

}  // namespace krv
