#include "ui/app_target.h"

#include <shared_mutex>

#include "base/version.h"
#include "core/jobs/self_update.h"
#include "core/trust/league_trust.h"

namespace krv::ui {

AppTarget::AppTarget(App& app) : app_(app) {
  std::tie(life_, stop_) = Context::withCancel(Context::background());
}

AppTarget::~AppTarget() {
  stop_();
  waitIdle();
}

void AppTarget::waitIdle() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

std::size_t AppTarget::tasksHeld() {
  std::lock_guard lock(tasksMu_);
  return tasks_.size();
}

void AppTarget::spawn(std::function<void()> task) {
  std::lock_guard lock(tasksMu_);
  // The threads of tasks that have ended are joined now (at once: they
  // have returned) so they do not pile up over a long session.
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([task = std::move(task), done] {
    task();
    done->store(true);
  });
  tasks_.push_back({std::move(thread), std::move(done)});
}

Status AppTarget::launchJob(JobKind kind, const std::string& id,
                            const std::optional<std::vector<PackageRef>>& confirmed, int place) {
  return app_.launchJob(kind, id, confirmed, place);
}

bool AppTarget::cancelJob() { return app_.cancelJob(); }

Status AppTarget::storeConfig(const Config& config) {
  const auto folder = [this] {
    std::shared_lock lock(app_.mu);
    return app_.Config.AMS2Path;
  };
  const std::string before = folder();
  Status stored = app_.storeConfig(config);
  // Results of the old folder stand for nothing now: the new one is
  // scanned (also when writing the settings failed: those in memory are
  // replaced all the same).
  if (folder() != before) spawn([this] { (void)app_.scanAll(life_); });
  return stored;
}

Status AppTarget::storeLeagueKey(const Config& config, const std::string& address) {
  if (auto stored = storeConfig(config); !stored) return stored;
  return adoptConfiguredKeys(app_.env(), app_.dataDir, config, address);
}

void AppTarget::startRefresh() {
  spawn([this] {
    auto [ctx, cancel] = Context::withTimeout(life_, kRefreshDeadline);
    // The refresh records its own outcome as the refresh error, when it is
    // still the one that counts.
    (void)app_.refresh(ctx);
    cancel();
    markStarted();
  });
}

std::optional<std::string> AppTarget::takeWentBack() {
  if (exeDir_.empty()) return std::nullopt;
  return krv::takeWentBack(app_.env(), exeDir_, kClientVersion);
}

void AppTarget::startedWithoutRefresh() { markStarted(); }

void AppTarget::markStarted() {
  if (exeDir_.empty() || started_.exchange(true)) return;
  // A record that cannot be deleted now leaves the trial to the setup's
  // watch, which then puts the previous client back.
  (void)markTrialGood(app_.env(), exeDir_, kClientVersion);
}

// Scans look at the game folder and the store anew, the quick check first.
ScanTicket AppTarget::startScan() {
  const ScanTicket ticket = app_.requestScan(false);
  if (ticket.Fresh) {
    spawn([this, ticket] {
      app_.checkLocal();
      (void)app_.runScan(life_, ticket);
    });
  }
  return ticket;
}

ScanTicket AppTarget::startFullCheck() {
  const ScanTicket ticket = app_.requestScan(true);
  if (ticket.Fresh) {
    spawn([this, ticket] {
      app_.checkLocal();
      (void)app_.runScan(life_, ticket);
    });
  }
  return ticket;
}

void AppTarget::startLocalCheck() {
  if (localChecking_->exchange(true)) return;
  spawn([this, running = localChecking_] {
    app_.checkLocal();
    running->store(false);
  });
}

std::string AppTarget::downloadPath(const Package& pkg) { return app_.downloadPath(pkg); }
std::string AppTarget::downloadDir(const Package& pkg) { return app_.downloadDir(pkg); }

}  // namespace krv::ui
