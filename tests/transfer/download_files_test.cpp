// The files-source download against the scripted test server: file
// addresses, planning against game folder and store, per-file checks, the
// completion marker, and what a failed or cancelled run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app/app.h"
#include "core/transfer/download.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/download_support.h"
#include "support/fault_env.h"
#include "support/http_test_server.h"
#include "support/scan_fixture.h"
#include "support/standins.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

TEST(FileURL, EncodesEachPieceOfThePath) {
  struct Case {
    std::string folder, rel, want;
  };
  const std::vector<Case> cases = {
      {"https://cdn.example/pack/", "Vehicles\\Textures\\My Car.dds",
       "https://cdn.example/pack/Vehicles/Textures/My%20Car.dds"},
      {"https://cdn.example/pack", "Vehicles/Textures/My Car.dds",
       "https://cdn.example/pack/Vehicles/Textures/My%20Car.dds"},
      {"https://cdn.example/pack///", "a.txt", "https://cdn.example/pack/a.txt"},
      {"https://cdn.example/pack", "UserData/#1 100%;a,b.txt",
       "https://cdn.example/pack/UserData/%231%20100%25%3Ba%2Cb.txt"},
      {"https://cdn.example/pack", "UserData/a+b@c$d&e=f~g.txt",
       "https://cdn.example/pack/UserData/a+b@c$d&e=f~g.txt"},
      {"https://cdn.example/pack", "UserData/\xc3\xa9t\xc3\xa9.txt",
       "https://cdn.example/pack/UserData/%C3%A9t%C3%A9.txt"},
      // The folder is used as written, not rebuilt from its parsed form.
      {"https://CDN.example:443/a%20b/", "x", "https://CDN.example:443/a%20b/x"},
      {"http://127.0.0.1:8080/pack", "x", "http://127.0.0.1:8080/pack/x"},
  };
  for (const Case& c : cases) {
    auto got = fileURL(c.folder, c.rel);
    ASSERT_TRUE(got) << c.rel << ": " << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FileURL, RefusesUnusableFoldersAndPaths) {
  struct Case {
    std::string folder, rel, error;
  };
  const std::vector<Case> cases = {
      {"https://cdn.example/pack?v=1", "a.txt", "Invalid HTTPS folder address"},
      {"https://cdn.example/pack?", "a.txt", "Invalid HTTPS folder address"},
      {"https://cdn.example/pack#", "a.txt", "Invalid HTTPS folder address"},
      // The address rules come first: they refuse a fragment with text.
      {"https://cdn.example/pack#top", "a.txt", "Invalid URL"},
      {"http://cdn.example/pack", "a.txt",
       "Use HTTPS URL (HTTP is allowed only for local testing)"},
      {"not a url", "a.txt", "Invalid URL"},
      {"https://cdn.example/pack", "../a.txt", "Unsafe path: \"../a.txt\""},
      {"https://cdn.example/pack", "a?.txt", "Forbidden character: \"a?.txt\""},
  };
  for (const Case& c : cases) {
    auto got = fileURL(c.folder, c.rel);
    ASSERT_FALSE(got) << c.folder << " " << c.rel;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

class FilesDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
    prefix_ = test::uniquePrefix();
    app_.Config.AMS2Path = game_.path();
  }

  // A files package served from the test server's folder prefix_/pack.
  Package filesPackage(std::vector<FileSpec> files, std::string mode = "manual") {
    Package p;
    p.ID = "gt3-files";
    p.Name = "GT3 Files";
    p.Version = "2.0";
    p.Source = "files";
    p.InstallMode = std::move(mode);
    p.URL = server_->url(prefix_ + "/pack/");
    p.Files = std::move(files);
    return p;
  }
  // Serves content at rel below the package folder; gives its file entry.
  FileSpec serve(const std::string& rel, const std::string& content, bool withSize = true) {
    test::setRoute(prefix_ + "/pack/" + rel, 200, content);
    return FileSpec{rel, test::sha256Of(content),
                    withSize ? static_cast<std::int64_t>(content.size()) : 0};
  }
  std::vector<std::string> fetched() { return test::requestLog(prefix_ + "/pack/"); }
  std::string stored(const Package& p, const std::string& rel) {
    return fs::join({app_.downloadDir(p), rel});
  }
  std::string marker(const Package& p) { return fs::join({app_.downloadDir(p), kCompleteMarker}); }

  // After a failed run: no part file in the store and no marker.
  void expectIncomplete(const Package& p) {
    EXPECT_EQ(test::partFiles(app_.downloadDir(p)), std::vector<std::string>{});
    EXPECT_FALSE(test::exists(marker(p)));
    EXPECT_FALSE(app_.filesReady(p));
  }

  const test::HttpTestServer* server_ = nullptr;
  std::string prefix_;
  test::GameDir game_;
  test::TempDir data_;
  App app_{data_.path()};
};

// A download that cannot be stored (a full disk) is this machine's
// failure: it is told without the server's name.
TEST_F(FilesDownloadTest, AFailureToStoreIsNotTheServers) {
  Package p = filesPackage({serve("UserData/a.txt", "first file")});
  auto env = std::make_shared<test::FaultEnv>();
  App app(data_.path(), env);
  app.Config.AMS2Path = game_.path();
  env->failAt(test::Op::Write, 1, Error("write: No space left on device"), 1000);
  auto done = downloadFileSet(app, Context::background(), p, test::quickRetries());
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().text().find("No space left on device"), std::string::npos)
      << done.error().text();
  EXPECT_EQ(done.error().text().find("server"), std::string::npos) << done.error().text();
}

