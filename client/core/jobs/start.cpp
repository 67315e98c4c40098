// Start-up: the App of a data folder, made ready for the window or a
// command. Lives above the subsystems it calls on: the game folder's
// detection, the recovery of an interrupted install and the history.
#include "core/jobs/start.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/app/game_folder.h"
#include "core/install/install_journal.h"
#include "platform/fs.h"

namespace krv {

std::unique_ptr<App> loadApp(const std::string& dataDir, std::shared_ptr<Env> environment) {
  auto app = std::make_unique<App>(dataDir, std::move(environment));
  ConfigFile file = readConfigFile(app->env(), dataDir);
  app->Config = std::move(file.config);
  app->ConfigOnFile = app->Config;
  if (!file.problem.empty()) app->ConfigProblem = configProblemText(file.problem);
  if (app->Config.AMS2Path.empty()) app->Config.AMS2Path = detectAMS2();
  return app;
}

namespace {

// The journal is still in the data folder (or cannot be looked at).
bool journalLeft(App& app) {
  auto seen = app.env().lstat(journalPath(app.dataDir));
  return seen || !seen.error().notFound();
}

}  // namespace

void recoverApp(App& app, const RecoveryProgress& progress) {
  std::shared_ptr<void> held;
  {
    std::unique_lock lock(app.mu);
    held = std::exchange(app.RecoveryLock, nullptr);
  }
  StartNotice notice = held ? finishAtStart(app.env(), app.dataDir, progress)
                            : recoverAtStart(app.env(), app.dataDir, progress);
  held.reset();
  // A failure that left the journal tells of work still to undo; a later
  // run that finishes the journal ends what it says.
  std::string waits = notice.failed && journalLeft(app) ? notice.text : "";
  if (std::string history = app.loadHistory(); !history.empty()) {
    notice.text += (notice.text.empty() ? "" : " ") + history;
    notice.failed = true;
  }
  app.measureStorage();
  // A config.json that could not be read stands beside what the recovery
  // tells, after it, until dismissed.
  if (!app.ConfigProblem.empty()) {
    notice.text += (notice.text.empty() ? "" : " ") + app.ConfigProblem;
    notice.failed = true;
  }
  std::unique_lock lock(app.mu);
  app.Notice = std::move(notice.text);
  app.NoticeFailed = notice.failed;
  app.NoticeWaits = std::move(waits);
}

void withdrawSettledNotice(App& app) {
  std::string waits;
  {
    std::shared_lock lock(app.mu);
    waits = app.NoticeWaits;
  }
  if (waits.empty() || journalLeft(app)) return;
  std::unique_lock lock(app.mu);
  if (app.NoticeWaits != waits) return;
  std::string rest = app.Notice;
  if (rest.starts_with(waits)) rest.erase(0, waits.size());
  if (rest.starts_with(' ')) rest.erase(0, 1);
  app.Notice = std::move(rest);
  app.NoticeFailed = !app.Notice.empty();
  app.NoticeWaits.clear();
  ++app.NoticeOrder;
}

std::unique_ptr<App> newApp(const std::string& dataDir, std::shared_ptr<Env> environment,
                            const RecoveryProgress& progress) {
  auto app = loadApp(dataDir, std::move(environment));
  recoverApp(*app, progress);
  return app;
}

void startRecovery(App& app) {
  Env& env = app.env();
  // Without a journal nothing waits to be undone, and the rest is quick.
  if (!env.lstat(journalPath(app.dataDir))) {
    recoverApp(app);
    return;
  }
  // Whether there is anything to undo is decided under the install lock:
  // while another client holds it, its journal belongs to an install that
  // runs, and recoverAtStart leaves it alone and says nothing (or tells
  // why the lock cannot be had at all).
  auto lock = InstallLock::acquire(env, app.dataDir);
  if (!lock) {
    recoverApp(app);
    return;
  }
  // Before the window can act: its settings saves go through
  // config.json.tmp, a leftover name.
  sweepAtStart(env, app.dataDir);
  auto journal = readJournal(env, app.dataDir);
  {
    // The job, or the recovery below, undoes under this same lock.
    std::unique_lock held(app.mu);
    app.RecoveryLock = std::make_shared<InstallLock>(std::move(*lock));
  }
  // Reading the journal is quick; undoing an incomplete one reads every
  // file it names.
  if (journal && *journal && !(*journal)->complete &&
      app.launchJob(JobKind::Recover, undoingText(**journal) + "...")) {
    return;
  }
  recoverApp(app);
}

}  // namespace krv
