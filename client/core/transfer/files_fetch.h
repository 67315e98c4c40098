// The transfers of a files-source download: the planned files fetched from
// the package's folder address into the store, up to
// DownloadLimits::parallelFiles at a time. Each worker keeps one HTTP client
// for all its files, so its connection is reused from file to file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/format/manifest.h"
#include "core/transfer/download.h"

namespace krv {

class App;

// Fetches files (in planned order) into the store folder, each proven by
// size and SHA-256 before it replaces the stored copy, and reports
// "Downloaded %d/%d changed files (%.1f MB)" over all transfers; planned is
// the sum of their declared sizes.
//
// The error is that of the first failing file in planned order, as if the
// files had been fetched one after another: once a file fails, the files
// after it are cancelled and no further file is started, while those before
// it are finished. No part file is left behind on any way out.
Status fetchFiles(App& app, const Context& ctx, const Package& pkg,
                  const std::vector<const FileSpec*>& files, std::int64_t planned,
                  const std::string& store, const DownloadLimits& limits);

}  // namespace krv