// Files that count down to a retry at the same time show one countdown,
// the one due first, however the workers interleave.
TEST_F(FilesDownloadTest, ParallelRetriesShowTheSoonestCountdown) {
  std::vector<FileSpec> files;
  // The later pause is told last: its answer comes later.
  for (const auto& [rel, after] : {std::pair{"UserData/a.txt", "5"}, {"UserData/b.txt", "2"}}) {
    test::Resource r;
    r.size = 64;
    r.failures = {503};
    r.retryAfter = after;
    r.delayMs = std::string(after) == "5" ? 300 : 0;
    test::setResource(prefix_ + "/pack/" + rel, r);
    files.push_back({rel, test::sha256Of(test::seededBytes(64, 0)), 64});
  }
  Package p = filesPackage(files);
  DownloadLimits limits = test::quickRetries();
  limits.parallelFiles = 2;
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  std::vector<std::string> shown;
  limits.retry.wait = [&](const Context&, milliseconds) {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    // Both count down before either is let go.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == 2; }));
    shown.push_back(test::jobOf(app_).Message);
    return true;
  };
  ASSERT_TRUE(downloadFileSet(app_, Context::background(), p, limits));
  const std::string soonest = "Server answered HTTP 503, retrying in 2 s (attempt 1 of 3)";
  EXPECT_EQ(shown, (std::vector<std::string>{soonest, soonest}));
}

