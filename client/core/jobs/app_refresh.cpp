// App::refresh: fetch with the fallback between manifest generations, keep
// this year's championships, publish, clear out stale resumable downloads,
// rescan.
//
// Refreshes may overlap (the start-up check still waiting on an address the
// driver has since corrected, a second click). Each takes a ticket; a new
// one cancels the one before it, and a refresh publishes its manifest or
// its error only while its ticket is the newest and the address it fetched
// is still the configured one. An older refresh can therefore never put an
// old league's manifest, or an error, over what a newer one found.
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/app/app.h"
#include "core/format/championship_visibility.h"
#include "core/format/conflicts.h"
#include "core/format/paths.h"
#include "core/jobs/self_update.h"
#include "core/net/http_client.h"
#include "core/net/manifest_fetch.h"
#include "core/transfer/resume.h"
#include "core/trust/league_trust.h"
#include "platform/host.h"

namespace krv {
namespace {

// Per package id, what its scan result depends on besides the game folder:
// its files and the files of the linked updates that name it. A repeated id
// keeps its last package's, as the scan does.
std::map<std::string, std::string> scanInputs(const Manifest& manifest) {
  std::map<std::string, std::vector<const Package*>> updates;
  for (const Championship& ship : manifest.Championships) {
    for (const Package& pkg : ship.Packages) {
      if (!pkg.BasePackageID.empty()) updates[pkg.BasePackageID].push_back(&pkg);
    }
  }
  const auto add = [](std::string& key, const Package& pkg) {
    for (const FileSpec& f : pkg.Files) key += f.Path + '\0' + f.SHA256 + '\n';
    key += '\1';
  };
  std::map<std::string, std::string> inputs;
  for (const Championship& ship : manifest.Championships) {
    // A package's conflict with another is part of its result.
    const auto conflicts = packageConflicts(ship);
    for (const Package& pkg : ship.Packages) {
      std::string key;
      add(key, pkg);
      if (auto c = conflicts.find(pkg.ID); c != conflicts.end()) key += c->second + '\2';
      if (auto it = updates.find(pkg.ID); it != updates.end()) {
        for (const Package* update : it->second) add(key, *update);
      }
      inputs.insert_or_assign(pkg.ID, std::move(key));
    }
  }
  return inputs;
}

// The results of `scans` (made for `old`) that hold for `next` as well: the
// packages that `next` describes exactly as `old` did.
std::shared_ptr<const ScanMap> carriedScans(const ScanMap& scans, const Manifest* old,
                                            const Manifest& next) {
  auto carried = std::make_shared<ScanMap>();
  if (!old) return carried;
  const auto before = scanInputs(*old);
  for (const auto& [id, inputs] : scanInputs(next)) {
    auto was = before.find(id);
    auto result = scans.find(id);
    if (was != before.end() && was->second == inputs && result != scans.end()) {
      carried->insert_or_assign(id, result->second);
    }
  }
  return carried;
}

}  // namespace

bool App::publishManifest(std::shared_ptr<const ::krv::Manifest> manifest,
                          std::shared_ptr<const ::krv::Manifest> listed,
                          const LeagueSigning& signing, std::uint64_t ticket,
                          const std::string& url, const CancelHandle& rescan,
                          std::optional<CancelHandle>& previous) {
  // The scan results that stay true are worked out before the lock; if the
  // state moves on meanwhile, nothing carries over.
  std::shared_ptr<const ::krv::Manifest> old;
  std::shared_ptr<const ScanMap> scans;
  {
    std::shared_lock lock(mu);
    if (ticket != refreshesStarted_ || url != Config.ManifestURL) return false;
    if (scansMatch()) {
      old = Manifest;
      scans = Scans;
    }
  }
  auto carried = carriedScans(scans ? *scans : ScanMap{}, old.get(), *manifest);
  std::unique_lock lock(mu);
  if (ticket != refreshesStarted_ || url != Config.ManifestURL) return false;
  const bool unchanged = scans && Manifest == old && Scans == scans && scansMatch();
  Manifest = manifest;
  manifestRefresh_ = ticket;
  ListedManifest = std::move(listed);
  listedFor_ = Manifest;
  Scans = unchanged ? std::move(carried) : std::make_shared<const ScanMap>();
  ScansManifest = std::move(manifest);
  ScansGameDir = Config.AMS2Path;
  Signing = signing;
  Error.clear();
  // The rescan of the manifest this one replaces has nothing left to tell.
  previous = std::exchange(rescanCancel_, rescan);
  return true;
}

void App::recordRefreshError(const krv::Error& err, std::uint64_t ticket, const std::string& url) {
  std::unique_lock lock(mu);
  if (ticket != refreshesStarted_ || url != Config.ManifestURL) return;
  Error = err.text();
  ErrorOrder = ++news_;
}

Status App::refresh(const Context& ctx, bool fullCheck) {
  // This refresh's own context: ended by the App's end and by a cancel of
  // ctx, but not by ctx's deadline, which is for the fetch alone. A newer
  // refresh ends its fetch at once (it could publish nothing), and its
  // rescan only once the newer one has published: a newer refresh that
  // fails leaves the manifest in force, which this rescan is scanning.
  auto [own, stop] = Context::withCancel(life_);
  auto [fetchOwn, stopFetch] = Context::withCancel(own);
  // The address and keys as config.json holds them now, which the command
  // line may have changed since.
  reloadConfig();
  std::string url;
  std::uint64_t ticket = 0;
  std::optional<CancelHandle> previous;
  {
    std::unique_lock lock(mu);
    url = Config.ManifestURL;
    ticket = ++refreshesStarted_;
    previous = std::exchange(refreshCancel_, stopFetch);
  }
  if (previous) (*previous)();
  auto follow = ctx.onCancel([stop = stop] { stop(); });
  const auto failed = [&](const krv::Error& err) -> Status {
    recordRefreshError(err, ticket, url);
    return fail(err);
  };

  if (url.empty()) return failed(krv::Error("Configure manifest URL in Configuration"));
  if (auto valid = validateSource(url, true); !valid) return failed(valid.error());

  auto [fetchCtx, endFetch] = Context::withCancel(ctx);
  auto link = fetchOwn.onCancel([endFetch = endFetch] { endFetch(); });
  auto addresses = manifestAddresses(url);
  std::optional<::krv::Manifest> fetched;
  Result<LeagueSigning> signing = LeagueSigning{};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto got = fetchManifest(*getClient(env()), fetchCtx, addresses[i]);
    if (got.manifest) {
      // The league's signed statement beside the file decides whether it is used.
      signing = admitManifest(*this, fetchCtx, url, addresses[i], got.body);
      if (!signing) return failed(signing.error());
      fetched = std::move(*got.manifest);
      break;
    }
    // Only a missing file moves on to the next generation's name.
    if (got.status != 404 || i + 1 == addresses.size()) return failed(got.manifest.error());
  }

