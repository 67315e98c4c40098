// RESTORE PREVIOUS, REMOVE and CLEAN UP: undoing recorded installs of a
// package through the same backup, journal and replacement steps as an
// install (so a restore is crash-safe exactly like one), and applying the
// retention rules.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/format.h"
#include "core/app/app.h"
#include "core/app/desktop.h"
#include "core/app/game_folder.h"
#include "core/app/outcome.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/install/install_journal.h"
#include "core/install/recovery.h"
#include "core/install/replace.h"
#include "core/install/retention.h"
#include "core/transfer/store.h"
#include "core/verify/scan.h"

namespace krv {

namespace {

// One file to put back: what the newest undone install wrote there, and
// the install whose "before" it gets back (the oldest undone one that
// wrote it).
struct PutBack {
  std::string rel;
  std::string written;
  const HistoryEntry* before = nullptr;
  bool original = false;
  const HistoryEntry* writer = nullptr;  // the newest undone install that wrote it
};

std::vector<PutBack> putBacks(const std::vector<const HistoryEntry*>& entries) {
  std::vector<PutBack> out;
  std::map<std::string, std::size_t> at;
  for (const HistoryEntry* e : entries) {
    for (const HistoryFile& f : e->files) {
      auto [it, fresh] = at.emplace(pathKey(f.rel), out.size());
      if (fresh) {
        out.push_back({f.rel, f.sha256, e, f.original, e});
      } else {
        out[it->second].written = f.sha256;
        out[it->second].writer = e;
      }
    }
  }
  return out;
}

// The paths as the driver's file manager writes them.
std::string fileList(const std::vector<std::string>& rels) {
  std::string out;
  for (std::string r : rels) {
    std::replace_if(
        r.begin(), r.end(), [](char c) { return c == '/' || c == '\\'; }, fs::separator());
    out += (out.empty() ? "" : ", ") + r;
  }
  return out;
}

// What an undo that left nothing changed since did: the previous version
// is named only when one was put back.
// `held`: what stays as a later install of another package wrote it.
std::string undoneText(const std::string& name, const std::string& version, bool all, bool earlier,
                       const std::vector<Replacement>& plan, const std::string& held) {
  if (all) {
    if (!held.empty()) return name + " was removed; " + held + ".";
    return name + " was removed: the game folder holds what it held before it.";
  }
  const auto removed =
      std::count_if(plan.begin(), plan.end(), [](const Replacement& r) { return r.remove; });
  const bool putBack = removed < static_cast<std::ptrdiff_t>(plan.size());
  if (earlier && putBack) {
    return "The previous version of " + name + " was restored." +
           (held.empty() ? "" : " " + held + ".");
  }
  std::vector<std::string> parts;
  if (removed > 0) parts.emplace_back("the files the install added were removed");
  if (putBack)
    parts.emplace_back(earlier ? "the files it replaced are back"
                               : "the driver's own files are back");
  if (!held.empty()) parts.push_back(held);
  if (parts.empty()) parts.emplace_back("the game folder already held what it held before it");
  std::string what;
  for (const std::string& part : parts) what += (what.empty() ? "" : "; ") + part;
  return name + " " + version + " was undone: " + what + ".";
}

std::string filesCount(std::size_t n) {
  return n == 1 ? "1 file" : formatText("%d files", static_cast<int>(n));
}

// A later install of another package, such as a linked update, that
// wrote `rel` over what `since` wrote: no change of the driver's.
struct Taker {
  // The first such install: what stood there before it is what `since`
  // wrote, and it takes over what stood there before `since`.
  const HistoryEntry* entry = nullptr;
  std::string name;  // the package of the last one, whose file it holds
};

// The taker of `rel` when the file holds what the last later writer of
// it wrote (its digest).
std::optional<Taker> laterWriter(const InstallHistory& history, const HistoryEntry& since,
                                 const std::string& rel, const std::string& digest) {
  std::optional<Taker> taker;
  bool holds = false;
  bool after = false;
  for (const HistoryEntry& e : history.entries) {
    if (&e == &since) {
      after = true;
      continue;
    }
    if (!after || e.packageID == since.packageID) continue;
    for (const HistoryFile& f : e.files) {
      if (pathKey(f.rel) != pathKey(rel)) continue;
      if (!taker) taker = Taker{&e, ""};
      taker->name = e.packageName;
      holds = sameDigest(f.sha256, digest);
    }
  }
  if (!holds) return std::nullopt;
  return taker;
}

// The copy of `rel` in the install's own backup folder, when it is there.
std::optional<std::string> keptOriginal(Env& env, const HistoryEntry& entry,
                                        const std::string& rel) {
  auto place = safeTarget(entry.backupDir, rel);
  if (place && env.lstat(*place)) return *place;
  return std::nullopt;
}

// "Freed 120.0 MB; kept 0.6 MB: the downloads of the versions the league
// lists" (what the retention rules keep).
std::string cleanedUpText(std::uint64_t freed, const StorageUse& kept, int keep) {
  std::string what;
  if (kept.Downloads > 0) what = "the downloads of the versions the league lists";
  if (kept.Backups > 0) {
    what += what.empty() ? "" : " and ";
    what += keep == 1 ? std::string("the backups of each package's last install")
                      : formatText("the backups of each package's last %d installs", keep);
  }
  const std::string head = "Freed " + byteSizeText(freed);
  if (what.empty()) return head + "; no downloads or backups are left";
  return head + "; kept " +
         byteSizeText(static_cast<std::uint64_t>(std::max<std::int64_t>(kept.Downloads, 0) +
                                                 std::max<std::int64_t>(kept.Backups, 0))) +
         ": " + what;
}

}  // namespace

Status App::restorePrevious(const Context& ctx, const std::string& id, bool anyway,
                            const std::optional<PackageRef>& pinned) {
  return undoInstalls(ctx, id, false, anyway, pinned);
}

Status App::removePackage(const Context& ctx, const std::string& id, bool anyway,
                          const std::optional<PackageRef>& pinned) {
  return undoInstalls(ctx, id, true, anyway, pinned);
}

Status App::undoInstalls(const Context& ctx, const std::string& id, bool all, bool anyway,
                         const std::optional<PackageRef>& pinned) {
  std::string gameDir;
  {
    std::shared_lock lock(mu);
    gameDir = Config.AMS2Path;
  }
  if (auto usable = checkAMS2(gameDir); !usable) return usable;
  if (gameRunning(env())) return fail("Please close Automobilista 2 first");
  auto installing = InstallLock::acquire(env(), dataDir);
  if (!installing) return fail(installing.error());
  if (auto recovered = recoverBeforeInstall(env(), dataDir, gameDir); !recovered) return recovered;
  // A history that cannot be decoded is never acted on.
  auto read = readHistory(env(), dataDir);
  if (!read) return fail(Error::wrap("Nothing was changed", read.error()));
  // What is on disk is what the window shows from here on, also when this
  // job refuses because another process moved the history on.
  publishHistory(*read);
  const InstallHistory& history = *read;
  std::vector<const HistoryEntry*> entries = history.of(id);
  if (entries.empty()) return fail("No recorded install of " + id);
  const bool earlier = entries.size() > 1;
  // Only the install the driver was asked about is undone: another process
  // may have installed, restored or cleaned up since the question.
  const HistoryEntry& last = *entries.back();
  if (pinned &&
      PackageRef{last.packageID, last.version, last.backupDir, last.changedLeft} != *pinned)
    return fail(kPackagesChanged);
  // A restore puts back what the last install replaced, from its own
  // backup folder; without it, it would reach for older originals.
  const std::string name = last.packageName;
  if (!all && std::any_of(last.files.begin(), last.files.end(),
                          [](const HistoryFile& f) { return f.original; })) {
    auto kept = env().lstat(last.backupDir);
    if (!last.backupKept || !kept || !kept->isDir) {
      return fail("The backups of the last install of " + name +
                  " are gone; REMOVE still takes the package out.");
    }
  }
  if (!all) entries.erase(entries.begin(), entries.end() - 1);
  // "Anyway" overwrites only files that an earlier undo left alone and
  // named; a file changed since and never named is left alone again.
  std::set<std::string> named;
  if (anyway) {
    for (const HistoryEntry* e : entries) {
      if (!e->changedLeft) continue;
      for (const HistoryFile& f : e->files) named.insert(pathKey(f.rel));
    }
  }
  for (const HistoryEntry* e : entries) {
    if (!sameFolder(e->gameDir, gameDir)) {
      return fail(name + " was installed into another game folder: " + e->gameDir);
    }
  }

  // A file a linked update replaced holds the update's version as the
  // manifest lists it: by rel, each update's name and digest.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> updates;
  {
    std::shared_lock lock(mu);
    if (Manifest) {
      for (const Championship& ship : Manifest->Championships) {
        for (const Package& pkg : ship.Packages) {
          if (pkg.BasePackageID != id) continue;
          for (const FileSpec& f : pkg.Files)
            updates[pathKey(f.Path)].emplace_back(pkg.Name, f.SHA256);
        }
      }
    }
  }
  auto listedWriter = [&](const std::string& rel,
                          const std::string& digest) -> std::optional<std::string> {
    auto u = updates.find(pathKey(rel));
    if (u == updates.end()) return std::nullopt;
    for (auto it = u->second.rbegin(); it != u->second.rend(); ++it) {
      if (sameDigest(it->second, digest)) return it->first;
    }
    return std::nullopt;
  };
  updateJob(krv::Stage::Verify, "Checking the installed files", 0);
  std::vector<Replacement> plan;
  std::vector<std::string> left;
  // Files left to the package that replaced them since: rel, then the
  // package's name. Those whose record takes over what stood there before
  // are `handed`; the others (`kept`) stay in this package's history with
  // their originals.
  std::vector<std::pair<std::string, std::string>> held;
  std::vector<std::pair<std::string, std::string>> kept;
  std::vector<JournalHandOver> handed;
  for (const PutBack& p : putBacks(entries)) {
    if (auto c = ctx.check(); !c) return c;
    if (!allowedCopyPath(p.rel)) return fail("Installation not permitted: " + p.rel);
    auto target = safeTarget(gameDir, p.rel);
    if (!target) return fail(target.error());
    if (auto safe = checkExistingPath(gameDir, *target); !safe) return safe;
    auto current = fileSHA256(env(), *target, ctx);
    if (!current && !current.error().notFound()) return fail(current.error());
    const bool asWritten = current && sameDigest(*current, p.written);
    // What stood there before the undone installs: the original's copy.
    auto originalOf = [&]() -> Result<std::pair<std::string, std::string>> {
      // The originals of an install whose backup folder is kept lie there
      // and nowhere else.
      auto source = p.before->backupKept ? keptOriginal(env(), *p.before, p.rel)
                                         : originalSource(env(), dataDir, *p.before, p.rel);
      if (!source) return fail("The original of " + p.rel + " is no longer kept");
      if (auto safe = checkExistingPath(fs::join({dataDir, "Backups"}), *source); !safe)
        return fail(safe.error());
      auto digest = fileSHA256(env(), *source, ctx);
      if (!digest) return fail(digest.error());
      return std::pair{*source, *digest};
    };
    if (!asWritten && !named.contains(pathKey(p.rel))) {
      std::optional<Taker> taker;
      if (current) taker = laterWriter(history, *p.writer, p.rel, *current);
      if (taker && (!p.original || taker->entry->backupKept)) {
        JournalHandOver h{p.rel, taker->entry->backupDir, p.original, "", ""};
        if (p.original) {
          auto original = originalOf();
          if (!original) return fail(original.error());
          std::tie(h.from, h.sha256) = *original;
        }
        handed.push_back(std::move(h));
        held.emplace_back(p.rel, taker->name);
      } else if (auto writer = taker     ? std::optional(taker->name)
                               : current ? listedWriter(p.rel, *current)
                                         : std::nullopt) {
        kept.emplace_back(p.rel, *writer);
      } else {
        left.push_back(p.rel);
      }
      continue;
    }
    if (!p.original) {
      if (current) plan.push_back({"", *target, p.rel, false, "", true});
      continue;
    }
    auto original = originalOf();
    if (!original) return fail(original.error());
    const auto& [source, digest] = *original;
    if (current && sameDigest(*current, digest)) continue;  // already as before
    plan.push_back({source, *target, p.rel, false, digest, false});
  }

  const std::string undoBackup = newBackupFolder(env(), dataDir, id + "-undo");
  InstallSite site{dataDir, gameDir, undoBackup, id, name, "", localTimeText(env())};
  site.kind = all ? "remove" : "restore";
  for (const HistoryEntry* e : entries) site.undoes.push_back(e->backupDir);
  site.left = left;
  for (const auto& [rel, writer] : kept) site.left.push_back(rel);
  site.handed = handed;
  BackupRules rules;
  rules.requireRegularFile = true;
  if (auto backed = backupTargets(env(), ctx, undoBackup, plan, rules); !backed) {
    // The game folder is untouched: the partial backup serves nothing.
    (void)env().removeAll(undoBackup);
    return backed;
  }
  const int n = static_cast<int>(plan.size());
  if (n > 0) {
    auto replaced = replaceTargets(env(), ctx, site, plan, [&](int j, int total) {
      updateJob(krv::Stage::Install, formatText("Restoring %d/%d files", j, total),
                static_cast<int>(static_cast<double>(j) * 100 / n));
    });
    if (!replaced) return replaced;
  } else {
    // Nothing in the game folder to change: only the history follows.
    Journal record;
    record.kind = site.kind;
    record.packageID = id;
    record.packageName = name;
    record.time = site.time;
    record.backupDir = undoBackup;
    record.undoes = site.undoes;
    record.left = site.left;
    record.handed = site.handed;
    if (!record.handed.empty()) {
      // Handing files over writes backup folders: a journal, complete
      // before the first of them is written, lets the next start finish it.
      auto game = fs::absolute(gameDir);
      auto backup = fs::absolute(undoBackup);
      if (!game || !backup) return fail(game ? backup.error() : game.error());
      record.gameDir = *game;
      record.backupDir = *backup;
      if (auto written = writeJournal(env(), dataDir, record); !written) return written;
      if (auto marked = markJournalComplete(env(), dataDir); !marked) {
        (void)removeFileWaiting(env(), journalPath(dataDir));
        return marked;
      }
    }
    if (auto recorded = applyToHistory(env(), dataDir, record); !recorded) return recorded;
    if (!record.handed.empty()) (void)removeFileWaiting(env(), journalPath(dataDir));
  }
  // Folders that undone installs created go where they are empty again,
  // deepest first.
  std::vector<std::string> created;
  for (const HistoryEntry* e : entries) {
    const bool whole = std::none_of(e->files.begin(), e->files.end(), [&](const HistoryFile& f) {
      return std::find(site.left.begin(), site.left.end(), f.rel) != site.left.end();
    });
    if (whole) created.insert(created.end(), e->folders.begin(), e->folders.end());
  }
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    auto folder = safeTarget(gameDir, *it);
    if (folder && checkExistingPath(gameDir, *folder)) (void)env().removeDir(*folder);
  }
  (void)keepInBounds();

