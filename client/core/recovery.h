// What the client does at every start, before any scan or job: finish what
// a killed process left behind in the data folder.
#pragma once

#include <string>

#include "core/env.h"

namespace krv {

// Undoes an installation that was interrupted (its journal is there and
// not complete): every original listed in the journal is restored from the
// backup folder, every file the installation created is removed, with the
// staging copies beside the targets and the folders it created. Touches
// nothing in the game folder but what the journal names. When the undoing
// fails, the journal stays and the next start tries again.
//
// Then removes what killed processes leave in the data folder: staging
// folders (stage-*), the settings', the journal's and the scan cache's
// temporary files and the completion markers' temporary files in the
// download store. Nothing else is deleted.
//
// Does nothing while another client holds the install lock. Gives the text
// for the window's message line, or "" when there is nothing to tell.
struct StartNotice {
  std::string text;
  bool failed = false;  // the text tells of a failure, not of a game folder put right
};
StartNotice recoverAtStart(Env& env, const std::string& dataDir);

}  // namespace krv
