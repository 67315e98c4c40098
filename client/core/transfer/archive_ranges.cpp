/*
 * Reads byte ranges of one archive over HTTP and sorts failures into two kinds: those a new
 * request may cure carry only the error, those that call for the whole archive also a fallback
 * text. fetchTail has to come first, since it stores the length and validator that open checks
 * later answers against. fetch reads such an answer into memory; a caller that streams wraps the
 * response from open in a BodySource.
 */
#include "core/transfer/archive_ranges.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/format.h"
#include "core/transfer/resume.h"

namespace krv {
namespace {

// The context's error replaces the transport's, so a cancelled job ends as cancelled.
std::unexpected<RangeFailure> connectionFailure(const Context& ctx, const Error& err) {
  if (auto e = ctx.err()) return std::unexpected(RangeFailure{FailedTry(*e), std::nullopt});
  return std::unexpected(RangeFailure{FailedTry(err), std::nullopt});
}

}  // namespace

// Braced initialisers run left to right, so Error copies reason before the move empties it.
std::unexpected<RangeFailure> giveWay(std::string reason) {
  return std::unexpected(RangeFailure{FailedTry(Error(reason)), std::move(reason)});
}

std::unexpected<RangeFailure> giveWayOver(const Error& why) {
  return giveWay(
      formatText("Archive cannot be updated in parts (%s); downloading the whole archive",
                 why.text().c_str()));
}

Ranged<std::unique_ptr<http::Response>> RemoteArchive::request(const Context& ctx,
                                                               HttpClient& client,
                                                               const std::string& range) const {
  std::vector<http::Header> headers{{"User-Agent", kUserAgent}, {"Range", range}};
  // A repeated fetchTail sends If-Range too if its first answer broke off in the body, because the
  // validator is stored before the body is read.
  if (!validator_.empty()) headers.push_back({"If-Range", validator_});
  auto resp = client.get(ctx, url_, headers);
  if (!resp) return connectionFailure(ctx, resp.error());
  http::Response& body = **resp;
  if (body.status == 206) return std::move(*resp);
  // A whole file for a range: the server ignores ranges, or (with If-Range)
  // the file is no longer the one the first answer described.
  if (body.status == 200) return giveWay(validator_.empty() ? kNoRanges : kArchiveChanged);
  // No fallback here: the caller may ask again, with the server's Retry-After at hand. Other
  // statuses, such as 404, go straight to the whole archive.
  if (transientStatus(body.status)) {
    FailedTry f(Error(formatText("Download failed: HTTP %d", body.status)), body.status);
    if (auto after = body.header("Retry-After")) {
      f.retryAfter = parseRetryAfter(*after, std::chrono::system_clock::now());
    }
    return std::unexpected(RangeFailure{std::move(f), std::nullopt});
  }
  return giveWay(formatText(
      "Server answered HTTP %d to a request for part of the archive; downloading the whole archive",
      body.status));
}

Ranged<std::string> RemoteArchive::fetchTail(const Context& ctx, HttpClient& client,
                                             std::int64_t n) {
  auto resp = request(ctx, client, formatText("bytes=-%lld", static_cast<long long>(n)));
  if (!resp) return std::unexpected(resp.error());
  http::Response& body = **resp;
  auto range = parseContentRange(body.header("Content-Range").value_or(""));
  if (!range) return giveWay(kNoRanges);
  if (listed_ > 0 && range->total != listed_) {
    return giveWay("Archive on the server is not its listed size; downloading the whole archive");
  }
  if (range->total > limit_) {
    return giveWay("Archive is larger than the safety limit; downloading the whole archive");
  }
  // With n = 65633 and a total of 100000 the range must be 34367 to 99999; an archive shorter than
  // n must start at 0. A negative contentLength means unknown and passes. The match also limits
  // what readAll allocates to n bytes.
  if (range->last != range->total - 1 ||
      range->first != std::max<std::int64_t>(range->total - n, 0) ||
      (body.contentLength >= 0 && body.contentLength != range->last - range->first + 1)) {
    return giveWay(
        "Server sent another part of the archive than was asked for; downloading the whole "
        "archive");
  }
  total_ = range->total;
  validator_ = responseValidator(body);
  return readAll(ctx, body, range->last - range->first + 1);
}

Ranged<std::unique_ptr<http::Response>> RemoteArchive::open(const Context& ctx, HttpClient& client,
                                                            std::int64_t first,
                                                            std::int64_t last) const {
  auto resp = request(
      ctx, client,
      formatText("bytes=%lld-%lld", static_cast<long long>(first), static_cast<long long>(last)));
  if (!resp) return resp;
  http::Response& body = **resp;
  auto range = parseContentRange(body.header("Content-Range").value_or(""));
  if (!range) return giveWay(kNoRanges);
  const std::string validator = responseValidator(body);
  // An answer without a validator passes on the length alone; one that appears where the first
  // answer had none counts as a change.
  if (range->total != total_ || (!validator.empty() && validator != validator_)) {
    return giveWay(kArchiveChanged);
  }
  if (range->first != first || range->last != last ||
      (body.contentLength >= 0 && body.contentLength != last - first + 1)) {
    return giveWay(
        "Server sent another part of the archive than was asked for; downloading the whole "
        "archive");
  }
  return resp;
}

Ranged<std::string> RemoteArchive::fetch(const Context& ctx, HttpClient& client, std::int64_t first,
                                         std::int64_t last) const {
  auto resp = open(ctx, client, first, last);
  if (!resp) return std::unexpected(resp.error());
  return readAll(ctx, **resp, last - first + 1);
}

// A read may deliver less than asked, so the loop runs until n bytes are in. An earlier end is
// marked Transient so that the request can be tried again.
Ranged<std::string> RemoteArchive::readAll(const Context& ctx, http::Response& body,
                                           std::int64_t n) const {
  std::string out(static_cast<std::size_t>(n), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    auto k = body.read(out.data() + got, out.size() - got);
    if (!k) return connectionFailure(ctx, k.error());
    if (*k == 0) {
      return connectionFailure(
          ctx, Error("GET " + url_ + ": the answer ended early", ErrorKind::Transient));
    }
    got += *k;
  }
  return out;
}

// pos_ moves only after all n bytes have arrived. A failure part-way leaves it behind the body,
// but broken_ then stops later reads. Skipped bytes are reported to received_ as well.
Status BodySource::take(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto k = body_.read(buf + got, n - got);
    if (!k) {
      broken_ = k.error();
      return fail(k.error());
    }
    if (*k == 0) {
      broken_ = Error("the answer ended early", ErrorKind::Transient);
      return fail(*broken_);
    }
    got += *k;
    if (received_) received_(static_cast<std::int64_t>(*k));
  }
  pos_ += n;
  return ok();
}

Result<std::size_t> BodySource::readAt(std::uint64_t offset, void* buf, std::size_t n) {
  if (broken_) return fail(*broken_);
  // The body cannot be rewound. This error leaves broken_ unset, so storeItem takes it as a
  // verdict on the archive, not on the connection.
  if (offset < pos_) return fail("invalid ZIP archive: entries out of order");
  if (offset >= end_) return std::size_t{0};
  char skip[16 * 1024];
  // From pos_ 1000 to offset 40000 the 39000 bytes go in pieces of 16384, 16384 and 6232.
  while (pos_ < offset) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skip, offset - pos_));
    if (auto s = take(skip, k); !s) return fail(s.error());
  }
  // With end_ at 5000, a read of 300 bytes at 4900 gives 100.
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - offset));
  if (auto s = take(static_cast<char*>(buf), n); !s) return fail(s.error());
  return n;
}

}  // namespace krv
