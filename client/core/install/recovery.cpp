#include "core/install/recovery.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/format.h"
#include "core/app/app.h"
#include "core/app/game_folder.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/install/install_journal.h"
#include "core/install/replace.h"
#include "core/transfer/store.h"
#include "core/verify/scan.h"
#include "core/verify/scan_cache.h"

namespace krv {

namespace {

using Kind = JournalOutcome::Kind;

// The name of the marker's temporary file in a files-source store.
const std::string kMarkerTemp = std::string(kCompleteMarker) + ".tmp";

// Why a journal is not acted on: `damaged` when it never can be (it is
// set aside), otherwise it may be later (it stays).
struct Refusal {
  Error why;
  bool damaged = true;
  bool gameFolder = false;  // it waits only for its game folder to pass checkAMS2
};

// One target as the journal names it.
struct Target {
  const JournalFile* file;
  std::string dst;
  std::optional<std::string> backup;
};

// The journal's two roots and every path in it, checked before anything
// is read or deleted.
Result<std::vector<Target>> checkedTargets(const std::string& dataDir, const Journal& j,
                                           std::optional<Refusal>& refusal) {
  // A path that could not be looked at (a drive not ready, a file held
  // open) may pass later; one that breaks a rule never will.
  auto refuse = [&refusal](Error why) {
    const bool damaged = !why.is(ErrorKind::System) && !why.is(ErrorKind::Locked);
    refusal = Refusal{why, damaged};
    return fail(std::move(why));
  };
  // The journal names its game folder as an absolute path; anything else
  // was not written by an install.
  if (auto abs = fs::absolute(j.gameDir);
      j.gameDir.empty() || !abs || pathKey(*abs) != pathKey(j.gameDir)) {
    return refuse(Error("the game folder " + j.gameDir + ": not an absolute path"));
  }
  const std::string backups = fs::join({dataDir, "Backups"});
  if (auto inBackups = checkBackupFolder(dataDir, j.backupDir); !inBackups) {
    return refuse(Error::withCause(
        "the backup folder " + j.backupDir + ": " + inBackups.error().text(), inBackups.error()));
  }
  std::vector<Target> targets;
  for (const JournalFile& f : j.files) {
    if (!allowedCopyPath(f.rel)) return refuse(Error("Installation not permitted: " + f.rel));
    auto dst = safeTarget(j.gameDir, f.rel);
    if (!dst) return refuse(dst.error());
    if (auto safe = checkExistingPath(j.gameDir, *dst); !safe) return refuse(safe.error());
    std::optional<std::string> backup;
    if (f.original) {
      auto place = safeTarget(j.backupDir, f.rel);
      if (!place) return refuse(place.error());
      if (auto safe = checkExistingPath(backups, *place); !safe) return refuse(safe.error());
      backup = *place;
    }
    targets.push_back({&f, *dst, backup});
  }
  // A game folder without the game right now (Steam updating it, a
  // scanner holding the executable, a drive not connected) is still the
  // one the install wrote into: an incomplete journal waits for it. A
  // complete one only names staging copies, which are ours wherever they
  // are.
  if (auto usable = checkAMS2(j.gameDir); !usable && !j.complete) {
    refusal =
        Refusal{Error("the game folder " + j.gameDir + ": " + usable.error().text()), false, true};
    return fail(refusal->why);
  }
  return targets;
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

// What undoing one target means now: the step to take, nothing (it is
// already as before), or nothing because it was written since.
enum class Verdict { Undo, AsBefore, Changed };

Result<Verdict> judge(Env& env, const Target& t) {
  const JournalFile& f = *t.file;
  // A journal without digests: undone as it is.
  if (f.sha256.empty() && !f.removed) return Verdict::Undo;
  auto info = env.lstat(t.dst);
  if (!info && !info.error().notFound()) return fail(info.error());
  if (!info) {
    // The install deleted the target (or never wrote one): the original
    // comes back; a target that never existed stays absent.
    return t.backup ? Verdict::Undo : Verdict::AsBefore;
  }
  // A target that cannot be read now is not judged as changed.
  auto current = fileSHA256(env, t.dst);
  if (!current) return fail(current.error());
  if (!f.removed && sameDigest(*current, f.sha256)) return Verdict::Undo;
  // The target holds something else: the install never reached it, or it
  // was written since.
  if (t.backup) {
    auto original = fileSHA256(env, *t.backup);
    if (!original) return fail(original.error());
    if (sameDigest(*current, *original)) return Verdict::AsBefore;
  }
  return Verdict::Changed;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

JournalOutcome notUndone(const std::string& name, const Error& err,
                         const std::string& work = "installation") {
  return {Kind::NotYet, "The interrupted " + work + " of " + name + " could not be undone yet (" +
                            err.text() + "); it will be tried again at the next start."};
}

// How a driver sets aside by hand a journal whose place is gone for good.
std::string asideByHand(const std::string& place, const std::string& journal) {
  return " If " + place + " is gone for good, rename " + journal + " to " + fs::baseName(journal) +
         ".rejected to set it aside.";
}

// What the journal's work is called in a notice.
std::string workName(const Journal& j) {
  if (j.kind == "restore") return "restore";
  if (j.kind == "remove") return "removal";
  return "installation";
}

// Renames the journal out of the way; it is kept for inspection.
JournalOutcome setAside(Env& env, const std::string& journal, const Error& why) {
  std::string aside = journal + ".rejected";
  for (int n = 2; env.lstat(aside).has_value(); ++n) {
    aside = journal + ".rejected-" + std::to_string(n);
  }
  if (auto renamed = env.rename(journal, aside); !renamed) {
    return {Kind::NotYet, "The install journal is not fit to act on (" + why.text() +
                              ") and could not be set aside: " + renamed.error().text()};
  }
  (void)env.syncEntries({aside});
  return {Kind::SetAside, "The install journal is not fit to act on (" + why.text() +
                              "); nothing was changed, and it was kept as " + aside + "."};
}

// A backup file that is not there is gone for good only when the folders
// that hold it are there: Backups (a link to another drive, say, that is
// not connected) and the journal's backup folder, which the client made.
Status backupFolderReachable(Env& env, const std::string& dataDir, const std::string& backupDir) {
  auto root = env.stat(fs::join({dataDir, "Backups"}));
  if (!root) return fail(root.error());
  auto folder = env.lstat(backupDir);
  if (!folder) return fail(folder.error());
  if (!root->isDir || !folder->isDir || folder->isSymlink) return fail("not a folder");
  return ok();
}

JournalOutcome finishJournal(Env& env, const std::string& dataDir, const std::string& path,
                             const Journal& j, const RecoveryProgress& progress) {
  const std::string name = j.packageName.empty() ? j.packageID : j.packageName;
  const std::string work = workName(j);
  std::optional<Refusal> refusal;
  auto targets = checkedTargets(dataDir, j, refusal);
  if (!targets) {
    if (refusal && !refusal->damaged) {
      JournalOutcome waiting = notUndone(name, targets.error(), work);
      if (refusal->gameFolder) {
        waiting.text +=
            " Work on another game folder goes ahead meanwhile." + asideByHand(j.gameDir, path);
        waiting.waitsFor = j.gameDir;
      }
      return waiting;
    }
    return setAside(env, path, targets.error());
  }
  auto folders = createdFolders(j);
  if (!folders) return setAside(env, path, folders.error());
  if (j.complete) {
    // Every replacement was made and is on disk: what is left is the
    // journal, and a staging copy beside a target could only be ours.
    for (const Target& t : *targets) (void)env.removeFile(t.dst + kStagingSuffix);
    if (auto recorded = applyToHistory(env, dataDir, j); !recorded) {
      return notUndone(name, recorded.error(), work);
    }
    if (auto removed = removeFileWaiting(env, path); !removed) {
      return notUndone(name, removed.error(), work);
    }
    return {Kind::Finished, ""};
  }
  std::vector<Undo> steps;
  std::vector<GameWrite> forget;
  std::vector<std::string> changed;
  // Originals that stand as they were before the work, whose read-only
  // attribute the work may have cleared before it was killed.
  std::vector<std::string> readOnlyAgain;
  const auto total = static_cast<int>(targets->size());
  int looked = 0;
  // Targets whose original is gone from the backup folder (deleted by
  // hand, say): nothing can ever bring it back, so they stay as they are
  // and the rest is undone. Those that hold neither what the work wrote
  // nor nothing may be the original or a file written since: no one can
  // tell, and they are named apart.
  std::vector<std::string> lost;
  std::vector<std::string> unchecked;
  bool backupThere = false;
  for (const Target& t : *targets) {
    if (progress) progress(undoingText(j), looked, total);
    ++looked;
    if (t.backup) {
      auto kept = env.lstat(*t.backup);
      if (!kept && !kept.error().notFound()) return notUndone(name, kept.error(), work);
      if (!kept && !backupThere) {
        if (auto reachable = backupFolderReachable(env, dataDir, j.backupDir); !reachable) {
          JournalOutcome waiting =
              notUndone(name,
                        Error("the backup folder " + j.backupDir +
                              " cannot be reached: " + reachable.error().text()),
                        work);
          waiting.text += asideByHand(j.backupDir, path);
          return waiting;
        }
        backupThere = true;
      }
      if (!kept) {
        const JournalFile& f = *t.file;
        auto current = fileSHA256(env, t.dst);
        if (!current && !current.error().notFound()) return notUndone(name, current.error(), work);
        // Named when it is not as before: it holds what the install wrote,
        // or the install had already deleted it.
        if (!current || (!f.removed && (f.sha256.empty() || sameDigest(*current, f.sha256)))) {
          lost.push_back(f.rel);
        } else {
          unchecked.push_back(f.rel);
        }
        if (auto removed = removeFileWaiting(env, t.dst + kStagingSuffix); !removed) {
          return notUndone(name, removed.error(), work);
        }
        continue;
      }
    }
    auto verdict = judge(env, t);
    if (!verdict) return notUndone(name, verdict.error(), work);
    if (*verdict == Verdict::Undo) {
      steps.push_back({t.dst, t.backup, t.file->readOnly});
      forget.push_back({t.file->rel, t.dst, "", std::nullopt});
      continue;
    }
    if (*verdict == Verdict::Changed) changed.push_back(t.file->rel);
    if (*verdict == Verdict::AsBefore && t.backup && t.file->readOnly) {
      readOnlyAgain.push_back(t.dst);
    }
    if (auto removed = removeFileWaiting(env, t.dst + kStagingSuffix); !removed) {
      return notUndone(name, removed.error(), work);
    }
  }
  auto failed = undoReplacements(env, steps, *folders);
  noteGameWrites(env, dataDir, j.gameDir, forget);
  if (failed) return notUndone(name, *failed, work);
  for (const std::string& dst : readOnlyAgain) {
    if (auto set = env.setReadOnly(dst); !set) {
      return notUndone(name, Error("restoring " + dst + " failed: " + set.error().text()), work);
    }
  }
  if (auto removed = removeFileWaiting(env, path); !removed) {
    return notUndone(name, removed.error(), work);
  }
  // A restore's own backup folder only served its undoing.
  if (j.kind != "install" && checkBackupFolder(dataDir, j.backupDir)) {
    (void)env.removeAll(j.backupDir);
  }
  std::string text = "An interrupted " + work + " of " + name + " was undone";
  if (changed.empty() && lost.empty() && unchecked.empty())
    return {Kind::Undone, text + "; the game files are as before."};
  const char* lead = ", except for";
  if (!changed.empty()) {
    text += ", except for files written since, which were left as they are: " + joined(changed);
    lead = "; and for";
  }
  if (!lost.empty()) {
    text += std::string(lead) + " files whose originals are no longer in the backup folder " +
            j.backupDir + ", which were left as the interrupted " + work +
            " left them: " + joined(lost);
    lead = "; and for";
  }
  if (!unchecked.empty()) {
    text += std::string(lead) + " files that could not be checked, as their originals are no " +
            "longer in the backup folder " + j.backupDir +
            " and they do not hold what the interrupted " + work +
            " wrote, which were left as they are: " + joined(unchecked);
  }
  text += ".";
  return {Kind::Undone, text};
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
    } else if (name == kJournalTempName) {
      found.push_back({path, false});
    }
  }
  return found;
}

void removeLeftovers(Env& env, const std::vector<Leftover>& leftovers) {
  for (const Leftover& left : leftovers) {
    (void)(left.folder ? env.removeAll(left.path) : env.removeFile(left.path));
  }
}

// A part file of a files-source download: "krv-" and the digits of its
// unique name, kPartSuffix. No listed file can be so named (safeRel).
bool isFilePart(std::string_view name) {
  const std::string_view suffix = kPartSuffix;
  if (!name.starts_with("krv-") || !name.ends_with(suffix)) return false;
  const std::string_view token = name.substr(4, name.size() - 4 - suffix.size());
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The part files below a files-source store, walked without following links.
void findFileParts(Env& env, const std::string& dir, std::vector<std::string>& found) {
  auto names = env.listDir(dir);
  if (!names) return;
  for (const std::string& name : *names) {
    const std::string path = fs::join({dir, name});
    auto info = env.lstat(path);
    if (!info || info->isSymlink) continue;
    if (info->isDir) {
      findFileParts(env, path, found);
    } else if (info->isRegular && isFilePart(name)) {
      found.push_back(path);
    }
  }
}

// What killed downloads leave in the store: the part files of a
// files-source download and its marker's temporary file, and the temporary
// file of an archive's resume record. Each package version's leftovers go
// only under its download lock: while another client downloads that
// version, they are its work in progress and stay.
void sweepDownloads(Env& env, const std::string& dataDir) {
  const std::string downloads = fs::join({dataDir, "Downloads"});
  auto names = env.listDir(downloads);
  if (!names) return;
  const std::string recordTemp = ".zip.resume.tmp";
  std::map<std::string, std::vector<std::string>> byVersion;  // "<id>-<version>" -> leftovers
  // Resume records are written in the state folder; the client before
  // wrote them in Downloads.
  if (auto state = env.listDir(downloadStateDir(dataDir))) {
    for (const std::string& name : *state) {
      if (name.ends_with(recordTemp) && name.size() > recordTemp.size()) {
        byVersion[name.substr(0, name.size() - recordTemp.size())].push_back(
            fs::join({downloadStateDir(dataDir), name}));
      }
    }
  }
  for (const std::string& name : *names) {
    const std::string path = fs::join({downloads, name});
    if (name.ends_with("-files")) {
      std::vector<std::string> found;
      findFileParts(env, path, found);
      const std::string markerTemp = fs::join({path, kMarkerTemp});
      if (env.lstat(markerTemp)) found.push_back(markerTemp);
      if (!found.empty()) byVersion[name.substr(0, name.size() - 6)] = std::move(found);
    } else if (name.ends_with(recordTemp) && name.size() > recordTemp.size()) {
      byVersion[name.substr(0, name.size() - recordTemp.size())].push_back(path);
    }
  }
  for (const auto& [version, leftovers] : byVersion) {
    auto lock = DownloadLock::tryAcquire(env, downloadLockPathOf(dataDir, version));
    if (!lock) continue;
    for (const std::string& path : leftovers) (void)env.removeFile(path);
  }
}

}  // namespace

std::string undoingText(const Journal& j) {
  return "Undoing the interrupted " + workName(j) + " of " +
         (j.packageName.empty() ? j.packageID : j.packageName);
}

namespace {

JournalOutcome recoverFile(Env& env, const std::string& dataDir, const std::string& path,
                           const RecoveryProgress& progress) {
  auto journal = readJournalFile(env, path);
  if (!journal) {
    // A journal that is there but cannot be read now may be readable later;
    // one that reads but is not a journal of ours never will be.
    if (journal.error().kind() != ErrorKind::Generic) {
      return {Kind::NotYet, "An interrupted installation could not be undone yet (" +
                                journal.error().text() +
                                "); it will be tried again at the next start."};
    }
    return setAside(env, path, journal.error());
  }
  if (!*journal) return {};
  return finishJournal(env, dataDir, path, **journal, progress);
}

// The journal kept while its game folder is away, which is seldom there.
JournalOutcome recoverKept(Env& env, const std::string& dataDir, const RecoveryProgress& progress) {
  const std::string path = waitingJournalPath(dataDir);
  if (auto there = env.lstat(path); !there && there.error().notFound()) return {};
  return recoverFile(env, dataDir, path, progress);
}

// Whether work on gameDir ("" for work on no game folder) may go on while
// the journal waits: it waits only for its own game folder, and that is
// another one.
bool goesAhead(const JournalOutcome& outcome, const std::string& gameDir) {
  if (outcome.kind != Kind::NotYet || outcome.waitsFor.empty()) return false;
  if (gameDir.empty()) return true;
  auto game = fs::absolute(gameDir);
  return game && pathKey(*game) != pathKey(outcome.waitsFor);
}

}  // namespace

JournalOutcome recoverJournal(Env& env, const std::string& dataDir,
                              const RecoveryProgress& progress) {
  // The kept journal is the older work.
  JournalOutcome kept = recoverKept(env, dataDir, progress);
  JournalOutcome latest = recoverFile(env, dataDir, journalPath(dataDir), progress);
  if (kept.kind == Kind::None || kept.kind == Kind::Finished) return latest;
  if (latest.kind == Kind::None || latest.kind == Kind::Finished) return kept;
  // Both tell: the one that holds up work counts.
  JournalOutcome both = latest.kind == Kind::NotYet ? latest : kept;
  both.waitsFor.clear();
  both.text = kept.text + " " + latest.text;
  return both;
}

Status recoverBeforeInstall(Env& env, const std::string& dataDir, const std::string& gameDir) {
  const std::string waiting = waitingJournalPath(dataDir);
  JournalOutcome kept = recoverKept(env, dataDir, {});
  if (kept.kind == Kind::NotYet && !goesAhead(kept, gameDir)) return fail(kept.text);
  JournalOutcome latest = recoverFile(env, dataDir, journalPath(dataDir), {});
  if (latest.kind != Kind::NotYet) return ok();
  if (!goesAhead(latest, gameDir)) return fail(latest.text);
  // The journal moves out of the way of the new work's own and is kept
  // for when its game folder is back. One such journal at a time.
  if (env.lstat(waiting)) {
    return fail(latest.text + " Another interrupted work waits already, as " + waiting + ".");
  }
  if (auto moved = env.rename(journalPath(dataDir), waiting); !moved) {
    return fail(latest.text + " (" + moved.error().text() + ")");
  }
  if (auto synced = retryLocked(env, [&] { return env.syncEntries({waiting}); }); !synced) {
    return fail(latest.text + " (" + synced.error().text() + ")");
  }
  return ok();
}

StartNotice recoverAtStart(Env& env, const std::string& dataDir, const RecoveryProgress& progress) {
  // A data folder that does not exist yet holds nothing to recover, and
  // one without a journal or leftovers is not written to at all.
  auto names = env.listDir(dataDir);
  if (!names) return {};
  // An Env that only looks can undo nothing: whoever uses it tells what
  // waits.
  if (!env.writes()) return {};
  sweepDownloads(env, dataDir);
  sweepScanCacheTemps(env, dataDir);
  sweepConfigTemps(env, dataDir);
  const bool hasJournal = std::any_of(names->begin(), names->end(), [](const std::string& name) {
    return name == kJournalName || name == kWaitingJournalName;
  });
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
  // Removed before the long undo, while they are still the ones listed.
  removeLeftovers(env, leftovers);
  if (!hasJournal) return {};
  return finishAtStart(env, dataDir, progress);
}

void sweepAtStart(Env& env, const std::string& dataDir) {
  auto names = env.listDir(dataDir);
  if (!names) return;
  sweepDownloads(env, dataDir);
  sweepScanCacheTemps(env, dataDir);
  sweepConfigTemps(env, dataDir);
  removeLeftovers(env, findLeftovers(env, dataDir, *names));
}

StartNotice finishAtStart(Env& env, const std::string& dataDir, const RecoveryProgress& progress) {
  JournalOutcome outcome = recoverJournal(env, dataDir, progress);
  return {outcome.text, outcome.kind == Kind::NotYet || outcome.kind == Kind::SetAside};
}

}  // namespace krv
