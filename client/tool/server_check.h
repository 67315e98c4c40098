// -check-server: for every package of a valid manifest, what drivers will
// get from its servers (archives, the files of a files source, icons),
// asked under the client's HTTP policy, four requests at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "core/format/manifest.h"
#include "core/net/http_client.h"

namespace krv {

struct ServerCheckOptions {
  // Fetch whole archives and files and compare their SHA-256.
  bool deep = false;
  // Requests under way at once.
  int parallel = 4;
  // Where a progress line goes; none when null.
  std::FILE* progress = nullptr;
  // A client under the HTTP policy for each request (getClient; the tests
  // add their own certificate authority).
  std::function<std::unique_ptr<HttpClient>()> client = [] { return getClient(); };
  // The whole check ends after this, or when `ctx` ends (Ctrl+C): the
  // requests not answered by then fail with the context's error.
  std::chrono::milliseconds overall = std::chrono::minutes(15);
  Context ctx = Context::background();
  // What the window gives one icon, the request and the body together: an
  // icon that comes slower is never shown to a driver.
  std::chrono::milliseconds iconLimit = std::chrono::seconds(12);
};

// The overall bound of -check-server, and of -check-server -deep, which
// reads every archive whole.
inline constexpr std::chrono::minutes kServerCheckLimit{15};
inline constexpr std::chrono::hours kServerCheckDeepLimit{6};

enum class RowOutcome { Ok, Warning, Error };

struct ServerRow {
  std::string championship;
  std::string package;
  std::string what;  // "archive", "file", "icon"
  std::string url;
  std::string path;          // a file's manifest path
  int status = 0;            // 0 when no answer came
  std::int64_t length = -1;  // the server's length, -1 when unknown
  // Archives: a one-byte range was answered as a driver's client needs it
  // to resume (a 206 with the bytes asked for, and a validator for If-Range).
  bool ranges = false;
  RowOutcome outcome = RowOutcome::Ok;
  // The client's message for an error, or what a warning means for drivers.
  std::string message;
};

struct ServerReport {
  std::vector<ServerRow> rows;
  // Packages at least one of whose rows is an error.
  std::size_t failures() const;
};

ServerReport checkServer(const Manifest& m, const ServerCheckOptions& given);

// A table, one line per package (files of a files source summed up), then
// each warning and error on a line of its own and a summary line.
std::string serverReportText(const ServerReport& report);
std::string serverReportJson(const std::string& from, const ServerReport& report);

}  // namespace krv
