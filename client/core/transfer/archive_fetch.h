// The transfer of an archive download: the package's url fetched into the
// archive's part file, going on from a part that an earlier download kept,
// tried again after failures that may pass, and moved onto the archive path
// only when its SHA-256 over the whole file matches archiveSha256.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/format/manifest.h"
#include "core/transfer/download.h"

namespace krv {

class App;

// Reports progress as App::download does. On failure the part is kept for
// a later download (with its resume record) unless the failure was a verdict
// on the content: a wrong digest, a size over the limit, a 4xx answer.
Status fetchArchive(App& app, const Context& ctx, const Package& pkg, const std::string& archive,
                    const DownloadLimits& limits);

}  // namespace krv
