// Package icons: the embedded badges, the cache's one-fetch-per-address
// rule, HTTPS only, the size and dimension limits, the bounded workers, the
// retry waits, and what is kept: bitmaps for the cards on screen, PNG data
// within its budget. Natively the decoder is a stand-in (the platform
// decoder is WIC); under Windows the badges go through the real one.
#include "ui/icon_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app/embedded.h"
#include "support/http_test_server.h"

namespace krv {
namespace {

using ui::IconCache;
using ui::nBitmap;

// Stands in for the platform decoder: a bitmap of the header's size.
struct CountingDecoder {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> lastSide = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<std::thread::id>> lastThread =
      std::make_shared<std::atomic<std::thread::id>>();
  std::optional<nBitmap> operator()(std::span<const std::uint8_t> data, std::int32_t side) const {
    ++*calls;
    *lastSide = side;
    *lastThread = std::this_thread::get_id();
    auto size = ui::pngSize(data);
    if (!size) return std::nullopt;
    nBitmap b;
    b.width = static_cast<std::int32_t>(size->width);
    b.height = static_cast<std::int32_t>(size->height);
    return b;
  }
};

Package pkg(const std::string& kind, const std::string& iconUrl = "") {
  Package p;
  p.ID = "p-" + kind;
  p.Kind = kind;
  p.IconURL = iconUrl;
  return p;
}

TEST(EmbeddedIcons, FourBadgesOf256SquareRgba) {
  for (const char* kind : {"skinpack", "patch", "mod", "other"}) {
    auto data = embeddedFile(std::string("static/icons/") + kind + ".png");
    ASSERT_TRUE(data) << kind;
    auto size = ui::pngSize(*data);
    ASSERT_TRUE(size) << kind;
    EXPECT_EQ(size->width, 256u) << kind;
    EXPECT_EQ(size->height, 256u) << kind;
    EXPECT_EQ((*data)[24], 8) << kind << ": bit depth";
    EXPECT_EQ((*data)[25], 6) << kind << ": colour type RGBA";
  }
  EXPECT_FALSE(embeddedFile("static/icons/car.png"));
}

TEST(IconCacheKinds, UnknownKindIsOtherAndEachKindDecodesOnce) {
  CountingDecoder dec;
  int repaints = 0;
  IconCache cache(dec, [&] { ++repaints; });
  const nBitmap* other = cache.icon("other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->width, 256);
  EXPECT_EQ(cache.icon("car"), other);
  EXPECT_EQ(cache.icon(""), other);
  EXPECT_EQ(cache.packageIcon(pkg("track")), other);
  const nBitmap* mod = cache.icon("mod");
  EXPECT_NE(mod, other);
  EXPECT_EQ(cache.packageIcon(pkg("mod")), mod);
  EXPECT_EQ(*dec.calls, 2);
  EXPECT_EQ(repaints, 0);
}

TEST(IconCacheKinds, FailedDecodeIsCachedAsNone) {
  auto calls = std::make_shared<int>(0);
  IconCache cache(
      [calls](std::span<const std::uint8_t>, std::int32_t) -> std::optional<nBitmap> {
        ++*calls;
        return std::nullopt;
      },
      {});
  EXPECT_EQ(cache.icon("patch"), nullptr);
  EXPECT_EQ(cache.icon("patch"), nullptr);
  EXPECT_EQ(*calls, 1);
}

// A new display scale decodes each badge again, once, on a worker: the
// window thread goes on drawing the old bitmap meanwhile.
TEST(IconCacheKinds, ANewIconSideDecodesEachImageOnceAgainOffTheWindowThread) {
  CountingDecoder dec;
  std::atomic<int> repaints = 0;
  IconCache cache(dec, [&] { ++repaints; });
  const nBitmap* mod = cache.icon("mod");
  ASSERT_NE(mod, nullptr);
  ASSERT_NE(cache.icon("patch"), nullptr);
  EXPECT_EQ(*dec.lastSide, ui::kIconSide);
  ASSERT_EQ(*dec.calls, 2);
  // The display scale went to 150 %: both badges again at 83 pixels, once.
  cache.setIconSide(83);
  EXPECT_EQ(cache.icon("mod"), mod) << "the old bitmap until the new one is in";
  EXPECT_NE(cache.icon("patch"), nullptr);
  cache.waitIdle();
  EXPECT_EQ(*dec.calls, 4);
  EXPECT_EQ(*dec.lastSide, 83);
  EXPECT_NE(dec.lastThread->load(), std::this_thread::get_id());
  EXPECT_EQ(repaints.load(), 2);
  cache.newPaint();
  cache.icon("mod");
  cache.setIconSide(83);
  cache.icon("mod");
  cache.waitIdle();
  EXPECT_EQ(*dec.calls, 4);
  // A kind first seen now decodes at the new side.
  cache.icon("other");
  EXPECT_EQ(*dec.calls, 5);
  EXPECT_EQ(*dec.lastSide, 83);
}

TEST(IconCacheFetch, PlainHttpIsNeverRequested) {
  const auto* server = test::httpTestServer();
  if (!server) GTEST_SKIP();
  CountingDecoder dec;
  std::atomic<int> repaints = 0;
  IconCache cache(dec, [&] { ++repaints; });
  const std::string token = test::uniquePrefix();
  const std::string url = server->url("/png/16/16/0?" + token.substr(1));
  const nBitmap* badge = cache.icon("patch");
  EXPECT_EQ(cache.packageIcon(pkg("patch", url)), badge);
  cache.waitIdle();
  EXPECT_EQ(cache.packageIcon(pkg("patch", url)), badge);
  cache.waitIdle();
  EXPECT_EQ(test::requestLog("/png/16/16/0?" + token.substr(1)).size(), 0u);
  EXPECT_EQ(repaints.load(), 1)
      << "the cached none is stored by one task, which asks for a repaint";
}

// An icon that could not be had is tried again after a wait that doubles
// with each failure, up to its longest, and only when its card shows then.
TEST(IconCacheFetch, FailuresAreTriedAgainAfterAGrowingWait) {
  CountingDecoder dec;
  IconCache cache(dec, {});
  IconCache::Clock::time_point clock{std::chrono::hours(1)};
  cache.now = [&] { return clock; };
  std::atomic<int> fetches = 0;
  cache.makeClient = [&] {
    ++fetches;
    return std::unique_ptr<HttpClient>();  // the fetch fails
  };
  const Package p = pkg("patch", "https://league.example/icons/patch.png");
  const auto ask = [&] {
    EXPECT_EQ(cache.packageIcon(p), cache.icon("patch"));
    cache.waitIdle();
  };
  ask();
  ASSERT_EQ(fetches.load(), 1);
  int want = 1;
  for (const auto wait : {ui::kIconRetryFirst, 2 * ui::kIconRetryFirst, 4 * ui::kIconRetryFirst}) {
    clock += wait - std::chrono::seconds(1);
    for (int i = 0; i < 3; ++i) ask();
    EXPECT_EQ(fetches.load(), want) << "before " << wait.count() << " s";
    clock += std::chrono::seconds(1);
    ask();
    ask();
    EXPECT_EQ(fetches.load(), ++want) << "after " << wait.count() << " s";
  }
  // However often it fails, it is tried again within the longest wait.
  for (int i = 0; i < 20; ++i) {
    clock += ui::kIconRetryLongest;
    ask();
  }
  EXPECT_EQ(fetches.load(), want + 20);
}

// However many icons wait for their fetch, a fixed number of workers
// fetches them.
TEST(IconCacheFetch, AFewWorkersFetchEveryIcon) {
  CountingDecoder dec;
  IconCache cache(dec, {});
  EXPECT_EQ(cache.workers(), 0u) << "no work, no thread";
  std::atomic<int> fetches = 0, inFlight = 0, most = 0;
  cache.makeClient = [&] {
    ++fetches;
    const int now = ++inFlight;
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inFlight;
    return std::unique_ptr<HttpClient>();
  };
  for (int i = 0; i < 12; ++i) {
    (void)cache.packageIcon(pkg("mod", "https://league.example/icons/" + std::to_string(i)));
  }
  EXPECT_EQ(cache.workers(), static_cast<std::size_t>(ui::kIconWorkers));
  cache.waitIdle();
  EXPECT_EQ(fetches.load(), 12);
  EXPECT_LE(most.load(), ui::kIconWorkers);
  EXPECT_EQ(cache.workers(), static_cast<std::size_t>(ui::kIconWorkers));
}

#if !defined(_WIN32)
class IconCacheTls : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);
    if (server_->https == 0) GTEST_SKIP() << "no TLS test server";
    cache_.makeClient = [ca = server_->caFile] {
      http::TransportOptions opts;
      opts.extraCAFile = ca;
      return getClient(opts);
    };
  }
  // An address on the TLS port whose requests can be told apart in the log.
  std::string url(const std::string& path, std::string* logKey = nullptr) {
    const std::string key = path + "?" + test::uniquePrefix().substr(1);
    if (logKey) *logKey = key;
    return server_->tlsUrl(server_->https, key);
  }
  const test::HttpTestServer* server_ = nullptr;
  CountingDecoder dec_;
  std::atomic<int> repaints_ = 0;
  IconCache cache_{dec_, [this] { ++repaints_; }};
};

