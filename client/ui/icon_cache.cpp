#include "ui/icon_cache.h"

#include <algorithm>

#include "core/embedded.h"
#include "core/paths.h"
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

std::optional<nBitmap> decodeIconPNG(std::span<const std::uint8_t> data) {
  auto img = png::decode(data, kMaxBitmapSide);
  if (!img) return std::nullopt;
  auto bmp = bitmapFromImage({img->width, img->height, img->rgba});
  if (!bmp) return std::nullopt;
  // Shrunk once, with filtering, to the size the card draws it at: the
  // window then copies it without stretching.
  return scaleBitmap(*bmp, kIconSide, kIconSide);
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

std::optional<nBitmap> IconCache::decodeChecked(std::span<const std::uint8_t> data) {
  // The header's size is refused before decoding, so an oversized image
  // never costs its pixel memory.
  auto size = pngSize(data);
  if (!size || size->width == 0 || size->height == 0 || size->width > kMaxBitmapSide ||
      size->height > kMaxBitmapSide) {
    return std::nullopt;
  }
  return decode_ ? decode_(data) : std::nullopt;
}

const nBitmap* IconCache::icon(std::string_view kindWord) {
  const std::string_view kind = knownKind(kindWord);
  // Held for the whole call: the embedded image of a kind is decoded once.
  std::lock_guard lock(iconMu);
  if (auto it = icons.find(kind); it != icons.end()) return it->second ? &*it->second : nullptr;
  std::optional<nBitmap> bmp;
  if (auto data = embeddedFile("static/icons/" + std::string(kind) + ".png")) {
    bmp = decodeChecked(*data);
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
  std::optional<nBitmap> result = download(url, ctx);
  {
    std::lock_guard lock(iconMu);
    icons.emplace(url, std::move(result));
    pending.erase(url);
  }
  if (repaint_) repaint_();
}

std::optional<nBitmap> IconCache::download(const std::string& url, const Context& ctx) {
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
  return decodeChecked(body);
}

}  // namespace krv::ui
