// The actions' link to the App: jobs, the settings write, and the refresh
// and scan tasks. The tasks belong to this object: destroying it cancels
// the refreshes and scans still under way, then waits for them, so none
// outlives the App it works on. Tasks that have ended are reaped as new
// ones start.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/app/app.h"
#include "ui/nui.h"

namespace krv::ui {

inline constexpr std::chrono::seconds kRefreshDeadline{60};

class AppTarget final : public ActionTarget {
 public:
  explicit AppTarget(App& app);
  ~AppTarget() override;
  AppTarget(const AppTarget&) = delete;
  AppTarget& operator=(const AppTarget&) = delete;

  Status launchJob(JobKind kind, const std::string& id,
                   const std::optional<std::vector<PackageRef>>& confirmed, int place) override;
  bool cancelJob() override;
  // Stores the settings; a new game folder is scanned at once.
  Status storeConfig(const Config& config) override;
  Status storeLeagueKey(const Config& config, const std::string& address) override;
  void startRefresh() override;
  ScanTicket startScan() override;
  ScanTicket startFullCheck() override;
  // The game folder's check and the downloads' (App::checkLocal), in a
  // task; the window's start asks for it. While one still runs (a share
  // that does not answer) another is not started.
  void startLocalCheck() override;
  std::string downloadPath(const Package& pkg) override;
  std::string downloadDir(const Package& pkg) override;
  std::optional<std::string> takeWentBack() override;
  void startedWithoutRefresh() override;
  // The folder of the running executable, where the setup leaves its trial
  // and went-back records; none (the default) looks for no records.
  void setExecutableDir(std::string dir) { exeDir_ = std::move(dir); }

  // Waits for every task started so far (tests).
  void waitIdle();
  // The task threads held: those running and those ended but not yet
  // reaped (tests).
  std::size_t tasksHeld();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void spawn(std::function<void()> task);

  App& app_;
  Context life_ = Context::background();
  CancelHandle stop_;
  std::mutex tasksMu_;
  std::shared_ptr<std::atomic<bool>> localChecking_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<Task> tasks_;
  std::string exeDir_;
  // The first refresh has ended (or none was started): a trial of this
  // version is over.
  std::atomic<bool> started_ = false;
  void markStarted();
};

}  // namespace krv::ui
