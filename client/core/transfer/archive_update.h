// Bringing a copy-mode archive package up to date without its whole
// archive. When the last scan shows that the game folder already holds some
// of the package's files at their listed digests, only the entries of the
// others are fetched from the archive on the server with range requests
// (archive_ranges.h): its end records, its central directory, then the
// needed entries' local headers and data, runs of neighbouring entries in
// one request, a few requests at a time over kept connections. Each entry
// is inflated under the archive install's bounds and proven by its listed
// size and SHA-256 before it enters a file store of the package version,
// which the direct-file install then installs. The store is complete, with
// its completion marker, when every listed file is in the game folder (as
// the scan found it) or in the store.
//
// Whatever the server or the archive does that this path cannot follow
// (no ranges, a changed archive, an entry that fails its proof, most of the
// archive needed) gives way to the whole archive, with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/app/scan_result.h"
#include "core/format/manifest.h"
#include "core/transfer/download.h"

namespace krv {

class App;

// What an update by ranges came to.
struct RangeOutcome {
  enum class Kind {
    NotUsed,  // the package or the last scan does not allow it: nothing was done
    Stored,   // the file store is complete
    Whole,    // the whole archive is to be downloaded instead; reason says why
  };
  Kind kind = Kind::NotUsed;
  std::string reason;
  std::int64_t received = 0;  // Stored: the bytes fetched from the server for it
};

// Neighbouring entries whose gap is smaller than this are fetched in one
// request, gap included.
inline constexpr std::uint64_t kMergeGap = 64 * 1024;

// Updates the package's file store by ranges where it may. Errors are those
// that would end a whole download too: cancellation, file-system failures,
// a connection that stays broken after the retries.
// The files it keeps are those the last scan found current, when that scan
// was made for the scope's game folder and manifest; with any other scan
// nothing is done. Without a scope, the state in force is the scope.
Result<RangeOutcome> updateByRanges(App& app, const Context& ctx, const Package& pkg,
                                    const DownloadLimits& limits, const JobScope& scope);
Result<RangeOutcome> updateByRanges(App& app, const Context& ctx, const Package& pkg,
                                    const DownloadLimits& limits);

// Which listed files the scan found current, when the scan can tell for this
// package version: a copy-mode archive package (not one listed at a size of
// 256 KiB or less, which comes whole), scanned against its present file list
// in a usable game folder. Nothing otherwise.
std::optional<std::vector<bool>> currentFiles(const Package& pkg, const ScanResult* scan);

// The listed size of the files an update by ranges would fetch, when the
// package may be updated so (a copy-mode archive package of known size with
// some files current by its scan, where the rest is well below the archive's
// size); for the package card. Nothing otherwise.
std::optional<std::int64_t> rangedUpdateSize(const Package& pkg, const ScanResult& scan);

}  // namespace krv
