#include "ui/icon_cache.h"

#include <algorithm>

#include "core/app/embedded.h"
#include "core/format/paths.h"
#include "platform/png_decode.h"

namespace krv::ui {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::string_view knownKind(std::string_view kind) {
  for (std::string_view k : {"skinpack", "patch", "mod", "other"}) {
    if (kind == k) return k;
  }
  return "other";
}

}  // namespace

std::optional<PngSize> pngSize(std::span<const std::uint8_t> data) {
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (data.size() < 24 ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), data.begin())) {
    return std::nullopt;
  }
  if (bigEndian32(data.data() + 8) != 13 ||
      std::string_view(reinterpret_cast<const char*>(data.data() + 12), 4) != "IHDR") {
    return std::nullopt;
  }
  return PngSize{bigEndian32(data.data() + 16), bigEndian32(data.data() + 20)};
}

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
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(iconMu);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.join();
}

void IconCache::waitIdle() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(iconMu);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.join();
}

void IconCache::retryFailed() {
  std::lock_guard lock(iconMu);
  // A failure holds no bitmap, so no pointer handed out goes with it.
  std::erase_if(icons, [](const auto& entry) { return !entry.second; });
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

std::optional<std::span<const std::uint8_t>> IconCache::sourceOf(const std::string& key) {
  if (auto it = fetched_.find(key); it != fetched_.end()) return std::span(it->second);
  return embeddedFile("static/icons/" + key + ".png");
}

void IconCache::setIconSide(std::int32_t side) {
  std::lock_guard lock(iconMu);
  if (side == side_ || side <= 0) return;
  side_ = side;
  for (auto& [key, bmp] : icons) {
    // A failure stays a failure; an image decodes as it did before.
    if (!bmp) continue;
    if (auto data = sourceOf(key)) bmp = decodeChecked(*data, side_);
  }
}

const nBitmap* IconCache::icon(std::string_view kindWord) {
  const std::string_view kind = knownKind(kindWord);
  // Held for the whole call: the embedded image of a kind is decoded once.
  std::lock_guard lock(iconMu);
  if (auto it = icons.find(kind); it != icons.end()) return it->second ? &*it->second : nullptr;
  std::optional<nBitmap> bmp;
  if (auto data = embeddedFile("static/icons/" + std::string(kind) + ".png")) {
    bmp = decodeChecked(*data, side_);
  }
  auto [it, added] = icons.emplace(std::string(kind), std::move(bmp));
  return it->second ? &*it->second : nullptr;
}

const nBitmap* IconCache::packageIcon(const Package& pkg) {
  if (pkg.IconURL.empty()) return icon(pkg.Kind);
  {
    std::lock_guard lock(iconMu);
    auto it = icons.find(pkg.IconURL);
    if (it != icons.end() && it->second) return &*it->second;
    if (it == icons.end() && !pending.contains(pkg.IconURL)) {
      pending.insert(pkg.IconURL);
      auto [ctx, cancel] = Context::withTimeout(life_, deadline);
      tasks_.emplace_back([this, url = pkg.IconURL, ctx = std::move(ctx), cancel = cancel] {
        fetch(url, ctx);
        cancel();
      });
    }
  }
  return icon(pkg.Kind);
}

void IconCache::fetch(const std::string& url, const Context& ctx) {
  std::int32_t side = 0;
  {
    std::lock_guard lock(iconMu);
    side = side_;
  }
  auto data = download(url, ctx);
  std::optional<nBitmap> result;
  if (data) result = decodeChecked(*data, side);
  {
    std::lock_guard lock(iconMu);
    // The side changed while this image was decoded: once more at the new.
    if (result && side != side_) result = decodeChecked(*data, side_);
    if (result) fetched_.emplace(url, std::move(*data));
    icons.emplace(url, std::move(result));
    pending.erase(url);
  }
  if (repaint_) repaint_();
}

std::optional<std::vector<std::uint8_t>> IconCache::download(const std::string& url,
                                                             const Context& ctx) {
  // Icons come over HTTPS only: any other address is refused unasked.
  if (!validateSource(url, false)) return std::nullopt;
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
