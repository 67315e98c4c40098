#include "core/replace.h"

#include "base/format.h"
#include "core/paths.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace krv {

namespace {

constexpr const char* kStagingSuffix = ".krv-staging";

std::string backupPlace(const std::string& backupDir, const std::string& rel) {
  auto place = safeTarget(backupDir, rel);
  return place ? *place : fs::join({backupDir, rel});
}

// Undoes replacements from the last to the first; failures are ignored, the
// error that caused the rollback is what the caller reports.
void rollback(const std::string& backupDir, const std::vector<const Replacement*>& replaced) {
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    const Replacement& r = **it;
    if (r.hadOriginal) {
      (void)copyFile(backupPlace(backupDir, r.rel), r.dst);
    } else {
      (void)fs::removeFile(r.dst);
    }
  }
}

}  // namespace

Status copyFile(const std::string& source, const std::string& destination) {
  auto in = fs::File::openRead(source);
  if (!in) return fail(in.error());
  auto out = fs::File::create(destination, 0644, fs::File::Mode::Truncate);
  if (!out) return fail(out.error());
  std::vector<char> buf(256 * 1024);
  for (;;) {
    auto n = in->read(buf.data(), buf.size());
    if (!n) {
      (void)out->close();
      return fail(n.error());
    }
    if (*n == 0) break;
    if (auto w = out->writeAll(buf.data(), *n); !w) {
      (void)out->close();
      return w;
    }
  }
  return out->close();
}

std::string newBackupFolder(const std::string& dataDir, const std::string& packageID) {
  const env::LocalTime t = env::localNow();
  const std::string stamp =
      formatText("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const std::string base = fs::join({dataDir, "Backups", stamp + "-" + packageID});
  std::string folder = base;
  for (int n = 2; fs::lstat(folder).has_value(); ++n) folder = base + "-" + std::to_string(n);
  return folder;
}

Status backupTargets(const Context& ctx, const std::string& backupDir,
                     std::vector<Replacement>& plan, const BackupRules& rules) {
  for (Replacement& r : plan) {
    if (rules.checkCancel) {
      if (auto c = ctx.check(); !c) return c;
    }
    auto info = fs::stat(r.dst);
    if (!info) {
      if (info.error().notFound()) continue;
      return fail(info.error());
    }
    if (rules.requireRegularFile && !info->isRegular) return fail("Target is not a file: " + r.rel);
    auto place = safeTarget(backupDir, r.rel);
    if (!place) return fail(place.error());
    r.hadOriginal = true;
    if (auto made = fs::makeDirs(fs::dirName(*place), 0700); !made) return made;
    if (auto copied = copyFile(r.dst, *place); !copied)
      return fail(Error::wrap("Backup failed", copied.error()));
  }
  return ok();
}

Status replaceTargets(const Context& ctx, const std::string& gameDir, const std::string& backupDir,
                      const std::vector<Replacement>& plan,
                      const std::function<void(int done, int total)>& progress) {
  std::vector<const Replacement*> replaced;
  auto undo = [&](const Error& cause) {
    rollback(backupDir, replaced);
    return fail(cause);
  };
  const int total = static_cast<int>(plan.size());
  for (int i = 0; i < total; ++i) {
    const Replacement& r = plan[static_cast<std::size_t>(i)];
    if (auto c = ctx.check(); !c) return undo(c.error());
    if (auto safe = checkExistingPath(gameDir, r.dst); !safe) return undo(safe.error());
    if (auto made = fs::makeDirs(fs::dirName(r.dst), 0755); !made) return undo(made.error());
    const std::string staging = r.dst + kStagingSuffix;
    (void)fs::removeFile(staging);
    if (auto copied = copyFile(r.src, staging); !copied) {
      (void)fs::removeFile(staging);
      return undo(copied.error());
    }
    replaced.push_back(&r);
    if (auto removed = fs::removeFile(r.dst); !removed && !removed.error().notFound()) {
      (void)fs::removeFile(staging);
      return undo(removed.error());
    }
    if (auto renamed = fs::rename(staging, r.dst); !renamed) {
      (void)fs::removeFile(staging);
      return undo(renamed.error());
    }
    if (progress) progress(i + 1, total);
  }
  return ok();
}

}  // namespace krv
