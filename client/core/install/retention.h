// Keeping the data folder in bounds: what the client deletes of its own
// downloads and backups, by the install history, after each install and
// when the driver asks (CLEAN UP).
//
// - Downloads: of every package with a recorded install, the archives,
//   file stores and parts of the other versions it recorded are deleted;
//   the download of the version installed last stays for a reinstall.
// - Backups: the backup folders of each package's last `keep` installs
//   stay. An older one is deleted, but first every original in it that is
//   the package's own "before" of a file (the file stood there before the
//   package's first install that wrote it: a driver's own file) moves to
//   Backups/originals/<id>/, where it stays until the package is removed.
//
// - Downloads of versions the manifest in force no longer lists (archives,
//   parts, records, file stores and lock files) go too, whether they were
//   installed or not. Nothing the manifest lists is ever deleted, nor any
//   version another client is downloading (its download lock is held), nor
//   one the running job will still fetch.
// - Backup folders that no history entry and no journal names (nor a
//   journal or history set aside, which are searched as text), made since
//   the history began (those of installs and restores that failed, were
//   cancelled, rolled back or undone at a start), go as well.
//
// Backup folders from before the history, and downloads of packages
// without a history when no manifest is held, stay.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "base/error.h"
#include "core/app/env.h"
#include "core/install/install_history.h"

namespace krv {

inline constexpr int kDefaultKeepBackups = 3;

// Applies the rules to the data folder, changing `history` (entries whose
// backups go are marked) and writing it before anything is deleted. Gives
// the bytes freed. The caller holds the install lock.
// `listed` holds the downloadBase of every package version of the manifest
// in force and of those the running job works on; without a manifest
// (nothing known of what is listed) it is absent, and only old installed
// versions go.
Result<std::uint64_t> applyRetention(Env& env, const std::string& dataDir, InstallHistory& history,
                                     int keep, const std::set<std::string>* listed = nullptr);

// The bytes of all files below a folder (0 when it does not exist); links
// are not followed.
std::uint64_t folderSize(Env& env, const std::string& path);

// Where a package's original of a file is kept: the entry's backup folder
// while it exists, else the package's originals folder. None when neither
// holds it.
std::optional<std::string> originalSource(Env& env, const std::string& dataDir,
                                          const HistoryEntry& entry, const std::string& rel);

}  // namespace krv
