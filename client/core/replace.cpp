/*
 * Installs files into the game folder so that a failure part way can be taken back. backupTargets
 * must run first on the same plan: it copies existing targets away and records in hadOriginal
 * which ones there were. replaceTargets then puts each new file in place through a staging copy,
 * and on an error or cancellation hands the replacements begun so far to rollback, which reads
 * hadOriginal to choose between restoring and deleting.
 */
#include "core/replace.h"

#include "base/format.h"
#include "core/paths.h"

namespace krv {

namespace {

// Appended to the target's own path, so the final rename stays within one folder.
constexpr const char* kStagingSuffix = ".krv-staging";

// Must give the same place that backupTargets wrote to, hence the same safeTarget call; the plain
// join just serves when that fails, as rollback has no way to report it.
std::string backupPlace(const std::string& backupDir, const std::string& rel) {
  auto place = safeTarget(backupDir, rel);
  return place ? *place : fs::join({backupDir, rel});
}

// Undoes replacements from the last to the first; failures are ignored, the
// error that caused the rollback is what the caller reports.
void rollback(Env& env, const std::string& backupDir,
              const std::vector<const Replacement*>& replaced) {
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    const Replacement& r = **it;
    // Without an original, undoing means deleting, so a wrong hadOriginal would cost the user a
    // file.
    if (r.hadOriginal) {
      (void)copyFile(env, backupPlace(backupDir, r.rel), r.dst);
    } else {
      (void)env.removeFile(r.dst);
    }
  }
}

}  // namespace

Status copyFile(Env& env, const std::string& source, const std::string& destination) {
  return env.copyFile(source, destination, {});
}

std::string newBackupFolder(Env& env, const std::string& dataDir, const std::string& packageID) {
  const env::LocalTime t = env.localNow();
  const std::string stamp =
      formatText("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const std::string base = fs::join({dataDir, "Backups", stamp + "-" + packageID});
  std::string folder = base;
  // For a taken base name the search tries base-2, then base-3, until lstat finds nothing there.
  for (int n = 2; env.lstat(folder).has_value(); ++n) folder = base + "-" + std::to_string(n);
  return folder;
}

Status backupTargets(Env& env, const Context& ctx, const std::string& backupDir,
                     std::vector<Replacement>& plan, const BackupRules& rules) {
  for (Replacement& r : plan) {
    if (rules.checkCancel) {
      if (auto c = ctx.check(); !c) return c;
    }
    auto info = env.stat(r.dst);
    if (!info) {
      // An absent target needs no backup; hadOriginal stays false and a rollback removes the new
      // file.
      if (info.error().notFound()) continue;
      return fail(info.error());
    }
    if (rules.requireRegularFile && !info->isRegular) return fail("Target is not a file: " + r.rel);
    auto place = safeTarget(backupDir, r.rel);
    if (!place) return fail(place.error());
    r.hadOriginal = true;
    if (auto made = env.makeDirs(fs::dirName(*place), 0700); !made) return made;
    if (auto copied = copyFile(env, r.dst, *place); !copied)
      return fail(Error::wrap("Backup failed", copied.error()));
  }
  return ok();
}

Status replaceTargets(Env& env, const Context& ctx, const std::string& gameDir,
                      const std::string& backupDir, const std::vector<Replacement>& plan,
                      const std::function<void(int done, int total)>& progress) {
  // Holds pointers into plan, which is const here and outlives the call.
  std::vector<const Replacement*> replaced;
  auto undo = [&](const Error& cause) {
    rollback(env, backupDir, replaced);
    return fail(cause);
  };
  const int total = static_cast<int>(plan.size());
  for (int i = 0; i < total; ++i) {
    const Replacement& r = plan[static_cast<std::size_t>(i)];
    // Tested before each file, not after the last one: a cancellation during the final replacement
    // still ends in success.
    if (auto c = ctx.check(); !c) return undo(c.error());
    if (auto safe = checkExistingPath(gameDir, r.dst); !safe) return undo(safe.error());
    if (auto made = env.makeDirs(fs::dirName(r.dst), 0755); !made) return undo(made.error());
    const std::string staging = r.dst + kStagingSuffix;
    (void)env.removeFile(staging);
    // The slow copy goes to the staging file while the target is untouched, so a failure here
    // leaves this file out of the undo list.
    if (auto copied = copyFile(env, r.src, staging); !copied) {
      (void)env.removeFile(staging);
      return undo(copied.error());
    }
    // Listed before the target is removed: if the rename below fails, the old file is already gone
    // and rollback has to bring it back.
    replaced.push_back(&r);
    // A target that was not there is the normal case for a new file, not an error.
    if (auto removed = env.removeFile(r.dst); !removed && !removed.error().notFound()) {
      (void)env.removeFile(staging);
      return undo(removed.error());
    }
    if (auto renamed = env.rename(staging, r.dst); !renamed) {
      (void)env.removeFile(staging);
      return undo(renamed.error());
    }
    if (progress) progress(i + 1, total);
  }
  return ok();
}

}  // namespace krv