  // Files a later install of another package wrote stay as it wrote them.
  auto heldBy = [](const std::vector<std::pair<std::string, std::string>>& files) {
    std::string text;
    for (std::size_t k = 0; k < files.size();) {
      std::vector<std::string> rels;
      const std::string& writer = files[k].second;
      for (; k < files.size() && files[k].second == writer; ++k) rels.push_back(files[k].first);
      text += formatText("%s%s %s as %s installed %s: %s", text.empty() ? "" : "; ",
                         filesCount(rels.size()).c_str(), rels.size() == 1 ? "stays" : "stay",
                         writer.c_str(), rels.size() == 1 ? "it" : "them", fileList(rels).c_str());
    }
    return text;
  };
  std::string heldText = heldBy(held);
  if (!kept.empty()) {
    // Their originals stay with this package's record.
    heldText += (heldText.empty() ? "" : "; ") + heldBy(kept) +
                formatText("; what stood there before is kept, and %s again puts %s back anyway",
                           all ? "removing" : "restoring", kept.size() == 1 ? "it" : "them");
  }
  if (!left.empty()) {
    // The work is done but for those files: told as what happened, and
    // still not a complete undo.
    undoPartial_ = true;
    return fail(formatText("%s was %s except %d %s changed since the install: %s. %s again "
                           "puts %s back anyway.",
                           name.c_str(), all ? "removed" : "restored",
                           static_cast<int>(left.size()), left.size() == 1 ? "file" : "files",
                           fileList(left).c_str(), all ? "Removing" : "Restoring",
                           left.size() == 1 ? "it" : "them") +
                (heldText.empty() ? "" : " " + heldText + "."));
  }
  setJobResult(undoneText(name, last.version, all, earlier, plan, heldText));
  return ok();
}

