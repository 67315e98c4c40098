// What a finished job tells the driver: the texts that the window's message
// line and the command line share for the same outcome.
#pragma once

#include <cstdint>
#include <string>

#include "core/format/manifest.h"

namespace krv {

// A size as the driver reads it: "20 bytes", "12.0 KB", "3.1 MB", "2.0 GB".
std::string byteSizeText(std::uint64_t bytes);

// "GT3 Livery Pack 1.1 downloaded: 3.1 MB"; `fetched` false when the store
// already held it, verified.
std::string downloadedText(const Package& pkg, std::uint64_t bytes, bool fetched = true);

// "GT3 Livery Pack 1.1 installed: 15 files, backups kept": `written` files
// replaced or added, `backedUp` of them had a game file to back up first.
std::string installedText(const Package& pkg, int written, int backedUp);

}  // namespace krv
