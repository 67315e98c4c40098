/*
 * Asks the servers of a manifest for its archives, files and icons, and reports what a driver
 * would get from them. checkServer lays out one row per request, then a pool of threads takes the
 * requests by index and fills the row of the same index through checkArchive, checkFile or
 * checkIcon. Those record their verdict with setError and setWarning. One context with a deadline
 * spans the whole run, and the icon check makes a shorter one from it. The report functions read
 * the rows once the threads have been joined, as a table or as JSON.
 */
#include "tool/server_check.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "core/format/json.h"
#include "core/format/paths.h"
#include "core/format/png_header.h"
#include "core/net/http_client.h"
#include "core/transfer/download.h"
#include "core/transfer/resume.h"
#include "platform/console.h"
#include "platform/sha256.h"

namespace krv {

namespace {

// 12 GiB: 12 x 1024 x 1024 x 1024 bytes. The error text in checkArchive spells the figure out, so
// the two change together.
constexpr std::int64_t kArchiveLimit = 12'884'901'888;
// 1 MiB in bytes; the warnings in checkIcon name the same number.
constexpr std::int64_t kIconLimit = 1'048'576;

// An error replaces the warnings gathered so far: a row warned about ranges whose length then
// differs from the manifest shows the length message alone.
void setError(ServerRow& row, std::string message) {
  row.outcome = RowOutcome::Error;
  row.message = std::move(message);
}
// Warnings add up, joined by "; ", so one row can tell of missing ranges and of a missing length.
// A row that is already an error keeps its message.
void setWarning(ServerRow& row, const std::string& message) {
  if (row.outcome == RowOutcome::Error) return;
  row.outcome = RowOutcome::Warning;
  if (!row.message.empty()) row.message += "; ";
  row.message += message;
}

// The count is of bytes received, so it serves as the length even when the server announced none.
struct Digest {
  std::string hex;
  std::int64_t bytes = 0;
};

// Streams the rest of the body into a SHA-256, reading at most `limit` bytes.
Result<Digest> hashBody(http::Response& r, std::int64_t limit) {
  Sha256 sha;
  Digest d;
  auto st = r.receive([&](std::string_view chunk) -> Result<http::SinkNext> {
    d.bytes += static_cast<std::int64_t>(chunk.size());
    // The count is raised before the test, so a body of exactly `limit` bytes passes and the chunk
    // that goes over is not hashed. checkFile compares this very text: change both together.
    if (d.bytes > limit) return fail("more bytes than the limit");
    sha.update(chunk.data(), chunk.size());
    return http::SinkNext::more;
  });
  if (!st) return fail(st.error());
  d.hex = sha.hexDigest();
  return d;
}

// The answer to "Range: bytes=0-0" as a driver's client takes it up (the
// rules of core/transfer/resume): ranges serve only as a 206 whose
// Content-Range names exactly the byte asked for and the whole length, from
// a server that gives a validator for If-Range. Anything else and a client
// downloads each update, and each interrupted download, from the start.
void probeRanges(const http::Response& r, ServerRow& row) {
  // checkArchive lets 200 and 206 through, so this is a 200: the server ignored the range, and its
  // content length is that of the whole archive.
  if (r.status != 206) {
    row.length = r.contentLength;
    return setWarning(row,
                      "the server does not answer range requests: every update downloads the "
                      "whole archive");
  }
  auto range = parseContentRange(r.header("Content-Range").value_or(""));
  // "bytes 0-0/5000" passes; "bytes 0-99/5000" does not. On this way out row.length stays -1, and
  // checkArchive adds its warning about the missing length.
  if (!range || range->first != 0 || range->last != 0) {
    return setWarning(row,
                      "the server answers a range request with 206 but without a Content-Range "
                      "of the byte asked for: drivers cannot resume, and every update downloads "
                      "the whole archive");
  }
  // The total from Content-Range, because the content length of a one-byte answer counts that byte
  // alone. It is set before the validator is looked at, so the size comparison works even for a
  // server that cannot resume.
  row.length = range->total;
  if (responseValidator(r).empty()) {
    return setWarning(row,
                      "the server gives neither a strong ETag nor a Last-Modified a minute before "
                      "its Date: drivers cannot resume, and every update downloads the whole "
                      "archive");
  }
  row.ranges = true;
}

// Works in two stages. A request for one byte yields status, length and range support cheaply; a
// deep check then fetches the archive whole with a second request and compares its hash. Warnings
// let the check go on, an error ends it.
void checkArchive(const Package& p, const ServerCheckOptions& o, ServerRow& row) {
  const bool deep = o.deep;
  auto client = o.client();
  auto resp = client->get(o.ctx, p.URL, {{"User-Agent", kUserAgent}, {"Range", "bytes=0-0"}});
  if (!resp) return setError(row, resp.error().text());
  http::Response& r = **resp;
  row.status = r.status;
  if (r.status != 206 && r.status != 200) {
    return setError(row, formatText("Download failed: HTTP %d", r.status));
  }
  probeRanges(r, row);
  // Lets go of the first answer without reading its body, which may be the whole archive when the
  // range was ignored. `r` refers to that answer, so from here on only `row` may be used.
  resp->reset();
  // An unknown length of -1 passes here; in a deep check hashBody holds the same limit against the
  // bytes that arrive.
  if (row.length > kArchiveLimit) return setError(row, "Archive exceeds the 12 GiB safety limit");
  // Compared only when both sides are known: a manifest size of 0 or less counts as not given.
  // With size 5000, a server length of 4999 is an error even without a deep check.
  if (p.Size > 0 && row.length >= 0 && row.length != p.Size) {
    return setError(row,
                    formatText("the server's length %lld differs from \"size\" %lld: the "
                               "archive on the server is not the one described",
                               static_cast<long long>(row.length), static_cast<long long>(p.Size)));
  }
  if (p.Size > 0 && row.length < 0) {
    setWarning(row,
               "the server gives no length: the archive cannot be compared with \"size\" "
               "without -deep");
  }
  // The counterpart of the case above: they split on p.Size, so a row gets at most one of the two
  // length warnings.
  if (p.Size <= 0 && row.length < 0) {
    setWarning(row, "neither \"size\" nor the server gives a length: drivers see no progress");
  }
  if (!deep) return;
  // No Range header this time, so a 206 would be wrong here and 200 is the one status accepted.
  auto whole = client->get(o.ctx, p.URL, {{"User-Agent", kUserAgent}});
  if (!whole) return setError(row, whole.error().text());
  if ((*whole)->status != 200) {
    return setError(row, formatText("Download failed: HTTP %d", (*whole)->status));
  }
  auto digest = hashBody(**whole, kArchiveLimit);
  if (!digest) return setError(row, digest.error().text());
  // Stored before the hash is compared, so a mismatch is reported with the number of bytes that
  // really came.
  row.length = digest->bytes;
  if (!sameDigest(digest->hex, p.ArchiveSHA256)) {
    return setError(row, "Archive SHA-256 mismatch: download rejected");
  }
}

// One request serves both depths: status and length come from the headers, and a deep check reads
// the body of the same answer. Ranges are not probed for files, so row.ranges stays false.
void checkFile(const Package& p, const FileSpec& f, const ServerCheckOptions& o, ServerRow& row) {
  const bool deep = o.deep;
  auto url = fileURL(p.URL, f.Path);
  if (!url) return setError(row, url.error().text());
  // checkServer put the package's URL here. The file's own address replaces it before the request,
  // so a failed request is reported under the address asked for.
  row.url = *url;
  auto client = o.client();
  auto resp = client->get(o.ctx, *url, {{"User-Agent", kUserAgent}});
  if (!resp) return setError(row, f.Path + ": " + resp.error().text());
  http::Response& r = **resp;
  row.status = r.status;
  if (r.status != 200) return setError(row, formatText("%s: HTTP %d", f.Path.c_str(), r.status));
  row.length = r.contentLength;
  // A length of 0 or less from the server is not compared here; a deep check still counts the
  // bytes.
  if (f.Size > 0 && r.contentLength > 0 && r.contentLength != f.Size) {
    return setError(row, f.Path + ": nesouhlasi velikost serveru");
  }
  if (!deep) return;
  // One byte more than the described size is let through. With size 100, a body of 101 bytes is
  // hashed and fails on its count, while one of 5000 bytes runs into the limit; both end in the
  // mismatch message below.
  auto digest = hashBody(r, f.Size > 0 ? f.Size + 1 : kArchiveLimit + 1);
  // Running into the limit means the file is longer than described, not that the transfer broke,
  // so that case goes on to the mismatch message.
  if (!digest && digest.error().text() != "more bytes than the limit") {
    return setError(row, f.Path + ": " + digest.error().text());
  }
  // `!digest` has to come first: after a limit overrun there is no value for the other conditions
  // to read.
  if (!digest || (f.Size > 0 && digest->bytes != f.Size) || !sameDigest(digest->hex, f.SHA256)) {
    return setError(row, "SHA-256 nebo velikost nesouhlasi: " + f.Path);
  }
  row.length = digest->bytes;
}

// An icon that the window cannot use shows the kind's badge instead: a
// warning, not a failure of the package. The window's own rules: its
// deadline over request and body, its size limit, and the PNG header it
// reads before decoding.
void checkIcon(const Package& p, const ServerCheckOptions& o, ServerRow& row) {
  if (auto st = validateSource(p.IconURL, false); !st) return setWarning(row, st.error().text());
  // The same ctx goes to the request and is checked in the read loop, so a quick answer with a
  // slow body still runs out of time.
  auto [ctx, stop] = Context::withTimeout(o.ctx, o.iconLimit);
  auto client = o.client();
  auto resp = client->get(ctx, p.IconURL);
  if (!resp) return setWarning(row, "the icon cannot be fetched: " + resp.error().text());
  http::Response& r = **resp;
  row.status = r.status;
  if (r.status != 200) return setWarning(row, formatText("the icon answers HTTP %d", r.status));
  row.length = r.contentLength;
  // Spares the download when the server admits the size. A missing or understated length gets past
  // this, and the loop below counts for itself.
  if (r.contentLength > kIconLimit) {
    return setWarning(row, "the icon is larger than 1 MiB (1048576 bytes)");
  }
  std::string body;
  char buf[65536];
  // With `<=`, a body of exactly 1048576 bytes gets one more read, which finds the end, and is
  // accepted. One byte more ends the loop and is refused below. The body never grows past 1048576
  // + 65536 bytes.
  while (static_cast<std::int64_t>(body.size()) <= kIconLimit) {
    if (auto alive = ctx.check(); !alive) {
      return setWarning(row, "the icon cannot be read: " + alive.error().text());
    }
    auto n = r.read(buf, sizeof(buf));
    if (!n) return setWarning(row, "the icon cannot be read: " + n.error().text());
    if (*n == 0) break;
    body.append(buf, *n);
  }
  row.length = static_cast<std::int64_t>(body.size());
  if (row.length > kIconLimit)
    return setWarning(row, "the icon is larger than 1 MiB (1048576 bytes)");
  auto size = pngSize(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  if (!size) return setWarning(row, "the icon is not a PNG image");
  if (!iconSizeFits(*size)) {
    return setWarning(row, formatText("the icon is %u x %u pixels; the window takes at most 2048 "
                                      "x 2048",
                                      size->width, size->height));
  }
  stop();
}

}  // namespace

// A package with three failing files counts once. Packages are told apart by ID alone, so an ID
// used in two championships also counts once.
std::size_t ServerReport::failures() const {
  std::set<std::string> failing;
  for (const ServerRow& r : rows) {
    if (r.outcome == RowOutcome::Error) failing.insert(r.package);
  }
  return failing.size();
}

// Blocks until every request has an outcome. The jobs hold pointers into `m`, so the manifest must
// stay unchanged until this returns.
ServerReport checkServer(const Manifest& m, const ServerCheckOptions& given) {
  ServerReport report;
  ServerCheckOptions options = given;
  auto [overall, stopAll] = Context::withTimeout(given.ctx, given.overall);
  // The options are copied so that the checks see the context with the overall deadline in place
  // of the caller's.
  options.ctx = overall;
  std::vector<std::function<void()>> tasks;
  // Rows are made first, so that their addresses stay put while tasks fill them.
  struct Job {
    const Package* pkg;
    const FileSpec* file;
    char kind;  // 'a' archive, 'f' file, 'i' icon
  };
  // jobs[k] and report.rows[k] belong together: each push to one is paired with a push to the
  // other. A new kind of request must add to both.
  std::vector<Job> jobs;
  auto makeRow = [](const std::string& c, const std::string& p, const char* what,
                    const std::string& url, const std::string& path) {
    ServerRow r;
    r.championship = c;
    r.package = p;
    r.what = what;
    r.url = url;
    r.path = path;
    return r;
  };
  for (const Championship& c : m.Championships) {
    for (const Package& p : c.Packages) {
      // An archive gives one request, a files source one per file, and an icon one more: an
      // archive with an icon makes 2 rows, three files without an icon make 3.
      if (sourceOf(p) == PackageSource::Archive) {
        jobs.push_back({&p, nullptr, 'a'});
        report.rows.push_back(makeRow(c.ID, p.ID, "archive", p.URL, ""));
      } else {
        for (const FileSpec& f : p.Files) {
          jobs.push_back({&p, &f, 'f'});
          report.rows.push_back(makeRow(c.ID, p.ID, "file", p.URL, f.Path));
        }
      }
      if (!p.IconURL.empty()) {
        jobs.push_back({&p, nullptr, 'i'});
        report.rows.push_back(makeRow(c.ID, p.ID, "icon", p.IconURL, ""));
      }
    }
  }
  // `next` hands out work and `done` counts finished work. They are separate because requests end
  // in a different order than they start.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex progressMu;
  const std::size_t total = jobs.size();
  // On a terminal one line redrawn in place; in a log a line at every tenth.
  const bool redraw = options.progress != nullptr && console::isTerminal(options.progress);
  auto worker = [&] {
    // The atomic increment gives each index to one thread, and the rows no longer grow, so the
    // threads fill their rows without a lock.
    for (std::size_t k = next++; k < total; k = next++) {
      const Job& job = jobs[k];
      ServerRow& row = report.rows[k];
      if (job.kind == 'a') checkArchive(*job.pkg, options, row);
      if (job.kind == 'f') checkFile(*job.pkg, *job.file, options, row);
      if (job.kind == 'i') checkIcon(*job.pkg, options, row);
      const std::size_t finished = ++done;
      if (options.progress != nullptr) {
        std::lock_guard lock(progressMu);
        if (redraw) {
          std::fprintf(options.progress, "\rchecked %zu of %zu requests", finished, total);
          if (finished == total) std::fputc('\n', options.progress);
        } else if (finished == total || finished * 10 / total != (finished - 1) * 10 / total) {
          // Whole-number tenths: of 50 requests the 4th gives 40 / 50 = 0 and the 5th 50 / 50 = 1,
          // so the 5th prints and the 6th, still 1, does not. With ten requests or fewer each one
          // prints.
          std::fprintf(options.progress, "checked %zu of %zu requests\n", finished, total);
        }
        std::fflush(options.progress);
      }
    }
  };
  std::vector<std::thread> threads;
  // At least one thread even for an empty manifest, where the worker finds no index and ends at
  // once. Three requests with `parallel` 4 start three threads.
  const int n = std::max(1, std::min<int>(options.parallel, static_cast<int>(total)));
  threads.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) threads.emplace_back(worker);
  // The workers use locals of this function by reference, so all must end before it returns.
  // stopAll comes after this because it would cut off requests still under way.
  for (std::thread& t : threads) t.join();
  stopAll();
  return report;
}

namespace {

// These words appear in the table and as "severity" in the JSON, so rewording one changes both
// outputs.
const char* outcomeWord(RowOutcome o) {
  switch (o) {
    case RowOutcome::Ok:
      return "ok";
    case RowOutcome::Warning:
      return "warning";
    case RowOutcome::Error:
      return "error";
  }
  return "";
}

std::string lengthText(std::int64_t n) { return n < 0 ? std::string("?") : std::to_string(n); }

}  // namespace

std::string serverReportText(const ServerReport& report) {
  // One line per package and kind of row: the files of a files source
  // are summed up.
  struct Line {
    std::string championship, package, what;
    std::size_t rows = 0, bad = 0;
    std::int64_t bytes = 0;
    RowOutcome worst = RowOutcome::Ok;
    int status = 0;
    bool ranges = false;
  };
  std::vector<Line> lines;
  for (const ServerRow& r : report.rows) {
    // Looking at the last line is enough because checkServer puts the rows of one package and kind
    // next to each other.
    if (lines.empty() || lines.back().package != r.package || lines.back().what != r.what) {
      lines.push_back({r.championship, r.package, r.what});
    }
    Line& l = lines.back();
    ++l.rows;
    // An unknown length counts as 0; adding its -1 would take a byte off the sum.
    l.bytes += std::max<std::int64_t>(r.length, 0);
    // Relies on the enum's order Ok, Warning, Error: a new outcome has to be placed by its
    // severity.
    l.worst = std::max(l.worst, r.outcome);
    if (r.outcome != RowOutcome::Ok) ++l.bad;
    // The first status stays until an error row brings its own: 200, then an error with 404, then
    // an Ok 200 shows 404.
    l.status = l.status == 0 || r.outcome == RowOutcome::Error ? r.status : l.status;
    l.ranges = r.ranges;
  }
  std::string out = formatText("%-20s %-28s %-8s %6s %14s %-6s %s\n", "championship", "package",
                               "what", "status", "bytes", "ranges", "outcome");
  for (const Line& l : lines) {
    std::string what = l.what != "file" ? l.what
                       : l.rows == 1    ? std::string("1 file")
                                        : formatText("%zu files", l.rows);
    // The column widths repeat those of the heading above. The number in brackets counts warnings
    // and errors together, so one error and two warnings read "error (3)". The temporary text
    // lives until the statement ends, long enough for its c_str().
    out += formatText("%-20s %-28s %-8s %6d %14lld %-6s %s\n", l.championship.c_str(),
                      l.package.c_str(), what.c_str(), l.status, static_cast<long long>(l.bytes),
                      l.what == "archive" ? (l.ranges ? "yes" : "no") : "-",
                      l.bad > 1 ? formatText("%s (%zu)", outcomeWord(l.worst), l.bad).c_str()
                                : outcomeWord(l.worst));
  }
  std::size_t warnings = 0;
  for (const ServerRow& r : report.rows) {
    if (r.outcome == RowOutcome::Ok) continue;
    warnings += r.outcome == RowOutcome::Warning ? 1 : 0;
    out += formatText("%s: %s %s%s%s (length %s): %s\n", outcomeWord(r.outcome), r.package.c_str(),
                      r.what.c_str(), r.path.empty() ? "" : " ", r.path.c_str(),
                      lengthText(r.length).c_str(), r.message.c_str());
  }
  out += formatText("%zu requests, %zu packages would fail for drivers, %zu warnings\n",
                    report.rows.size(), report.failures(), warnings);
  return out;
}

// Unlike the table, this keeps one object per request and sums up nothing. Unknown values go out
// as stored: status 0 when no answer came, length -1 when none is known.
std::string serverReportJson(const std::string& from, const ServerReport& report) {
  json::Writer w;
  w.beginObject();
  w.key("manifest");
  w.string(from);
  w.key("failingPackages");
  w.integer(static_cast<std::int64_t>(report.failures()));
  w.key("requests");
  w.beginArray();
  for (const ServerRow& r : report.rows) {
    w.beginObject();
    w.key("championship");
    w.string(r.championship);
    w.key("package");
    w.string(r.package);
    w.key("what");
    w.string(r.what);
    w.key("url");
    w.string(r.url);
    w.key("path");
    w.string(r.path);
    w.key("status");
    w.integer(r.status);
    w.key("length");
    w.integer(r.length);
    w.key("ranges");
    w.boolean(r.ranges);
    w.key("severity");
    w.string(outcomeWord(r.outcome));
    w.key("message");
    w.string(r.message);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

}  // namespace krv
