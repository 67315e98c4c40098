// Putting verified files into the game folder: the timestamped backup of
// every file about to be replaced, the replacement through a ".krv-staging"
// copy beside each target and a rename, and the rollback that undoes every
// replacement made so far when one fails. Archive and direct-file installs
// share this code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/env.h"

namespace krv {

// Copies a file's bytes into a created or truncated destination (0644).
// Neither times nor attributes are carried over.
Status copyFile(Env& env, const std::string& source, const std::string& destination);

// One planned replacement.
struct Replacement {
  std::string src;           // the verified file to install
  std::string dst;           // the target in the game folder (from safeTarget)
  std::string rel;           // the manifest path, for the place in the backup folder
  bool hadOriginal = false;  // set when a file existed at dst and was backed up
};

// The backup folder for an installation starting now:
// dataDir/Backups/YYYYMMDD-hhmmss-id. An installation never writes into a
// folder that an earlier one already filled: when the name is taken (two
// installs within one second), "-2", "-3", ... is appended. Not created here.
std::string newBackupFolder(Env& env, const std::string& dataDir, const std::string& packageID);

struct BackupRules {
  // Test the context before each backup.
  bool checkCancel = true;
  // Fail with "Target is not a file: %s" for an existing target that is not
  // a regular file (otherwise the backup copy itself fails on it).
  bool requireRegularFile = false;
};

// Backs up every existing target into backupDir at its rel path.
Status backupTargets(Env& env, const Context& ctx, const std::string& backupDir,
                     std::vector<Replacement>& plan, const BackupRules& rules);

// Replaces the targets in plan order, reporting progress after each file
// (1-based index, count). On any failure or cancellation every replacement
// made so far is undone and the cause returned.
Status replaceTargets(Env& env, const Context& ctx, const std::string& gameDir,
                      const std::string& backupDir, const std::vector<Replacement>& plan,
                      const std::function<void(int done, int total)>& progress);

}  // namespace krv