  // Last season's championships are hidden, yet the league still lists
  // them: their downloads stay.
  auto listed = std::make_shared<const ::krv::Manifest>(*fetched);
  fetched->Championships = visibleChampionships(fetched->Championships, env().localNow().year);
  auto published = std::make_shared<const ::krv::Manifest>(std::move(*fetched));
  std::optional<CancelHandle> previousRescan;
  if (!publishManifest(published, listed, *signing, ticket, url, stop, previousRescan)) {
    // A newer refresh, or a new address, has taken over.
    return fail(krv::Error(kCancelledText, ErrorKind::Cancelled));
  }
  // The key pinned on first use has been told with it: a refresh that did
  // not get this far leaves it to be told by the next one.
  if (!signing->Notice.empty() && env().writes()) (void)announced(env(), dataDir, url);
  if (previousRescan) (*previousRescan)();
  // Kept parts of archive versions the league no longer lists will not be
  // continued.
  removeStaleParts(*published, *listed);
  // Which of the new manifest's packages are downloaded, for the window.
  checkLocal();
  if (auto scanned = scanAll(own, fullCheck); !scanned) return scanned;
  return ok();
}

void App::removeStaleParts(const ::krv::Manifest& manifest, const ::krv::Manifest& listed) {
  std::lock_guard store(storeMu_);
  {
    // A newer refresh has published meanwhile: its manifest decides.
    std::shared_lock lock(mu);
    if (Manifest.get() != &manifest) return;
  }
  // The setup of the release on offer resumes as any listed download does.
  std::set<std::string> kept = busyArchives_;
  {
    std::shared_lock lock(mu);
    kept.merge(setupDownloadsKept(*this, Signing));
  }
  removeStaleResumes(*this, listed, kept);
}

}  // namespace krv
