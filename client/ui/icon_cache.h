// Package icons: the built-in badge of each kind, decoded once from the
// embedded file set, and the images that packages name by address, fetched
// in the background by a small pool of workers. A failed fetch is tried
// again after a wait that grows with each failure; the card meanwhile
// shows the kind's badge. Only the cards on screen keep decoded bitmaps,
// and the fetched PNG data is kept within a fixed budget.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/format/manifest.h"
#include "core/format/png_header.h"
#include "core/net/http_client.h"
#include "ui/bitmap.h"

namespace krv::ui {

// Largest icon download, and its read limit one byte above it.
inline constexpr std::int64_t kMaxIconBytes = 1048576;

// Width and height from a PNG's signature and IHDR chunk, or none when the
// bytes do not begin like a PNG (core/format, shared with the check of the
// league's servers).
using krv::PngSize;
using krv::pngSize;

// The platform's PNG decoder followed by bitmapFromImage, shrunk to a
// side of `side` pixels (the card's icon at the display scale).
std::optional<nBitmap> decodeIconPNG(std::span<const std::uint8_t> data,
                                     std::int32_t side = kIconSide);

// How many fetch and decode tasks run at once, however many icons wait.
inline constexpr int kIconWorkers = 2;
// The fetched PNG data kept for decoding again (a card that comes back
// into view, a new display scale); the least recently shown go first.
inline constexpr std::size_t kIconPngBudget = 8u << 20;
// The wait before a failed fetch is tried again, doubled after each
// further failure up to the longest.
inline constexpr std::chrono::seconds kIconRetryFirst{30};
inline constexpr std::chrono::seconds kIconRetryLongest{30 * 60};

class IconCache {
 public:
  using Clock = std::chrono::steady_clock;
  // PNG bytes to an opaque bitmap (bitmapFromImage of the decoded image)
  // of a side in pixels, or none when they do not decode. Called from the
  // workers and, for a kind's first use, from the window thread.
  using Decoder =
      std::function<std::optional<nBitmap>(std::span<const std::uint8_t>, std::int32_t side)>;

  // `repaint` is asked for after each finished fetch or decode, from the
  // worker.
  IconCache(Decoder decode, std::function<void()> repaint);
  // Cancels the fetches still under way and waits for the workers.
  ~IconCache();
  IconCache(const IconCache&) = delete;
  IconCache& operator=(const IconCache&) = delete;

  // The built-in bitmap of a kind ("other" for an unknown kind), or none.
  const nBitmap* icon(std::string_view kind);
  // The package's own image once fetched and decoded; until then, and
  // while it cannot be had, the kind's badge. The first sight of an
  // address queues its fetch; an image whose bitmap was let go (its card
  // was off screen) is decoded again from its kept PNG, or fetched again.
  const nBitmap* packageIcon(const Package& pkg);

  // Called by the window before each paint. Takes in what the workers
  // have finished, and lets go of the bitmaps of fetched images that the
  // paint before did not ask for: only the cards on screen keep theirs.
  // Bitmaps handed out stay valid until the next call.
  void newPaint();

  // The side in pixels that icons are decoded to (the card's 55 at the
  // display scale). A change has the workers decode every image again;
  // until each is done, the old bitmap is drawn, stretched.
  void setIconSide(std::int32_t side);

  // Replaceable for tests: the HTTP client of one fetch, its deadline,
  // the clock of the retry waits and the PNG budget.
  std::function<std::unique_ptr<HttpClient>()> makeClient = [] { return getClient(); };
  std::chrono::milliseconds deadline{12'000};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::size_t pngBudget = kIconPngBudget;

  // Waits until no fetch or decode is queued or under way (tests).
  void waitIdle();
  // What is held now (tests): worker threads, decoded bitmaps of fetched
  // images, and the bytes of kept PNG data.
  std::size_t workers();
  std::size_t bitmapsHeld();
  std::size_t pngBytes();

 private:
  // One address's or one kind's image.
  struct Entry {
    bool kind = false;
    // Drawn now; replaced only by newPaint.
    std::optional<nBitmap> bmp;
    std::int32_t bmpSide = 0;
    // Finished by a worker, taken in by newPaint.
    std::optional<nBitmap> ready;
    std::int32_t readySide = 0;
    // The fetched PNG, while within the budget.
    std::vector<std::uint8_t> png;
    bool queued = false;
    // The last paint that asked for it.
    std::uint64_t seen = 0;
    // Failures: never again (an address that is not HTTPS, a PNG that
    // does not decode), or again from retryAt on.
    bool final = false;
    int failures = 0;
    Clock::time_point retryAt{};
  };
  struct Work {
    std::string key;
    bool fetch = false;  // else decode the kept PNG
  };

  void queue(const std::string& key, Entry& e, bool fetch);
  void workerLoop();
  void run(const Work& w);
  // The icon's PNG bytes, or none when the address, the answer or the size
  // does not pass.
  std::optional<std::vector<std::uint8_t>> download(const std::string& url, const Context& ctx);
  std::optional<nBitmap> decodeChecked(std::span<const std::uint8_t> data, std::int32_t side);
  void keepWithinBudget(const std::string& keep);
  // The current bitmap of an entry (taking in a finished one when none is
  // drawn yet), or none.
  const nBitmap* current(Entry& e);

  Decoder decode_;
  std::function<void()> repaint_;
  std::mutex iconMu;
  std::condition_variable wake_;
  std::condition_variable idle_;
  // Kind words and full addresses share the map; entries are not removed,
  // so references to them stay valid.
  std::map<std::string, Entry, std::less<>> icons;
  std::deque<Work> work_;
  int busy_ = 0;
  bool stopping_ = false;
  std::int32_t side_ = kIconSide;
  std::uint64_t paint_ = 1;
  std::size_t pngBytes_ = 0;
  std::vector<std::thread> workers_;
  Context life_ = Context::background();
  CancelHandle stop_;
};

}  // namespace krv::ui
