// The archive download against the scripted test server: the verified short
// cut, the limits, the progress texts, and that every failure leaves the
// store as it was (no part file, an older archive untouched).
#include "core/transfer/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/app/app.h"
#include "core/net/http_client.h"
#include "core/transfer/resume.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/download_support.h"
#include "support/http_test_server.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

constexpr const char* kOldArchive = "an older archive";

class ArchiveDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
    prefix_ = test::uniquePrefix();
  }

  Package archive(const std::string& path, const std::string& digest, std::int64_t size = 0) {
    Package p;
    p.ID = "gt3-skins";
    p.Name = "GT3 Skins";
    p.Version = "1.0";
    p.Source = "zip";
    p.InstallMode = "copy";
    p.URL = server_->url(path);
    p.ArchiveSHA256 = digest;
    p.Size = size;
    return p;
  }

  std::string downloads() const { return data_ / "Downloads"; }
  // Puts an earlier download at the package's archive path.
  void putOld(const Package& p) {
    data_.write("Downloads/" + fs::baseName(app_.downloadPath(p)), kOldArchive);
  }

  const test::HttpTestServer* server_ = nullptr;
  std::string prefix_;
  test::TempDir data_;
  App app_{data_.path()};
};

TEST_F(ArchiveDownloadTest, StreamsVerifiesAndReplacesTheOlderArchive) {
  const std::string body = test::patternBytes(300000);
  // The manifest's digest in capitals still matches.
  std::string upper = test::sha256Of(body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Package p = archive("/bytes/300000", upper);
  putOld(p);

  ASSERT_TRUE(app_.download(Context::background(), p));
  EXPECT_EQ(test::readAll(app_.downloadPath(p)), body);
  EXPECT_EQ(test::partFiles(downloads()), std::vector<std::string>{});
  Job job = test::jobOf(app_);
  EXPECT_EQ(job.Stage, Stage::Download);
  EXPECT_EQ(job.Message, "Archive downloaded and verified");
  EXPECT_EQ(job.Percent, 100);
  EXPECT_EQ(job.Result, "GT3 Skins 1.0 downloaded: 293.0 KB");
}

TEST_F(ArchiveDownloadTest, SendsTheClientsUserAgent) {
  // The echo route answers with the request's headers; the digest of what
  // a request with the user agent gets back is the archive's digest.
  auto probe =
      getClient()->get(Context::background(), server_->url("/echo"), {{"User-Agent", kUserAgent}});
  ASSERT_TRUE(probe) << probe.error().text();
  std::string echoed, buf(4096, '\0');
  while (auto n = (*probe)->read(buf.data(), buf.size())) {
    if (*n == 0) break;
    echoed.append(buf.data(), *n);
  }
  ASSERT_NE(echoed.find(std::string("User-Agent: ") + kUserAgent), std::string::npos) << echoed;
  Package p = archive("/echo", test::sha256Of(echoed));
  auto done = app_.download(Context::background(), p);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(test::readAll(app_.downloadPath(p)), echoed);
}

// Two clients never write one package version's part files at once: while
// another holds the version's download lock, a download of that version is
// refused before it asks the server for anything. Other versions go on.
TEST_F(ArchiveDownloadTest, VersionDownloadedElsewhereIsRefused) {
  const std::string body(1000, 'k');  // routes carry text
  test::setRoute(prefix_ + "/z/pkg.zip", 200, body);
  test::setRoute(prefix_ + "/f/UserData/a.bin", 200, body);
  Package files;
  files.ID = "gt3-files";
  files.Version = "2.0";
  files.Source = "files";
  files.InstallMode = "manual";
  files.URL = server_->url(prefix_ + "/f/");
  files.Files = {FileSpec{"UserData/a.bin", test::sha256Of(body), 1000}};
  test::GameDir game;
  app_.Config.AMS2Path = game.path();
  ASSERT_TRUE(fs::makeDirs(downloads(), 0700));

  struct Case {
    Package pkg;
    std::string served;  // the prefix of its requests
  };
  for (const Case& c :
       {Case{archive(prefix_ + "/z/pkg.zip", test::sha256Of(body)), prefix_ + "/z/"},
        Case{files, prefix_ + "/f/"}}) {
    SCOPED_TRACE(c.pkg.ID);
    {
      auto held = DownloadLock::acquire(*realEnv(), downloadLockPath(data_.path(), c.pkg));
      ASSERT_TRUE(held) << held.error().text();
      auto refused = app_.download(Context::background(), c.pkg);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text(), "Another KRV Client is downloading this package right now");
      EXPECT_EQ(test::requestLog(c.served), std::vector<std::string>{});
      Package next = c.pkg;
      next.Version = "2.1";
      auto other = app_.download(Context::background(), next);
      EXPECT_TRUE(other) << other.error().text();
    }
    auto done = app_.download(Context::background(), c.pkg);
    EXPECT_TRUE(done) << done.error().text();
  }
}

