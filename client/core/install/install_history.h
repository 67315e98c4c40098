// The install history: install-history.json in the data folder, one entry
// for every install that completed, oldest first. It records only what
// the install's journal knew: the package, version and time, the game
// folder, the backup folder, and every file the install wrote, with
// whether a file stood there before (its copy lies in the backup folder)
// and the SHA-256 the target holds since.
//
// RESTORE PREVIOUS undoes a package's newest entry, REMOVE all of its
// entries; the retention rules delete old downloads and old backup folders
// by it. A history file that cannot be decoded is set aside (kept as
// install-history.json.corrupt) and never used to delete anything: only
// the folders that entries name are ever deleted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/app/env.h"
#include "core/install/install_journal.h"

namespace krv {

inline constexpr const char* kHistoryName = "install-history.json";
// The folder below Backups that keeps a package's replaced originals once
// the backup folders that held them are deleted.
inline constexpr const char* kOriginalsFolder = "originals";

struct HistoryFile {
  std::string rel;
  bool original = false;  // its copy lies in the entry's backup folder
  std::string sha256;     // what the install wrote there
};

struct HistoryEntry {
  std::string packageID;
  std::string packageName;
  std::string version;
  std::string time;
  std::string gameDir;
  std::string backupDir;
  // False once the retention rules deleted the backup folder (its
  // originals that nothing else holds moved to Backups/originals/<id>).
  bool backupKept = true;
  // A restore left some of the files alone because they had been changed
  // since; only those remain in `files`.
  bool changedLeft = false;
  std::vector<HistoryFile> files;
  // Folders below the game folder that the install created, relative,
  // parents first; undoing it removes those that are empty again.
  std::vector<std::string> folders{};
};

struct InstallHistory {
  std::vector<HistoryEntry> entries;  // oldest first

  // The package's entries, oldest first.
  std::vector<const HistoryEntry*> of(const std::string& packageID) const;
};

std::string historyPath(const std::string& dataDir);

// Whether two spellings name one game folder, as an entry's gameDir (made
// absolute when it was recorded) and the configured folder are compared.
bool sameFolder(const std::string& a, const std::string& b);

// An empty history when there is no file; an error when it cannot be read
// or is not a history of this client.
Result<InstallHistory> readHistory(Env& env, const std::string& dataDir);
// Through a temporary file, flushed, renamed and synced.
Status writeHistory(Env& env, const std::string& dataDir, const InstallHistory& history);

// The history to change: the file's, or, when the file cannot be decoded,
// an empty one after the file has been set aside (`notice` then says so).
// A file that cannot be read at all is an error.
Result<InstallHistory> historyToChange(Env& env, const std::string& dataDir,
                                       std::string* notice = nullptr);

// Brings the history in line with a completed journal: an install adds its
// entry (once: an entry with the same backup folder is not added again); a
// restore or removal first hands the files another install took over to
// that install's entry (with the original, copied into its backup folder,
// or as a file that stood nowhere before), then drops from the entries it
// undid every file it did not leave alone, and an entry left without
// files goes, with its backup
// folder (and, once a package has no entry left, its originals folder).
// The work's own backup folder is deleted too. Safe to repeat.
Status applyToHistory(Env& env, const std::string& dataDir, const Journal& journal);

// Whether `folder` is one the client makes for an install or an undoing:
// a direct child of the data folder's Backups named as newBackupFolder
// names them (never originals), reached through no link. Only such
// folders are ever deleted as backup folders.
Status checkBackupFolder(const std::string& dataDir, const std::string& folder);

}  // namespace krv
