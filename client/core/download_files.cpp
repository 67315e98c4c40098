// The files-source download: plan against the game folder and the store,
// fetch each missing file from the package's folder address into a part
// file beside its place in the store, prove its size and digest, move it
// into place, and write the completion marker only when all are there.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/format.h"
#include "core/app.h"
#include "core/desktop.h"
#include "core/download.h"
#include "core/game_folder.h"
#include "core/http_client.h"
#include "core/part_file.h"
#include "core/paths.h"
#include "core/scan.h"
#include "core/store.h"
#include "core/stream_copy.h"
#include "core/url.h"
#include "platform/fs.h"

namespace krv {
namespace {

struct Plan {
  std::vector<const FileSpec*> files;
  std::int64_t total = 0;  // declared sizes of the files to fetch
};

// Whether the file still has to be fetched: neither the game folder (in the
// listed or the linked update's version) nor the store holds it.
Result<bool> needed(Env& env, const std::string& game, const std::string& store,
                    const FileSpec& file, const OverrideMap& overrides) {
  if (isCurrentLinkedOverride(env, game, file.Path, overrides)) return false;
  if (auto rel = safeRel(file.Path); !rel) return fail(rel.error());
  auto target = safeTarget(game, file.Path);
  if (!target) return fail(target.error());
  if (auto s = checkExistingPath(game, *target); !s) return fail(s.error());
  auto inGame = fileSHA256(env, *target);
  if (inGame && sameDigest(*inGame, file.SHA256)) return false;
  if (!inGame && !inGame.error().notFound()) return fail(inGame.error());
  auto stored = safeTarget(store, file.Path);
  if (!stored) return fail(stored.error());
  auto inStore = fileSHA256(env, *stored);
  return !(inStore && sameDigest(*inStore, file.SHA256));
}

Result<Plan> makePlan(Env& env, const std::string& game, const std::string& store,
                      const Package& pkg, const OverrideMap& overrides, std::int64_t limit) {
  Plan plan;
  for (const FileSpec& file : pkg.Files) {
    auto need = needed(env, game, store, file, overrides);
    if (!need) return fail(need.error());
    if (!*need) continue;
    plan.files.push_back(&file);
    plan.total += file.Size;
    if (plan.total > limit) return fail("Update is too large");
  }
  return plan;
}

// A failure once the job was cancelled is the cancellation.
Error unlessCancelled(const Context& ctx, Error err) {
  if (auto e = ctx.err()) return *e;
  return err;
}

// Fetches one file into the store; gives the bytes received.
Result<std::int64_t> fetchFile(Env& env, const Context& ctx, const Package& pkg,
                               const FileSpec& file, const std::string& store,
                               const DownloadLimits& limits) {
  auto stored = safeTarget(store, file.Path);
  if (!stored) return fail(stored.error());
  if (auto s = checkExistingPath(store, *stored); !s) return fail(s.error());
  const std::string dir = fs::dirName(*stored);
  if (auto made = env.makeDirs(dir, 0700); !made) return fail(made.error());

  auto url = fileURL(pkg.URL, file.Path);
  if (!url) return fail(url.error());
  auto resp = getClient(env)->get(ctx, *url, {{"User-Agent", kUserAgent}});
  if (!resp) return fail(unlessCancelled(ctx, Error::wrap(file.Path, resp.error())));
  std::unique_ptr<http::Response> body = std::move(*resp);
  if (body->status != 200) return fail(formatText("%s: HTTP %d", file.Path.c_str(), body->status));
  if (file.Size > 0 && body->contentLength > 0 && body->contentLength != file.Size) {
    return fail(formatText("%s: nesouhlasi velikost serveru", file.Path.c_str()));
  }

  auto part = PartFile::create(env, dir);
  if (!part) return fail(part.error());
  StreamOptions options;
  options.readLimit = file.Size > 0 ? file.Size + 1 : limits.unsizedFile;
  auto copied = streamCopy(ctx, *body, part->file(), options);
  Status closed = copied ? part->file().flush() : ok();
  if (Status c = part->close(); closed && !c) closed = c;
  body.reset();
  if (!copied) return fail(copied.error());
  if (!closed) return fail(closed.error());

  if ((file.Size > 0 && copied->bytes != file.Size) || !sameDigest(copied->digest, file.SHA256)) {
    return fail(formatText("SHA-256 nebo velikost nesouhlasi: %s", file.Path.c_str()));
  }
  (void)env.removeFile(*stored);
  if (auto moved = env.rename(part->path(), *stored); !moved) return fail(moved.error());
  part->keep();
  if (auto synced = env.syncDir(dir); !synced) return fail(synced.error());
  return copied->bytes;
}

int filesPercent(std::int64_t received, std::int64_t planned, std::size_t j, std::size_t n) {
  const double p = planned > 0 ? static_cast<double>(received) * 99 / static_cast<double>(planned)
                               : static_cast<double>(j) * 99 / static_cast<double>(n);
  return static_cast<int>(std::min(p, 99.0));
}

}  // namespace

Result<std::string> fileURL(std::string_view folder, std::string_view rel) {
  if (auto s = validateSource(folder, true); !s) return fail(s.error());
  if (auto r = safeRel(rel); !r) return fail(r.error());
  auto parsed = parseUrl(folder);
  if (!parsed || parsed->hasQuery || parsed->hasFragment) return fail("Neplatna HTTPS slozka");

  std::string url(folder);
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::size_t start = 0;
  while (true) {
    std::size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    url += '/';
    url += escapePathSegment(rel.substr(start, end - start));
    if (end == rel.size()) break;
    start = end + 1;
  }
  return url;
}

Status downloadFileSet(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits) {
  std::string game;
  {
    std::shared_lock lock(app.mu);
    game = app.Config.AMS2Path;
  }
  if (auto s = checkAMS2(game); !s) return s;
  Env& env = app.env();
  if (pkg.InstallMode == "copy" && gameRunning(env)) {
    return fail("Please close Automobilista 2 first");
  }
  const std::string store = app.downloadDir(pkg);
  if (auto made = env.makeDirs(store, 0700); !made) return made;
  // From here the package does not count as downloaded until the marker is
  // written again. A marker that cannot be deleted would outlive a failed
  // run, so that ends the run.
  const std::string marker = fs::join({store, kCompleteMarker});
  if (auto gone = env.removeFile(marker); !gone && !gone.error().notFound()) return gone;

  OverrideMap overrides;
  {
    std::shared_lock lock(app.mu);
    overrides = linkedOverrideSpecs(app.Manifest.get(), pkg.ID);
  }
  auto plan = makePlan(env, game, store, pkg, overrides, limits.filesTotal);
  if (!plan) return fail(plan.error());

  const std::size_t n = plan->files.size();
  std::int64_t received = 0;
  for (std::size_t j = 1; j <= n; ++j) {
    if (auto e = ctx.err()) return fail(*e);
    const FileSpec& file = *plan->files[j - 1];
    auto got = fetchFile(env, ctx, pkg, file, store, limits);
    if (!got) return fail(got.error());
    received += *got;
    app.updateJob(krv::Stage::Download,
                  formatText("Downloaded %d/%d changed files (%.1f MB)", static_cast<int>(j),
                             static_cast<int>(n), received * kBytesToMB),
                  filesPercent(received, plan->total, j, n));
  }
  // Through .complete.tmp, flushed and renamed into place after every
  // file is on disk. A failed run leaves no marker, even one whose rename
  // went through but could not be made durable.
  if (auto w = env.writeFileDurably(marker, descriptorFingerprint(pkg) + "\n", 0600); !w) {
    (void)env.removeFile(marker);
    return w;
  }
  app.updateJob(krv::Stage::Download,
                formatText("Verified, %d files need downloading", static_cast<int>(n)), 100);
  return ok();
}

Status App::downloadFiles(const Context& ctx, const Package& pkg) {
  return downloadFileSet(*this, ctx, pkg, DownloadLimits{});
}

}  // namespace krv