TEST_F(IconCacheTls, OneFetchForPackagesSharingAnAddress) {
  std::string key;
  const std::string shared = url("/png/64/32/0", &key);
  const nBitmap* badge = cache_.icon("skinpack");
  // Until the image arrives the cards show the kind's badge.
  EXPECT_EQ(cache_.packageIcon(pkg("skinpack", shared)), badge);
  EXPECT_EQ(cache_.packageIcon(pkg("mod", shared)), cache_.icon("mod"));
  cache_.waitIdle();
  const nBitmap* first = cache_.packageIcon(pkg("skinpack", shared));
  ASSERT_NE(first, badge);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 64);
  EXPECT_EQ(first->height, 32);
  EXPECT_EQ(cache_.packageIcon(pkg("mod", shared)), first);
  cache_.waitIdle();
  EXPECT_EQ(test::requestLog(key).size(), 1u);
  EXPECT_EQ(repaints_.load(), 1);
}

TEST_F(IconCacheTls, AFetchedImageIsDecodedAgainAtANewSideWithoutARequest) {
  std::string key;
  const std::string address = url("/png/64/32/0", &key);
  cache_.packageIcon(pkg("skinpack", address));
  cache_.waitIdle();
  const nBitmap* before = cache_.packageIcon(pkg("skinpack", address));
  ASSERT_NE(before, cache_.icon("skinpack"));
  const int calls = *dec_.calls;
  cache_.setIconSide(110);
  EXPECT_EQ(cache_.packageIcon(pkg("skinpack", address)), before) << "the old one meanwhile";
  cache_.waitIdle();
  EXPECT_EQ(*dec_.calls, calls + 1);
  EXPECT_EQ(*dec_.lastSide, 110);
  EXPECT_NE(dec_.lastThread->load(), std::this_thread::get_id());
  cache_.newPaint();
  const nBitmap* again = cache_.packageIcon(pkg("skinpack", address));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->width, 64);
  cache_.waitIdle();
  EXPECT_EQ(*dec_.calls, calls + 1);
  EXPECT_EQ(test::requestLog(key).size(), 1u);
}

