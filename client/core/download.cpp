// The archive download: one GET of the package's url, streamed into a part
// file of the store with the digest computed on the way, and moved onto the
// package's archive path only when the digest matches archiveSha256.
#include "core/download.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "core/app.h"
#include "core/http_client.h"
#include "core/part_file.h"
#include "core/scan.h"
#include "core/store.h"
#include "core/stream_copy.h"
#include "platform/fs.h"

namespace krv {
namespace {

// The archive in the store is already the right one. Any doubt (no file,
// unreadable, another digest) means downloading it again.
bool alreadyVerified(Env& env, const std::string& path, const std::string& expected) {
  if (!fileIsVerified(env, path, expected)) return false;
  auto digest = fileSHA256(env, path);
  return digest && sameDigest(*digest, expected);
}

// The "Downloaded ..." reports. A report that would repeat the one before
// (same megabytes to one decimal, same percentage) is left out: the job holds
// the same record either way, and a fast transfer delivers several chunks
// per tenth of a megabyte.
class ReceivedReports {
 public:
  ReceivedReports(App& app, std::int64_t expected) : app_(app), expected_(expected) {}

  void report(std::int64_t total) {
    // total * 100 stays far below the int64 range: total is at most the limit.
    const int percent =
        expected_ > 0 ? static_cast<int>(std::min<std::int64_t>(total * 100 / expected_, 99)) : 0;
    const std::int64_t tenths = tenthsOfMB(total);
    if (tenths == lastTenths_ && percent == lastPercent_) return;
    lastTenths_ = tenths;
    lastPercent_ = percent;
    if (expected_ <= 0) {
      app_.updateJob(krv::Stage::Download, formatText("Downloaded %.1f MB", total * kBytesToMB), 0);
      return;
    }
    app_.updateJob(
        krv::Stage::Download,
        formatText("Downloaded %.1f / %.1f MB", total * kBytesToMB, expected_ * kBytesToMB),
        percent);
  }

 private:
  // The megabytes as "%.1f" shows them, in tenths: total * 10 / 2^20 rounded
  // to nearest, ties to even, as the exact binary value is printed.
  static std::int64_t tenthsOfMB(std::int64_t total) {
    const std::int64_t scaled = total * 10;
    std::int64_t q = scaled >> 20;
    const std::int64_t r = scaled & ((std::int64_t{1} << 20) - 1);
    constexpr std::int64_t half = std::int64_t{1} << 19;
    if (r > half || (r == half && (q & 1) != 0)) ++q;
    return q;
  }

  App& app_;
  std::int64_t expected_;
  std::int64_t lastTenths_ = -1;
  int lastPercent_ = -1;
};

// A failed request after the job was cancelled is the cancellation,
// whatever the transport made of it.
Error unlessCancelled(const Context& ctx, const Error& err) {
  if (auto e = ctx.err()) return *e;
  return err;
}

// Streams the body into the part file and hashes it; gives the digest.
Result<std::string> receive(App& app, const Context& ctx, http::Response& body, PartFile& part,
                            std::int64_t expected, std::int64_t limit) {
  StreamOptions options;
  options.accept = [limit](std::int64_t total) -> Status {
    if (total > limit) return fail("Archive is too large");
    return ok();
  };
  ReceivedReports reports(app, expected);
  options.progress = [&reports](std::int64_t total) { reports.report(total); };
  auto copied = streamCopy(ctx, body, part.file(), options);
  if (!copied) return fail(copied.error());
  if (auto f = part.file().flush(); !f) return fail(f.error());
  if (auto c = part.close(); !c) return fail(c.error());
  return copied->digest;
}

}  // namespace

Status downloadArchive(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits) {
  if (sourceOf(pkg) == PackageSource::Files) return downloadFileSet(app, ctx, pkg, limits);

  const std::string archive = app.downloadPath(pkg);
  Env& env = app.env();
  if (alreadyVerified(env, archive, pkg.ArchiveSHA256)) {
    app.updateJob(krv::Stage::Download, "Package is already downloaded and verified", 100);
    return ok();
  }
  const std::string dir = fs::dirName(archive);
  if (auto made = env.makeDirs(dir, 0700); !made) return made;

  auto resp = getClient(env)->get(ctx, pkg.URL, {{"User-Agent", kUserAgent}});
  if (!resp) return fail(unlessCancelled(ctx, resp.error()));
  http::Response& body = **resp;  // closed with *resp on every way out
  if (body.status != 200) return fail(formatText("Download failed: HTTP %d", body.status));
  if (body.contentLength > limits.archive) return fail("Archive exceeds the 12 GiB safety limit");

  auto part = PartFile::create(env, dir);
  if (!part) return fail(part.error());
  const std::int64_t expected = pkg.Size > 0 ? pkg.Size : body.contentLength;
  auto digest = receive(app, ctx, body, *part, expected, limits.archive);
  if (!digest) return fail(digest.error());

  app.updateJob(krv::Stage::Verify, "Verifying archive SHA-256", 99);
  if (!sameDigest(*digest, pkg.ArchiveSHA256)) {
    return fail("Archive SHA-256 mismatch: download rejected");
  }
  if (auto moved = replaceFile(env, part->path(), archive); !moved) return moved;
  part->keep();
  if (auto synced = env.syncDir(dir); !synced) return synced;
  app.updateJob(krv::Stage::Download, "Archive downloaded and verified", 100);
  return ok();
}

Status App::download(const Context& ctx, const Package& pkg) {
  return downloadArchive(*this, ctx, pkg, DownloadLimits{});
}

}  // namespace krv