TEST_F(ArchiveDownloadTest, VerifiedArchiveInTheStoreIsNotFetchedAgain) {
  const std::string body = "a verified archive";
  Package p = archive(prefix_ + "/pkg.zip", test::sha256Of(body));
  test::setRoute(prefix_ + "/pkg.zip", 200, "other bytes");
  data_.write("Downloads/gt3-skins@1.0.zip", body);

  ASSERT_TRUE(app_.download(Context::background(), p));
  EXPECT_EQ(test::requestLog(prefix_), std::vector<std::string>{});
  Job job = test::jobOf(app_);
  EXPECT_EQ(job.Message, "Package is already downloaded and verified");
  EXPECT_EQ(job.Percent, 100);
  EXPECT_EQ(job.Result, "GT3 Skins 1.0 was already downloaded and verified");
  EXPECT_EQ(test::readAll(app_.downloadPath(p)), body);
}

// Each failure leaves the older archive and no part file behind (these
// answers carry no validator, so no part can be kept for later). Failures
// that may pass are retried first, without waiting.
TEST_F(ArchiveDownloadTest, FailuresLeaveTheStoreAsItWas) {
  const std::string body = "twenty bytes of body";
  test::setRoute(prefix_ + "/longer", 200, body, "10");
  // Declared lengths with leading zeros, or beyond 64 bits, refused before
  // the (empty) body is read.
  test::setRoute(prefix_ + "/padded", 200, "", std::string(20, '0') + "12884901889");
  test::setRoute(prefix_ + "/huge", 200, "", "18446744073709551616");
  test::setRoute(prefix_ + "/wrong", 200, "not the archive");
  struct Case {
    std::string label, path, digest, error;
  };
  const std::string patternDigest = test::sha256Of(test::patternBytes(1000));
  const std::vector<Case> cases = {
      {"not found", "/status/404", patternDigest, "Download failed: HTTP 404 (server 127.0.0.1)"},
      {"server error", "/status/500", patternDigest,
       "Download failed: HTTP 500 (server 127.0.0.1, 4 attempts)"},
      {"wrong bytes", prefix_ + "/wrong", patternDigest,
       "Archive SHA-256 mismatch: download rejected"},
      {"more bytes than announced", prefix_ + "/longer", test::sha256Of(body),
       "Archive SHA-256 mismatch: download rejected"},
      {"announced above 12 GiB", "/declare/12884901889", patternDigest,
       "Archive exceeds the 12 GiB safety limit"},
      {"announced above 12 GiB with leading zeros", prefix_ + "/padded", patternDigest,
       "Archive exceeds the 12 GiB safety limit"},
      {"announced beyond 64 bits", prefix_ + "/huge", patternDigest,
       "Archive exceeds the 12 GiB safety limit"},
      // Exactly 12 GiB passes the announced-length test; the early close is
      // then the transport's own failure.
      {"closed mid-body", "/short/12884901888/100000", patternDigest, "GET "},
      {"fewer bytes than announced", "/short/1000/999", patternDigest, "GET "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Package p = archive(c.path, c.digest);
    putOld(p);
    auto done = downloadArchive(app_, Context::background(), p, test::quickRetries());
    ASSERT_FALSE(done);
    if (c.error == "GET ") {
      EXPECT_TRUE(done.error().text().starts_with("GET " + p.URL + ": ")) << done.error().text();
    } else {
      EXPECT_EQ(done.error().text(), c.error);
    }
    EXPECT_EQ(test::readAll(app_.downloadPath(p)), kOldArchive);
    // The version's lock file stays (empty; only the lock on it went), and
    // so does the record of what the older archive was found to hold; no
    // resume record is kept.
    EXPECT_EQ(fs::listDir(downloads()).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"gt3-skins@1.0.lock", "gt3-skins@1.0.zip",
                                        "gt3-skins@1.0.zip.sha256"}));
    EXPECT_EQ(fs::listDir(downloadStateDir(data_.path())).value_or(std::vector<std::string>{}),
              std::vector<std::string>{});
  }
}

