// Package icons: the built-in badge of each kind, decoded once from the
// embedded file set, and the images that packages name by address, fetched
// once per address in the background. Failures are remembered as "none"
// until retryFailed (the window calls it with each new manifest); the card
// meanwhile shows the kind's badge.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/format/manifest.h"
#include "core/net/http_client.h"
#include "ui/bitmap.h"

namespace krv::ui {

// Largest icon download, and its read limit one byte above it.
inline constexpr std::int64_t kMaxIconBytes = 1048576;

// Width and height from a PNG's signature and IHDR chunk, or none when the
// bytes do not begin like a PNG.
struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<PngSize> pngSize(std::span<const std::uint8_t> data);

// The platform's PNG decoder followed by bitmapFromImage, shrunk to a
// side of `side` pixels (the card's icon at the display scale).
std::optional<nBitmap> decodeIconPNG(std::span<const std::uint8_t> data,
                                     std::int32_t side = kIconSide);

class IconCache {
 public:
  // PNG bytes to an opaque bitmap (bitmapFromImage of the decoded image)
  // of a side in pixels, or none when they do not decode. Called from
  // fetch tasks and from the window thread.
  using Decoder =
      std::function<std::optional<nBitmap>(std::span<const std::uint8_t>, std::int32_t side)>;

  // `repaint` is asked for after each fetch, from the fetch's task.
  IconCache(Decoder decode, std::function<void()> repaint);
  // Cancels the fetches still under way and waits for their tasks.
  ~IconCache();
  IconCache(const IconCache&) = delete;
  IconCache& operator=(const IconCache&) = delete;

  // The built-in bitmap of a kind ("other" for an unknown kind), or none.
  const nBitmap* icon(std::string_view kind);
  // The package's own image once fetched; until then, and when it cannot be
  // had, the kind's badge. Starts the fetch on first sight of an address.
  const nBitmap* packageIcon(const Package& pkg);

  // The side in pixels that icons are decoded to (the card's 55 at the
  // display scale). A change decodes every cached image again, once, from
  // its PNG; bitmaps handed out before are invalid after it. Window thread,
  // between paints.
  void setIconSide(std::int32_t side);

  // Replaceable for tests: the HTTP client of one fetch, and its deadline.
  std::function<std::unique_ptr<HttpClient>()> makeClient = [] { return getClient(); };
  std::chrono::milliseconds deadline{12'000};

  // Forgets the addresses whose fetch failed, so that the next look at
  // them fetches them again.
  void retryFailed();

  // Waits until no fetch is under way (tests).
  void waitIdle();

 private:
  void fetch(const std::string& url, const Context& ctx);
  // The icon's PNG bytes, or none when the address, the answer or the size
  // does not pass.
  std::optional<std::vector<std::uint8_t>> download(const std::string& url, const Context& ctx);
  std::optional<nBitmap> decodeChecked(std::span<const std::uint8_t> data, std::int32_t side);
  // The PNG of a cached entry: a kind's embedded file or a fetched image.
  std::optional<std::span<const std::uint8_t>> sourceOf(const std::string& key);

  Decoder decode_;
  std::function<void()> repaint_;
  std::mutex iconMu;
  // Kind words and full addresses share the map; an entry never goes away
  // once stored, and changes only with the icon side.
  std::map<std::string, std::optional<nBitmap>, std::less<>> icons;
  std::set<std::string, std::less<>> pending;
  // The PNG of every fetched image that decoded, for a new icon side.
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> fetched_;
  std::int32_t side_ = kIconSide;
  std::vector<std::thread> tasks_;
  Context life_ = Context::background();
  CancelHandle stop_;
};

}  // namespace krv::ui