TEST_F(FilesDownloadTest, FetchesOnlyWhatNeitherGameNorStoreHolds) {
  FileSpec inGame = serve("UserData/a.txt", "game has it");
  game_.put("UserData/a.txt", "game has it");
  FileSpec inStore = serve("UserData/b.txt", "store has it");
  FileSpec missing = serve("UserData/c.txt", "fetch me");
  // Listed without a size; the server sees the space percent-encoded.
  FileSpec spaced{"Vehicles/Textures/CustomLiveries/My Car.dds", test::sha256Of("no size"), 0};
  test::setRoute(prefix_ + "/pack/Vehicles/Textures/CustomLiveries/My%20Car.dds", 200, "no size");
  FileSpec outdated = serve("UserData/d.txt", "new d");
  game_.put("UserData/d.txt", "old d");
  Package p = filesPackage({inGame, inStore, missing, spaced, outdated});
  data_.write("Downloads/gt3-files@2.0-files/UserData/b.txt", "store has it");

  auto done = app_.download(Context::background(), p);
  ASSERT_TRUE(done) << done.error().text();
  // Fetched side by side: in any order.
  auto log = fetched();
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{
                     prefix_ + "/pack/UserData/c.txt", prefix_ + "/pack/UserData/d.txt",
                     prefix_ + "/pack/Vehicles/Textures/CustomLiveries/My%20Car.dds"}));
  EXPECT_EQ(test::readAll(stored(p, "UserData/c.txt")), "fetch me");
  EXPECT_EQ(test::readAll(stored(p, "Vehicles/Textures/CustomLiveries/My Car.dds")), "no size");
  EXPECT_EQ(test::readAll(stored(p, "UserData/d.txt")), "new d");
  EXPECT_FALSE(test::exists(stored(p, "UserData/a.txt")));
  EXPECT_EQ(test::readAll(marker(p)), descriptorFingerprint(p) + "\n");
  EXPECT_TRUE(app_.filesReady(p));
  Job job = test::jobOf(app_);
  EXPECT_EQ(job.Message, "Verified, 3 files need downloading");
  EXPECT_EQ(job.Percent, 100);
  // What was fetched, the file listed without a size counted as received.
  EXPECT_EQ(job.Result, "GT3 Files 2.0 downloaded: 20 bytes");

  // Everything is in place now: the next run fetches nothing.
  ASSERT_TRUE(app_.download(Context::background(), p));
  EXPECT_EQ(fetched().size(), 3u);
  EXPECT_EQ(test::jobOf(app_).Message, "Verified, 0 files need downloading");
  EXPECT_EQ(test::jobOf(app_).Result,
            "GT3 Files 2.0 downloaded: nothing to fetch, the game folder or the store holds every "
            "file");
  EXPECT_TRUE(app_.filesReady(p));
}

// A complete store an older client left under <id>-<version>-files serves
// the package without a fetch; one whose marker is another package's or
// version's is left where it is.
TEST_F(FilesDownloadTest, OlderClientsCompleteStoreIsTakenOver) {
  FileSpec a = serve("UserData/a.txt", "first");
  Package p = filesPackage({a});
  Package other = p;
  other.Version = "1.9";
  const std::string old = "Downloads/gt3-files-2.0-files/";
  data_.write(old + "UserData/a.txt", "first");
  data_.write(old + ".complete", descriptorFingerprint(other) + "\n");
  ASSERT_TRUE(app_.download(Context::background(), p));
  EXPECT_EQ(fetched().size(), 1u);
  EXPECT_TRUE(test::exists(data_ / (old + "UserData/a.txt")));
  ASSERT_TRUE(fs::removeAll(app_.downloadDir(p)));

  data_.write(old + ".complete", descriptorFingerprint(p) + "\n");
  ASSERT_TRUE(app_.download(Context::background(), p));
  EXPECT_EQ(fetched().size(), 1u) << "a new fetch";
  EXPECT_FALSE(test::exists(data_ / old));
  EXPECT_EQ(test::readAll(stored(p, "UserData/a.txt")), "first");
  EXPECT_TRUE(app_.filesReady(p));
}

TEST_F(FilesDownloadTest, LinkedUpdateVersionInTheGameIsNotFetched) {
  FileSpec a = serve("UserData/a.txt", test::kBaseA);
  FileSpec b = serve("UserData/b.txt", test::kBaseB);
  game_.put("UserData/b.txt", test::kUpdateB);  // the update package's version
  Package base = filesPackage({a, b});
  Package update =
      test::makePackage("gt3-files-fix", {{"UserData\\B.TXT", test::kUpdateBDigest}}, base.ID);
  auto manifest = std::make_shared<Manifest>();
  manifest->Championships.push_back(Championship{"c", "GT3", "", "", {}, {}, {base, update}});
  app_.Manifest = manifest;

  ASSERT_TRUE(app_.download(Context::background(), base));
  EXPECT_EQ(fetched(), std::vector<std::string>{prefix_ + "/pack/UserData/a.txt"});
  EXPECT_TRUE(app_.filesReady(base));
}

