#include "core/transfer/archive_update.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/format.h"
#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/transfer/archive_ranges.h"
#include "core/transfer/fetch_workers.h"
#include "core/transfer/part_file.h"
#include "core/transfer/store.h"
#include "core/verify/scan.h"
#include "core/zip/zip_screen.h"
#include "platform/fs.h"

namespace krv {
namespace {

// The end record with the longest comment, the ZIP64 locator and the ZIP64
// end record before it: the first request asks for this much of the end.
constexpr std::int64_t kTailBytes = 22 + 65535 + 20 + 56;
// A central directory (with what lies between it and the end records)
// larger than this is not read into memory: 25,000 entries with long names
// fit several times over.
constexpr std::uint64_t kMaxDirectoryBytes = 16 << 20;

// Most of the archive: past this share the whole archive comes instead.
bool mostOf(std::uint64_t bytes, std::uint64_t archive) { return bytes * 10 > archive * 6; }

// An archive listed at most this long comes whole: its end and directory
// alone would be a good part of it.
constexpr std::int64_t kSmallArchive = 4 * kTailBytes;

// The package may be updated by ranges as far as its description tells.
bool rangesMayServe(const Package& pkg) {
  return sourceOf(pkg) == PackageSource::Archive && pkg.InstallMode == "copy" &&
         (pkg.Size == 0 || pkg.Size > kSmallArchive);
}

// A listed file to fetch: its entry and its place in the store.
struct Item {
  const FileSpec* file;
  std::string stored;
  std::size_t entry = 0;
};

// One request: from the local header of its first entry to the end of the
// last entry's data.
struct Span {
  std::uint64_t first = 0, end = 0;
  std::vector<Item> items;
};

// Entries in archive order, neighbours closer than kMergeGap in one span.
std::vector<Span> spansOf(std::vector<Item> items, const zip::Archive& archive) {
  const auto& entries = archive.entries();
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    return entries[a.entry].headerOffset < entries[b.entry].headerOffset;
  });
  std::vector<Span> spans;
  for (Item& item : items) {
    const zip::Entry& e = entries[item.entry];
    // The data ends where the next entry (or the directory) begins: that
    // covers a local extra field and a data descriptor of any length.
    if (spans.empty() || e.headerOffset - spans.back().end >= kMergeGap) {
      spans.push_back(Span{e.headerOffset, e.dataLimit, {}});
    }
    spans.back().end = e.dataLimit;
    spans.back().items.push_back(std::move(item));
  }
  return spans;
}

// "Downloading changed files: x / y MB" over all requests.
class RangeReports {
 public:
  explicit RangeReports(App& app) : app_(app) {}

  void plan(std::int64_t bytes) {
    std::lock_guard lock(mu_);
    planned_ = bytes;
  }
  void received(std::int64_t n) {
    std::lock_guard lock(mu_);
    received_ += n;
    const int percent =
        planned_ > 0 ? static_cast<int>(std::min<std::int64_t>(received_ * 99 / planned_, 99)) : 0;
    std::string message = formatText("Downloading changed files: %.1f / %.1f MB",
                                     received_ * kBytesToMB, planned_ * kBytesToMB);
    if (message == last_ && percent == percent_) return;
    app_.reportJobBytes(received_, planned_);
    app_.updateJob(Stage::Download, message, percent);
    last_ = std::move(message);
    percent_ = percent;
  }
  void say(const std::string& message) {
    std::lock_guard lock(mu_);
    app_.updateJob(Stage::Download, message, percent_);
    last_ = message;
  }
  std::int64_t total() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  App& app_;
  std::mutex mu_;  // held while reporting
  std::int64_t planned_ = 0, received_ = 0;
  std::string last_;
  int percent_ = 0;
};

RangeFailure hard(Error err) { return RangeFailure{FailedTry(std::move(err)), std::nullopt}; }

class RangeRun {
 public:
  RangeRun(App& app, const Context& ctx, const Package& pkg, const DownloadLimits& limits)
      : app_(app),
        ctx_(ctx),
        limits_(limits),
        remote_(pkg.URL, pkg.Size, limits.archive),
        reports_(app) {}

