// Downloads into the store: one verified archive per package, or the
// changed files of a files-source package with its completion marker.
//
// Both stream from the network into a part file beside the final place,
// hashing on the way, and move the file into place only once its digest is
// proven; an older download stays until then. Failures that may pass (a
// broken connection, a time-out, 408, 429, 500, 502, 503, 504) are tried
// again per RetryPolicy, going on from the bytes already received where the
// server allows. An archive's part file survives a failed or cancelled
// download together with a resume record (resume.h), unless the failure was
// a verdict on the content; a single file's part file never outlives its
// download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/format/manifest.h"
#include "core/net/retry.h"

namespace krv {

class App;
struct JobScope;

// Bytes in one megabyte of the progress messages.
inline constexpr double kBytesToMB = 9.5367431640625e-7;

// The bounds on what the network may make the client write, and on how
// hard a download tries.
struct DownloadLimits {
  // The largest archive, announced or received (12 GiB).
  std::int64_t archive = 12884901888;
  // The largest declared size of all files fetched in one files run (24 GiB).
  std::int64_t filesTotal = 25769803776;
  // The most bytes read for a file listed without a size (12 GiB and one).
  std::int64_t unsizedFile = 12884901889;
  // When a transfer that failed on the way is tried again.
  RetryPolicy retry;
  // Files of a files-source package in flight at once.
  int parallelFiles = 4;
};

// The address of one file of a files-source package: the folder address as
// written, without trailing "/", then "/" and each piece of the relative
// path percent-encoded as a path segment. The folder must be an address the
// client may contact, with no query or fragment ("Invalid HTTPS folder address").
Result<std::string> fileURL(std::string_view folder, std::string_view rel);

// App::download and App::downloadFiles with other limits (the tests lower
// them to reach the limits without gigabytes).
Status downloadArchive(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits);
Status downloadFileSet(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits);
// The same on a job's scope (the game folder and manifest it started with).
Status downloadArchive(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits, const JobScope& scope);
Status downloadFileSet(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits, const JobScope& scope);

}  // namespace krv
