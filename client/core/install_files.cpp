// Installing a files-source package from its file store: only the listed
// files whose game copy differs are backed up and replaced.
#include <mutex>

#include "base/format.h"
#include "base/text.h"
#include "core/app.h"
#include "core/desktop.h"
#include "core/game_folder.h"
#include "core/install_journal.h"
#include "core/paths.h"
#include "core/recovery.h"
#include "core/replace.h"
#include "core/scan.h"
#include "core/store.h"

namespace krv {

// Brings the game's copies of a package's listed files to the manifest's digests in two passes.
// The first only reads: it hashes each game file and, where that differs, the stored copy, and
// collects the replacements in a plan. The second backs up the targets of the whole plan and then
// replaces them, so a bad stored file ends the install before any replacement starts.
Status App::installFiles(const Context& ctx, const Package& pkg) {
  return installFiles(ctx, pkg, currentScope());
}

Status App::installFiles(const Context& ctx, const Package& pkg, const JobScope& scope) {
  // Folder and manifest both come from the scope, which a job fixes at launch, so a refresh or
  // changed setting does not redirect a running install.
  const std::string& gameDir = scope.gameDir;
  if (auto usable = checkAMS2(gameDir); !usable) return usable;
  if (gameRunning(env())) return fail("Please close Automobilista 2 first");
  if (pkg.InstallMode != "copy") return fail("This mod requires manual installation");
  // A marker that cannot be read says why; a missing or stale one is the
  // usual case and needs no cause.
  const std::string store = downloadDir(pkg);
  auto ready = markerMatches(env(), store, pkg);
  if (!ready)
    return fail(Error::wrap("Download and verify the changed files first", ready.error()));
  if (!*ready) return fail("Download and verify the changed files first");
  // Held from before the game files are looked at: a pending undo record
  // is finished first, and no other client installs meanwhile.
  auto installing = InstallLock::acquire(env(), dataDir);
  if (!installing) return fail(installing.error());
  if (auto recovered = recoverBeforeInstall(env(), dataDir); !recovered) return recovered;
  const OverrideMap overrides = linkedOverrideSpecs(scope.manifest.get(), pkg.ID);

  std::vector<Replacement> plan;
  for (const FileSpec& file : pkg.Files) {
    if (auto c = ctx.check(); !c) return c;
    // Tested before the digests are compared: a file holding a linked override would differ from
    // this package's digest and be replaced.
    if (isCurrentLinkedOverride(env(), gameDir, file.Path, overrides)) continue;
    if (!allowedCopyPath(file.Path)) return fail("Installation not permitted: " + file.Path);
    auto target = safeTarget(gameDir, file.Path);
    if (!target) return fail(target.error());
    if (auto safe = checkExistingPath(gameDir, *target); !safe) return safe;
    // A game file that cannot be hashed, such as a missing one, counts as different and goes on to
    // the store check.
    if (auto current = fileSHA256(env(), *target, ctx);
        current && sameDigest(*current, file.SHA256))
      continue;
    auto stored = safeTarget(store, file.Path);
    if (!stored) return fail(stored.error());
    if (auto safe = checkExistingPath(store, *stored); !safe) return safe;
    // The marker accepted earlier does not stand in for the bytes: a stored file altered or
    // deleted since is caught here.
    auto storedDigest = fileSHA256(env(), *stored, ctx);
    // A cancel is returned as it is, not wrapped in a text blaming the download.
    if (!storedDigest && storedDigest.error().cancelled()) return fail(storedDigest.error());
    if (!storedDigest && !storedDigest.error().notFound()) {
      return fail(
          Error::wrap("Downloaded file is not verified: " + file.Path, storedDigest.error()));
    }
    if (!storedDigest || !sameDigest(*storedDigest, file.SHA256)) {
      return fail("Downloaded file is not verified: " + file.Path);
    }
    plan.push_back({*stored, *target, file.Path, false, toLowerAscii(file.SHA256)});
  }

  const std::string backupDir = newBackupFolder(env(), dataDir, pkg.ID);
  BackupRules rules;
  rules.checkCancel = false;
  rules.requireRegularFile = true;
  if (auto backed = backupTargets(env(), ctx, backupDir, plan, rules); !backed) return backed;
  const int n = static_cast<int>(plan.size());
  const InstallSite site{dataDir,  gameDir,     backupDir,           pkg.ID,
                         pkg.Name, pkg.Version, localTimeText(env())};
  // The percentage is cut, not rounded: 3 of 8 files gives 37.
  auto replaced = replaceTargets(env(), ctx, site, plan, [&](int j, int total) {
    updateJob(krv::Stage::Install, formatText("Installing %d/%d changed files", j, total),
              static_cast<int>(static_cast<double>(j) * 100 / n));
  });
  // Old backups are cleared out only after a successful replacement, and the result of that
  // clean-up is dropped, so it cannot fail the install.
  if (!replaced) return replaced;
  (void)keepInBounds();
  updateJob(krv::Stage::Install,
            formatText("Done: %d changed files. Backup: %s", n, backupDir.c_str()), 100);
  return ok();
}

}  // namespace krv
