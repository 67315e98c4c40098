/*
 * Shares the iterations of a loop between the calling thread and worker threads started on demand.
 * run() publishes the loop under mu_, then it and the workers draw indices in drain() until next_
 * reaches n_. The lock is released only around the call of fn, so plain counters are enough.
 */
#include "core/verify/work_pool.h"

#include <algorithm>

namespace krv {

unsigned scanThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

WorkPool::WorkPool(unsigned threads) : size_(std::max(threads, 1u)) {}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkPool::run(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  if (n == 1 || size_ == 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::unique_lock lock(mu_);
  while (threads_.size() + 1 < size_) threads_.emplace_back([this] { work(); });
  fn_ = &fn;
  n_ = n;
  next_ = 0;
  ++loop_;
  wake_.notify_all();
  drain(lock);
  // The caller may run out of indices while workers are still inside fn; busy_ reaching 0 tells
  // that they have returned.
  idle_.wait(lock, [this] { return busy_ == 0; });
  fn_ = nullptr;
}

void WorkPool::drain(std::unique_lock<std::mutex>& lock) {
  const auto* fn = fn_;
  while (next_ < n_) {
    const std::size_t i = next_++;
    ++busy_;
    lock.unlock();
    (*fn)(i);
    lock.lock();
    --busy_;
  }
  if (busy_ == 0) idle_.notify_all();
}

void WorkPool::work() {
  std::unique_lock lock(mu_);
  unsigned long long seen = 0;
  while (true) {
    wake_.wait(lock, [&] { return stop_ || (loop_ != seen && next_ < n_); });
    if (stop_) return;
    seen = loop_;
    drain(lock);
  }
}

}  // namespace krv