// Only the cards of the last paint keep decoded bitmaps, and the PNG data
// kept for decoding again stays within its budget, the images shown
// longest ago giving theirs up first. An image whose card comes back is
// decoded again from its PNG, or fetched again when that is gone.
TEST_F(IconCacheTls, BitmapsForTheCardsOnScreenAndPngDataWithinItsBudget) {
  std::string keys[4];
  std::vector<Package> cards;
  for (auto& key : keys) cards.push_back(pkg("mod", url("/png/64/32/0", &key)));
  const nBitmap* badge = cache_.icon("mod");
  std::size_t one = 0;
  for (const Package& card : cards) {
    cache_.newPaint();
    EXPECT_EQ(cache_.packageIcon(card), badge);
    cache_.waitIdle();
    if (one == 0) {
      one = cache_.pngBytes();
      ASSERT_GT(one, 0u);
      cache_.pngBudget = one * 5 / 2;
    }
  }
  EXPECT_EQ(cache_.pngBytes(), 2 * one) << "the last two shown";
  cache_.newPaint();
  ASSERT_NE(cache_.packageIcon(cards[3]), badge);
  cache_.newPaint();
  EXPECT_EQ(cache_.bitmapsHeld(), 1u);

  // The third comes back: decoded from its PNG, no request.
  EXPECT_EQ(cache_.packageIcon(cards[2]), badge);
  cache_.waitIdle();
  cache_.newPaint();
  EXPECT_NE(cache_.packageIcon(cards[2]), badge);
  // The first comes back: its PNG went over the budget, so it is fetched.
  EXPECT_EQ(cache_.packageIcon(cards[0]), badge);
  cache_.waitIdle();
  cache_.newPaint();
  EXPECT_NE(cache_.packageIcon(cards[0]), badge);
  EXPECT_LE(cache_.pngBytes(), cache_.pngBudget);
  const std::size_t want[4] = {2, 1, 1, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(test::requestLog(keys[i]).size(), want[i]) << i;
}

// A kept PNG whose decode waits in the queue is not given up to the budget
// meanwhile: the icon comes, not a badge for the rest of the session.
TEST_F(IconCacheTls, AQueuedDecodeKeepsItsPng) {
  std::mutex m;
  std::condition_variable cv;
  int held = 0;
  bool open = false;
  // Images 48 and 40 pixels wide wait in the decoder until let go.
  IconCache cache(
      [&](std::span<const std::uint8_t> data, std::int32_t side) -> std::optional<nBitmap> {
        auto size = ui::pngSize(data);
        if (!size) return std::nullopt;
        if (size->width == 48 || size->width == 40) {
          std::unique_lock lock(m);
          ++held;
          cv.notify_all();
          cv.wait(lock, [&] { return open; });
        }
        nBitmap b;
        b.width = static_cast<std::int32_t>(size->width);
        b.height = side;
        return b;
      },
      {});
  cache.makeClient = cache_.makeClient;
  const Package a = pkg("mod", url("/png/64/32/0"));
  const nBitmap* badge = cache.icon("mod");
  cache.packageIcon(a);
  cache.waitIdle();
  cache.pngBudget = cache.pngBytes() * 3 / 2;  // room for one more PNG, not two
  cache.newPaint();
  cache.newPaint();  // A off screen: only its PNG stays
  ASSERT_EQ(cache.bitmapsHeld(), 0u);
  cache.packageIcon(pkg("mod", url("/png/48/32/0")));
  cache.packageIcon(pkg("mod", url("/png/40/32/0")));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held == 2; }));
  }
  cache.newPaint();
  EXPECT_EQ(cache.packageIcon(a), badge);  // its decode waits behind the two
  {
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  const nBitmap* got = badge;
  for (int i = 0; i < 3 && (got == badge || got == nullptr); ++i) {
    cache.waitIdle();
    cache.newPaint();
    got = cache.packageIcon(a);
  }
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, badge);
  EXPECT_EQ(got->width, 64);
}