Status App::cleanUp(const Context& ctx, int keep) {
  if (auto c = ctx.check(); !c) return c;
  auto installing = InstallLock::acquire(env(), dataDir);
  if (!installing) return fail(installing.error());
  if (auto recovered = recoverBeforeInstall(env(), dataDir); !recovered) return recovered;
  auto history = readHistory(env(), dataDir);
  if (!history) return fail(Error::wrap("Nothing was deleted", history.error()));
  updateJob(krv::Stage::Install, "Cleaning up", 0);
  const std::uint64_t freed = keepInBounds(keep);
  StorageUse kept;
  {
    std::shared_lock lock(mu);
    kept = Storage;
    if (keep < 0) keep = Config.KeepBackups;
  }
  setJobResult(cleanedUpText(freed, kept, keep));
  return ok();
}

std::uint64_t App::keepInBounds(int keep) {
  std::shared_ptr<const ::krv::Manifest> manifest;
  bool settingsKnown = true;
  {
    std::shared_lock lock(mu);
    // The defaults in place of settings that could not be read name
    // neither the driver's league nor the backups the driver keeps:
    // nothing is deleted on their word.
    settingsKnown = ConfigProblem.empty();
    if (keep < 0) keep = Config.KeepBackups;
    manifest = listedManifestLocked();
  }
  // What the manifest in force lists, and what the running job will still
  // fetch, keeps its download.
  std::optional<std::set<std::string>> listed;
  if (manifest) {
    listed.emplace();
    for (const Championship& champ : manifest->Championships) {
      for (const Package& pkg : champ.Packages) {
        // A download an older client made of a listed version stays in
        // use; under its older name it would go as unlisted.
        (void)adoptOldDownload(env(), dataDir, pkg);
        listed->insert(downloadBase(pkg));
      }
    }
    std::lock_guard store(storeMu_);
    for (const std::string& archive : busyArchives_) {
      if (auto base = downloadBaseOf(archive)) listed->insert(*base);
    }
  }
  std::uint64_t freed = 0;
  auto history = readHistory(env(), dataDir);
  if (history && settingsKnown) {
    auto applied = applyRetention(env(), dataDir, *history, keep, listed ? &*listed : nullptr);
    if (applied) freed = *applied;
  }
  if (history) publishHistory(std::move(*history));
  measureStorage();
  return freed;
}

