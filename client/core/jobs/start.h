// The App of a data folder as the window and the commands start with it.
#pragma once

#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/install/recovery.h"

namespace krv {

// A new App for the data folder, with the settings of its config.json
// (defaults where it is missing, malformed or silent) and, when no game
// folder is configured, the detected one. Nothing is recovered yet.
std::unique_ptr<App> loadApp(const std::string& dataDir,
                             std::shared_ptr<Env> environment = realEnv());

// The start-up recovery on the App's data folder: an install that a killed
// process left half done is undone and the data folder's leftovers are
// removed (recoverAtStart), the history is read and the storage measured.
// Notice and NoticeFailed tell the outcome. `progress` is told what is
// being undone, and how far.
void recoverApp(App& app, const RecoveryProgress& progress = {});

// loadApp, then recoverApp before it returns.
std::unique_ptr<App> newApp(const std::string& dataDir,
                            std::shared_ptr<Env> environment = realEnv(),
                            const RecoveryProgress& progress = {});

// recoverApp for a window about to open: while an interrupted install waits
// to be undone, as a job (JobKind::Recover) whose progress the job panel
// shows from the first paint on; otherwise, when there is no more than
// leftovers to remove, at once. The leftovers are removed before it
// returns, and whether a job is needed is decided under the install lock,
// which the job keeps to its end: another client's install that is
// running is no interrupted one, and no job starts for it.
void startRecovery(App& app);

// After a job: once the journal that the start could not finish is gone
// (an install, restore or removal finishes a pending journal first), the
// part of Notice that told of it is withdrawn (App::NoticeWaits).
void withdrawSettledNotice(App& app);

}  // namespace krv
