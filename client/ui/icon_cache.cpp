#include "ui/icon_cache.h"

#include <algorithm>
#include <utility>

#include "core/app/embedded.h"
#include "core/format/paths.h"
#include "platform/png_decode.h"

namespace krv::ui {
namespace {

// Maps an unlisted kind to "other", so the cache keys and embedded paths built from the result are
// limited to these four names.
std::string_view knownKind(std::string_view kind) {
  for (std::string_view k : {"skinpack", "patch", "mod", "other"}) {
    if (kind == k) return k;
  }
  return "other";
}

}  // namespace

// The result is side x side whatever the image's proportions, so a 100 x 50 image is stretched to
// a square.
std::optional<nBitmap> decodeIconPNG(std::span<const std::uint8_t> data, std::int32_t side) {
  auto img = png::decode(data, kMaxBitmapSide);
  if (!img) return std::nullopt;
  auto bmp = bitmapFromImage({img->width, img->height, img->rgba});
  if (!bmp) return std::nullopt;
  // Shrunk once, with filtering, to the size the card draws it at: the
  // window then copies it without stretching.
  return scaleBitmap(*bmp, side, side);
}

IconCache::IconCache(Decoder decode, std::function<void()> repaint)
    : decode_(std::move(decode)), repaint_(std::move(repaint)) {
  std::tie(life_, stop_) = Context::withCancel(Context::background());
}

IconCache::~IconCache() {
  stop_();
  {
    std::lock_guard lock(iconMu);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void IconCache::waitIdle() {
  std::unique_lock lock(iconMu);
  idle_.wait(lock, [this] { return work_.empty() && busy_ == 0; });
}

std::size_t IconCache::workers() {
  std::lock_guard lock(iconMu);
  return workers_.size();
}

std::size_t IconCache::bitmapsHeld() {
  std::lock_guard lock(iconMu);
  std::size_t n = 0;
  for (const auto& [key, e] : icons) n += !e.kind && (e.bmp || e.ready) ? 1 : 0;
  return n;
}

std::size_t IconCache::pngBytes() {
  std::lock_guard lock(iconMu);
  return pngBytes_;
}

std::optional<nBitmap> IconCache::decodeChecked(std::span<const std::uint8_t> data,
                                                std::int32_t side) {
  // The header's size is refused before decoding, so an oversized image
  // never costs its pixel memory.
  auto size = pngSize(data);
  if (!size || size->width == 0 || size->height == 0 || size->width > kMaxBitmapSide ||
      size->height > kMaxBitmapSide) {
    return std::nullopt;
  }
  return decode_ ? decode_(data, side) : std::nullopt;
}

void IconCache::setIconSide(std::int32_t side) {
  std::lock_guard lock(iconMu);
  // Each image is decoded again when it is next asked for.
  if (side > 0) side_ = side;
}

const nBitmap* IconCache::current(Entry& e) {
  if (!e.bmp && e.ready) {
    e.bmp = std::exchange(e.ready, std::nullopt);
    e.bmpSide = e.readySide;
  }
  return e.bmp ? &*e.bmp : nullptr;
}

void IconCache::queue(const std::string& key, Entry& e, bool fetch) {
  e.queued = true;
  work_.push_back({key, fetch});
  // The workers start with the first piece of work and stay until the end.
  while (workers_.size() < static_cast<std::size_t>(kIconWorkers)) {
    workers_.emplace_back([this] { workerLoop(); });
  }
  wake_.notify_one();
}

const nBitmap* IconCache::icon(std::string_view kindWord) {
  const std::string kind(knownKind(kindWord));
  std::lock_guard lock(iconMu);
  auto [it, added] = icons.try_emplace(kind);
  Entry& e = it->second;
  e.kind = true;
  if (added) {
    // The first use decodes at once: the badge is the card's fallback.
    if (auto data = embeddedFile("static/icons/" + kind + ".png")) {
      e.bmp = decodeChecked(*data, side_);
      e.bmpSide = side_;
    }
    e.final = !e.bmp;
  }
  const nBitmap* have = current(e);
  if (have && e.bmpSide != side_ && !e.queued) queue(kind, e, false);
  return have;
}

const nBitmap* IconCache::packageIcon(const Package& pkg) {
  if (pkg.IconURL.empty()) return icon(pkg.Kind);
  {
    std::lock_guard lock(iconMu);
    Entry& e = icons[pkg.IconURL];
    e.seen = paint_;
    const nBitmap* have = current(e);
    if ((!have || e.bmpSide != side_) && !e.queued && !e.final &&
        (e.failures == 0 || now() >= e.retryAt)) {
      queue(pkg.IconURL, e, e.png.empty());
    }
    // Until the image at the new side is ready, the old one, stretched.
    if (have) return have;
  }
  return icon(pkg.Kind);
}

void IconCache::newPaint() {
  std::lock_guard lock(iconMu);
  for (auto& [key, e] : icons) {
    // A fetched image that the last paint did not show keeps only its PNG.
    if (!e.kind && e.seen != paint_) e.bmp.reset();
    if (e.ready) {
      e.bmp = std::exchange(e.ready, std::nullopt);
      e.bmpSide = e.readySide;
    }
  }
  ++paint_;
}

void IconCache::workerLoop() {
  std::unique_lock lock(iconMu);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    if (stopping_) return;
    const Work w = std::move(work_.front());
    work_.pop_front();
    ++busy_;
    lock.unlock();
    run(w);
    if (repaint_) repaint_();
    lock.lock();
    --busy_;
    if (work_.empty() && busy_ == 0) idle_.notify_all();
  }
}

void IconCache::run(const Work& w) {
  std::int32_t side = 0;
  std::vector<std::uint8_t> data;
  std::optional<std::span<const std::uint8_t>> embedded;
  bool kind = false;
  {
    std::lock_guard lock(iconMu);
    side = side_;
    Entry& e = icons[w.key];
    kind = e.kind;
    if (!w.fetch && !kind) data = e.png;
  }
  if (kind) embedded = embeddedFile("static/icons/" + w.key + ".png");
  bool refused = false;
  if (w.fetch) {
    // Icons come over HTTPS only: any other address is refused unasked,
    // for good.
    refused = !validateSource(w.key, false);
    if (!refused) {
      auto [ctx, cancel] = Context::withTimeout(life_, deadline);
      if (auto got = download(w.key, ctx)) data = std::move(*got);
      cancel();
    }
  }
  std::optional<nBitmap> bmp;
  if (embedded) {
    bmp = decodeChecked(*embedded, side);
  } else if (!data.empty()) {
    bmp = decodeChecked(data, side);
  }
  std::lock_guard lock(iconMu);
  Entry& e = icons[w.key];
  e.queued = false;
  if (!bmp && !w.fetch && !kind && data.empty() && !stopping_) {
    // The kept PNG is gone after all: fetched again.
    return queue(w.key, e, true);
  }
  if (bmp) {
    e.ready = std::move(bmp);
    e.readySide = side;
    e.failures = 0;
    if (w.fetch) {
      pngBytes_ -= e.png.size();
      e.png = std::move(data);
      pngBytes_ += e.png.size();
      keepWithinBudget(w.key);
    }
    return;
  }
  if (refused || kind) {
    // An address that is not HTTPS, or a built-in badge that does not
    // decode: neither changes.
    e.final = true;
    return;
  }
  // A fetch or a decode that failed (the decoder may have been short of
  // memory): tried again once the wait is over, when its card shows then.
  ++e.failures;
  auto wait = std::chrono::duration_cast<Clock::duration>(kIconRetryFirst);
  for (int i = 1; i < e.failures && wait < kIconRetryLongest; ++i) wait *= 2;
  e.retryAt = now() + std::min<Clock::duration>(wait, kIconRetryLongest);
}

void IconCache::keepWithinBudget(const std::string& keep) {
  while (pngBytes_ > pngBudget) {
    // The PNG of the image shown longest ago goes first.
    Entry* oldest = nullptr;
    for (auto& [key, e] : icons) {
      // A queued decode needs its PNG: it stays, over the budget for a while.
      if (e.kind || e.png.empty() || e.queued || key == keep) continue;
      if (!oldest || e.seen < oldest->seen) oldest = &e;
    }
    if (!oldest) return;
    pngBytes_ -= oldest->png.size();
    std::vector<std::uint8_t>().swap(oldest->png);
  }
}

std::optional<std::vector<std::uint8_t>> IconCache::download(const std::string& url,
                                                             const Context& ctx) {
  auto client = makeClient();
  if (!client) return std::nullopt;
  auto response = client->get(ctx, url);
  if (!response) return std::nullopt;
  http::Response& r = **response;
  if (r.status != 200 || r.contentLength > kMaxIconBytes) return std::nullopt;
  std::vector<std::uint8_t> body;
  char buf[65536];
  while (body.size() <= static_cast<std::size_t>(kMaxIconBytes)) {
    const std::size_t want =
        std::min(sizeof(buf), static_cast<std::size_t>(kMaxIconBytes) + 1 - body.size());
    auto n = r.read(buf, want);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    body.insert(body.end(), buf, buf + *n);
  }
  if (body.size() > static_cast<std::size_t>(kMaxIconBytes)) return std::nullopt;
  return body;
}

}  // namespace krv::ui
