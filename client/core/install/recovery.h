// What the client does at every start, before any scan or job, and before
// every install: finish what a killed process left behind in the data
// folder.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "core/app/env.h"

namespace krv {

// Finishes a journal left behind, with the install lock held by the
// caller. A complete journal is only deleted. An incomplete one is undone:
// every target that still holds what the installation put there gets its
// original back from the backup folder, or is removed where the
// installation created it; staging copies beside the targets and the
// folders it created go too. A target that holds anything else has been
// written since and is left alone, and named. Touches nothing in the game
// folder but what the journal names.
//
// A journal is checked as strictly as a manifest before anything is
// touched: its game folder must be an absolute path, its backup folder one
// the client made directly in the data folder's Backups (never originals),
// and no path may leave them or pass through a link. One that fails (or
// cannot be decoded) is set aside under another name, kept for inspection
// and never acted on. When the undoing fails, when a path cannot be looked
// at, or when the game folder of an incomplete journal fails the
// game-folder check (a drive not connected, Steam updating the game, the
// executable quarantined), the journal stays, nothing is touched, and it
// is tried again later. A target whose original is gone from the backup
// folder can never be put back: it is left as it is and named, and the
// rest is undone; but only while Backups and the backup folder are there
// (a Backups linked to a drive that is not connected holds nothing for
// now: the journal waits). Both journals are finished: the one kept while
// its game folder is away (kWaitingJournalName), then the latest.
struct JournalOutcome {
  enum class Kind {
    None,      // no journal
    Finished,  // a complete journal was removed
    Undone,    // an interrupted installation was undone
    NotYet,    // it could not be undone; the journal stays
    SetAside,  // the journal was not fit to act on and was renamed
  };
  Kind kind = Kind::None;
  std::string text;  // for the message line; "" for None and Finished
  // NotYet only because its game folder fails the game-folder check: that
  // folder (absolute).
  std::string waitsFor{};
};
// Told while an interrupted work is being undone, before each of its
// targets is looked at (its digest read, which is what takes long after a
// big install): what is undone (undoingText), and how many of how many
// targets have been looked at.
using RecoveryProgress = std::function<void(const std::string& what, int looked, int total)>;
JournalOutcome recoverJournal(Env& env, const std::string& dataDir,
                              const RecoveryProgress& progress = {});

// Before an install or a restore, with the install lock held: a journal
// left behind is finished first (recoverJournal). Fails with its text when
// it could not be undone, so that the new work never writes over a pending
// undo record nor backs up half-installed files as originals.
//
// A journal that waits only for its game folder (after the game was
// uninstalled, say) does not hold up work on another game folder: gameDir,
// the folder the work is on, which the caller has found usable; "" for
// work on none, or on the configured folder checked just before. Such a
// journal moves out of the new work's way (kWaitingJournalName) and is
// finished once its folder is back. One journal waits so at a time.
Status recoverBeforeInstall(Env& env, const std::string& dataDir, const std::string& gameDir = "");

// At start: takes the install lock and finishes a journal left behind,
// then removes what killed processes leave in the data folder: staging
// folders (stage-*), the settings', the journal's and the scan cache's
// temporary files, and in the download store the part files of
// files-source downloads, the completion markers' and the resume records'
// temporary files (those of a package version that another client is
// downloading right now excepted).
// Nothing else is deleted.
//
// The journal and the data folder's own leftovers are left alone while
// another client holds the install lock. Gives the text
// for the window's message line, or "" when there is nothing to tell.
struct StartNotice {
  std::string text;
  bool failed = false;  // the text tells of a failure, not of a game folder put right
};
StartNotice recoverAtStart(Env& env, const std::string& dataDir,
                           const RecoveryProgress& progress = {});
// recoverAtStart in two steps, for a caller that holds the install lock
// across both: the leftovers removed first, before anything else of the
// process may write in the data folder (settings are saved through
// config.json.tmp, which the sweep deletes), then the journal finished.
void sweepAtStart(Env& env, const std::string& dataDir);
StartNotice finishAtStart(Env& env, const std::string& dataDir,
                          const RecoveryProgress& progress = {});
// The line that names the journal's interrupted work being undone
// ("Undoing the interrupted installation of GT3 Skins"), as progress tells
// it.
struct Journal;
std::string undoingText(const Journal& journal);

}  // namespace krv