// Each bad answer for the second file: the first stays in the store, no
// part file remains, an earlier marker is gone, and the error is exact.
TEST_F(FilesDownloadTest, BadAnswersFailTheRunWithoutAMarker) {
  const std::string rel = "UserData/b.txt";
  const std::string route = prefix_ + "/pack/" + rel;
  const std::string right = "the right ten";
  struct Case {
    std::string label;
    int status;
    std::string body, length;  // length "": the body's own
    std::string listed;        // the content whose digest is listed
    std::int64_t size;
    std::string error;  // "GET " for the transport's own failure
  };
  const std::string wrongFile = "SHA-256 nebo velikost nesouhlasi: " + rel;
  const std::vector<Case> cases = {
      {"not found", 404, "gone", "", right, 0, rel + ": HTTP 404 (server 127.0.0.1)"},
      {"announced length differs from size", 200, right, "", right, 14,
       rel + ": nesouhlasi velikost serveru (server 127.0.0.1)"},
      {"closed mid-body", 200, "the right", "13", right, 0, "GET "},
      {"wrong bytes", 200, "the wrong ten", "", right, 13, wrongFile},
      {"more bytes than listed, no length", 200, right + "!", "none", right, 13, wrongFile},
      {"fewer bytes than listed, no length", 200, "the right", "none", right, 13, wrongFile},
      {"more bytes than announced", 200, right + "!!", "13", right + "!!", 0, wrongFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileSpec a = serve("UserData/a.txt", "first file");
    if (c.length.empty()) {
      test::setRoute(route, c.status, c.body);
    } else {
      test::setRoute(route, c.status, c.body, c.length);
    }
    Package p = filesPackage({a, FileSpec{rel, test::sha256Of(c.listed), c.size}});
    data_.write("Downloads/gt3-files@2.0-files/.complete", descriptorFingerprint(p) + "\n");

    auto done = downloadFileSet(app_, Context::background(), p, test::quickRetries());
    ASSERT_FALSE(done);
    if (c.error == "GET ") {
      EXPECT_TRUE(done.error().text().starts_with("GET " + server_->url(route) + ": "))
          << done.error().text();
    } else {
      EXPECT_EQ(done.error().text(), c.error);
    }
    EXPECT_EQ(test::readAll(stored(p, "UserData/a.txt")), "first file");
    EXPECT_FALSE(test::exists(stored(p, rel)));
    expectIncomplete(p);
    (void)fs::removeAll(app_.downloadDir(p));
  }
}

TEST_F(FilesDownloadTest, SecondRunAfterAFailureFetchesOnlyWhatIsMissing) {
  FileSpec a = serve("UserData/a.txt", "first", false);
  FileSpec b = serve("UserData/b.txt", "second", false);
  FileSpec c = serve("UserData/c.txt", "third", false);
  test::setRoute(prefix_ + "/pack/UserData/c.txt", 404, "not yet");
  Package p = filesPackage({a, b, c});

  auto first = app_.download(Context::background(), p);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "UserData/c.txt: HTTP 404 (server 127.0.0.1)");
  // Nothing listed a size: the percentage counts files, 2 of 3 done.
  Job job = test::jobOf(app_);
  EXPECT_EQ(job.Message, "Downloaded 2/3 changed files (0.0 MB)");
  EXPECT_EQ(job.Percent, 66);
  expectIncomplete(p);

  serve("UserData/c.txt", "third", false);
  ASSERT_TRUE(app_.download(Context::background(), p));
  auto log = fetched();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3], prefix_ + "/pack/UserData/c.txt");
  EXPECT_EQ(test::jobOf(app_).Message, "Verified, 1 files need downloading");
  EXPECT_TRUE(app_.filesReady(p));
}

