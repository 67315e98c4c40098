// Start-up: the App of a data folder, made ready for the window or a
// command. Lives above the subsystems it calls on: the game folder's
// detection, the recovery of an interrupted install and the history.
#include "core/jobs/start.h"

#include <mutex>
#include <string>
#include <utility>

#include "core/app/game_folder.h"
#include "core/install/install_journal.h"
#include "platform/fs.h"

namespace krv {

std::unique_ptr<App> loadApp(const std::string& dataDir, std::shared_ptr<Env> environment) {
  auto app = std::make_unique<App>(dataDir, std::move(environment));
  // The settings file is small; anything beyond 1 MiB is not a settings file.
  if (auto text = app->env().readFile(fs::join({dataDir, "config.json"}), 1 << 20)) {
    app->Config = decodeConfig(*text);
  }
  if (app->Config.AMS2Path.empty()) app->Config.AMS2Path = detectAMS2();
  return app;
}

void recoverApp(App& app, const RecoveryProgress& progress) {
  StartNotice notice = recoverAtStart(app.env(), app.dataDir, progress);
  if (std::string history = app.loadHistory(); !history.empty()) {
    notice.text += (notice.text.empty() ? "" : " ") + history;
    notice.failed = true;
  }
  app.measureStorage();
  std::unique_lock lock(app.mu);
  app.Notice = std::move(notice.text);
  app.NoticeFailed = notice.failed;
}

std::unique_ptr<App> newApp(const std::string& dataDir, std::shared_ptr<Env> environment,
                            const RecoveryProgress& progress) {
  auto app = loadApp(dataDir, std::move(environment));
  recoverApp(*app, progress);
  return app;
}

void startRecovery(App& app) {
  // Reading the journal is quick; undoing an incomplete one reads every
  // file it names.
  auto journal = readJournal(app.env(), app.dataDir);
  if (journal && *journal && !(*journal)->complete &&
      app.launchJob(JobKind::Recover, undoingText(**journal) + "...")) {
    return;
  }
  recoverApp(app);
}

}  // namespace krv
