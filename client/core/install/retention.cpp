#include "core/install/retention.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/format/paths.h"
#include "core/transfer/store.h"

namespace krv {

namespace {

std::string originalsPlace(const std::string& dataDir, const std::string& packageID,
                           const std::string& rel) {
  auto place = safeTarget(fs::join({dataDir, "Backups", kOriginalsFolder, packageID}), rel);
  return place ? *place : std::string();
}

// Moves the package's own originals out of an entry's backup folder.
// `before` holds the path keys of files an earlier entry of the package
// already wrote (their originals came from that entry).
Status keepOriginals(Env& env, const std::string& dataDir, const HistoryEntry& entry,
                     const std::set<std::string>& before) {
  for (const HistoryFile& f : entry.files) {
    if (!f.original || before.contains(pathKey(f.rel))) continue;
    auto from = safeTarget(entry.backupDir, f.rel);
    if (!from) return fail(from.error());
    const std::string to = originalsPlace(dataDir, entry.packageID, f.rel);
    if (to.empty()) return fail("Unsafe path: " + f.rel);
    if (env.lstat(to)) continue;  // moved by an earlier run
    if (!env.lstat(*from)) continue;
    if (auto made = env.makeDirs(fs::dirName(to), 0700); !made) return made;
    if (auto moved = env.rename(*from, to); !moved) return moved;
    if (auto synced = env.syncDir(fs::dirName(to)); !synced) return synced;
  }
  return ok();
}

// Deletes one path of the download store and counts what it held.
std::uint64_t removeCounted(Env& env, const std::string& path) {
  auto info = env.lstat(path);
  if (!info) return 0;
  const std::uint64_t size = info->isDir ? folderSize(env, path) : info->size;
  Status removed = info->isDir ? env.removeAll(path) : env.removeFile(path);
  return removed ? size : 0;
}

}  // namespace

std::uint64_t folderSize(Env& env, const std::string& path) {
  auto names = env.listDir(path);
  if (!names) return 0;
  std::uint64_t total = 0;
  for (const std::string& name : *names) {
    const std::string child = fs::join({path, name});
    auto info = env.lstat(child);
    if (!info) continue;
    if (info->isDir && !info->isSymlink) {
      total += folderSize(env, child);
    } else {
      total += info->size;
    }
  }
  return total;
}

std::optional<std::string> originalSource(Env& env, const std::string& dataDir,
                                          const HistoryEntry& entry, const std::string& rel) {
  if (entry.backupKept) {
    auto place = safeTarget(entry.backupDir, rel);
    if (place && env.lstat(*place)) return *place;
  }
  const std::string kept = originalsPlace(dataDir, entry.packageID, rel);
  if (!kept.empty() && env.lstat(kept)) return kept;
  return std::nullopt;
}

Result<std::uint64_t> applyRetention(Env& env, const std::string& dataDir, InstallHistory& history,
                                     int keep) {
  keep = std::max(keep, 1);
  std::map<std::string, std::vector<HistoryEntry*>> byPackage;
  for (HistoryEntry& e : history.entries) byPackage[e.packageID].push_back(&e);

  std::vector<std::string> doomed;
  for (auto& [id, entries] : byPackage) {
    std::set<std::string> written;
    const std::size_t old = entries.size() > static_cast<std::size_t>(keep)
                                ? entries.size() - static_cast<std::size_t>(keep)
                                : 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      HistoryEntry& e = *entries[i];
      if (i < old && e.backupKept && checkBackupFolder(dataDir, e.backupDir)) {
        if (auto kept = keepOriginals(env, dataDir, e, written); !kept) return fail(kept.error());
        e.backupKept = false;
        doomed.push_back(e.backupDir);
      }
      for (const HistoryFile& f : e.files) written.insert(pathKey(f.rel));
    }
  }
  // No entry names a folder any more before it goes.
  if (!doomed.empty()) {
    if (auto written = writeHistory(env, dataDir, history); !written) return fail(written.error());
  }
  std::uint64_t freed = 0;
  for (const std::string& folder : doomed) {
    const std::uint64_t size = folderSize(env, folder);
    if (env.removeAll(folder)) freed += size;
  }

  const std::string downloads = fs::join({dataDir, "Downloads"});
  for (const auto& [id, entries] : byPackage) {
    const std::string current = safeFilePart(entries.back()->version);
    std::set<std::string> older;
    for (const HistoryEntry* e : entries) {
      const std::string version = safeFilePart(e->version);
      if (version != current) older.insert(version);
    }
    for (const std::string& version : older) {
      std::string name = id;
      name += '-';
      name += version;
      const std::string base = fs::join({downloads, name});
      for (const char* suffix : {".zip", ".zip.part", ".zip.resume", "-files"}) {
        std::string path = base;
        path += suffix;
        freed += removeCounted(env, path);
      }
    }
  }
  return freed;
}

}  // namespace krv
