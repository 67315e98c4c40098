#include "core/install/replace.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/install/install_journal.h"
#include "core/verify/scan_cache.h"

namespace krv {

namespace {

Status removeIfThere(Env& env, const std::string& path) { return removeFileWaiting(env, path); }

// Makes each folder's entries durable; a folder that is gone has none.
Status syncFolders(Env& env, const std::set<std::string>& folders) {
  for (const std::string& dir : folders) {
    if (auto s = env.syncDir(dir); !s && !s.error().notFound()) return s;
  }
  return ok();
}

std::string backupPlace(const std::string& backupDir, const std::string& rel) {
  auto place = safeTarget(backupDir, rel);
  return place ? *place : fs::join({backupDir, rel});
}

// The folders between the game folder and the targets that do not exist
// yet, relative to the game folder with "/" separators, parents first.
Result<std::vector<std::string>> missingFolders(Env& env, const std::string& gameDir,
                                                const std::vector<Replacement>& plan) {
  std::vector<std::string> missing;
  std::set<std::string> seen;
  for (const Replacement& r : plan) {
    std::string prefix;
    std::size_t start = 0;
    for (std::size_t end; (end = r.rel.find_first_of("/\\", start)) != std::string::npos;
         start = end + 1) {
      if (!prefix.empty()) prefix += '/';
      prefix += r.rel.substr(start, end - start);
      if (!seen.insert(pathKey(prefix)).second) continue;
      auto folder = safeTarget(gameDir, prefix);
      if (!folder) return fail(folder.error());
      auto info = env.lstat(*folder);
      if (info) continue;
      if (!info.error().notFound()) return fail(info.error());
      missing.push_back(prefix);
    }
  }
  return missing;
}

// A file standing at a staging name is not one of ours: staging copies
// left by an interrupted install were removed at start. It is never
// overwritten or deleted; the install stops before it begins instead.
Status stagingNamesFree(Env& env, const std::vector<Replacement>& plan) {
  for (const Replacement& r : plan) {
    if (r.remove) continue;
    const std::string staging = r.dst + kStagingSuffix;
    auto info = env.lstat(staging);
    if (info) return fail("Cannot install " + r.rel + ": " + staging + " is in the way");
    if (!info.error().notFound()) return fail(info.error());
  }
  return ok();
}

// Deletes the backup folder of a work that did not happen (nothing of it
// stays in the game folder and no journal names the folder). The name is
// one newBackupFolder chose for this work alone.
void dropBackup(Env& env, const InstallSite& site) {
  if (!checkBackupFolder(site.dataDir, site.backupDir)) return;
  (void)env.removeAll(site.backupDir);
}

// Deletes the journal and makes its deletion durable; false when a journal
// may still be on disk (or reach it again after a power cut).
bool journalGone(Env& env, const std::string& dataDir) {
  if (!removeFileWaiting(env, journalPath(dataDir))) return false;
  auto synced = env.syncDir(dataDir);
  return synced || synced.error().notFound();
}

}  // namespace

Status removeFileWaiting(Env& env, const std::string& path) {
  auto removed = retryLocked(env, [&] { return env.removeFile(path); });
  if (!removed && removed.error().notFound()) return ok();
  return removed;
}

std::string localTimeText(Env& env) {
  const host::LocalTime t = env.localNow();
  return formatText("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
}

Status copyFile(Env& env, const std::string& source, const std::string& destination) {
  return env.copyFile(source, destination, {});
}

std::string newBackupFolder(Env& env, const std::string& dataDir, const std::string& packageID) {
  const host::LocalTime t = env.localNow();
  const std::string stamp =
      formatText("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  const std::string base = fs::join({dataDir, "Backups", stamp + "-" + packageID});
  // Nor a name that the history still gives an install whose folder the
  // retention rules deleted.
  std::set<std::string> named;
  if (auto history = readHistory(env, dataDir)) {
    for (const HistoryEntry& e : history->entries) {
      if (auto abs = fs::absolute(e.backupDir)) named.insert(*abs);
    }
  }
  auto taken = [&](const std::string& folder) {
    auto abs = fs::absolute(folder);
    return env.lstat(folder).has_value() || (abs && named.contains(*abs));
  };
  std::string folder = base;
  for (int n = 2; taken(folder); ++n) folder = base + "-" + std::to_string(n);
  return folder;
}

Status backupTargets(Env& env, const Context& ctx, const std::string& backupDir,
                     std::vector<Replacement>& plan, const BackupRules& rules) {
  std::set<std::string> folders;
  for (Replacement& r : plan) {
    if (rules.checkCancel) {
      if (auto c = ctx.check(); !c) return c;
    }
    auto info = env.stat(r.dst);
    if (!info) {
      if (info.error().notFound()) continue;
      return fail(info.error());
    }
    if (rules.requireRegularFile && !info->isRegular) return fail("Target is not a file: " + r.rel);
    auto place = safeTarget(backupDir, r.rel);
    if (!place) return fail(place.error());
    r.hadOriginal = true;
    r.readOnly = info->readOnly;
    const std::string folder = fs::dirName(*place);
    if (auto made = env.makeDirs(folder, 0700); !made) return made;
    folders.insert(folder);
    // The backup is what the journal will promise to restore from.
    Env::CopyOptions options;
    options.flush = true;
    options.cancel = &ctx;
    auto copied = retryLocked(env, [&] { return env.copyFile(r.dst, *place, options); });
    if (!copied) {
      if (copied.error().cancelled()) return copied;
      return fail(Error::wrap("Backup failed", copied.error()));
    }
  }
  if (auto synced = syncFolders(env, folders); !synced) {
    return fail(Error::wrap("Backup failed", synced.error()));
  }
  return ok();
}

Status replaceTargets(Env& env, const Context& ctx, const InstallSite& site,
                      const std::vector<Replacement>& plan,
                      const std::function<void(int done, int total)>& progress) {
  if (plan.empty()) return ok();
  // Before the journal is written nothing is touched: a failure leaves the
  // backup unused.
  auto notBegun = [&](const Error& err) -> Status {
    dropBackup(env, site);
    return fail(err);
  };
  if (auto free = stagingNamesFree(env, plan); !free) return notBegun(free.error());
  auto created = missingFolders(env, site.gameDir, plan);
  if (!created) return notBegun(created.error());
  std::vector<std::string> createdPaths;
  for (const std::string& rel : *created) {
    auto folder = safeTarget(site.gameDir, rel);
    if (!folder) return notBegun(folder.error());
    createdPaths.push_back(*folder);
  }

  // The next start may run in another working folder.
  auto game = fs::absolute(site.gameDir);
  if (!game) return notBegun(game.error());
  auto backup = fs::absolute(site.backupDir);
  if (!backup) return notBegun(backup.error());
  Journal journal;
  journal.packageID = site.packageID;
  journal.packageName = site.packageName;
  journal.version = site.version;
  journal.time = site.time;
  journal.gameDir = *game;
  journal.backupDir = *backup;
  journal.folders = *created;
  journal.kind = site.kind;
  journal.undoes = site.undoes;
  journal.left = site.left;
  journal.handed = site.handed;
  for (const Replacement& r : plan) {
    journal.files.push_back(
        {r.rel, r.hadOriginal, r.remove ? std::string() : r.sha256, r.remove, r.readOnly});
  }
  if (auto written = writeJournal(env, site.dataDir, journal); !written) {
    // A journal that reached the disk in part stays for the next start, and
    // so does the backup it names; only a journal known to be absent lets
    // the backup go.
    auto left = env.lstat(journalPath(site.dataDir));
    if (!left && left.error().notFound()) dropBackup(env, site);
    return written;
  }

  std::vector<const Replacement*> replaced;
  bool completionTried = false;
  auto undo = [&](const Error& cause) -> Status {
    // A completion record that reached the disk would tell the next start
    // that the install finished while it is being undone.
    if (completionTried) {
      if (auto cut = cutJournalBack(env, site.dataDir, journal); !cut) {
        return fail(Error::withCause(
            cause.text() + "; the installation stays as it is (" + cut.error().text() + ")",
            cause));
      }
    }
    std::vector<Undo> steps;
    std::vector<GameWrite> forget;
    steps.reserve(replaced.size());
    for (const Replacement* r : replaced) {
      steps.push_back(
          {r->dst,
           r->hadOriginal ? std::optional(backupPlace(site.backupDir, r->rel)) : std::nullopt,
           r->readOnly});
      forget.push_back({r->rel, r->dst, "", std::nullopt});
    }
    auto failed = undoReplacements(env, steps, createdPaths);
    noteGameWrites(env, site.dataDir, site.gameDir, forget);
    if (failed) {
      // The journal stays: the next start finishes the rollback.
      return fail(Error::withCause(cause.text() + " and " + failed->text(), cause));
    }
    // Every original is back in place: the backup served only this work,
    // once no journal on disk names it any more. A journal that stays (held
    // by a scanner, or its deletion not yet durable) is acted on at the next
    // start, which needs the backup.
    if (journalGone(env, site.dataDir)) dropBackup(env, site);
    return fail(cause);
  };
  // The stamp of each target as put in place, to know it again later.
  std::vector<std::optional<fs::FileStamp>> written(plan.size());

  // Every entry the journal's completion record will vouch for.
  std::vector<std::string> entries;
  const int total = static_cast<int>(plan.size());
  for (int i = 0; i < total; ++i) {
    const Replacement& r = plan[static_cast<std::size_t>(i)];
    if (auto c = ctx.check(); !c) return undo(c.error());
    if (auto safe = checkExistingPath(site.gameDir, r.dst); !safe) return undo(safe.error());
    if (r.remove) {
      if (r.hadOriginal) {
        if (auto removed = retryLocked(env, [&] { return env.removeFile(r.dst); });
            !removed && !removed.error().notFound()) {
          return undo(removed.error());
        }
        replaced.push_back(&r);
        entries.push_back(r.dst);
      }
      if (progress) progress(i + 1, total);
      continue;
    }
    const std::string folder = fs::dirName(r.dst);
    if (auto made = env.makeDirs(folder, 0755); !made) return undo(made.error());
    const std::string staging = r.dst + kStagingSuffix;
    // Exclusive: whatever happens, a file that is not ours is never written.
    Env::CopyOptions options;
    options.mode = fs::File::Mode::Exclusive;
    options.flush = true;
    options.cancel = &ctx;
    if (auto copied = retryLocked(env, [&] { return env.copyFile(r.src, staging, options); });
        !copied) {
      (void)removeIfThere(env, staging);
      return undo(copied.error());
    }
    if (site.proveCopies) {
      auto digest = fileSHA256(env, staging, ctx);
      if (!digest || !sameDigest(*digest, r.sha256)) {
        (void)removeIfThere(env, staging);
        if (!digest) return undo(digest.error());
        return undo(Error("Downloaded file is not verified: " + r.rel));
      }
    }
    // A read-only original would refuse to go (its bytes are in the
    // backup). A target that could not be deleted is as it was: nothing to
    // undo but its attribute.
    if (r.hadOriginal) (void)env.clearReadOnly(r.dst);
    if (auto removed = retryLocked(env, [&] { return env.removeFile(r.dst); });
        !removed && !removed.error().notFound()) {
      if (r.readOnly) (void)env.setReadOnly(r.dst);
      (void)removeIfThere(env, staging);
      return undo(removed.error());
    }
    replaced.push_back(&r);
    if (auto renamed = retryLocked(env, [&] { return env.rename(staging, r.dst); }); !renamed) {
      (void)removeIfThere(env, staging);
      return undo(renamed.error());
    }
    // Taken in place: the rename moves the change time on, and a file
    // system without change times must still tell a later overwrite.
    if (auto stamp = env.stampOf(r.dst)) written[static_cast<std::size_t>(i)] = *stamp;
    entries.push_back(r.dst);
    if (progress) progress(i + 1, total);
  }
  entries.insert(entries.end(), createdPaths.begin(), createdPaths.end());
  // The game folder may lie on another drive than the journal: its renames
  // reach the disk before the completion record does.
  if (auto synced = retryLocked(env, [&] { return env.syncEntries(entries); }); !synced)
    return undo(synced.error());
  completionTried = true;
  if (auto marked = markJournalComplete(env, site.dataDir); !marked) return undo(marked.error());
  std::vector<GameWrite> writes;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    writes.push_back(
        {plan[i].rel, plan[i].dst, plan[i].remove ? std::string() : plan[i].sha256, written[i]});
  }
  noteGameWrites(env, site.dataDir, site.gameDir, writes);
  if (!applyToHistory(env, site.dataDir, journal)) return ok();
  // A complete journal that stays behind is only deleted at the next start.
  (void)removeFileWaiting(env, journalPath(site.dataDir));
  return ok();
}

std::optional<Error> undoReplacements(Env& env, const std::vector<Undo>& undo,
                                      const std::vector<std::string>& createdFolders) {
  std::optional<Error> first;
  auto note = [&first](const char* what, const std::string& path, const Error& err) {
    if (!first)
      first = Error::withCause(std::string(what) + " " + path + " failed: " + err.text(), err);
  };
  std::vector<std::string> entries;
  std::vector<std::string> readOnly;
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    const std::string staging = it->dst + kStagingSuffix;
    entries.push_back(it->dst);
    if (it->backup) {
      Env::CopyOptions options;
      options.flush = true;
      auto restored = retryLocked(env, [&] { return env.copyFile(*it->backup, staging, options); });
      // A target the install never reached is still the read-only
      // original, which would refuse the rename onto it; it stays so when
      // the rename fails.
      bool cleared = false;
      if (restored) {
        auto info = env.lstat(it->dst);
        cleared = info && info->readOnly;
        (void)env.clearReadOnly(it->dst);
      }
      if (restored) restored = retryLocked(env, [&] { return env.rename(staging, it->dst); });
      if (!restored) {
        if (cleared) (void)env.setReadOnly(it->dst);
        (void)removeIfThere(env, staging);
        note("restoring", it->dst, restored.error());
      } else if (it->readOnly) {
        readOnly.push_back(it->dst);
      }
      continue;
    }
    if (auto removed = removeIfThere(env, it->dst); !removed)
      note("removing", it->dst, removed.error());
    if (auto removed = removeIfThere(env, staging); !removed)
      note("removing", staging, removed.error());
  }
  // Deepest first; a folder that is not empty holds something that is not
  // ours and stays.
  for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it) {
    if (env.removeDir(*it)) entries.push_back(*it);
  }
  // Durable before the journal that would finish the undoing goes.
  if (auto synced = retryLocked(env, [&] { return env.syncEntries(entries); }); !synced && !first)
    first = synced.error();
  // After the flush, which opens each file for writing.
  for (const std::string& dst : readOnly) {
    if (auto set = env.setReadOnly(dst); !set) note("restoring", dst, set.error());
  }
  return first;
}

}  // namespace krv
