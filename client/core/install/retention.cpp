#include "core/install/retention.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "core/format/paths.h"
#include "core/install/install_journal.h"
#include "core/transfer/store.h"
#include "platform/fs.h"

namespace krv {

namespace {

// Largest journal or history set aside that is searched for folder names.
constexpr std::size_t kAsideReadLimit = std::size_t{256} << 20;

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
  const bool folder = info->isDir && !info->isSymlink;
  const std::uint64_t size = folder ? folderSize(env, path) : info->size;
  if (folder) {
    // A store stops counting as complete before any of its files goes: a
    // kill on the way must not leave the marker over a partial store.
    if (!removeCompleteMarker(env, path)) return 0;
    if (auto synced = env.syncDir(path); !synced && !synced.error().notFound()) return 0;
  }
  Status removed = folder ? env.removeAll(path) : env.removeFile(path);
  return removed ? size : 0;
}

// Deletes every part of the download of one version (`paths`: its entries
// in Downloads/ and in the state folder) under its download lock, the lock
// file last, while the lock is still held (a client that locks the file
// deleted under it takes the lock anew on a file of its own). A version
// another client is downloading right now stays.
std::uint64_t removeVersion(Env& env, const std::string& dataDir, const std::string& base,
                            const std::vector<std::string>& paths) {
  const std::string lockPath = downloadLockPathOf(dataDir, base);
  auto lock = DownloadLock::tryAcquire(env, lockPath);
  if (!lock) return 0;
  std::uint64_t freed = 0;
  for (const std::string& path : paths) {
    if (path != lockPath) freed += removeCounted(env, path);
  }
  (void)env.removeFile(lockPath);
  return freed;
}

// "YYYY-MM-DD hh:mm:ss" as a backup folder's stamp, YYYYMMDD-hhmmss.
std::string folderStamp(const std::string& time) {
  std::string out;
  for (char c : time) {
    if (c >= '0' && c <= '9') out += c;
    if (c == ' ') out += '-';
  }
  return out;
}

bool stampedName(const std::string& name) {
  if (name.size() < 17 || name[8] != '-' || name[15] != '-') return false;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

// The name a backup folder is known by: its own name directly under
// Backups, case-folded. The data folder may be spelt differently by each
// process that wrote a path into the history (another case, a link, a
// junction); the folder's name is the same under every spelling.
std::string backupKey(std::string_view name) { return toLowerAscii(name); }

// Whether the text of a file the client set aside (a rejected journal, a
// history that could not be read) names the folder. Those files are kept
// as they were and may not decode; a folder named anywhere in them stays.
bool namedIn(const std::vector<std::string>& asideTexts, const std::string& key) {
  return std::any_of(asideTexts.begin(), asideTexts.end(),
                     [&](const std::string& text) { return text.find(key) != std::string::npos; });
}

// The case-folded texts of the journals and histories set aside in the
// data folder (install-journal.json.rejected*, install-history.json.
// corrupt*), or none when one of them cannot be read.
std::optional<std::vector<std::string>> asideTexts(Env& env, const std::string& dataDir) {
  auto names = env.listDir(dataDir);
  if (!names) return std::nullopt;
  const std::string rejected = fs::baseName(journalPath(dataDir)) + ".rejected";
  const std::string corrupt = fs::baseName(historyPath(dataDir)) + ".corrupt";
  std::vector<std::string> texts;
  for (const std::string& name : *names) {
    if (!name.starts_with(rejected) && !name.starts_with(corrupt)) continue;
    auto text = env.readFile(fs::join({dataDir, name}), kAsideReadLimit);
    if (!text) return std::nullopt;
    texts.push_back(toLowerAscii(*text));
  }
  return texts;
}

// Backup folders that nothing names: neither an entry of the history, nor
// a journal, live or set aside, nor a history set aside. Only those stamped
// later than the history's first entry go: an older one may be the backup
// of an install from before the history, the only copy of a driver's
// files. When anything that may name a folder cannot be read, none goes.
std::uint64_t removeUnnamedBackups(Env& env, const std::string& dataDir,
                                   const InstallHistory& history) {
  if (history.entries.empty()) return 0;
  auto journal = readJournal(env, dataDir);
  if (!journal) return 0;  // it may name one: nothing goes until it reads
  auto aside = asideTexts(env, dataDir);
  if (!aside) return 0;
  std::set<std::string> named;
  std::string since;
  auto note = [&](const std::string& folder) { named.insert(backupKey(fs::baseName(folder))); };
  for (const HistoryEntry& e : history.entries) {
    note(e.backupDir);
    const std::string stamp = folderStamp(e.time);
    if (stamp.size() == 15 && (since.empty() || stamp < since)) since = stamp;
  }
  if (*journal) note((*journal)->backupDir);
  if (since.empty()) return 0;
  const std::string backups = fs::join({dataDir, "Backups"});
  auto names = env.listDir(backups);
  if (!names) return 0;
  std::uint64_t freed = 0;
  for (const std::string& name : *names) {
    if (name == kOriginalsFolder || !stampedName(name) || name.substr(0, 15) <= since) continue;
    const std::string key = backupKey(name);
    if (named.contains(key) || namedIn(*aside, key)) continue;
    const std::string folder = fs::join({backups, name});
    auto info = env.lstat(folder);
    if (!info || !info->isDir || info->isSymlink) continue;
    if (!checkBackupFolder(dataDir, folder)) continue;
    const std::uint64_t size = folderSize(env, folder);
    if (env.removeAll(folder)) freed += size;
  }
  return freed;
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
                                     int keep, const std::set<std::string>* listed) {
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

  freed += removeUnnamedBackups(env, dataDir, history);

  // The versions whose downloads go: the older installed ones, and with a
  // manifest every one it does not list; never one it lists (two packages
  // may share a name, as "gt3" 2024-r1 and "gt3-2024" r1 do).
  std::set<std::string> doomedVersions;
  for (const auto& [id, entries] : byPackage) {
    const std::string current = safeFilePart(entries.back()->version);
    for (const HistoryEntry* e : entries) {
      const std::string version = safeFilePart(e->version);
      if (version == current) continue;
      // Under the name now and the one older clients gave it.
      for (char separator : {'@', '-'}) {
        std::string name = id;
        name += separator;
        name += version;
        doomedVersions.insert(std::move(name));
      }
    }
  }
  std::map<std::string, std::vector<std::string>> present;  // version -> its paths
  for (const std::string& dir : {fs::join({dataDir, "Downloads"}), downloadStateDir(dataDir)}) {
    if (auto names = env.listDir(dir)) {
      for (const std::string& name : *names) {
        if (auto base = downloadBaseOf(name)) present[*base].push_back(fs::join({dir, name}));
      }
    }
  }
  for (const auto& [base, paths] : present) {
    if (listed && listed->contains(base)) continue;
    if (!listed && !doomedVersions.contains(base)) continue;
    freed += removeVersion(env, dataDir, base, paths);
  }
  return freed;
}

}  // namespace krv
