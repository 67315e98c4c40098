// The archive download: the short cut for an archive the store already
// holds; the update by ranges (archive_update.cpp), which fetches only the
// entries the game folder lacks; else the transfer (archive_fetch.cpp),
// which streams the package's url into a part file with the digest
// computed on the way and moves it onto the archive path only when the
// digest matches archiveSha256.
#include "core/transfer/download.h"

#include <mutex>
#include <shared_mutex>

#include "core/app/app.h"
#include "core/app/outcome.h"
#include "core/format/paths.h"
#include "core/transfer/archive_fetch.h"
#include "core/transfer/archive_update.h"
#include "core/transfer/store.h"
#include "core/verify/scan.h"
#include "platform/fs.h"

namespace krv {
namespace {

// The archive in the store is already the right one. Any doubt (no file,
// unreadable, another digest) means downloading it again. What the hashing
// found is recorded, so that an archive of another digest no longer counts
// as downloaded. A cancel while the archive is hashed ends the check with
// its error.
Result<bool> alreadyVerified(Env& env, const std::string& path, const std::string& expected,
                             const Context& ctx) {
  if (!fileIsVerified(env, path, expected) && !proofDamaged(env, path)) return false;
  const auto hashed = archiveStamp(env, path);
  auto digest = fileSHA256(env, path, ctx);
  if (!digest && digest.error().cancelled()) return fail(digest.error());
  if (!digest) return false;
  recordArchiveProof(env, path, *digest, hashed);
  return sameDigest(*digest, expected);
}

}  // namespace

Status downloadArchive(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits) {
  return downloadArchive(app, ctx, pkg, limits, app.currentScope());
}

Status downloadArchive(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits, const JobScope& scope) {
  (void)adoptOldDownload(app.env(), app.dataDir, pkg);
  if (sourceOf(pkg) == PackageSource::Files) return downloadFileSet(app, ctx, pkg, limits, scope);

  const std::string archive = app.downloadPath(pkg);
  Env& env = app.env();
  auto verified = alreadyVerified(env, archive, pkg.ArchiveSHA256, ctx);
  if (!verified) return fail(verified.error());
  if (*verified) {
    app.updateJob(krv::Stage::Download, "Package is already downloaded and verified", 100);
    app.reportOutcome(downloadedText(pkg, 0, false));
    return ok();
  }
  const std::string dir = fs::dirName(archive);
  if (auto made = env.makeDirs(dir, 0700); !made) return made;
  auto downloading = DownloadLock::acquire(env, downloadLockPath(app.dataDir, pkg));
  if (!downloading) return fail(downloading.error());

  // Only the entries the game folder lacks, where the server and the
  // archive allow it; otherwise, once, the whole archive.
  auto ranged = updateByRanges(app, ctx, pkg, limits, scope);
  if (!ranged) return fail(ranged.error());
  if (ranged->kind == RangeOutcome::Kind::Stored) {
    // An archive still in the store holds another digest: the store now
    // serves this version, and the archive would only stand in its way.
    removeArchive(env, archive);
    app.reportOutcome(downloadedText(pkg, static_cast<std::uint64_t>(ranged->received)));
    return ok();
  }
  if (ranged->kind == RangeOutcome::Kind::Whole) app.updateJob(Stage::Download, ranged->reason, 0);
  if (auto got = fetchArchive(app, ctx, pkg, archive, limits); !got) return got;
  const auto stored = env.lstat(archive);
  app.reportOutcome(downloadedText(pkg, stored ? stored->size : 0));
  return ok();
}

Status App::download(const Context& ctx, const Package& pkg) {
  return download(ctx, pkg, currentScope());
}

Status App::download(const Context& ctx, const Package& pkg, const JobScope& scope) {
  return downloadArchive(*this, ctx, pkg, DownloadLimits{}, scope);
}

JobScope App::currentScope() const {
  std::shared_lock lock(mu);
  return {Config.AMS2Path, Manifest};
}

}  // namespace krv
