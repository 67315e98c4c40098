// The install journal: the record in the data folder that lets the next
// start undo an installation that a killed process, a crash or a power cut
// left half done. It is written, and flushed to disk, after every file
// about to be replaced has been backed up and before the first file of the
// game folder is touched; it is marked complete once every replacement is
// durable, and deleted after success or after a completed rollback. The
// format is described in install_journal.cpp.
//
// An install holds the install lock (install.lock in the data folder) from
// before its staging folder is made until its journal is gone, so that a
// second client started meanwhile neither undoes the running install nor
// sweeps its staging folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app/env.h"
#include "core/format/paths.h"

namespace krv {

inline constexpr const char* kJournalName = "install-journal.json";
inline constexpr const char* kJournalTempName = "install-journal.json.tmp";
inline constexpr const char* kInstallLockName = "install.lock";
// A journal kept while its game folder is not there, out of the way of the
// journal of work on another game folder (recoverBeforeInstall).
inline constexpr const char* kWaitingJournalName = "install-journal-waiting.json";

struct JournalFile {
  // The manifest path as the install used it (for the place in the backup
  // folder and below the game folder).
  std::string rel;
  // A file stood at the target and its copy lies in the backup folder.
  bool original = false;
  // What the install puts at the target: the SHA-256 of the file it
  // writes (lower-case hex), or, with `removed`, no file at all. Undoing
  // only touches a target that still holds it. Empty in a journal of a
  // client that recorded no digests: such a target is undone as it is.
  std::string sha256;
  bool removed = false;
  // The original had the read-only attribute (Windows), which it gets back
  // when it is put back.
  bool readOnly = false;
};

struct JournalHandOver {
  std::string rel;
  // The backup folder of the recorded install that takes the file over.
  std::string to;
  // A file stood there before the undone installs: its copy is at `from`
  // (a backup folder of theirs, or the package's originals folder) and
  // holds `sha256`. Without one, undoing the install that takes it over
  // removes the file.
  bool original = false;
  std::string from;
  std::string sha256;
};

struct Journal {
  // What the work is: "install", or "restore" / "remove", which put back
  // what recorded installs replaced (install_history.h).
  std::string kind = "install";
  std::string packageID;
  std::string packageName;
  std::string version;    // the package version installed; "" for a restore
  std::string time;       // local time of the install, "YYYY-MM-DD hh:mm:ss"
  std::string gameDir;    // absolute
  std::string backupDir;  // absolute
  std::vector<JournalFile> files;
  // Folders below the game folder that the install creates, relative,
  // parents before children.
  std::vector<std::string> folders;
  // For a restore or a removal: the backup folders of the recorded
  // installs it undoes, and the files it leaves alone because they were
  // changed since (they stay in the history).
  std::vector<std::string> undoes;
  std::vector<std::string> left;
  // For a restore or a removal: files a later install of another package
  // wrote over those it undoes, which stay as that install wrote them;
  // that install's record takes over what stood there before the undone
  // ones (install_history.h, applyToHistory).
  std::vector<JournalHandOver> handed;
  bool complete = false;
};

std::string journalPath(const std::string& dataDir);
std::string waitingJournalPath(const std::string& dataDir);

// Writes the journal through a temporary file, flushed and renamed into
// place, and makes the rename durable (Env::syncEntries: on Windows too,
// where the game folder may lie on another drive than the journal). A journal whose rename may not
// be durable is removed again (nothing has been touched yet).
Status writeJournal(Env& env, const std::string& dataDir, const Journal& journal);
// Writes the journal again as it was before its completion record, the
// same way, before an install whose completion may have reached the disk
// is undone; on failure the journal stays as it is.
Status cutJournalBack(Env& env, const std::string& dataDir, const Journal& journal);
// Appends the completion record, flushed.
Status markJournalComplete(Env& env, const std::string& dataDir);
// The journal at path: none when there is none; an error when it cannot be
// read or does not hold a journal of this client.
Result<std::optional<Journal>> readJournalFile(Env& env, const std::string& path);
// The journal of the data folder, or the one kept while its game folder is
// away when there is no other; an error, as when it cannot be read, while
// there are both: the one journal that a caller acts on or keeps safe
// (recovery reads each with readJournalFile).
Result<std::optional<Journal>> readJournal(Env& env, const std::string& dataDir);

// Holds the install lock while it lives.
class InstallLock {
 public:
  // Fails with "Another KRV Client is installing a package right now"
  // while another process holds the lock.
  static Result<InstallLock> acquire(Env& env, const std::string& dataDir);

 private:
  explicit InstallLock(Env::FilePtr file) : file_(std::move(file)) {}
  Env::FilePtr file_;
};

}  // namespace krv