  // Fetches and stores the needed files, or says why the whole archive is
  // to come instead.
  Result<RangeOutcome> run(std::vector<Item> needed) {
    reports_.say("Reading the archive's directory from the server");
    auto client = getClient(app_.env());
    auto directory = readDirectory(*client);
    if (!directory) return settle(directory.error());
    for (Item& item : needed) {
      auto entry = neededEntry(*item.file);
      if (!entry) return settle(entry.error());
      item.entry = *entry;
    }
    const std::vector<Span> spans = spansOf(std::move(needed), *archive_);
    directoryBytes_ = static_cast<std::int64_t>(*directory);
    std::uint64_t bytes = *directory;
    for (const Span& span : spans) bytes += span.end - span.first;
    if (mostOf(bytes, static_cast<std::uint64_t>(remote_.size()))) {
      return RangeOutcome{RangeOutcome::Kind::Whole,
                          "Most of the archive has changed; downloading the whole archive"};
    }
    reports_.plan(static_cast<std::int64_t>(bytes - *directory));

    std::vector<std::optional<RangeFailure>> failures(spans.size());
    auto first = runTransfers(app_.env(), ctx_, spans.size(), limits_.parallelFiles,
                              [&](std::size_t i, const Context& ctx, HttpClient& http) {
                                auto got = retried(ctx, [&](std::size_t& next) {
                                  return fetchSpan(ctx, http, spans[i], next);
                                });
                                if (got) return true;
                                failures[i] = std::move(got.error());
                                return false;
                              });
    if (auto e = ctx_.err()) return fail(*e);
    if (first) return settle(*failures[*first]);
    return RangeOutcome{RangeOutcome::Kind::Stored, {}};
  }

  // The bytes fetched: the directory's and the entries'.
  std::int64_t received() { return directoryBytes_ + reports_.total(); }

 private:
  // Tries again while the failure may pass, as far as the retry policy
  // goes; attempt keeps its own progress in the counter it is given.
  template <class Attempt>
  auto retried(const Context& ctx, Attempt attempt)
      -> decltype(attempt(std::declval<std::size_t&>())) {
    Retrier retrier(limits_.retry, ctx);
    std::size_t progress = 0;
    while (true) {
      auto got = attempt(progress);
      if (got || got.error().fallback) return got;
      if (!retrier.again(got.error().failed,
                         [this](const std::string& message) { reports_.say(message); })) {
        return got;
      }
    }
  }

  // The failure as the download sees it: the context's end, a reason to
  // take the whole archive, or the error.
  Result<RangeOutcome> settle(const RangeFailure& failure) const {
    if (auto e = ctx_.err()) return fail(*e);
    if (failure.fallback) return RangeOutcome{RangeOutcome::Kind::Whole, *failure.fallback};
    return fail(failure.failed.error);
  }

  // The end records and the central directory, screened as the archive
  // install screens them; gives the bytes fetched for them.
  Ranged<std::uint64_t> readDirectory(HttpClient& client) {
    auto tail =
        retried(ctx_, [&](std::size_t&) { return remote_.fetchTail(ctx_, client, kTailBytes); });
    if (!tail) return std::unexpected(tail.error());
    const auto size = static_cast<std::uint64_t>(remote_.size());
    std::uint64_t start = size - tail->size();
    auto located = zip::locateDirectory(*zip::tailSource(size, start, *tail));
    if (!located) return giveWayOver(located.error());
    std::string window = std::move(*tail);
    if (located->offset < start) {
      if (start - located->offset > kMaxDirectoryBytes) {
        return giveWay(
            "Archive directory is too large to read in parts; downloading the whole "
            "archive");
      }
      auto more = retried(ctx_, [&](std::size_t&) {
        return remote_.fetch(ctx_, client, static_cast<std::int64_t>(located->offset),
                             static_cast<std::int64_t>(start) - 1);
      });
      if (!more) return std::unexpected(more.error());
      window = std::move(*more) + window;
      start = located->offset;
    }
    auto archive = zip::Archive::open(zip::tailSource(size, start, std::move(window)));
    if (!archive) return giveWayOver(archive.error());
    auto entries = screenArchive(*archive);
    if (!entries) return giveWayOver(entries.error());
    archive_.emplace(std::move(*archive));
    entries_ = std::move(*entries);
    return size - start;
  }