TEST_F(IconCacheTls, LimitsAndFailures) {
  struct Case {
    std::string path;
    bool used;
  };
  const std::vector<Case> cases = {
      {"/png/16/16/1048576", true},   // exactly 1 MiB
      {"/png/16/16/1048577", false},  // one byte over
      {"/png/2048/2048/0", true},     // the largest side
      {"/png/4096/4096/0", false},    // valid, but too large
      {"/png/2049/16/0", false},     {"/status/404", false}, {"/bytes/300", false},  // not a PNG
      {"/chunked/2000000", false},  // no declared length, read beyond the limit
  };
  const nBitmap* badge = cache_.icon("other");
  std::vector<std::string> urls, keys;
  for (const auto& c : cases) {
    keys.emplace_back();
    urls.push_back(url(c.path, &keys.back()));
    cache_.packageIcon(pkg("other", urls.back()));
  }
  cache_.waitIdle();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const nBitmap* got = cache_.packageIcon(pkg("other", urls[i]));
    if (cases[i].used) {
      EXPECT_NE(got, badge) << cases[i].path;
    } else {
      EXPECT_EQ(got, badge) << cases[i].path;
    }
  }
  cache_.waitIdle();
  // Until its wait is over, asking again sends nothing.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(test::requestLog(keys[i]).size(), 1u) << cases[i].path;
  }
  // The decoder never sees data above the limits.
  EXPECT_EQ(*dec_.calls, 1 + 2);
}

TEST_F(IconCacheTls, DeadlineEndsAStalledFetch) {
  cache_.deadline = std::chrono::milliseconds(300);
  const std::string stalled = url("/stall");
  const nBitmap* badge = cache_.icon("patch");
  EXPECT_EQ(cache_.packageIcon(pkg("patch", stalled)), badge);
  cache_.waitIdle();
  EXPECT_EQ(cache_.packageIcon(pkg("patch", stalled)), badge);
  EXPECT_EQ(repaints_.load(), 1);
}
#endif

#if defined(_WIN32)
// The real decoder (WIC): the badge's transparent corner is composited over
// the icon box's fill and the badge is shrunk to the card's 55 pixels; rows
// are stored bottom-up.
TEST(IconDecodeWic, BadgeDecodesOpaqueOverTheIconBoxAtCardSize) {
  auto data = embeddedFile("static/icons/skinpack.png");
  ASSERT_TRUE(data);
  auto bmp = ui::decodeIconPNG(*data);
  ASSERT_TRUE(bmp);
  ASSERT_EQ(bmp->width, 55);
  ASSERT_EQ(bmp->height, 55);
  ASSERT_EQ(bmp->pixels.size(), 55u * 55u * 4u);
  const auto at = [&](int x, int yTop) {
    const std::size_t i = (static_cast<std::size_t>(54 - yTop) * 55 + x) * 4;
    return std::vector<int>{bmp->pixels[i], bmp->pixels[i + 1], bmp->pixels[i + 2],
                            bmp->pixels[i + 3]};
  };
  EXPECT_EQ(at(0, 0), (std::vector<int>{59, 38, 23, 255}));
  // Near the top of the badge: the red of the gradient's top (blue, green, red).
  auto top = at(27, 5);
  EXPECT_GT(top[2], 180);
  EXPECT_LT(top[0], 90);
  EXPECT_EQ(top[3], 255);
  std::vector<std::uint8_t> junk(100, 7);
  EXPECT_FALSE(ui::decodeIconPNG(junk));
}
#endif

}  // namespace
}  // namespace krv
