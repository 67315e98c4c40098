// The App of a data folder as the window and the commands start with it.
#pragma once

#include <memory>
#include <string>

#include "core/app/app.h"

namespace krv {

// A new App for the data folder, with the settings of its config.json
// (defaults where it is missing, malformed or silent) and, when no game
// folder is configured, the detected one. Before it returns, an install
// that a killed process left half done is undone and the data folder's
// leftovers are removed (recoverAtStart); Notice tells the outcome.
std::unique_ptr<App> newApp(const std::string& dataDir,
                            std::shared_ptr<Env> environment = realEnv());

}  // namespace krv
