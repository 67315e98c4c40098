#include "core/recovery.h"

#include <algorithm>
#include <optional>

#include "core/install_journal.h"
#include "core/paths.h"
#include "core/replace.h"
#include "core/scan_cache.h"
#include "core/store.h"

namespace krv {

namespace {

// The name of the marker's temporary file in a files-source store.
const std::string kMarkerTemp = std::string(kCompleteMarker) + ".tmp";

// A journal is our own file, but what it names is checked as strictly as a
// manifest's paths before anything is deleted: only permitted places below
// the game folder, reached through no link.
Result<std::vector<Undo>> undoSteps(const Journal& j) {
  std::vector<Undo> steps;
  for (const JournalFile& f : j.files) {
    if (!allowedCopyPath(f.rel)) return fail("Installation not permitted: " + f.rel);
    auto dst = safeTarget(j.gameDir, f.rel);
    if (!dst) return fail(dst.error());
    if (auto safe = checkExistingPath(j.gameDir, *dst); !safe) return fail(safe.error());
    std::optional<std::string> backup;
    if (f.original) {
      auto place = safeTarget(j.backupDir, f.rel);
      if (!place) return fail(place.error());
      backup = *place;
    }
    steps.push_back({*dst, backup});
  }
  return steps;
}

// Only folders on the way to a listed file can have been created.
Result<std::vector<std::string>> createdFolders(const Journal& j) {
  std::vector<std::string> folders;
  for (const std::string& rel : j.folders) {
    const std::string key = pathKey(rel) + "/";
    bool onTheWay = false;
    for (const JournalFile& f : j.files) onTheWay = onTheWay || pathKey(f.rel).starts_with(key);
    if (!onTheWay) return fail("Unsafe path: " + rel);
    auto folder = safeTarget(j.gameDir, rel);
    if (!folder) return fail(folder.error());
    if (auto safe = checkExistingPath(j.gameDir, *folder); !safe) return fail(safe.error());
    folders.push_back(*folder);
  }
  return folders;
}

StartNotice notUndone(const std::string& name, const Error& err) {
  return {"The interrupted installation of " + name + " could not be undone yet (" + err.text() +
              "); it will be tried again at the next start.",
          true};
}

StartNotice finishJournal(Env& env, const std::string& dataDir, const Journal& j) {
  const std::string name = j.packageName.empty() ? j.packageID : j.packageName;
  auto steps = undoSteps(j);
  if (!steps) return notUndone(name, steps.error());
  if (j.complete) {
    // Every replacement was made and is on disk: what is left is the
    // journal, and a staging copy beside a target could only be ours.
    for (const Undo& step : *steps) (void)env.removeFile(step.dst + kStagingSuffix);
    (void)env.removeFile(journalPath(dataDir));
    return {};
  }
  auto folders = createdFolders(j);
  if (!folders) return notUndone(name, folders.error());
  auto failed = undoReplacements(env, *steps, *folders);
  std::vector<GameWrite> forget;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    forget.push_back({j.files[i].rel, (*steps)[i].dst, "", std::nullopt});
  }
  noteGameWrites(env, dataDir, j.gameDir, forget);
  if (failed) return notUndone(name, *failed);
  if (auto removed = env.removeFile(journalPath(dataDir)); !removed) {
    return notUndone(name, removed.error());
  }
  return {"An interrupted installation of " + name + " was undone; the game files are as before."};
}

struct Leftover {
  std::string path;
  bool folder = false;
};

// What killed processes leave in the data folder, and nothing else.
std::vector<Leftover> findLeftovers(Env& env, const std::string& dataDir,
                                    const std::vector<std::string>& names) {
  std::vector<Leftover> found;
  for (const std::string& name : names) {
    const std::string path = fs::join({dataDir, name});
    if (name.starts_with("stage-")) {
      auto info = env.lstat(path);
      if (info && info->isDir && !info->isSymlink) found.push_back({path, true});
    } else if (name == "config.json.tmp" || name == kJournalTempName ||
               name == kScanCacheTempName) {
      found.push_back({path, false});
    }
  }
  const std::string downloads = fs::join({dataDir, "Downloads"});
  auto stores = env.listDir(downloads);
  if (!stores) return found;
  for (const std::string& store : *stores) {
    if (!store.ends_with("-files")) continue;
    const std::string temp = fs::join({downloads, store, kMarkerTemp});
    if (env.lstat(temp)) found.push_back({temp, false});
  }
  return found;
}

}  // namespace

StartNotice recoverAtStart(Env& env, const std::string& dataDir) {
  // A data folder that does not exist yet holds nothing to recover, and
  // one without a journal or leftovers is not written to at all.
  auto names = env.listDir(dataDir);
  if (!names) return {};
  const bool hasJournal = std::find(names->begin(), names->end(), kJournalName) != names->end();
  const std::vector<Leftover> leftovers = findLeftovers(env, dataDir, *names);
  if (!hasJournal && leftovers.empty()) return {};
  auto lock = InstallLock::acquire(env, dataDir);
  if (!lock) {
    // Another client at work is no news; a lock that cannot be taken at all
    // keeps a journal from being acted on, and that is.
    if (lock.error().is(ErrorKind::Locked) || !hasJournal) return {};
    return {"An interrupted installation could not be undone yet (" + lock.error().text() +
                "); it will be tried again at the next start.",
            true};
  }
  StartNotice notice;
  auto journal = readJournal(env, dataDir);
  if (!journal) {
    notice = {"An interrupted installation could not be undone (" + journal.error().text() + ").",
              true};
  } else if (*journal) {
    notice = finishJournal(env, dataDir, **journal);
  }
  for (const Leftover& left : leftovers) {
    (void)(left.folder ? env.removeAll(left.path) : env.removeFile(left.path));
  }
  return notice;
}

}  // namespace krv
