// A few threads that share the iterations of a loop: the scan hashes its
// files on one, so that a scan uses every core.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace krv {

// The threads a scan hashes on: one per core, at most 8.
unsigned scanThreads();

class WorkPool {
 public:
  // threads counts the calling thread of run() too; the others are started
  // at the first run() that has work for them.
  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs fn(i) for every i in [0, n) on the pool's threads and the calling
  // one, and returns when all have returned. fn runs concurrently with
  // itself; each i is taken by exactly one thread, lower ones first.
  void run(std::size_t n, const std::function<void(std::size_t)>& fn);

 private:
  void work();
  // Takes and runs iterations of the current loop until none is left.
  void drain(std::unique_lock<std::mutex>& lock);

  const unsigned size_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  const std::function<void(std::size_t)>* fn_ = nullptr;  // the current loop
  std::size_t n_ = 0, next_ = 0, busy_ = 0;
  unsigned long long loop_ = 0;  // counts the loops run
  bool stop_ = false;
};

}  // namespace krv
