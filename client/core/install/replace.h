// Putting verified files into the game folder: the timestamped backup of
// every file about to be replaced, the install journal, the replacement
// through a ".krv-staging" copy beside each target and a rename, and the
// rollback that undoes every replacement made so far when one fails.
// Archive and direct-file installs share this code; the start-up recovery
// of an interrupted install shares the rollback.
//
// Every file that lands in the game folder or the backup folder is flushed
// to disk before it is renamed into place or relied on, and the folders are
// made durable before the journal is marked complete, so the journal never
// claims more than the disk holds.
//
// A read-only original (a Windows attribute) has the attribute cleared
// just before it is replaced or restored over; the backup holds its bytes.
//
// Antivirus scanners and the search indexer hold freshly written files
// open for a moment; opening, renaming and deleting in these steps wait for
// such a lock (ErrorKind::Locked) for up to kLockPatience before the
// failure counts.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/app/env.h"
#include "core/install/install_journal.h"

namespace krv {

inline constexpr std::chrono::milliseconds kLockPatience{5000};

// Runs op until it succeeds, fails otherwise than with a lock, or
// kLockPatience has passed, pausing a little longer after each attempt.
template <class Op>
auto retryLocked(Env& env, Op op) -> decltype(op()) {
  using std::chrono::milliseconds;
  const auto deadline = env.now() + kLockPatience;
  milliseconds pause{10};
  for (;;) {
    auto result = op();
    if (result || !result.error().is(ErrorKind::Locked)) return result;
    const auto now = env.now();
    if (now >= deadline) return result;
    env.sleep(std::min(pause, std::chrono::ceil<milliseconds>(deadline - now)));
    pause = std::min(pause * 2, milliseconds{250});
  }
}

// Copies a file's bytes into a created or truncated destination (0644).
// Neither times nor attributes are carried over.
Status copyFile(Env& env, const std::string& source, const std::string& destination);

// One planned replacement.
struct Replacement {
  std::string src;           // the verified file to install
  std::string dst;           // the target in the game folder (from safeTarget)
  std::string rel;           // the manifest path, for the place in the backup folder
  bool hadOriginal = false;  // set when a file existed at dst and was backed up
  std::string sha256;        // the digest of src: for the journal, and what dst will hold
  // Instead of a replacement: the target is backed up and deleted (src is
  // not used). A target that does not exist is left as it is.
  bool remove = false;
  // Set with hadOriginal when the original had the read-only attribute.
  bool readOnly = false;
};

// How many of the planned targets had a game file that was backed up.
inline int backedUp(const std::vector<Replacement>& plan) {
  return static_cast<int>(
      std::count_if(plan.begin(), plan.end(), [](const Replacement& r) { return r.hadOriginal; }));
}

// Where an installation works and what it installs.
struct InstallSite {
  std::string dataDir;
  std::string gameDir;
  std::string backupDir;
  std::string packageID;
  std::string packageName;
  std::string version;  // for the journal: "" when the work installs no version
  std::string time;     // for the journal: "YYYY-MM-DD hh:mm:ss"
  // "install", or for putting back what recorded installs replaced
  // "restore" / "remove" with the backup folders of the installs undone
  // and the files left alone (see Journal).
  std::string kind = "install";
  std::vector<std::string> undoes{};
  std::vector<std::string> left{};
  std::vector<JournalHandOver> handed{};
  // Hash each staging copy and refuse one that does not hold `sha256`: the
  // sources are files another process could change since they were proven
  // (a download store).
  bool proveCopies = false;
};

// The local time as the journal and the history record it.
std::string localTimeText(Env& env);

// Deletes a file, waiting for a lock as the install's own steps do; a file
// that is not there counts as deleted.
Status removeFileWaiting(Env& env, const std::string& path);

// The backup folder for an installation starting now:
// dataDir/Backups/YYYYMMDD-hhmmss-id. An installation never writes into a
// folder that an earlier one already filled: when the name is taken (two
// installs within one second), or the install history still names it, "-2",
// "-3", ... is appended. Not created here.
std::string newBackupFolder(Env& env, const std::string& dataDir, const std::string& packageID);

struct BackupRules {
  // Test the context before each backup.
  bool checkCancel = true;
  // Fail with "Target is not a file: %s" for an existing target that is not
  // a regular file (otherwise the backup copy itself fails on it).
  bool requireRegularFile = false;
};

// Backs up every existing target into backupDir at its rel path, each copy
// flushed and its folder made durable. A copy under way ends as soon as the
// context is cancelled.
Status backupTargets(Env& env, const Context& ctx, const std::string& backupDir,
                     std::vector<Replacement>& plan, const BackupRules& rules);

// Writes the journal, then replaces the targets in plan order, reporting
// progress after each file (1-based index, count). On any failure or
// cancellation every replacement made so far is undone and the cause
// returned (with "... and restoring <path> failed: ..." when the undoing
// itself failed; the journal then stays for the next start to finish it).
// When the completion record was written but its write failed, the record
// may still be on disk: the journal is cut back first, and if that fails
// nothing is undone (the game folder holds the finished install, and
// either state of the journal tells the next start the truth about it).
// The scan cache learns the digests of the files put in place, and forgets
// the files removed or touched by an undoing.
// A target whose staging name is taken by a file that is not ours fails
// the install before anything is touched. Once the journal is complete the
// install history follows it (applyToHistory); when that cannot be
// written, the complete journal stays and the next start writes it.
Status replaceTargets(Env& env, const Context& ctx, const InstallSite& site,
                      const std::vector<Replacement>& plan,
                      const std::function<void(int done, int total)>& progress);

// One replacement to undo: the target, and the backup of its original when
// there was one (otherwise the target is deleted).
struct Undo {
  std::string dst;
  std::optional<std::string> backup;
  bool readOnly = false;  // the original gets its read-only attribute back
};

// Undoes the replacements from the last to the first: each original is
// restored through a staging copy and a rename, so a failed restore never
// leaves a target truncated; each new file is deleted, and with it any
// staging copy left beside a target. Then the folders that the install
// created (absolute, parents first) are removed where empty, and the
// changes made durable (Env::syncEntries) before the caller drops the
// journal. Goes on past failures; gives the first, as
// "restoring <path> failed: ..." or "removing <path> failed: ...".
std::optional<Error> undoReplacements(Env& env, const std::vector<Undo>& undo,
                                      const std::vector<std::string>& createdFolders);

}  // namespace krv