  // The entry of a needed file, which must be one this path can read.
  Ranged<std::size_t> neededEntry(const FileSpec& file) const {
    auto index = listedEntry(*archive_, entries_, file);
    if (!index) return giveWayOver(index.error());
    const zip::Entry& e = archive_->entries()[*index];
    if (e.flags & 0x1) return giveWayOver(Error(file.Path + " is encrypted"));
    if (e.method != 0 && e.method != 8) {
      return giveWayOver(Error(
          formatText("%s uses compression method %u", file.Path.c_str(), unsigned{e.method})));
    }
    return *index;
  }

  // One request for the span's entries from items[next] on; next moves past
  // each entry stored, so a new try asks only for the rest.
  Ranged<void> fetchSpan(const Context& ctx, HttpClient& client, const Span& span,
                         std::size_t& next) {
    const std::uint64_t first = archive_->entries()[span.items[next].entry].headerOffset;
    auto resp = remote_.open(ctx, client, static_cast<std::int64_t>(first),
                             static_cast<std::int64_t>(span.end) - 1);
    if (!resp) return std::unexpected(resp.error());
    auto body = std::make_shared<BodySource>(**resp, first, span.end,
                                             static_cast<std::uint64_t>(remote_.size()),
                                             [this](std::int64_t n) { reports_.received(n); });
    for (; next < span.items.size(); ++next) {
      if (auto stored = storeItem(ctx, body, span.items[next]); !stored) return stored;
    }
    return {};
  }

  // Inflates one entry from the answer into a part file beside its place in
  // the store, proves it, and moves it into place.
  Ranged<void> storeItem(const Context& ctx, const std::shared_ptr<BodySource>& body,
                         const Item& item) {
    if (auto e = ctx.err()) return std::unexpected(hard(*e));
    // What the connection broke is tried again; what the bytes say is a
    // verdict on the archive.
    auto verdict = [&](const Error& err) -> std::unexpected<RangeFailure> {
      if (auto e = ctx.err()) return std::unexpected(hard(*e));
      if (body->broken()) return std::unexpected(hard(*body->broken()));
      return giveWayOver(err);
    };
    const zip::Entry& entry = archive_->entries()[item.entry];
    auto reader = archive_->openEntry(item.entry, body);
    if (!reader) return verdict(reader.error());
    Env& env = app_.env();
    const std::string dir = fs::dirName(item.stored);
    if (auto made = env.makeDirs(dir, 0700); !made) return std::unexpected(hard(made.error()));
    auto part = PartFile::create(env, dir);
    if (!part) return std::unexpected(hard(part.error()));
    bool writeFailed = false;
    if (auto copied = copyProven(*reader, entry, part->file(), *item.file, &writeFailed); !copied) {
      if (writeFailed) return std::unexpected(hard(copied.error()));
      return verdict(copied.error());
    }
    if (auto s = part->finish(); !s) return std::unexpected(hard(s.error()));
    if (auto s = part->moveTo(item.stored); !s) return std::unexpected(hard(s.error()));
    return {};
  }

  App& app_;
  const Context& ctx_;
  const DownloadLimits& limits_;
  RemoteArchive remote_;
  RangeReports reports_;
  std::optional<zip::Archive> archive_;
  EntryIndex entries_;
  std::int64_t directoryBytes_ = 0;
};

