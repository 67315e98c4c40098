// Installing a downloaded archive into the game folder: prove the archive,
// screen every entry, extract the listed files into a private staging
// folder while verifying each, back up what will be replaced, then replace
// file by file with rollback on failure.
#include <map>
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
#include "core/zip_reader.h"
#include "platform/sha256.h"

namespace krv {

namespace {

// These limits are compared with the sizes the archive declares; extractVerified then holds each
// extracted entry to its declared size.
constexpr std::size_t kMaxEntries = 25'000;
constexpr std::uint64_t kMaxTotal = 25'769'803'776ULL;  // 24 GiB declared over all entries
constexpr std::uint64_t kMaxFile = 12'884'901'888ULL;   // 12 GiB for one file

// Removes the staging folder on every way out.
struct StagingFolder {
  Env& env;
  std::string path;
  ~StagingFolder() {
    if (!path.empty()) (void)env.removeAll(path);
  }
};

// Every entry is checked before anything is extracted; gives the file
// entries by path key.
Result<std::map<std::string, std::size_t>> screenArchive(const zip::Archive& archive) {
  const auto& entries = archive.entries();
  if (entries.size() > kMaxEntries) return fail("Too many files in archive");
  std::map<std::string, std::size_t> byKey;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip::Entry& e = entries[i];
    // Folder entries count towards kMaxEntries but stay out of the map, so a listed file cannot
    // match one. install makes the folders it needs from the files' own paths.
    if (e.isDir) continue;
    if (e.isSymlink) return fail("ZIP contains a symlink");
    if (auto rel = safeRel(e.name); !rel) return fail(rel.error());
    // Two names that differ only in letter case or slash direction share a key and would land on
    // one file, so "a/B.txt" beside "A\b.txt" is refused. The stored index is what openEntry takes
    // later.
    if (!byKey.emplace(pathKey(e.name), i).second) return fail("Duplicate file in ZIP: " + e.name);
    total += e.size;
    if (total > kMaxTotal) return fail("ZIP exceeds the extracted data limit");
  }
  return byKey;
}

// Streams one entry into the staged file, hashing on the way; at most the
// declared size plus one byte is copied.
Status extractVerified(Env& env, const zip::Archive& archive, std::size_t index,
                       const std::string& staged, const FileSpec& file) {
  const zip::Entry& entry = archive.entries()[index];
  auto reader = archive.openEntry(index);
  if (!reader) return fail(reader.error());
  auto opened = env.create(staged, 0666, fs::File::Mode::Truncate);
  if (!opened) return fail(opened.error());
  Env::File* out = opened->get();
  Sha256 hash;
  std::vector<char> buf(256 * 1024);
  // The extra byte exposes an entry longer than it declares: with 100 declared, a longer one stops
  // at 101 and fails the size test below. The sum cannot wrap, since install has already capped
  // entry.size at kMaxFile.
  const std::uint64_t limit = entry.size + 1;
  std::uint64_t copied = 0;
  while (copied < limit) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - copied));
    auto n = reader->read(buf.data(), want);
    if (!n) {
      (void)out->close();
      return fail(n.error());
    }
    if (*n == 0) break;
    hash.update(buf.data(), *n);
    if (auto w = out->write(buf.data(), *n); !w) {
      (void)out->close();
      return w;
    }
    copied += *n;
  }
  // Closed before the digest is judged, so an error reported only at closing also fails the file.
  // A staged file that fails stays where it is until StagingFolder removes the whole folder.
  if (auto closed = out->close(); !closed) return closed;
  if (copied != entry.size || !sameDigest(hash.hexDigest(), file.SHA256)) {
    return fail("File " + file.Path + " failed SHA-256 verification");
  }
  return ok();
}

}  // namespace

Status App::install(const Context& ctx, const Package& pkg) {
  return install(ctx, pkg, currentScope());
}

