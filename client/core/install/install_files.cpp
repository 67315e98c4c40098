// Installing from a file store: that of a files-source package, or that of
// an archive package updated by ranges. Only the listed files whose game
// copy differs are backed up and replaced.
#include <mutex>

#include "base/format.h"
#include "base/text.h"
#include "core/app/app.h"
#include "core/app/desktop.h"
#include "core/app/game_folder.h"
#include "core/app/outcome.h"
#include "core/format/paths.h"
#include "core/install/install_journal.h"
#include "core/install/recovery.h"
#include "core/install/replace.h"
#include "core/transfer/store.h"
#include "core/verify/scan.h"

namespace krv {

namespace {

// The planned replacements from the store: each listed file whose game copy
// is not current. A store filled by ranges holds only what the game folder
// lacked when it was chosen, so there a file that is neither in the store
// nor current in the game folder means the folder has changed since.
Result<std::vector<Replacement>> planFromStore(App& app, const Context& ctx, const Package& pkg,
                                               const JobScope& scope, const std::string& store,
                                               bool ranged, bool& stale) {
  Env& env = app.env();
  const std::string& gameDir = scope.gameDir;
  const OverrideMap overrides = linkedOverrideSpecs(scope.manifest.get(), pkg.ID);
  std::vector<Replacement> plan;
  for (const FileSpec& file : pkg.Files) {
    if (auto c = ctx.check(); !c) return fail(c.error());
    if (isCurrentLinkedOverride(env, gameDir, file.Path, overrides, ctx)) continue;
    if (auto c = ctx.check(); !c) return fail(c.error());
    if (!allowedCopyPath(file.Path)) return fail("Installation not permitted: " + file.Path);
    auto target = safeTarget(gameDir, file.Path);
    if (!target) return fail(target.error());
    if (auto safe = checkExistingPath(gameDir, *target); !safe) return fail(safe.error());
    if (auto current = fileSHA256(env, *target, ctx); current && sameDigest(*current, file.SHA256))
      continue;
    auto stored = safeTarget(store, file.Path);
    if (!stored) return fail(stored.error());
    if (auto safe = checkExistingPath(store, *stored); !safe) return fail(safe.error());
    auto storedDigest = fileSHA256(env, *stored, ctx);
    if (!storedDigest && storedDigest.error().cancelled()) return fail(storedDigest.error());
    if (ranged && !storedDigest && storedDigest.error().notFound()) {
      stale = true;
      return fail(formatText(
          "%s has changed in the game folder since the download; download the update again",
          file.Path.c_str()));
    }
    if (!storedDigest && !storedDigest.error().notFound()) {
      return fail(
          Error::wrap("Downloaded file is not verified: " + file.Path, storedDigest.error()));
    }
    if (!storedDigest || !sameDigest(*storedDigest, file.SHA256)) {
      return fail("Downloaded file is not verified: " + file.Path);
    }
    plan.push_back({*stored, *target, file.Path, false, toLowerAscii(file.SHA256)});
  }
  return plan;
}

}  // namespace

Status App::installFromStore(const Context& ctx, const Package& pkg, const JobScope& scope,
                             bool ranged) {
  const std::string& gameDir = scope.gameDir;
  const std::string store = downloadDir(pkg);
  bool stale = false;
  Status done = [&]() -> Status {
    // Held from before the game files are looked at: a pending undo record
    // is finished first, and no other client installs meanwhile.
    auto installing = InstallLock::acquire(env(), dataDir);
    if (!installing) return fail(installing.error());
    if (auto recovered = recoverBeforeInstall(env(), dataDir, gameDir); !recovered)
      return recovered;
    // No download writes into the store while its files are installed.
    auto downloading = DownloadLock::acquire(env(), downloadLockPath(dataDir, pkg));
    if (!downloading) return fail(downloading.error());
    auto plan = planFromStore(*this, ctx, pkg, scope, store, ranged, stale);
    if (!plan) return fail(plan.error());

    const std::string backupDir = newBackupFolder(env(), dataDir, pkg.ID);
    BackupRules rules;
    rules.checkCancel = false;
    rules.requireRegularFile = true;
    if (auto backed = backupTargets(env(), ctx, backupDir, *plan, rules); !backed) {
      // The game folder is untouched: the partial backup serves nothing.
      (void)env().removeAll(backupDir);
      return backed;
    }
    const int n = static_cast<int>(plan->size());
    InstallSite site{dataDir,  gameDir,     backupDir,           pkg.ID,
                     pkg.Name, pkg.Version, localTimeText(env())};
    site.proveCopies = true;
    auto replaced = replaceTargets(env(), ctx, site, *plan, [&](int j, int total) {
      updateJob(krv::Stage::Install, formatText("Installing %d/%d changed files", j, total),
                static_cast<int>(static_cast<double>(j) * 100 / n));
    });
    if (!replaced) return replaced;
    (void)keepInBounds();
    updateJob(krv::Stage::Install,
              formatText("Done: %d changed files. Backup: %s", n, backupDir.c_str()), 100);
    reportOutcome(installedText(pkg, n, backedUp(*plan)));
    return ok();
  }();
  if (stale) {
    // The store no longer fits the game folder: it stops counting as
    // downloaded, and a new scan tells the next download what is missing.
    (void)removeCompleteMarker(env(), store);
    scanAll();
  }
  return done;
}

Status App::installFiles(const Context& ctx, const Package& pkg) {
  return installFiles(ctx, pkg, currentScope());
}

Status App::installFiles(const Context& ctx, const Package& pkg, const JobScope& scope) {
  const std::string& gameDir = scope.gameDir;
  if (auto usable = checkAMS2(gameDir); !usable) return usable;
  if (gameRunning(env())) return fail("Please close Automobilista 2 first");
  if (pkg.InstallMode != "copy") return fail("This mod requires manual installation");
  // A marker that cannot be read says why; a missing or stale one is the
  // usual case and needs no cause.
  auto ready = markerMatches(env(), downloadDir(pkg), pkg);
  if (!ready)
    return fail(Error::wrap("Download and verify the changed files first", ready.error()));
  if (!*ready) return fail("Download and verify the changed files first");
  return installFromStore(ctx, pkg, scope, false);
}

}  // namespace krv
