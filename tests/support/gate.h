// A gate for ordering threads in tests: the first thread to reach it (or,
// made with holdAll, every thread) waits there until the test opens it;
// after that all pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace krv::test {

class Gate {
 public:
  explicit Gate(bool holdAll = false) : holdAll_(holdAll) {}
  // Waits here while the gate is closed, when this is the first arrival or
  // the gate holds all.
  void pass() {
    std::unique_lock lock(mu_);
    if (open_ || (reached_ && !holdAll_)) return;
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Waits (up to 20 s) until a thread waits at the gate.
  bool waitReached() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  ~Gate() { open(); }

 private:
  const bool holdAll_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace krv::test
