#include "core/transfer/archive_fetch.h"

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include "base/format.h"
#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/net/http_client.h"
#include "core/transfer/resume.h"
#include "core/transfer/store.h"
#include "core/transfer/stream_copy.h"
#include "core/verify/scan.h"

namespace krv {
namespace {

// The "Downloaded ..." reports. A report that would repeat the one before
// (same megabytes to one decimal, same percentage) is left out: the job holds
// the same record either way, and a fast transfer delivers several chunks
// per tenth of a megabyte.
class ReceivedReports {
 public:
  explicit ReceivedReports(App& app) : app_(app) {}

  void expect(std::int64_t expected) { expected_ = expected; }
  int percent() const { return std::max(lastPercent_, 0); }

  void report(std::int64_t total) {
    // total * 100 stays far below the int64 range: total is at most the limit.
    const int percent =
        expected_ > 0 ? static_cast<int>(std::min<std::int64_t>(total * 100 / expected_, 99)) : 0;
    const std::int64_t tenths = tenthsOfMB(total);
    if (tenths == lastTenths_ && percent == lastPercent_) return;
    lastTenths_ = tenths;
    lastPercent_ = percent;
    if (expected_ <= 0) {
      app_.updateJob(Stage::Download, formatText("Downloaded %.1f MB", total * kBytesToMB), 0);
      return;
    }
    app_.reportJobBytes(total, expected_);
    app_.updateJob(
        Stage::Download,
        formatText("Downloaded %.1f / %.1f MB", total * kBytesToMB, expected_ * kBytesToMB),
        percent);
  }

 private:
  // The megabytes as "%.1f" shows them, in tenths: total * 10 / 2^20 rounded
  // to nearest, ties to even, as the exact binary value is printed.
  static std::int64_t tenthsOfMB(std::int64_t total) {
    const std::int64_t scaled = total * 10;
    std::int64_t q = scaled >> 20;
    const std::int64_t r = scaled & ((std::int64_t{1} << 20) - 1);
    constexpr std::int64_t half = std::int64_t{1} << 19;
    if (r > half || (r == half && (q & 1) != 0)) ++q;
    return q;
  }

  App& app_;
  std::int64_t expected_ = 0;
  std::int64_t lastTenths_ = -1;
  int lastPercent_ = -1;
};

// One failed try, and whether it was a verdict on the content (the part
// and its record then go).
struct TryFailure {
  FailedTry failed;
  bool proof = false;
};
using Tried = std::expected<void, TryFailure>;

std::unexpected<TryFailure> proofFailure(std::string text) {
  return std::unexpected(TryFailure{FailedTry(Error(std::move(text))), true});
}

std::unexpected<TryFailure> otherFailure(Error err) {
  return std::unexpected(TryFailure{FailedTry(std::move(err)), false});
}

// An answer other than the archive. A 4xx other than 408 and 429 is a
// verdict; 408, 429 and the 5xx that may pass are tried again.
std::unexpected<TryFailure> statusFailure(const http::Response& resp) {
  TryFailure f{FailedTry(Error(formatText("Download failed: HTTP %d", resp.status)), resp.status)};
  if (auto after = resp.header("Retry-After")) {
    f.failed.retryAfter = parseRetryAfter(*after, std::chrono::system_clock::now());
  }
  f.proof = resp.status >= 400 && resp.status < 500 && !transientStatus(resp.status);
  return std::unexpected(std::move(f));
}

// A failed request after the job was cancelled is the cancellation,
// whatever the transport made of it.
Error unlessCancelled(const Context& ctx, const Error& err) {
  if (auto e = ctx.err()) return *e;
  return err;
}

class ArchiveFetch {
 public:
  ArchiveFetch(App& app, const Context& ctx, const Package& pkg, ArchivePart& part,
               const DownloadLimits& limits)
      : app_(app), ctx_(ctx), pkg_(pkg), part_(part), limits_(limits), reports_(app) {}

  // One request, and its body into the part.
  Tried once() {
    if (!part_.resumable()) return fresh();
    if (part_.size() == part_.total()) return {};  // every byte is there already
    auto resp = send(true);
    if (!resp) return otherFailure(resp.error());
    http::Response& body = **resp;
    if (body.status == 206 && continues(body)) {
      if (part_.total() > limits_.archive) return proofFailure(kAnnouncedTooLarge);
      if (overListed(part_.total())) return proofFailure(overListedText());
      return receive(body);
    }
    if (body.status == 200) return begin(body);
    // A range that does not continue the part, or none at all (416): the
    // server's idea of the file is another one. Start from zero.
    if (body.status == 206 || body.status == 416) {
      resp->reset();
      return fresh();
    }
    return statusFailure(body);
  }

  int percent() const { return reports_.percent(); }

 private:
  static constexpr const char* kAnnouncedTooLarge = "Archive exceeds the 12 GiB safety limit";

