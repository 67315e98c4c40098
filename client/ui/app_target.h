// The actions' link to the App: jobs, the settings write, and the refresh
// and scan tasks. The tasks belong to this object: destroying it cancels
// the refreshes still under way and waits for every task, so none outlives
// the App it works on.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/app.h"
#include "ui/nui.h"

namespace krv::ui {

inline constexpr std::chrono::seconds kRefreshDeadline{60};

class AppTarget final : public ActionTarget {
 public:
  explicit AppTarget(App& app);
  ~AppTarget() override;
  AppTarget(const AppTarget&) = delete;
  AppTarget& operator=(const AppTarget&) = delete;

  Status launchJob(JobKind kind, const std::string& id) override;
  void cancelJob() override;
  Status storeConfig(const Config& config) override;
  void startRefresh() override;
  void startScan() override;
  void startFullCheck() override;
  std::string downloadPath(const Package& pkg) override;
  std::string downloadDir(const Package& pkg) override;

  // Waits for every task started so far (tests).
  void waitIdle();

 private:
  void spawn(std::function<void()> task);

  App& app_;
  Context life_ = Context::background();
  CancelHandle stop_;
  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
};

}  // namespace krv::ui
