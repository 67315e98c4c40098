// The files-source download: plan against the game folder and the store,
// fetch the missing files from the package's folder address (files_fetch.cpp:
// several at a time, each into a part file beside its place in the store,
// proven by size and digest before it moves into place), and write the
// completion marker only when all are there.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/format.h"
#include "core/app/app.h"
#include "core/app/desktop.h"
#include "core/app/game_folder.h"
#include "core/app/outcome.h"
#include "core/format/paths.h"
#include "core/format/url.h"
#include "core/transfer/download.h"
#include "core/transfer/files_fetch.h"
#include "core/transfer/store.h"
#include "core/verify/scan.h"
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
                    const FileSpec& file, const OverrideMap& overrides, const Context& ctx) {
  if (isCurrentLinkedOverride(env, game, file.Path, overrides)) return false;
  if (auto rel = safeRel(file.Path); !rel) return fail(rel.error());
  auto target = safeTarget(game, file.Path);
  if (!target) return fail(target.error());
  if (auto s = checkExistingPath(game, *target); !s) return fail(s.error());
  auto inGame = fileSHA256(env, *target, ctx);
  if (inGame && sameDigest(*inGame, file.SHA256)) return false;
  if (!inGame && !inGame.error().notFound()) return fail(inGame.error());
  auto stored = safeTarget(store, file.Path);
  if (!stored) return fail(stored.error());
  auto inStore = fileSHA256(env, *stored, ctx);
  if (!inStore && inStore.error().cancelled()) return fail(inStore.error());
  return !(inStore && sameDigest(*inStore, file.SHA256));
}

Result<Plan> makePlan(Env& env, const std::string& game, const std::string& store,
                      const Package& pkg, const OverrideMap& overrides, std::int64_t limit,
                      const Context& ctx) {
  Plan plan;
  for (const FileSpec& file : pkg.Files) {
    auto need = needed(env, game, store, file, overrides, ctx);
    if (!need) return fail(need.error());
    if (!*need) continue;
    plan.files.push_back(&file);
    plan.total += file.Size;
    if (plan.total > limit) return fail("Update is too large");
  }
  return plan;
}

}  // namespace

Result<std::string> fileURL(std::string_view folder, std::string_view rel) {
  if (auto s = validateSource(folder, true); !s) return fail(s.error());
  if (auto r = safeRel(rel); !r) return fail(r.error());
  auto parsed = parseUrl(folder);
  if (!parsed || parsed->hasQuery || parsed->hasFragment)
    return fail("Invalid HTTPS folder address");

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
  return downloadFileSet(app, ctx, pkg, limits, app.currentScope());
}

Status downloadFileSet(App& app, const Context& ctx, const Package& pkg,
                       const DownloadLimits& limits, const JobScope& scope) {
  const std::string& game = scope.gameDir;
  if (auto s = checkAMS2(game); !s) return s;
  Env& env = app.env();
  if (pkg.InstallMode == "copy" && gameRunning(env)) {
    return fail("Please close Automobilista 2 first");
  }
  const std::string store = app.downloadDir(pkg);
  if (auto made = env.makeDirs(store, 0700); !made) return made;
  auto downloading = DownloadLock::acquire(env, downloadLockPath(app.dataDir, pkg));
  if (!downloading) return fail(downloading.error());
  // From here the package does not count as downloaded until the marker is
  // written again. A marker that cannot be deleted would outlive a failed
  // run, so that ends the run.
  if (auto gone = removeCompleteMarker(env, store); !gone) return gone;

  const OverrideMap overrides = linkedOverrideSpecs(scope.manifest.get(), pkg.ID);
  auto plan = makePlan(env, game, store, pkg, overrides, limits.filesTotal, ctx);
  if (!plan) return fail(plan.error());

  const std::size_t n = plan->files.size();
  if (auto got = fetchFiles(app, ctx, pkg, plan->files, plan->total, store, limits); !got) {
    return got;
  }
  if (auto w = writeCompleteMarker(env, store, pkg); !w) return w;
  app.updateJob(krv::Stage::Download,
                formatText("Verified, %d files need downloading", static_cast<int>(n)), 100);
  std::uint64_t bytes = 0;
  for (const FileSpec* f : plan->files) {
    auto place = safeTarget(store, f->Path);
    if (!place) continue;
    if (auto info = env.lstat(*place)) bytes += info->size;
  }
  app.reportOutcome(n == 0 ? pkg.Name + " " + pkg.Version +
                                 " downloaded: nothing to fetch, the game folder or the store "
                                 "holds every file"
                           : downloadedText(pkg, bytes));
  return ok();
}

Status App::downloadFiles(const Context& ctx, const Package& pkg) {
  return downloadFileSet(*this, ctx, pkg, DownloadLimits{});
}

Status App::downloadFiles(const Context& ctx, const Package& pkg, const JobScope& scope) {
  return downloadFileSet(*this, ctx, pkg, DownloadLimits{}, scope);
}

}  // namespace krv