TEST_F(FilesDownloadTest, PercentageStaysBelowHundredWithMixedSizes) {
  FileSpec sized = serve("UserData/a.txt", "0123456789");
  FileSpec unsized = serve("UserData/b.txt", std::string(40, 'x'), false);
  FileSpec failing{"UserData/c.txt", test::sha256Of("c"), 5};  // never served: 404
  Package p = filesPackage({sized, unsized, failing});
  ASSERT_FALSE(app_.download(Context::background(), p));
  // 50 bytes received against 15 planned.
  Job job = test::jobOf(app_);
  EXPECT_EQ(job.Message, "Downloaded 2/3 changed files (0.0 MB)");
  EXPECT_EQ(job.Percent, 99);
}

TEST_F(FilesDownloadTest, SizeLimits) {
  // Declared sizes above 24 GiB in total are refused before any request.
  Package huge = filesPackage({FileSpec{"UserData/a.bin", test::sha256Of("a"), 13LL << 30},
                               FileSpec{"UserData/b.bin", test::sha256Of("b"), 12LL << 30}});
  auto refused = app_.download(Context::background(), huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Update is too large");
  EXPECT_EQ(fetched(), std::vector<std::string>{});
  expectIncomplete(huge);

  // A file without a size is read only up to its limit.
  DownloadLimits limits;
  limits.unsizedFile = 1000;
  Package p = filesPackage({FileSpec{"1001", test::sha256Of(test::patternBytes(1001)), 0}});
  p.URL = server_->url("/bytes");
  auto cut = downloadFileSet(app_, Context::background(), p, limits);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "SHA-256 nebo velikost nesouhlasi: 1001");
  limits.unsizedFile = 1001;
  EXPECT_TRUE(downloadFileSet(app_, Context::background(), p, limits));
}

TEST_F(FilesDownloadTest, GameFolderAndRunningGame) {
  FileSpec a = serve("UserData/a.txt", "a");
  test::RunningStandIn game("AMS2.exe");

  Package copy = filesPackage({a}, "copy");
  auto refused = app_.download(Context::background(), copy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Please close Automobilista 2 first");
  EXPECT_EQ(fetched(), std::vector<std::string>{});

  // A manual package is downloaded while the game runs.
  auto manual = app_.download(Context::background(), filesPackage({a}, "manual"));
  EXPECT_TRUE(manual) << manual.error().text();

  {
    std::unique_lock lock(app_.mu);
    app_.Config.AMS2Path = "";
  }
  auto noGame = app_.download(Context::background(), filesPackage({a}));
  ASSERT_FALSE(noGame);
  EXPECT_EQ(noGame.error().text(), "Choose the Automobilista 2 installation folder");
}

TEST_F(FilesDownloadTest, CancelDuringASlowFileKeepsTheFinishedOne) {
  // The folder is the server's root: /bytes/100 arrives at once, /slow/4000
  // takes minutes.
  Package p = filesPackage({FileSpec{"bytes/100", test::sha256Of(test::patternBytes(100)), 100},
                            FileSpec{"slow/4000", test::sha256Of(test::patternBytes(4000)), 4000}});
  p.URL = server_->url("");
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, cancelJob = cancel] {
    test::waitForJob(app_, [](const Job& j) { return j.Message.starts_with("Downloaded 1/2"); });
    // Give the second request time to start its body.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelJob();
  });
  auto done = app_.download(ctx, p);
  canceller.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), kCancelledText);
  EXPECT_EQ(test::readAll(stored(p, "bytes/100")), test::patternBytes(100));
  EXPECT_FALSE(test::exists(stored(p, "slow/4000")));
  expectIncomplete(p);
}

}  // namespace
}  // namespace krv
