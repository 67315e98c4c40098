#include "core/transfer/stream_copy.h"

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

// The spool between the network and the hash. The receiving thread copies
// each chunk into the slot it is filling and writes the slot's bytes to the
// file a kWriteBlock at a time, while they are still in this core's cache,
// then queues the slot once it is full; the worker hashes the queued slots
// in ring order. A transport may hand over small deliveries (libcurl's are
// 16 KiB), and a write per delivery would cost a system call per 16 KiB:
// writing from the slot keeps the calls few whatever the deliveries. So
// receiving and writing run on one core, hashing on the other, which splits
// the work about evenly; the worker wakes about once per slot. finish()
// writes and drains the rest on every way out, so every byte taken is
// written and every byte written is hashed.
//
// The flush before the file is moved into place waits for the disk, and a
// disk's cache may take as long to empty as the bytes took to arrive. So
// every kWritebackBytes the worker starts the disk writing back what was
// written, and once a body has passed kFlushAheadBytes a third thread, which
// mostly waits on the disk, flushes what was written each time another
// kFlushAheadBytes have been: the final flush then has at most the last
// stretch left to wait for, rather than the whole file.
class Spool {
  static constexpr std::size_t kWritebackBytes = 8 << 20;
  static constexpr std::size_t kWriteBlock = 256 << 10;

 public:
  Spool(Env::File& out, Sha256& hash)
      : out_(out),
        hash_(hash),
        bytes_(new char[kHashRingSlots * kHashSlot]),
        worker_([this] { run(); }) {}
  ~Spool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    flushCv_.notify_all();
    worker_.join();
    if (flusher_.joinable()) flusher_.join();
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Takes the chunk: into the slot, written once a block is complete, and
  // queued for hashing with its slot. A failed write ends the spool: the
  // bytes it did not write are neither hashed nor counted, nor anything
  // after them.
  Status add(std::string_view chunk) {
    if (failure_) return fail(*failure_);
    while (!chunk.empty()) {
      const std::size_t k = std::min(chunk.size(), kHashSlot - fill_);
      std::memcpy(slot(filling_) + fill_, chunk.data(), k);
      fill_ += k;
      chunk.remove_prefix(k);
      if (fill_ - written_ >= kWriteBlock || fill_ == kHashSlot) {
        if (auto w = writeOut(); !w) return w;
      }
      if (fill_ == kHashSlot) handOver();
    }
    return ok();
  }

  // Writes and queues what is left and waits for the worker; fails with
  // the failed write, if one failed.
  Status finish() {
    if (!failure_) (void)writeOut();
    if (fill_ > 0) handOver();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return queued_ == 0; });
      // The caller's flush takes over from here: no flush ahead starts now.
      stop_ = true;
    }
    cv_.notify_all();
    flushCv_.notify_all();
    if (failure_) return fail(*failure_);
    return ok();
  }

  // Bytes written and hashed; exact once finish() has returned.
  std::int64_t hashed() {
    std::lock_guard lock(mu_);
    return hashed_;
  }

 private:
  char* slot(std::size_t i) { return bytes_.get() + i * kHashSlot; }

  // Writes the slot's bytes not yet written. On failure the slot keeps only
  // the bytes written before, so that the hash takes those alone.
  Status writeOut() {
    if (fill_ == written_) return ok();
    if (auto w = out_.write(slot(filling_) + written_, fill_ - written_); !w) {
      failure_ = w.error();
      fill_ = written_;
      return w;
    }
    written_ = fill_;
    return ok();
  }

  // Queues the slot being filled and moves on to the next one, waiting until
  // the worker is done with it if the ring is full.
  void handOver() {
    handed_ += static_cast<std::int64_t>(fill_);
    // A body this long is worth a thread that flushes ahead.
    if (handed_ >= kFlushAheadBytes && !flusher_.joinable()) {
      flusher_ = std::thread([this] { flushAhead(); });
    }
    std::unique_lock lock(mu_);
    sizes_[filling_] = fill_;
    ++queued_;
    cv_.notify_all();
    filling_ = (filling_ + 1) % kHashRingSlots;
    fill_ = written_ = 0;
    cv_.wait(lock, [this] { return queued_ < kHashRingSlots; });
  }

  // Flushes the file each time kFlushAheadBytes more have been written (and
  // hashed), until finish() or the end.
  void flushAhead() {
    std::unique_lock lock(mu_);
    while (true) {
      flushCv_.wait(lock, [this] { return stop_ || hashed_ - flushedAt_ >= kFlushAheadBytes; });
      if (stop_) return;
      flushedAt_ = hashed_;
      lock.unlock();
      out_.flushAhead();
      lock.lock();
    }
  }

  void run() {
    std::size_t next = 0, unsynced = 0;
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return queued_ > 0 || stop_; });
      if (stop_) return;
      const std::size_t n = sizes_[next];
      lock.unlock();
      hash_.update(slot(next), n);
      // The bytes of a queued slot are written: the disk can take them now
      // rather than all at the final flush.
      unsynced += n;
      if (unsynced >= kWritebackBytes) {
        out_.startFlush();
        unsynced = 0;
      }
      lock.lock();
      hashed_ += static_cast<std::int64_t>(n);
      next = (next + 1) % kHashRingSlots;
      --queued_;
      cv_.notify_all();
      // The flusher wakes only when it has a stretch to flush.
      if (hashed_ - flushedAt_ >= kFlushAheadBytes) flushCv_.notify_one();
    }
  }

  Env::File& out_;
  Sha256& hash_;
  std::unique_ptr<char[]> bytes_;
  std::size_t filling_ = 0;       // the slot being filled (receiving thread only)
  std::size_t fill_ = 0;          // bytes in it
  std::size_t written_ = 0;       // of those, the bytes written to the file
  std::optional<Error> failure_;  // the failed write (receiving thread only)
  std::int64_t handed_ = 0;       // bytes handed over (receiving thread only)
  std::thread flusher_;           // started by the receiving thread, once needed

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t sizes_[kHashRingSlots] = {};
  std::size_t queued_ = 0;  // slots handed over and not yet hashed
  bool stop_ = false;
  std::int64_t hashed_ = 0;
  std::condition_variable flushCv_;  // wakes the flusher
  std::int64_t flushedAt_ = 0;       // hashed_ when the latest flush ahead began
  std::thread worker_;               // last: started once the rest is ready
};

}  // namespace

