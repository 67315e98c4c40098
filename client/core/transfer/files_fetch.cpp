#include "core/transfer/files_fetch.h"

#include <algorithm>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/net/http_client.h"
#include "core/transfer/fetch_workers.h"
#include "core/transfer/part_file.h"
#include "core/transfer/resume.h"
#include "core/transfer/stream_copy.h"
#include "core/verify/scan.h"
#include "platform/fs.h"

namespace krv {
namespace {

using Tried = std::expected<void, FailedTry>;

// A failure once the context has ended is the context's end.
Error unlessCancelled(const Context& ctx, Error err) {
  if (auto e = ctx.err()) return *e;
  return err;
}

// One file's transfer into a part file beside its place in the store. A try
// that broke off is continued where it ended when the server can tell that
// the file is still the same (Range with If-Range); otherwise the next try
// starts from zero. counted gets every change of the bytes received.
class FileTransfer {
 public:
  FileTransfer(Env& env, const Context& ctx, HttpClient& client, const FileSpec& file,
               std::string url, std::string dir, const DownloadLimits& limits,
               std::function<void(std::int64_t)> counted)
      : env_(env),
        ctx_(ctx),
        client_(client),
        file_(file),
        url_(std::move(url)),
        dir_(std::move(dir)),
        limit_(file.Size > 0 ? file.Size + 1 : limits.unsizedFile),
        counted_(std::move(counted)) {}

  Tried once() {
    const bool ranged = written_ > 0 && !validator_.empty() && written_ <= total_;
    if (!ranged) return fresh();
    if (written_ == total_) return {};
    auto resp = send(true);
    if (!resp) return std::unexpected(FailedTry(std::move(resp.error())));
    http::Response& body = **resp;
    if (body.status == 206 && continues(body)) return receive(body);
    if (body.status == 200) return begin(body);
    if (body.status == 206 || body.status == 416) {  // not the file the part was begun with
      resp->reset();
      return fresh();
    }
    return std::unexpected(statusFailure(body));
  }

  // Proves the received file and moves it onto the stored copy.
  Status install(const std::string& stored) {
    if (auto finished = part_->finish(); !finished) return finished;
    if ((file_.Size > 0 && written_ != file_.Size) ||
        !sameDigest(hash_->hexDigest(), file_.SHA256)) {
      return fail(formatText("SHA-256 nebo velikost nesouhlasi: %s", file_.Path.c_str()));
    }
    return part_->moveTo(stored);
  }

 private:
  Result<std::unique_ptr<http::Response>> send(bool ranged) {
    std::vector<http::Header> headers{{"User-Agent", kUserAgent}};
    if (ranged) {
      headers.push_back({"Range", formatText("bytes=%lld-", static_cast<long long>(written_))});
      headers.push_back({"If-Range", validator_});
    }
    auto resp = client_.get(ctx_, url_, headers);
    if (!resp) return fail(unlessCancelled(ctx_, Error::wrap(file_.Path, resp.error())));
    return resp;
  }

  Tried fresh() {
    auto resp = send(false);
    if (!resp) return std::unexpected(FailedTry(std::move(resp.error())));
    return begin(**resp);
  }

  FailedTry statusFailure(const http::Response& body) const {
    FailedTry f(Error(formatText("%s: HTTP %d", file_.Path.c_str(), body.status)), body.status);
    if (auto after = body.header("Retry-After")) {
      f.retryAfter = parseRetryAfter(*after, std::chrono::system_clock::now());
    }
    return f;
  }

  bool continues(const http::Response& body) const {
    auto range = parseContentRange(body.header("Content-Range").value_or(""));
    return range && range->first == written_ && range->last == range->total - 1 &&
           range->total == total_ &&
           (body.contentLength < 0 || body.contentLength == range->total - range->first);
  }

  // The answer to a request for the whole file.
  Tried begin(http::Response& body) {
    if (body.status != 200) return std::unexpected(statusFailure(body));
    if (file_.Size > 0 && body.contentLength > 0 && body.contentLength != file_.Size) {
      return std::unexpected(
          FailedTry(Error(formatText("%s: nesouhlasi velikost serveru", file_.Path.c_str()))));
    }
    part_.reset();  // an earlier try's bytes are deleted with it
    auto part = PartFile::create(env_, dir_);
    if (!part) {
      FailedTry failed(part.error());
      failed.local = true;
      return std::unexpected(std::move(failed));
    }
    part_.emplace(std::move(*part));
    hash_ = std::make_unique<Sha256>();
    counted_(-written_);
    written_ = 0;
    validator_ = responseValidator(body);
    total_ = body.contentLength;
    return receive(body);
  }

  Tried receive(http::Response& body) {
    std::int64_t reported = 0;
    StreamOptions options;
    options.readLimit = limit_ - written_;
    options.progress = [&](std::int64_t n) {
      counted_(n - reported);
      reported = n;
    };
    StreamOutcome got = streamAppend(ctx_, body, part_->file(), *hash_, options);
    counted_(got.bytes - reported);
    written_ += got.bytes;
    if (got.error) {
      FailedTry failed(unlessCancelled(ctx_, *got.error));
      failed.local = got.writeFailed;
      return std::unexpected(std::move(failed));
    }
    return {};
  }

  Env& env_;
  const Context& ctx_;
  HttpClient& client_;
  const FileSpec& file_;
  const std::string url_, dir_;
  const std::int64_t limit_;  // the most bytes read for the file
  std::function<void(std::int64_t)> counted_;

