/*
 * Runs n numbered transfers on a few threads and gives back the lowest index that failed. Workers
 * claim indexes in ascending order under one mutex, each with its own client. A failure stops new
 * claims and cancels later transfers, while earlier ones finish.
 */
#include "core/transfer/fetch_workers.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace krv {
namespace {

class Transfers {
 public:
  Transfers(Env& env, const Context& ctx, std::size_t n, const Transfer& transfer)
      : env_(env), ctx_(ctx), n_(n), transfer_(transfer), firstFailed_(n) {}

  std::optional<std::size_t> run(int workers) {
    // At least one worker, never more than transfers: 8 workers for n = 3 give 3, and 0 give 1.
    const std::size_t count = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::max(workers, 1)), 1, std::max<std::size_t>(n_, 1));
    slots_.resize(count);
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < count; ++w) threads.emplace_back([this, w] { work(w); });
    work(0);
    for (std::thread& t : threads) t.join();
    if (firstFailed_ < n_) return firstFailed_;
    return std::nullopt;
  }

 private:
  struct Slot {
    std::size_t index;
    CancelHandle cancel;
  };

  void work(std::size_t w) {
    auto client = getClient(env_);
    while (true) {
      // A child context per transfer lets one be cancelled without the others.
      auto [ctx, cancel] = Context::withCancel(ctx_);
      std::size_t i = 0;
      {
        std::lock_guard lock(mu_);
        if (next_ >= n_ || next_ > firstFailed_ || ctx_.done()) return;
        i = next_++;
        // Registered under the lock that claimed the index, so a failure elsewhere cannot miss
        // this transfer.
        slots_[w] = Slot{i, cancel};
      }
      const bool done = transfer_(i, ctx, *client);
      std::lock_guard lock(mu_);
      slots_[w].reset();
      // A failure of a transfer after the first failing one is the stop of
      // it, or does not matter: the first one is given back.
      if (!done && i < firstFailed_) {
        firstFailed_ = i;
        for (auto& slot : slots_) {
          // With 2, 3 and 4 running, a failure of 3 cancels 4; should 2 then fail, it replaces 3.
          if (slot && slot->index > i) slot->cancel();
        }
      }
    }
  }

  Env& env_;
  const Context& ctx_;
  const std::size_t n_;
  const Transfer& transfer_;

  std::mutex mu_;
  std::size_t next_ = 0;
  std::size_t firstFailed_;                 // n_ while none has failed
  std::vector<std::optional<Slot>> slots_;  // the transfer each worker runs
};

}  // namespace

std::optional<std::size_t> runTransfers(Env& env, const Context& ctx, std::size_t n, int workers,
                                        const Transfer& transfer) {
  if (n == 0) return std::nullopt;
  return Transfers(env, ctx, n, transfer).run(workers);
}

}  // namespace krv
