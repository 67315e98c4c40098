// Start-up: the App of a data folder, made ready for the window or a
// command. Lives above the subsystems it calls on: the game folder's
// detection, the recovery of an interrupted install and the history.
#include "core/jobs/start.h"

#include <string>
#include <utility>

#include "core/app/game_folder.h"
#include "core/install/recovery.h"
#include "platform/fs.h"

namespace krv {

std::unique_ptr<App> newApp(const std::string& dataDir, std::shared_ptr<Env> environment) {
  auto app = std::make_unique<App>(dataDir, std::move(environment));
  // The settings file is small; anything beyond 1 MiB is not a settings file.
  if (auto text = app->env().readFile(fs::join({dataDir, "config.json"}), 1 << 20)) {
    app->Config = decodeConfig(*text);
  }
  if (app->Config.AMS2Path.empty()) app->Config.AMS2Path = detectAMS2();
  StartNotice notice = recoverAtStart(app->env(), dataDir);
  app->Notice = std::move(notice.text);
  app->NoticeFailed = notice.failed;
  if (std::string history = app->loadHistory(); !history.empty()) {
    app->Notice += (app->Notice.empty() ? "" : " ") + history;
    app->NoticeFailed = true;
  }
  app->measureStorage();
  return app;
}

}  // namespace krv