  // A listed size bounds the body: an answer that runs on (a wrong address
  // that streams without end) ends as soon as it passes it.
  bool overListed(std::int64_t bytes) const { return pkg_.Size > 0 && bytes > pkg_.Size; }
  std::string overListedText() const {
    return formatText("Archive is larger than its listed size: %lld bytes",
                      static_cast<long long>(pkg_.Size));
  }

  Result<std::unique_ptr<http::Response>> send(bool ranged) {
    std::vector<http::Header> headers{{"User-Agent", kUserAgent}};
    if (ranged) {
      headers.push_back({"Range", formatText("bytes=%lld-", static_cast<long long>(part_.size()))});
      headers.push_back({"If-Range", part_.validator()});
    }
    auto resp = client_->get(ctx_, pkg_.URL, headers);
    if (!resp) return fail(unlessCancelled(ctx_, resp.error()));
    return resp;
  }

  Tried fresh() {
    auto resp = send(false);
    if (!resp) return otherFailure(resp.error());
    return begin(**resp);
  }

  // The answer to a request for the whole archive.
  Tried begin(http::Response& body) {
    if (body.status != 200) return statusFailure(body);
    if (body.contentLength > limits_.archive) return proofFailure(kAnnouncedTooLarge);
    if (overListed(body.contentLength)) return proofFailure(overListedText());
    if (auto s = part_.restart(responseValidator(body), body.contentLength); !s) {
      return otherFailure(s.error());
    }
    return receive(body);
  }

  // A 206 that carries exactly the rest of the file the part was begun with.
  bool continues(const http::Response& body) const {
    auto range = parseContentRange(body.header("Content-Range").value_or(""));
    return range && range->first == part_.size() && range->last == range->total - 1 &&
           range->total == part_.total() &&
           (body.contentLength < 0 || body.contentLength == range->total - range->first);
  }

  Tried receive(http::Response& body) {
    const std::int64_t offset = part_.size();
    reports_.expect(pkg_.Size > 0 ? pkg_.Size : part_.total());
    if (offset > 0) reports_.report(offset);  // the kept bytes count as done
    std::optional<std::string> tooLarge;
    StreamOptions options;
    options.accept = [&](std::int64_t n) -> Status {
      if (overListed(offset + n)) {
        tooLarge = overListedText();
      } else if (offset + n > limits_.archive) {
        tooLarge = "Archive is too large";
      } else {
        return ok();
      }
      return fail(*tooLarge);
    };
    options.progress = [&](std::int64_t n) { reports_.report(offset + n); };
    StreamOutcome got = streamAppend(ctx_, body, part_.file(), part_.hash(), options);
    part_.advance(got.bytes);
    if (!got.error) return {};
    if (tooLarge) return proofFailure(*tooLarge);
    auto failed = otherFailure(unlessCancelled(ctx_, *got.error));
    failed.error().failed.local = got.writeFailed;
    return failed;
  }

  App& app_;
  const Context& ctx_;
  const Package& pkg_;
  ArchivePart& part_;
  const DownloadLimits& limits_;
  ReceivedReports reports_;
  std::unique_ptr<HttpClient> client_ = getClient(app_.env());
};

}  // namespace

Status fetchArchive(App& app, const Context& ctx, const Package& pkg, const std::string& archive,
                    const DownloadLimits& limits) {
  auto part = ArchivePart::open(app.env(), archive, pkg.URL, ctx);
  if (!part) return fail(part.error());
  ArchiveFetch fetch(app, ctx, pkg, *part, limits);
  Retrier retrier(limits.retry, ctx);
  const auto retrying = [&](const std::string& message) {
    app.updateJob(Stage::Download, message, fetch.percent());
  };
  while (true) {
    auto tried = fetch.once();
    if (tried) break;
    if (tried.error().proof) {
      part->discard();
      const FailedTry& failed = tried.error().failed;
      // An answer of the server's own is told with the server.
      return fail(failed.status != 0 ? retrier.gaveUp(failed, pkg.URL) : failed.error);
    }
    if (!retrier.again(tried.error().failed, retrying)) {
      part->keep();
      if (auto e = ctx.err()) return fail(*e);
      return fail(retrier.gaveUp(tried.error().failed, pkg.URL));
    }
  }

  app.updateJob(Stage::Verify, "Verifying archive SHA-256", 99);
  auto digest = part->digest();
  if (!digest) {
    part->discard();
    return fail(digest.error());
  }
  if (!sameDigest(*digest, pkg.ArchiveSHA256)) {
    part->discard();
    return fail("Archive SHA-256 mismatch: download rejected");
  }
  if (auto moved = part->install(); !moved) return moved;
  // The digest is of the bytes just moved into place, under the lock.
  recordArchiveProof(app.env(), archive, *digest, archiveStamp(app.env(), archive));
  app.updateJob(Stage::Download, "Archive downloaded and verified", 100);
  return ok();
}

}  // namespace krv