  std::optional<PartFile> part_;
  std::unique_ptr<Sha256> hash_;
  std::int64_t written_ = 0;
  std::string validator_;
  std::int64_t total_ = -1;  // the whole file's length as the server declared it
};

int filesPercent(std::int64_t received, std::int64_t planned, std::size_t j, std::size_t n) {
  const double p = planned > 0 ? static_cast<double>(received) * 99 / static_cast<double>(planned)
                               : static_cast<double>(j) * 99 / static_cast<double>(n);
  return static_cast<int>(std::min(p, 99.0));
}

class FilesRun {
 public:
  FilesRun(App& app, const Context& ctx, const Package& pkg,
           const std::vector<const FileSpec*>& files, std::int64_t planned,
           const std::string& store, const DownloadLimits& limits)
      : app_(app),
        ctx_(ctx),
        pkg_(pkg),
        files_(files),
        planned_(planned),
        store_(store),
        limits_(limits) {}

  Status run() {
    std::vector<std::optional<Error>> failures(files_.size());
    auto first = runTransfers(app_.env(), ctx_, files_.size(), limits_.parallelFiles,
                              [&](std::size_t i, const Context& ctx, HttpClient& client) {
                                Status got = fetchOne(ctx, client, *files_[i]);
                                if (!got) {
                                  failures[i] = got.error();
                                  return false;
                                }
                                finishedOne();
                                return true;
                              });
    if (auto e = ctx_.err()) return fail(*e);
    if (first) return fail(*failures[*first]);
    return ok();
  }

 private:
  Status fetchOne(const Context& ctx, HttpClient& client, const FileSpec& file) {
    auto stored = safeTarget(store_, file.Path);
    if (!stored) return fail(stored.error());
    if (auto s = checkExistingPath(store_, *stored); !s) return fail(s.error());
    const std::string dir = fs::dirName(*stored);
    if (auto made = app_.env().makeDirs(dir, 0700); !made) return fail(made.error());
    auto url = fileURL(pkg_.URL, file.Path);
    if (!url) return fail(url.error());

    FileTransfer transfer(app_.env(), ctx, client, file, *url, dir, limits_,
                          [this](std::int64_t delta) { counted(delta); });
    Retrier retrier(limits_.retry, ctx);
    const auto retrying = [this, &file, &retrier](const std::string& message) {
      std::lock_guard lock(reportMu_);
      countdowns_[&file] = {message, retrier.pauseLeft()};
      showCountdown();
    };
    while (true) {
      auto tried = transfer.once();
      if (tried) break;
      const bool again = retrier.again(tried.error(), retrying);
      {
        // Its countdown is over: the next soonest, or the progress, shows.
        std::lock_guard lock(reportMu_);
        if (countdowns_.erase(&file) > 0) {
          if (countdowns_.empty()) {
            lastMessage_.clear();
            report();
          } else {
            showCountdown();
          }
        }
      }
      if (!again) {
        FailedTry& failed = tried.error();
        failed.error = unlessCancelled(ctx, failed.error);
        return fail(retrier.gaveUp(failed, *url));
      }
    }
    return transfer.install(*stored);
  }

  void counted(std::int64_t delta) {
    std::lock_guard lock(reportMu_);
    received_ += delta;
    report();
  }

  void finishedOne() {
    std::lock_guard lock(reportMu_);
    ++finished_;
    report();
  }

  // Of the files whose transfers count down to a retry, the one due first
  // is the one shown (reportMu_ held).
  void showCountdown() {
    const auto soonest = std::min_element(
        countdowns_.begin(), countdowns_.end(),
        [](const auto& a, const auto& b) { return a.second.left < b.second.left; });
    if (soonest == countdowns_.end() || soonest->second.message == lastMessage_) return;
    app_.updateJob(Stage::Download, soonest->second.message, lastPercent_);
    lastMessage_ = soonest->second.message;
  }

  // "Downloaded j/n changed files": j finished files, the megabytes of all
  // transfers so far. A report that would repeat the last one is left out;
  // while a transfer counts down to a retry, the countdown stays shown.
  void report() {
    if (!countdowns_.empty()) return;
    const std::size_t n = files_.size();
    std::string message =
        formatText("Downloaded %d/%d changed files (%.1f MB)", static_cast<int>(finished_),
                   static_cast<int>(n), static_cast<double>(received_) * kBytesToMB);
    const int percent = filesPercent(received_, planned_, finished_, n);
    if (message == lastMessage_ && percent == lastPercent_) return;
    app_.updateJob(Stage::Download, message, percent);
    lastMessage_ = std::move(message);
    lastPercent_ = percent;
  }

  App& app_;
  const Context& ctx_;
  const Package& pkg_;
  const std::vector<const FileSpec*>& files_;
  const std::int64_t planned_;
  const std::string& store_;
  const DownloadLimits& limits_;

  std::mutex reportMu_;  // the progress; held while reporting
  std::int64_t received_ = 0;
  std::size_t finished_ = 0;
  std::string lastMessage_;
  int lastPercent_ = 0;
  // The countdowns to a retry under way, by file: the message and what
  // was left of the pause when it was told.
  struct Countdown {
    std::string message;
    milliseconds left{0};
  };
  std::map<const FileSpec*, Countdown> countdowns_;
};

}  // namespace

Status fetchFiles(App& app, const Context& ctx, const Package& pkg,
                  const std::vector<const FileSpec*>& files, std::int64_t planned,
                  const std::string& store, const DownloadLimits& limits) {
  if (files.empty()) return ok();
  return FilesRun(app, ctx, pkg, files, planned, store, limits).run();
}

}  // namespace krv