TEST_F(ArchiveDownloadTest, SizeLimitOnAnnouncedAndReceivedBytes) {
  DownloadLimits limits;
  limits.archive = 200000;
  const std::string exact = test::sha256Of(test::patternBytes(200000));
  struct Case {
    std::string path;
    std::string digest;
    std::string error;  // empty: succeeds
  };
  for (const Case& c : {Case{"/bytes/200000", exact, ""},
                        Case{"/bytes/200001", exact, "Archive exceeds the 12 GiB safety limit"},
                        Case{"/chunked/200001", exact, "Archive is too large"}}) {
    SCOPED_TRACE(c.path);
    Package p = archive(c.path, c.digest);
    (void)fs::removeAll(downloads());
    auto done = downloadArchive(app_, Context::background(), p, limits);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().text();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_FALSE(test::exists(app_.downloadPath(p)));
    EXPECT_EQ(test::partFiles(data_.path()), std::vector<std::string>{});
  }
  // Without a length or a size the progress is megabytes only, at 0 %
  // (the chunk that crossed the limit was not counted in a report).
  Job job = test::jobOf(app_);
  EXPECT_TRUE(job.Message == "Downloaded 0.1 MB" || job.Message == "Downloaded 0.2 MB")
      << job.Message;
  EXPECT_EQ(job.Percent, 0);
}

// A listed size bounds the body, announced or not: a body that runs past it
// ends there, far below the safety limit, and leaves nothing behind.
TEST_F(ArchiveDownloadTest, ListedSizeBoundsTheBody) {
  const std::string digest = test::sha256Of(test::patternBytes(200000));
  const std::string over = "Archive is larger than its listed size: 100000 bytes";
  struct Case {
    std::string path;
    std::int64_t size;
    std::string error;  // empty: succeeds
  };
  for (const Case& c : {Case{"/bytes/200000", 200000, ""}, Case{"/chunked/200000", 200000, ""},
                        Case{"/bytes/200000", 100000, over}, Case{"/chunked/200000", 100000, over},
                        Case{"/chunked/200000", 199999,
                             "Archive is larger than its listed "
                             "size: 199999 bytes"}}) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    Package p = archive(c.path, digest);
    p.Size = c.size;
    (void)fs::removeAll(downloads());
    auto done = downloadArchive(app_, Context::background(), p, test::quickRetries());
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error().text();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_FALSE(test::exists(app_.downloadPath(p)));
    EXPECT_FALSE(test::exists(archivePartPath(app_.downloadPath(p))));
    EXPECT_EQ(test::partFiles(data_.path()), std::vector<std::string>{});
  }
}