// The order matters: conditions that refuse the job come first, then the proof of the archive,
// then the lock and recovery, then staging, backup and replacement. The game folder and the
// manifest both come from the one scope.
Status App::install(const Context& ctx, const Package& pkg, const JobScope& scope) {
  if (sourceOf(pkg) == PackageSource::Files) return installFiles(ctx, pkg, scope);
  const std::string& gameDir = scope.gameDir;
  if (auto usable = checkAMS2(gameDir); !usable) return usable;
  if (gameRunning(env())) return fail("Please close Automobilista 2 first");
  const std::string archivePath = downloadPath(pkg);
  if (!fileIsVerified(env(), archivePath, pkg.ArchiveSHA256))
    return fail("Download the package first");

  updateJob(krv::Stage::Verify, "Verifying downloaded ZIP", 1);
  // The digest is compared here whatever fileIsVerified answered, so the ZIP reader only opens
  // bytes that match the package's listed digest.
  auto digest = fileSHA256(env(), archivePath, ctx);
  if (!digest) return fail(digest.error());
  if (!sameDigest(*digest, pkg.ArchiveSHA256)) return fail("Downloaded archive SHA-256 mismatch");

  auto archive = zip::Archive::open(env(), archivePath);
  if (!archive) return fail(archive.error());
  auto entries = screenArchive(*archive);
  if (!entries) return fail(entries.error());

  // Held until the staging folder is gone (it is destroyed first).
  auto installing = InstallLock::acquire(env(), dataDir);
  if (!installing) return fail(installing.error());
  // A pending undo record is finished before anything else is written.
  if (auto recovered = recoverBeforeInstall(env(), dataDir); !recovered) return recovered;
  // Starts with an empty path, so when makeTempDir fails the destructor has nothing to remove.
  StagingFolder staging{env(), {}};
  auto stage = env().makeTempDir(dataDir, "stage-*");
  if (!stage) return fail(stage.error());
  staging.path = *stage;

  const OverrideMap overrides = linkedOverrideSpecs(scope.manifest.get(), pkg.ID);

  std::vector<Replacement> plan;
  const int listed = static_cast<int>(pkg.Files.size());
  // The loop writes only under the staging folder, so a failure at any file, even the last, leaves
  // the game's files as they were when it began.
  for (int k = 1; k <= listed; ++k) {
    const FileSpec& file = pkg.Files[static_cast<std::size_t>(k - 1)];
    if (auto c = ctx.check(); !c) return c;
    // A file skipped here never enters the plan, so it is neither backed up nor replaced, and it
    // need not be in the ZIP.
    if (isCurrentLinkedOverride(env(), gameDir, file.Path, overrides)) continue;
    if (!allowedCopyPath(file.Path))
      return fail("Automatic installation to " + file.Path + " is not permitted");
    auto rel = safeRel(file.Path);
    if (!rel) return fail(rel.error());
    auto found = entries->find(pathKey(*rel));
    if (found == entries->end()) return fail("File missing from ZIP: " + file.Path);
    const zip::Entry& entry = archive->entries()[found->second];
    // A listed size of 0 or less is not compared; the digest alone then decides. Testing the sign
    // first also keeps a negative size from turning into a huge unsigned one.
    if (file.Size > 0 && static_cast<std::uint64_t>(file.Size) != entry.size) {
      return fail("File size mismatch: " + file.Path);
    }
    if (entry.size > kMaxFile) return fail("File is too large: " + file.Path);
    auto target = safeTarget(gameDir, file.Path);
    if (!target) return fail(target.error());
    // safeTarget has settled where the path leads as text; this looks at what is on disk, where a
    // link could lead elsewhere.
    if (auto safe = checkExistingPath(gameDir, *target); !safe) return safe;
    // A game file that already holds the listed bytes is neither backed up
    // nor written again.
    if (auto current = fileSHA256(env(), *target); current && sameDigest(*current, file.SHA256)) {
      // Staging fills the first half of the progress bar: file 3 of 12 gives 12, the fraction
      // being cut off. Files already current move it too.
      updateJob(krv::Stage::Verify, formatText("Verifying %d/%d files", k, listed),
                static_cast<int>(static_cast<double>(k) * 50 / listed));
      continue;
    }
    auto staged = safeTarget(staging.path, file.Path);
    if (!staged) return fail(staged.error());
    if (auto made = env().makeDirs(fs::dirName(*staged), 0700); !made) return made;
    if (auto extracted = extractVerified(env(), *archive, found->second, *staged, file); !extracted)
      return extracted;
    // Only a file whose staged copy matched its size and digest gets here, so the backup and
    // replacement steps work from proven copies.
    plan.push_back({*staged, *target, *rel, false, toLowerAscii(file.SHA256)});
    updateJob(krv::Stage::Verify, formatText("Verifying %d/%d files", k, listed),
              static_cast<int>(static_cast<double>(k) * 50 / listed));
  }

  const std::string backupDir = newBackupFolder(env(), dataDir, pkg.ID);
  // Must finish before replaceTargets runs: a failure here returns while no target has been
  // replaced.
  if (auto backed = backupTargets(env(), ctx, backupDir, plan, {}); !backed) return backed;
  const int pairs = static_cast<int>(plan.size());
  const InstallSite site{dataDir,  gameDir,     backupDir,           pkg.ID,
                         pkg.Name, pkg.Version, localTimeText(env())};
  auto replaced = replaceTargets(env(), ctx, site, plan, [&](int l, int total) {
    // Replacement fills the second half, counted over the planned files rather than the listed
    // ones: 1 of 4 gives 62.
    updateJob(krv::Stage::Install, formatText("Installing %d/%d files", l, total),
              50 + static_cast<int>(static_cast<double>(l) * 50 / pairs));
  });
  if (!replaced) return replaced;
  (void)keepInBounds();
  updateJob(krv::Stage::Install, "Installation complete. Backup: " + backupDir, 100);
  return ok();
}

}  // namespace krv
