#include "core/stream_copy.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
  for (int cur = 0; result.bytes < options.readLimit; cur ^= 1) {
    if (auto e = ctx.err()) return fail(*e);
    std::vector<char>& buf = buffers[cur];
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(buf.size()), options.readLimit - result.bytes));
    auto n = body.read(buf.data(), want);
    if (!n) {
      if (auto e = ctx.err()) return fail(*e);
      return fail(n.error());
    }
    if (*n == 0) break;
    result.bytes += static_cast<std::int64_t>(*n);
    if (options.accept) {
      if (auto s = options.accept(result.bytes); !s) return fail(s.error());
    }
    if (auto w = out.writeAll(buf.data(), *n); !w) return fail(w.error());
    hash.submit(buf.data(), *n);
    if (options.progress) options.progress(result.bytes);
  }
  result.digest = hash.finish();
  return result;
}

}  // namespace krv
