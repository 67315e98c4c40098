// An archive on the server read in parts with HTTP range requests, for the
// update of an archive package by the entries it lacks (archive_update.h).
//
// The first answer, for the archive's last bytes, fixes the archive's whole
// length and its validator (a strong ETag, else Last-Modified). Every later
// request carries the validator in If-Range, and every answer must be a 206
// for exactly the bytes asked of an archive of that length and validator.
// An answer that breaks these rules does not fail the download: it gives
// way to the whole archive, with the reason for the job's message line.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "core/net/http_client.h"
#include "core/net/retry.h"
#include "core/zip/zip_reader.h"
#include "platform/http_transport.h"

namespace krv {

// A failed step of an update by ranges.
struct RangeFailure {
  FailedTry failed;  // the error, and whether a new try may pass
  // Set when the whole archive is to be downloaded instead; says why.
  std::optional<std::string> fallback;
};
template <class T>
using Ranged = std::expected<T, RangeFailure>;

// A failure that gives way to the whole archive.
std::unexpected<RangeFailure> giveWay(std::string reason);
// The same for a reason given as an error of the archive's content:
// "Archive cannot be updated in parts (<error>); downloading the whole archive".
std::unexpected<RangeFailure> giveWayOver(const Error& why);

inline constexpr const char* kNoRanges =
    "Server does not send parts of files; downloading the whole archive";
inline constexpr const char* kArchiveChanged =
    "Archive changed on the server; downloading the whole archive";

class RemoteArchive {
 public:
  // listedSize is the package's size (0 when unknown); an archive longer
  // than limit is not read in parts.
  RemoteArchive(std::string url, std::int64_t listedSize, std::int64_t limit)
      : url_(std::move(url)), listed_(listedSize), limit_(limit) {}

  // The first request: the archive's last n bytes (all of it when shorter).
  Ranged<std::string> fetchTail(const Context& ctx, HttpClient& client, std::int64_t n);
  // An answer whose body is exactly bytes [first, last] of the archive.
  Ranged<std::unique_ptr<http::Response>> open(const Context& ctx, HttpClient& client,
                                               std::int64_t first, std::int64_t last) const;
  // Bytes [first, last] of the archive, read into memory.
  Ranged<std::string> fetch(const Context& ctx, HttpClient& client, std::int64_t first,
                            std::int64_t last) const;

  // The archive's whole length, known after fetchTail.
  std::int64_t size() const { return total_; }

 private:
  Ranged<std::unique_ptr<http::Response>> request(const Context& ctx, HttpClient& client,
                                                  const std::string& range) const;
  Ranged<std::string> readAll(const Context& ctx, http::Response& body, std::int64_t n) const;

  std::string url_;
  std::int64_t listed_;
  std::int64_t limit_;
  std::int64_t total_ = -1;  // unknown until the first answer
  std::string validator_;
};

// The body of one ranged answer as a ZIP source: bytes [start, end) of an
// archive of `size` bytes, read front to back. A read further on skips the
// bytes in between; a read behind what was received fails. received gets
// the count of every delivery.
class BodySource final : public zip::Source {
 public:
  BodySource(http::Response& body, std::uint64_t start, std::uint64_t end, std::uint64_t size,
             std::function<void(std::int64_t)> received)
      : body_(body), pos_(start), end_(end), size_(size), received_(std::move(received)) {}

  std::uint64_t size() const override { return size_; }
  Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) override;

  // The failure of the answer's body itself (the connection), once a read
  // has met one: it may pass on a new request, unlike what the bytes say.
  const std::optional<Error>& broken() const { return broken_; }

 private:
  // Exactly n bytes of the body into buf.
  Status take(char* buf, std::size_t n);

  http::Response& body_;
  std::uint64_t pos_, end_, size_;
  std::function<void(std::int64_t)> received_;
  std::optional<Error> broken_;
};

}  // namespace krv
