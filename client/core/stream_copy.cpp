#include "core/stream_copy.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/sha256.h"

namespace krv {
namespace {

// The spool between the network and the file. The receiving thread copies
// chunks into the slot it is filling and queues the slot once it is full; the
// worker writes each queued slot to the file and hashes it, in ring order.
// The worker wakes about once per slot however small the network's
// deliveries are. After a failed write it only releases slots, so the
// receiving thread never waits in vain, and the failure is reported at the
// next hand-over.
class Spool {
  // The worker writes and hashes a slot this many bytes at a time.
  static constexpr std::size_t kPiece = 256 << 10;

 public:
  explicit Spool(Env::File& out)
      : out_(out), bytes_(new char[kHashRingSlots * kHashSlot]), worker_([this] { run(); }) {}
  ~Spool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Fails once writing an earlier slot has failed.
  Status add(std::string_view chunk) {
    while (!chunk.empty()) {
      const std::size_t k = std::min(chunk.size(), kHashSlot - fill_);
      std::memcpy(slot(filling_) + fill_, chunk.data(), k);
      fill_ += k;
      chunk.remove_prefix(k);
      if (fill_ == kHashSlot) {
        if (auto s = handOver(); !s) return s;
      }
    }
    return ok();
  }

  // Queues what is left, waits for the worker, and gives the digest of
  // everything added (or the write's failure).
  Result<std::string> finish() {
    if (fill_ > 0) {
      if (auto s = handOver(); !s) return fail(s.error());
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return queued_ == 0; });
    if (failure_) return fail(*failure_);
    return hash_.hexDigest();
  }

 private:
  char* slot(std::size_t i) { return bytes_.get() + i * kHashSlot; }

  // Queues the slot being filled and moves on to the next one, waiting until
  // the worker is done with it if the ring is full.
  Status handOver() {
    std::unique_lock lock(mu_);
    if (failure_) return fail(*failure_);
    sizes_[filling_] = fill_;
    ++queued_;
    cv_.notify_all();
    filling_ = (filling_ + 1) % kHashRingSlots;
    fill_ = 0;
    cv_.wait(lock, [this] { return queued_ < kHashRingSlots; });
    if (failure_) return fail(*failure_);
    return ok();
  }

  void run() {
    std::size_t next = 0;
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return queued_ > 0 || stop_; });
      if (stop_) return;
      const std::size_t n = sizes_[next];
      lock.unlock();
      // A piece is hashed right after it has been written, while the write
      // has it in this core's cache. failure_ is only ever set here.
      for (std::size_t at = 0; at < n && !failure_; at += kPiece) {
        const std::size_t k = std::min(kPiece, n - at);
        if (auto w = out_.write(slot(next) + at, k); !w) {
          lock.lock();
          failure_ = w.error();
          lock.unlock();
        } else {
          hash_.update(slot(next) + at, k);
        }
      }
      lock.lock();
      next = (next + 1) % kHashRingSlots;
      --queued_;
      cv_.notify_all();
    }
  }

  Env::File& out_;
  std::unique_ptr<char[]> bytes_;
  std::size_t filling_ = 0;  // the slot being filled (receiving thread only)
  std::size_t fill_ = 0;     // bytes in it

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t sizes_[kHashRingSlots] = {};
  std::size_t queued_ = 0;  // slots handed over and not yet hashed
  bool stop_ = false;
  std::optional<Error> failure_;  // the first failed write
  Sha256 hash_;
  std::thread worker_;  // last: started once the rest is ready
};

}  // namespace

Result<StreamResult> streamCopy(const Context& ctx, http::Response& body, Env::File& out,
                                const StreamOptions& options) {
  StreamResult result;
  Spool spool(out);
  auto take = [&](std::string_view chunk) -> Result<http::SinkNext> {
    if (auto e = ctx.err()) return fail(*e);
    const std::int64_t room = options.readLimit - result.bytes;
    const bool last = static_cast<std::int64_t>(chunk.size()) >= room;
    if (last) chunk = chunk.substr(0, static_cast<std::size_t>(room));
    if (!chunk.empty()) {
      result.bytes += static_cast<std::int64_t>(chunk.size());
      if (options.accept) {
        if (auto s = options.accept(result.bytes); !s) return fail(s.error());
      }
      if (auto s = spool.add(chunk); !s) return fail(s.error());
      if (options.progress) options.progress(result.bytes);
    }
    return last ? http::SinkNext::stop : http::SinkNext::more;
  };
  if (options.readLimit > 0) {
    if (auto e = ctx.err()) return fail(*e);
    if (auto received = body.receive(take); !received) {
      if (auto e = ctx.err()) return fail(*e);
      return fail(received.error());
    }
  }
  auto digest = spool.finish();
  if (!digest) return fail(digest.error());
  result.digest = std::move(*digest);
  return result;
}

}  // namespace krv