StreamOutcome streamAppend(const Context& ctx, http::Response& body, Env::File& out, Sha256& hash,
                           const StreamOptions& options) {
  StreamOutcome outcome;
  std::int64_t taken = 0;
  // A body known to be small is written and hashed right here: a thread of
  // its own would cost more than it saves (a files-source package may hold
  // thousands of small files).
  std::optional<Spool> spool;
  if (body.contentLength < 0 || body.contentLength > static_cast<std::int64_t>(kHashSlot)) {
    spool.emplace(out, hash);
  }
  std::int64_t direct = 0;  // bytes written and hashed without the spool
  std::optional<Error> failedWrite;
  auto put = [&](std::string_view chunk) -> Status {
    if (spool) return spool->add(chunk);
    if (auto w = out.write(chunk.data(), chunk.size()); !w) {
      failedWrite = w.error();
      return w;
    }
    hash.update(chunk.data(), chunk.size());
    direct += static_cast<std::int64_t>(chunk.size());
    return ok();
  };
  auto take = [&](std::string_view chunk) -> Result<http::SinkNext> {
    if (auto e = ctx.err()) return fail(*e);
    const std::int64_t room = options.readLimit - taken;
    const bool last = static_cast<std::int64_t>(chunk.size()) >= room;
    if (last) chunk = chunk.substr(0, static_cast<std::size_t>(room));
    if (!chunk.empty()) {
      if (options.accept) {
        if (auto s = options.accept(taken + static_cast<std::int64_t>(chunk.size())); !s) {
          return fail(s.error());
        }
      }
      if (auto s = put(chunk); !s) return fail(s.error());
      taken += static_cast<std::int64_t>(chunk.size());
      if (options.progress) options.progress(taken);
    }
    return last ? http::SinkNext::stop : http::SinkNext::more;
  };
  if (options.readLimit > 0) {
    if (auto e = ctx.err()) {
      outcome.error = *e;
    } else if (auto received = body.receive(take); !received) {
      auto ended = ctx.err();
      outcome.error = ended ? *ended : received.error();
    }
  }
  // A failed write outranks what it caused further up.
  if (spool) {
    if (auto finished = spool->finish(); !finished) {
      outcome.error = finished.error();
      outcome.writeFailed = true;
    }
    outcome.bytes = spool->hashed();
  } else {
    if (failedWrite) {
      outcome.error = *failedWrite;
      outcome.writeFailed = true;
    }
    outcome.bytes = direct;
  }
  return outcome;
}

Result<StreamResult> streamCopy(const Context& ctx, http::Response& body, Env::File& out,
                                const StreamOptions& options) {
  Sha256 hash;
  StreamOutcome outcome = streamAppend(ctx, body, out, hash, options);
  if (outcome.error) return fail(*outcome.error);
  return StreamResult{outcome.bytes, hash.hexDigest()};
}

}  // namespace krv
