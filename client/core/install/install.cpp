// Installing a downloaded archive into the game folder: prove the archive,
// screen every entry, extract the listed files into a private staging
// folder while verifying each, back up what will be replaced, then replace
// file by file with rollback on failure.
#include <map>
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
#include "core/zip/zip_reader.h"
#include "core/zip/zip_screen.h"

namespace krv {

namespace {

// Removes the staging folder on every way out.
struct StagingFolder {
  Env& env;
  std::string path;
  ~StagingFolder() {
    if (!path.empty()) (void)env.removeAll(path);
  }
};

// Streams one entry into the staged file, proving it on the way.
Status extractVerified(Env& env, const Context& ctx, const zip::Archive& archive, std::size_t index,
                       const std::string& staged, const FileSpec& file) {
  const zip::Entry& entry = archive.entries()[index];
  auto reader = archive.openEntry(index);
  if (!reader) return fail(reader.error());
  auto opened = env.create(staged, 0666, fs::File::Mode::Truncate);
  if (!opened) return fail(opened.error());
  Env::File* out = opened->get();
  Status copied = copyProven(*reader, entry, *out, file, nullptr, &ctx);
  Status closed = out->close();
  if (!copied) return copied;
  return closed;
}

}  // namespace

Status App::install(const Context& ctx, const Package& pkg) {
  return install(ctx, pkg, currentScope());
}

Status App::install(const Context& ctx, const Package& pkg, const JobScope& scope) {
  (void)adoptOldDownload(env(), dataDir, pkg);
  if (sourceOf(pkg) == PackageSource::Files) return installFiles(ctx, pkg, scope);
  const std::string& gameDir = scope.gameDir;
  if (auto usable = checkAMS2(gameDir); !usable) return usable;
  if (gameRunning(env())) return fail("Please close Automobilista 2 first");
  const std::string archivePath = downloadPath(pkg);
  if (!fileIsVerified(env(), archivePath, pkg.ArchiveSHA256)) {
    // Without the archive, the files an update by ranges stored do.
    if (filesReady(pkg)) return installFromStore(ctx, pkg, scope, true);
    return fail("Download the package first");
  }

  updateJob(krv::Stage::Verify, "Verifying downloaded ZIP", 1);
  const auto hashed = archiveStamp(env(), archivePath);
  auto digest = fileSHA256(env(), archivePath, ctx);
  if (!digest) return fail(digest.error());
  recordArchiveProof(env(), archivePath, *digest, hashed);
  if (!sameDigest(*digest, pkg.ArchiveSHA256)) {
    // An archive of another publication of the version: what an update by
    // ranges stored since is proven, and is what installs.
    if (filesReady(pkg)) return installFromStore(ctx, pkg, scope, true);
    return fail("Downloaded archive SHA-256 mismatch");
  }

  auto archive = zip::Archive::open(env(), archivePath);
  if (!archive) return fail(archive.error());
  auto entries = screenArchive(*archive);
  if (!entries) return fail(entries.error());

  // Held until the staging folder is gone (it is destroyed first).
  auto installing = InstallLock::acquire(env(), dataDir);
  if (!installing) return fail(installing.error());
  // A pending undo record is finished before anything else is written.
  if (auto recovered = recoverBeforeInstall(env(), dataDir, gameDir); !recovered) return recovered;
  StagingFolder staging{env(), {}};
  auto stage = env().makeTempDir(dataDir, "stage-*");
  if (!stage) return fail(stage.error());
  staging.path = *stage;

  const OverrideMap overrides = linkedOverrideSpecs(scope.manifest.get(), pkg.ID);

  std::vector<Replacement> plan;
  const int listed = static_cast<int>(pkg.Files.size());
  for (int k = 1; k <= listed; ++k) {
    const FileSpec& file = pkg.Files[static_cast<std::size_t>(k - 1)];
    if (auto c = ctx.check(); !c) return c;
    if (isCurrentLinkedOverride(env(), gameDir, file.Path, overrides, ctx)) continue;
    if (auto c = ctx.check(); !c) return c;
    if (!allowedCopyPath(file.Path))
      return fail("Automatic installation to " + file.Path + " is not permitted");
    auto rel = safeRel(file.Path);
    if (!rel) return fail(rel.error());
    auto index = listedEntry(*archive, *entries, file);
    if (!index) return fail(index.error());
    auto target = safeTarget(gameDir, file.Path);
    if (!target) return fail(target.error());
    if (auto safe = checkExistingPath(gameDir, *target); !safe) return safe;
    // A game file that already holds the listed bytes is neither backed up
    // nor written again.
    auto current = fileSHA256(env(), *target, ctx);
    if (!current && current.error().cancelled()) return fail(current.error());
    if (current && sameDigest(*current, file.SHA256)) {
      updateJob(krv::Stage::Verify, formatText("Verifying %d/%d files", k, listed),
                static_cast<int>(static_cast<double>(k) * 50 / listed));
      continue;
    }
    auto staged = safeTarget(staging.path, file.Path);
    if (!staged) return fail(staged.error());
    if (auto made = env().makeDirs(fs::dirName(*staged), 0700); !made) return made;
    if (auto extracted = extractVerified(env(), ctx, *archive, *index, *staged, file); !extracted)
      return extracted;
    plan.push_back({*staged, *target, *rel, false, toLowerAscii(file.SHA256)});
    updateJob(krv::Stage::Verify, formatText("Verifying %d/%d files", k, listed),
              static_cast<int>(static_cast<double>(k) * 50 / listed));
  }

  const std::string backupDir = newBackupFolder(env(), dataDir, pkg.ID);
  if (auto backed = backupTargets(env(), ctx, backupDir, plan, {}); !backed) {
    // The game folder is untouched: the partial backup serves nothing.
    (void)env().removeAll(backupDir);
    return backed;
  }
  const int pairs = static_cast<int>(plan.size());
  const InstallSite site{dataDir,  gameDir,     backupDir,           pkg.ID,
                         pkg.Name, pkg.Version, localTimeText(env())};
  auto replaced = replaceTargets(env(), ctx, site, plan, [&](int l, int total) {
    updateJob(krv::Stage::Install, formatText("Installing %d/%d files", l, total),
              50 + static_cast<int>(static_cast<double>(l) * 50 / pairs));
  });
  if (!replaced) return replaced;
  (void)keepInBounds();
  updateJob(krv::Stage::Install, "Installation complete. Backup: " + backupDir, 100);
  reportOutcome(installedText(pkg, pairs, backedUp(plan)));
  return ok();
}

}  // namespace krv