std::string App::loadHistory() {
  auto history = readHistory(env(), dataDir);
  std::string notice;
  if (!history) {
    notice = history.error().text() + "; it is ignored, and nothing it names will be deleted.";
  }
  publishHistory(history ? std::move(*history) : InstallHistory{});
  return notice;
}

void App::publishHistory(InstallHistory history) {
  // Only the last install of a package is ever restored from its folder.
  std::map<std::string, const HistoryEntry*> last;
  for (const HistoryEntry& e : history.entries) last[e.packageID] = &e;
  auto gone = std::make_shared<std::set<std::string>>();
  for (const auto& [pkgID, e] : last) {
    if (!e->backupKept) continue;
    auto kept = env().lstat(e->backupDir);
    if (!kept || !kept->isDir) gone->insert(e->backupDir);
  }
  auto shared = std::make_shared<const InstallHistory>(std::move(history));
  std::unique_lock lock(mu);
  History = std::move(shared);
  BackupsGone = std::move(gone);
}

void App::measureStorage() {
  StorageUse use;
  use.Downloads = static_cast<std::int64_t>(folderSize(env(), fs::join({dataDir, "Downloads"})));
  use.Backups = static_cast<std::int64_t>(folderSize(env(), fs::join({dataDir, "Backups"})));
  std::unique_lock lock(mu);
  Storage = use;
}

}  // namespace krv
