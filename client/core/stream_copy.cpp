#include "core/stream_copy.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/download.h"
#include "platform/sha256.h"

namespace krv {
namespace {

// Hashes one chunk at a time on its own thread. submit() hands a chunk over
// once the previous one is hashed; the caller must leave a chunk's bytes
// alone until the next submit() or finish() has returned.
class HashPipeline {
 public:
  HashPipeline() : worker_([this] { run(); }) {}
  ~HashPipeline() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  void submit(const char* data, std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return data_ == nullptr; });
    data_ = data;
    n_ = n;
    cv_.notify_all();
  }

  std::string finish() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return data_ == nullptr; });
    return hash_.hexDigest();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return data_ != nullptr || stop_; });
      if (data_ == nullptr) return;
      const char* data = data_;
      const std::size_t n = n_;
      lock.unlock();
      hash_.update(data, n);
      lock.lock();
      data_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  const char* data_ = nullptr;  // the chunk being hashed, if any
  std::size_t n_ = 0;
  bool stop_ = false;
  Sha256 hash_;
  std::thread worker_;  // last: started once the rest is ready
};

}  // namespace

Result<StreamResult> streamCopy(const Context& ctx, http::Response& body, fs::File& out,
                                const StreamOptions& options) {
  std::vector<char> buffers[2] = {std::vector<char>(kTransferBuffer),
                                  std::vector<char>(kTransferBuffer)};
  HashPipeline hash;
  StreamResult result;
  bool ended = false;
  for (int cur = 0; !ended && result.bytes < options.readLimit; cur ^= 1) {
    std::vector<char>& buf = buffers[cur];
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(buf.size()), options.readLimit - result.bytes));
    // Fill the whole buffer before writing and hashing it: the transport
    // hands over what one delivery brought, often far less than a buffer,
    // and every hand-over to the hashing thread costs a wake-up.
    // A read failure ends the transfer once the bytes before it have been
    // counted and reported like any others.
    std::size_t filled = 0;
    std::optional<Error> failure;
    while (filled < want) {
      if (auto e = ctx.err()) {
        failure = *e;
        break;
      }
      auto n = body.read(buf.data() + filled, want - filled);
      if (!n) {
        failure = ctx.err() ? *ctx.err() : n.error();
        break;
      }
      if (*n == 0) {
        ended = true;
        break;
      }
      filled += *n;
    }
    if (filled > 0) {
      result.bytes += static_cast<std::int64_t>(filled);
      if (options.accept) {
        if (auto s = options.accept(result.bytes); !s) return fail(s.error());
      }
      if (auto w = out.writeAll(buf.data(), filled); !w) return fail(w.error());
      hash.submit(buf.data(), filled);
      if (options.progress) options.progress(result.bytes);
    }
    if (failure) return fail(*failure);
    if (filled == 0) break;
  }
  result.digest = hash.finish();
  return result;
}

}  // namespace krv