// The listed files that neither the game folder (by the scan) nor the
// store (by its digest) holds, in listed order.
Result<std::vector<Item>> planNeeded(Env& env, const std::string& store, const Package& pkg,
                                     const std::vector<bool>& current) {
  std::vector<Item> needed;
  for (std::size_t i = 0; i < pkg.Files.size(); ++i) {
    if (current[i]) continue;
    const FileSpec& file = pkg.Files[i];
    if (auto rel = safeRel(file.Path); !rel) return fail(rel.error());
    auto stored = safeTarget(store, file.Path);
    if (!stored) return fail(stored.error());
    if (auto s = checkExistingPath(store, *stored); !s) return fail(s.error());
    if (auto digest = fileSHA256(env, *stored); digest && sameDigest(*digest, file.SHA256)) {
      continue;
    }
    needed.push_back(Item{&file, *stored});
  }
  return needed;
}

}  // namespace

std::optional<std::vector<bool>> currentFiles(const Package& pkg, const ScanResult* scan) {
  if (!rangesMayServe(pkg) || !scan) return std::nullopt;
  if (scan->Status == "unknown" || scan->Current.size() != pkg.Files.size() ||
      scan->ListKey != fileListKey(pkg)) {
    return std::nullopt;
  }
  return scan->Current;
}

std::optional<std::int64_t> rangedUpdateSize(const Package& pkg, const ScanResult& scan) {
  if (!rangesMayServe(pkg) || pkg.Size <= 0 || scan.Current.size() != pkg.Files.size()) {
    return std::nullopt;
  }
  std::int64_t needed = 0;
  bool some = false;
  for (std::size_t i = 0; i < pkg.Files.size(); ++i) {
    if (scan.Current[i]) {
      some = true;
    } else if (pkg.Files[i].Size > 0) {
      needed += pkg.Files[i].Size;
    } else {
      return std::nullopt;  // a size the card cannot tell
    }
  }
  if (!some || mostOf(static_cast<std::uint64_t>(needed), static_cast<std::uint64_t>(pkg.Size))) {
    return std::nullopt;
  }
  return needed;
}

Result<RangeOutcome> updateByRanges(App& app, const Context& ctx, const Package& pkg,
                                    const DownloadLimits& limits) {
  return updateByRanges(app, ctx, pkg, limits, app.currentScope());
}

Result<RangeOutcome> updateByRanges(App& app, const Context& ctx, const Package& pkg,
                                    const DownloadLimits& limits, const JobScope& scope) {
  std::optional<ScanResult> scan;
  {
    std::shared_lock lock(app.mu);
    // Only a scan of the game folder and the manifest the job works on
    // tells which files that folder already holds; one of another folder
    // (the one before a change of the setting) tells nothing.
    if (app.Scans && app.ScansManifest == scope.manifest && app.ScansGameDir == scope.gameDir) {
      if (auto it = app.Scans->find(pkg.ID); it != app.Scans->end()) scan = it->second;
    }
  }
  auto current = currentFiles(pkg, scan ? &*scan : nullptr);
  if (!current || std::find(current->begin(), current->end(), true) == current->end()) {
    return RangeOutcome{};
  }
  Env& env = app.env();
  const std::string store = app.downloadDir(pkg);
  if (auto made = env.makeDirs(store, 0700); !made) return fail(made.error());
  // From here the store does not count as complete until the marker is
  // written again.
  if (auto gone = removeCompleteMarker(env, store); !gone) return fail(gone.error());
  auto needed = planNeeded(env, store, pkg, *current);
  if (!needed) return fail(needed.error());

  const auto n = static_cast<int>(needed->size());
  std::int64_t received = 0;
  if (!needed->empty()) {
    RangeRun run(app, ctx, pkg, limits);
    auto got = run.run(std::move(*needed));
    if (!got || got->kind != RangeOutcome::Kind::Stored) return got;
    received = run.received();
  }
  if (auto w = writeCompleteMarker(env, store, pkg); !w) return fail(w.error());
  app.updateJob(Stage::Download,
                formatText("Changed files downloaded and verified: %d of %d files (%.1f MB)", n,
                           static_cast<int>(pkg.Files.size()), received * kBytesToMB),
                100);
  return RangeOutcome{RangeOutcome::Kind::Stored, {}, received};
}

}  // namespace krv