// However much a long body has written into the part file by then, a
// deadline or a cancel ends the download promptly: a body without end and
// without a listed size (which would bound it), and a resumable one of
// 10 GB with its size listed, whose part is kept.
TEST_F(ArchiveDownloadTest, DeadlineAndCancelEndAnEndlessBodyPromptly) {
  using namespace std::chrono;
  // A body without end, and one of 10 GB that may be resumed (its part
  // is kept, flushed to the disk first).
  constexpr std::int64_t kBig = 10'000'000'000;
  test::Resource big;
  big.size = kBig;
  big.etag = "\"v1\"";
  test::setResource(prefix_ + "/big", big);
  const std::string resumable = server_->url(prefix_ + "/big");
  struct Body {
    std::string url;
    std::int64_t size;
  };
  for (const Body& body : {Body{server_->url("/endless"), 0}, Body{resumable, kBig}}) {
    for (bool cancel : {false, true}) {
      SCOPED_TRACE(body.url + (cancel ? " cancel" : " deadline"));
      Package p = archive("/", std::string(64, 'a'), body.size);
      p.URL = body.url;
      (void)fs::removeAll(downloads());
      constexpr auto kLimit = seconds(3);
      auto [ctx, stop] = Context::withTimeout(Context::background(), cancel ? hours(1) : kLimit);
      std::thread canceller;
      if (cancel) {
        canceller = std::thread([&stop = stop, kLimit] {
          std::this_thread::sleep_for(kLimit);
          stop();
        });
      }
      const auto start = steady_clock::now();
      auto done = downloadArchive(app_, ctx, p, test::quickRetries());
      const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
      if (canceller.joinable()) canceller.join();
      ASSERT_FALSE(done);
      EXPECT_LT(took, kLimit + seconds(3)) << took.count() << " ms: " << done.error().text();
    }
  }
}

// A cancel while the transport waits inside a read of a body gone quiet
// ends the request at once (the worker closes it), and nothing is left
// waiting on it.
TEST_F(ArchiveDownloadTest, CancelInsideAStalledReadReturnsPromptly) {
  using namespace std::chrono;
  for (int round = 0; round < 3; ++round) {
    Package p = archive("/quiet/1000000/4096", std::string(64, 'a'));
    auto [ctx, stop] = Context::withTimeout(Context::background(), hours(1));
    std::thread canceller([&stop = stop] {
      std::this_thread::sleep_for(milliseconds(700));
      stop();
    });
    const auto start = steady_clock::now();
    auto done = downloadArchive(app_, ctx, p, test::quickRetries());
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
    canceller.join();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().cancelled()) << done.error().text();
    EXPECT_LT(took, milliseconds(700) + seconds(2)) << took.count() << " ms";
  }
  // The client is still usable afterwards.
  Package after = archive("/bytes/1000", test::sha256Of(test::patternBytes(1000)));
  auto fetched = downloadArchive(app_, Context::background(), after, test::quickRetries());
  EXPECT_TRUE(fetched) << fetched.error().text();
}

TEST_F(ArchiveDownloadTest, ProgressAgainstTheExpectedSize) {
  const std::string digest = test::sha256Of(test::patternBytes(1048576));
  struct Case {
    std::string label;
    std::int64_t size;
    std::string message;
    int percent;
  };
  // The body breaks off after 300,000 of 1,048,576 announced bytes.
  for (const Case& c : {Case{"size from Content-Length", 0, "Downloaded 0.3 / 1.0 MB", 28},
                        Case{"declared size wins", 2000000, "Downloaded 0.3 / 1.9 MB", 15}}) {
    SCOPED_TRACE(c.label);
    Package p = archive("/short/1048576/300000", digest, c.size);
    ASSERT_FALSE(downloadArchive(app_, Context::background(), p, test::quickRetries()));
    Job job = test::jobOf(app_);
    EXPECT_EQ(job.Stage, Stage::Download);
    EXPECT_EQ(job.Message, c.message);
    EXPECT_EQ(job.Percent, c.percent);
  }
}

TEST_F(ArchiveDownloadTest, CancelDuringTheTransferKeepsTheOlderArchive) {
  Package p = archive("/slow/4000", test::sha256Of(test::patternBytes(4000)));
  putOld(p);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, cancelJob = cancel] {
    // Once bytes are arriving, the transfer is in its read loop.
    test::waitForJob(app_, [](const Job& j) { return j.Message.starts_with("Downloaded"); });
    cancelJob();
  });
  auto done = app_.download(ctx, p);
  canceller.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), kCancelledText);
  EXPECT_TRUE(done.error().cancelled());
  EXPECT_EQ(test::readAll(app_.downloadPath(p)), kOldArchive);
  EXPECT_EQ(test::partFiles(downloads()), std::vector<std::string>{});
}

}  // namespace
}  // namespace krv
