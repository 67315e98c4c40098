#include "ui/app_target.h"

#include <shared_mutex>

namespace krv::ui {

AppTarget::AppTarget(App& app) : app_(app) {
  std::tie(life_, stop_) = Context::withCancel(Context::background());
}

AppTarget::~AppTarget() {
  stop_();
  waitIdle();
}

void AppTarget::waitIdle() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.join();
}

void AppTarget::spawn(std::function<void()> task) {
  std::lock_guard lock(tasksMu_);
  tasks_.emplace_back(std::move(task));
}

Status AppTarget::launchJob(JobKind kind, const std::string& id) {
  return app_.launchJob(kind, id);
}

void AppTarget::cancelJob() { app_.cancelJob(); }

Status AppTarget::storeConfig(const Config& config) {
  {
    std::unique_lock lock(app_.mu);
    app_.Config = config;
  }
  return app_.saveConfig();
}

void AppTarget::startRefresh() {
  spawn([this] {
    auto [ctx, cancel] = Context::withTimeout(life_, kRefreshDeadline);
    Status result = app_.refresh(ctx);
    app_.setError(result ? std::nullopt : std::optional<Error>(result.error()));
    cancel();
  });
}

void AppTarget::startScan() {
  spawn([this] { app_.scanAll(); });
}

void AppTarget::startFullCheck() {
  spawn([this] { app_.scanAll(true); });
}

std::string AppTarget::downloadPath(const Package& pkg) { return app_.downloadPath(pkg); }
std::string AppTarget::downloadDir(const Package& pkg) { return app_.downloadDir(pkg); }

}  // namespace krv::ui
