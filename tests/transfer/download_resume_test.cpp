// Archive downloads that resume and retry, against the test server's /_res
// resources (ranges, validators, drops, failing answers): where a broken
// transfer goes on, when it starts over, what stays on disk in between, and
// how retries wait and report.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/app/app.h"
#include "core/transfer/download.h"
#include "core/transfer/resume.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "support/download_support.h"
#include "support/fault_env.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

using namespace std::chrono_literals;

// Crosses the download's 1 MiB write-and-hash slots.
constexpr std::int64_t kSize = 2 * 1048576 + 12345;
constexpr const char* kEtag = "\"v1\"";
constexpr const char* kDate = "Tue, 03 Mar 2026 10:00:00 GMT";

class ArchiveResumeTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
    path_ = test::uniquePrefix() + "/pack.zip";
  }

  // The package of the resource at path_, listing the digest of content seed.
  Package package(int seed = 0, std::int64_t size = kSize) {
    Package p;
    p.ID = "gt3-skins";
    p.Version = "1.0";
    p.Source = "zip";
    p.InstallMode = "copy";
    p.URL = server_->url(path_);
    p.ArchiveSHA256 = test::sha256Of(test::seededBytes(static_cast<std::size_t>(size), seed));
    return p;
  }
  test::Resource resource(std::vector<std::int64_t> drops = {}) {
    test::Resource r;
    r.size = kSize;
    r.etag = kEtag;
    r.drops = std::move(drops);
    return r;
  }
  std::string archive() { return app_.downloadPath(package()); }
  std::string part() { return archivePartPath(archive()); }
  std::string record() { return resumeRecordPath(archive()); }
  std::optional<ResumeRecord> kept() {
    auto text = fs::readFile(record());
    if (!text) return std::nullopt;
    return decodeResumeRecord(*text);
  }
  // The Range header of each request so far ("-" for none).
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const std::string& line : test::requestLog(path_, "Range")) {
      out.push_back(line.substr(line.find('|') + 1));
    }
    return out;
  }
  // A download that gives up at the first failure, keeping what it can.
  Status downloadOnce(const Package& p) {
    DownloadLimits limits = test::quickRetries();
    limits.retry.pauses.clear();
    return downloadArchive(app_, Context::background(), p, limits);
  }
  Status downloadOnce(App& app, const Package& p) {
    DownloadLimits limits = test::quickRetries();
    limits.retry.pauses.clear();
    return downloadArchive(app, Context::background(), p, limits);
  }
  void expectNothingLeft() {
    EXPECT_FALSE(test::exists(part()));
    EXPECT_FALSE(test::exists(record()));
  }

  const test::HttpTestServer* server_ = nullptr;
  std::string path_;
  test::TempDir data_;
  App app_{data_.path()};
};

TEST_F(ArchiveResumeTest, BrokenTransferGoesOnWhereItStopped) {
  for (std::int64_t drop : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1048576},
                            std::int64_t{1500000}, kSize - 1}) {
    SCOPED_TRACE(drop);
    (void)fs::removeAll(fs::join({data_.path(), "Downloads"}));
    path_ = test::uniquePrefix() + "/pack.zip";
    test::setResource(path_, resource({drop}));
    std::vector<milliseconds> pauses;

    auto done =
        downloadArchive(app_, Context::background(), package(), test::quickRetries(&pauses));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(test::readAll(archive()) == test::seededBytes(kSize, 0));
    EXPECT_EQ(pauses, std::vector<milliseconds>{milliseconds(1000)});
    // Nothing was sent twice; with no byte kept, the retry asks for all.
    EXPECT_EQ(test::served(path_).bytes, kSize);
    const std::string second = drop > 0 ? "bytes=" + std::to_string(drop) + "-" : "-";
    EXPECT_EQ(ranges(), (std::vector<std::string>{"-", second}));
    expectNothingLeft();
    EXPECT_EQ(test::jobOf(app_).Message, "Archive downloaded and verified");
  }
}

TEST_F(ArchiveResumeTest, LaterDownloadGoesOnFromTheKeptPart) {
  struct Case {
    std::string label, etag, lastModified, validator;
  };
  const std::vector<Case> cases = {
      {"strong ETag", kEtag, kDate, kEtag},
      {"Last-Modified only", "", kDate, kDate},
      {"weak ETag: Last-Modified", "W/\"v1\"", kDate, kDate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)fs::removeAll(fs::join({data_.path(), "Downloads"}));
    path_ = test::uniquePrefix() + "/pack.zip";
    test::Resource r = resource({1048576, 2000000});
    r.etag = c.etag;
    r.lastModified = c.lastModified;
    test::setResource(path_, r);

    auto first = downloadOnce(package());
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().text().starts_with("GET " + package().URL + ": "))
        << first.error().text();
    auto rec = kept();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->URL, package().URL);
    EXPECT_EQ(rec->Validator, c.validator);
    EXPECT_EQ(rec->Size, kSize);
    EXPECT_EQ(rec->Written, 1048576);
    EXPECT_EQ(fs::stat(part())->size, 1048576u);

    // The second download breaks off again; its progress counts the kept bytes.
    ASSERT_FALSE(downloadOnce(package()));
    Job job = test::jobOf(app_);
    EXPECT_EQ(job.Message, "Downloaded 1.9 / 2.0 MB");
    EXPECT_EQ(job.Percent, 94);
    ASSERT_TRUE(kept());
    EXPECT_EQ(kept()->Written, 2000000);

    auto third = downloadOnce(package());
    ASSERT_TRUE(third) << third.error().text();
    EXPECT_TRUE(test::readAll(archive()) == test::seededBytes(kSize, 0));
    EXPECT_EQ(test::served(path_).bytes, kSize);
    EXPECT_EQ(test::requestLog(path_, "If-Range"),
              (std::vector<std::string>{path_ + "|-", path_ + "|" + c.validator,
                                        path_ + "|" + c.validator}));
    expectNothingLeft();
  }
}

// The record lies in the data folder's state folder, not in Downloads
// (only the part and the download's lock are there), and serves a client
// started anew. A record the client before left in Downloads is taken over
// the same way, and serves where it is when it cannot be moved. With both
// there, the one that fits the part wins. Nothing of either stays once the
// archive is stored.
TEST_F(ArchiveResumeTest, ResumesAcrossARestartFromTheStateFolderOrAnOlderRecord) {
  struct Case {
    const char* layout;
    bool olderHoldsTheRecord;   // the real record moves to Downloads
    std::int64_t otherWritten;  // the other place holds a record of this many bytes (-1: none)
    bool olderCannotMove = false;
  };
  const std::vector<Case> cases = {
      {"state folder", false, -1},
      {"older record", true, -1},
      {"older record that cannot be moved", true, -1, true},
      {"both, the state folder's fits", false, 7},
      {"both, the older fits", true, 7},
      {"both, the older fits and cannot be moved", true, 7, true},
      // The state folder's says more than the part holds: it cannot serve.
      {"both, the state folder's overshoots", true, kSize - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    (void)fs::removeAll(fs::join({data_.path(), "Downloads"}));
    (void)fs::removeAll(downloadStateDir(data_.path()));
    path_ = test::uniquePrefix() + "/pack.zip";
    test::setResource(path_, resource({1048576}));
    ASSERT_FALSE(downloadOnce(package()));
    ASSERT_TRUE(kept());
    EXPECT_EQ(fs::dirName(record()), downloadStateDir(data_.path()));
    const auto inDownloads = fs::listDir(fs::join({data_.path(), "Downloads"}));
    ASSERT_TRUE(inDownloads);
    EXPECT_EQ(*inDownloads,
              (std::vector<std::string>{"gt3-skins@1.0.lock", "gt3-skins@1.0.zip.part"}));
    const std::string older = olderResumeRecordPath(archive());
    const std::string other = c.olderHoldsTheRecord ? record() : older;
    if (c.olderHoldsTheRecord) {
      ASSERT_TRUE(fs::rename(record(), older));
    }
    if (c.otherWritten >= 0) {
      ASSERT_TRUE(fs::writeFile(
          other, encodeResumeRecord({package().URL, kEtag, kSize, c.otherWritten}), 0600));
    }
    auto found = findResumeRecord(*realEnv(), archive());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, c.olderHoldsTheRecord ? older : record());
    EXPECT_EQ(found->record.Written, 1048576);

    auto env = std::make_shared<test::FaultEnv>();
    if (c.olderCannotMove) {
      env->failOn(test::Op::Rename, "Downloads/gt3-skins@1.0.zip.resume",
                  Error("held by a scanner", ErrorKind::Locked), 1);
    }
    App restarted(data_.path(), env);
    auto done = downloadOnce(restarted, package());
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(test::readAll(archive()) == test::seededBytes(kSize, 0));
    EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=1048576-"}));
    expectNothingLeft();
    EXPECT_FALSE(test::exists(older));
  }
}

// Whatever makes the kept bytes doubtful starts the next download from zero,
// which still ends with the verified archive.
TEST_F(ArchiveResumeTest, StartsOverWhenTheKeptPartCannotBeContinued) {
  struct Case {
    std::string label;
    std::string etag;                             // the first download's validator
    std::function<void(test::Resource&)> change;  // the server after the first download
    int seed;                                     // the content the package lists
    std::string record;                           // replaces the kept record when not empty
  };
  const auto same = [](test::Resource&) {};
  const std::vector<Case> cases = {
      {"new file on the server", kEtag,
       [](test::Resource& r) {
         r.seed = 7;
         r.etag = "\"v2\"";
       },
       7, ""},
      {"server ignores Range", kEtag, [](test::Resource& r) { r.ranges = "ignore"; }, 0, ""},
      {"Content-Range starts elsewhere", kEtag, [](test::Resource& r) { r.ranges = "lie-start"; },
       0, ""},
      {"Content-Range names another total", kEtag,
       [](test::Resource& r) { r.ranges = "lie-total"; }, 0, ""},
      {"record does not parse", kEtag, same, 0, "{\"url\": "},
      {"record of another address", kEtag, same, 0,
       encodeResumeRecord({"http://127.0.0.1:1/other.zip", kEtag, kSize, 1500000})},
      {"part shorter than recorded", kEtag, same, 0,
       encodeResumeRecord({server_->url(path_), kEtag, kSize, 1500001})},
      {"no validator to resume with", "", same, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)fs::removeAll(fs::join({data_.path(), "Downloads"}));
    test::Resource r = resource({1500000});
    r.etag = c.etag;
    test::setResource(path_, r);
    ASSERT_FALSE(downloadOnce(package()));
    EXPECT_EQ(test::exists(part()), !c.etag.empty());
    EXPECT_EQ(kept().has_value(), !c.etag.empty());

    c.change(r);
    r.drops.clear();
    test::setResource(path_, r);
    if (!c.record.empty()) {
      ASSERT_TRUE(fs::writeFile(record(), c.record, 0600));
    }
    auto done = downloadOnce(package(c.seed));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(test::readAll(archive()) == test::seededBytes(kSize, c.seed));
    // The whole file went out again (a resumed transfer sends only the
    // rest; the resource's count starts anew when it is set).
    EXPECT_GE(test::served(path_).bytes, kSize);
    expectNothingLeft();
  }
}

// A verdict on the content deletes the kept part and its record.
TEST_F(ArchiveResumeTest, ProofFailuresDeleteTheKeptPart) {
  struct Case {
    std::string label;
    std::function<void(test::Resource&, Package&, DownloadLimits&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"wrong digest after resuming",
       [](test::Resource&, Package& p, DownloadLimits&) { p.ArchiveSHA256 = std::string(64, 'a'); },
       "Archive SHA-256 mismatch: download rejected"},
      {"gone from the server",
       [](test::Resource& r, Package&, DownloadLimits&) { r.failures = {404}; },
       "Download failed: HTTP 404 (server 127.0.0.1)"},
      {"whole file over the limit",
       [](test::Resource&, Package&, DownloadLimits& l) { l.archive = kSize - 1; },
       "Archive exceeds the 12 GiB safety limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)fs::removeAll(fs::join({data_.path(), "Downloads"}));
    path_ = test::uniquePrefix() + "/pack.zip";
    test::Resource r = resource({1500000});
    test::setResource(path_, r);
    ASSERT_FALSE(downloadOnce(package()));
    ASSERT_TRUE(kept());

    r.drops.clear();
    Package p = package();
    DownloadLimits limits = test::quickRetries();
    c.change(r, p, limits);
    test::setResource(path_, r);
    auto done = downloadArchive(app_, Context::background(), p, limits);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    EXPECT_EQ(ranges().back(), "bytes=1500000-");
    expectNothingLeft();
    EXPECT_FALSE(test::exists(archive()));
  }
}

TEST_F(ArchiveResumeTest, RetriesAnswersThatMayPass) {
  struct Case {
    std::string label;
    std::vector<int> failures;
    std::string retryAfter;
    std::vector<milliseconds> pauses;
    std::string error;    // empty: the download succeeds
    std::string message;  // the last retry message
  };
  using ms = milliseconds;
  const std::vector<Case> cases = {
      {"busy, then fine",
       {500, 502, 504},
       "",
       {ms(1000), ms(4000), ms(10000)},
       "",
       "Server answered HTTP 504, retrying in 10 s (attempt 3 of 3)"},
      {"Retry-After in seconds",
       {503, 429},
       "2",
       {ms(2000), ms(2000)},
       "",
       "Server answered HTTP 429, retrying in 2 s (attempt 2 of 3)"},
      {"Retry-After as a past date",
       {503},
       "Sun, 06 Nov 1994 08:49:37 GMT",
       {ms(0)},
       "",
       "Server answered HTTP 503, retrying in 0 s (attempt 1 of 3)"},
      {"retries used up",
       {503, 503, 503, 503},
       "",
       {ms(1000), ms(4000), ms(10000)},
       "Download failed: HTTP 503 (server 127.0.0.1, 4 attempts)",
       "Server answered HTTP 503, retrying in 10 s (attempt 3 of 3)"},
      {"Retry-After beyond a minute",
       {503},
       "61",
       {},
       "Download failed: HTTP 503 (server 127.0.0.1)",
       ""},
      {"timeout answer",
       {408},
       "",
       {ms(1000)},
       "",
       "Server answered HTTP 408, retrying in 1 s (attempt 1 of 3)"},
      {"other 4xx", {403}, "", {}, "Download failed: HTTP 403 (server 127.0.0.1)", ""},
      {"other 5xx", {501}, "", {}, "Download failed: HTTP 501 (server 127.0.0.1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)fs::removeAll(fs::join({data_.path(), "Downloads"}));
    path_ = test::uniquePrefix() + "/pack.zip";
    test::Resource r = resource();
    r.failures = c.failures;
    r.retryAfter = c.retryAfter;
    test::setResource(path_, r);
    std::vector<std::string> messages;
    std::vector<milliseconds> pauses;
    DownloadLimits limits = test::quickRetries(&pauses);
    auto wait = limits.retry.wait;
    limits.retry.wait = [&](const Context& ctx, milliseconds pause) {
      messages.push_back(test::jobOf(app_).Message);
      return wait(ctx, pause);
    };

    auto done = downloadArchive(app_, Context::background(), package(), limits);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(messages.empty() ? "" : messages.back(), c.message);
    EXPECT_EQ(test::requestLog(path_).size(), c.pauses.size() + 1);
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().text();
      EXPECT_TRUE(test::readAll(archive()) == test::seededBytes(kSize, 0));
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), c.error);
    }
  }
}

TEST_F(ArchiveResumeTest, RefusedConnectionIsRetriedThenReported) {
  // A port that was just free: nothing listens there.
  Package p = package();
  p.URL = "http://127.0.0.1:9/pack.zip";
  std::vector<milliseconds> pauses;
  auto done = downloadArchive(app_, Context::background(), p, test::quickRetries(&pauses));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text().starts_with("GET " + p.URL + ": ")) << done.error().text();
  EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(1000), milliseconds(4000),
                                               milliseconds(10000)}));
  EXPECT_EQ(test::jobOf(app_).Message, "Connection lost, retrying in 10 s (attempt 3 of 3)");
}

TEST_F(ArchiveResumeTest, CancelEndsARetryPauseAndKeepsThePart) {
  test::setResource(path_, resource({1500000}));
  DownloadLimits limits;
  limits.retry.pauses = {milliseconds(600000)};  // waited for real: only the cancel ends it
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, cancelJob = cancel] {
    test::waitForJob(app_,
                     [](const Job& j) { return j.Message.find("retrying") != std::string::npos; });
    cancelJob();
  });
  auto done = downloadArchive(app_, ctx, package(), limits);
  canceller.join();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), kCancelledText);
  EXPECT_EQ(test::jobOf(app_).Message, "Connection lost, retrying in 600 s (attempt 1 of 1)");
  ASSERT_TRUE(kept());
  EXPECT_EQ(kept()->Written, 1500000);
  EXPECT_EQ(test::requestLog(path_).size(), 1u);
}

// Hashing again the bytes an earlier download kept stops at a cancel (after
// the piece under way), leaving the part and its record for the next try.
TEST_F(ArchiveResumeTest, CancelWhileHashingTheKeptBytesKeepsThem) {
  const std::int64_t keptBytes = 1048576 + 5000;  // two pieces to hash again
  test::setResource(path_, resource({keptBytes}));
  ASSERT_FALSE(downloadOnce(package()));
  ASSERT_TRUE(kept());
  ASSERT_EQ(kept()->Written, keptBytes);

  auto env = std::make_shared<test::FaultEnv>();
  App app(data_.path(), env);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  int partReads = 0;
  env->onRead = [&, cancel = cancel](const std::string& path) {
    if (!path.ends_with(".zip.part")) return;
    ++partReads;
    cancel();
  };
  auto stopped = downloadArchive(app, ctx, package(), test::quickRetries());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().cancelled()) << stopped.error().text();
  EXPECT_EQ(partReads, 1);
  ASSERT_TRUE(kept());
  EXPECT_EQ(kept()->Written, keptBytes);
  EXPECT_EQ(fs::stat(part())->size, static_cast<std::uint64_t>(keptBytes));
  EXPECT_EQ(test::served(path_).answers, 1);  // nothing more was asked for
}

// A response with headers alone, for the validator rule.
class HeadersOnly final : public http::Response {
 public:
  explicit HeadersOnly(std::vector<http::Header> h) { headers = std::move(h); }
  Result<std::size_t> read(char*, std::size_t) override { return 0; }
};

TEST(ResumeRecord, OnlyStrongValidatorsServeIfRange) {
  const std::string date = "Tue, 03 Mar 2026 10:00:00 GMT";
  struct Case {
    std::vector<http::Header> headers;
    std::string validator;
  };
  const Case cases[] = {
      {{{"ETag", "\"v1\""}, {"Last-Modified", kDate}}, "\"v1\""},
      // A modification date at least a minute before the answer's own.
      {{{"Last-Modified", "Tue, 03 Mar 2026 09:59:00 GMT"}, {"Date", date}},
       "Tue, 03 Mar 2026 09:59:00 GMT"},
      {{{"ETag", "W/\"v1\""}, {"Last-Modified", "Mon, 02 Mar 2026 10:00:00 GMT"}, {"Date", date}},
       "Mon, 02 Mar 2026 10:00:00 GMT"},
      {{{"Last-Modified", "Monday, 02-Mar-26 10:00:00 GMT"}, {"Date", "Tue Mar  3 10:00:00 2026"}},
       "Monday, 02-Mar-26 10:00:00 GMT"},
      // The file may have changed again within the same second: weak.
      {{{"Last-Modified", "Tue, 03 Mar 2026 09:59:01 GMT"}, {"Date", date}}, ""},
      {{{"Last-Modified", date}, {"Date", date}}, ""},
      {{{"Last-Modified", "Tue, 03 Mar 2026 10:05:00 GMT"}, {"Date", date}}, ""},
      {{{"Last-Modified", "Mon, 02 Mar 2026 10:00:00 GMT"}}, ""},
      {{{"Last-Modified", "yesterday"}, {"Date", date}}, ""},
      {{{"Last-Modified", "Mon, 02 Mar 2026 10:00:00 GMT"}, {"Date", "now"}}, ""},
      {{{"ETag", "W/\"v1\""}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    HeadersOnly resp(c.headers);
    EXPECT_EQ(responseValidator(resp), c.validator)
        << (c.headers.empty() ? "" : c.headers[0].value) << " / "
        << (c.headers.size() > 1 ? c.headers.back().value : "");
  }
}

TEST(ResumeRecord, RoundTripAndRefusals) {
  const ResumeRecord rec{"https://cdn.example/a.zip", "\"v1\"", 1000, 400};
  auto back = decodeResumeRecord(encodeResumeRecord(rec));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->URL, rec.URL);
  EXPECT_EQ(back->Validator, rec.Validator);
  EXPECT_EQ(back->Size, 1000);
  EXPECT_EQ(back->Written, 400);
  for (const char* text : {
           "",
           "[]",
           "{\"url\": \"u\", \"validator\": \"v\", \"size\": 10}",
           "{\"url\": \"u\", \"validator\": \"v\", \"size\": 10, \"written\": 11}",
           "{\"url\": \"u\", \"validator\": \"v\", \"size\": 10, \"written\": 0}",
           "{\"url\": \"u\", \"validator\": \"\", \"size\": 10, \"written\": 5}",
           "{\"url\": \"u\", \"validator\": \"v\", \"size\": \"10\", \"written\": 5}",
           "{\"url\": \"u\", \"validator\": \"v\", \"size\": 10, \"written\": 5, \"x\": 1}",
       }) {
    EXPECT_FALSE(decodeResumeRecord(text)) << text;
  }
}

// The record stays until the archive is stored: a download that goes on
// from a kept part and is killed on the way leaves the record as it was,
// and the next one goes on from the recorded bytes, cutting off what the
// killed one wrote after them.
TEST_F(ArchiveResumeTest, KilledDownloadLeavesTheRecordToGoOnFrom) {
  test::setResource(path_, resource({1048576}));
  ASSERT_FALSE(downloadOnce(package()));
  ASSERT_TRUE(kept());
  ASSERT_EQ(kept()->Written, 1048576);
  {
    auto env = std::make_shared<test::FaultEnv>();
    env->crashAt(test::Op::Write, 3);  // dies after two chunks of the rest
    App app(data_.path(), env);
    ASSERT_FALSE(downloadOnce(app, package()));
    ASSERT_TRUE(env->crashed());
  }
  ASSERT_TRUE(kept());
  EXPECT_EQ(kept()->Written, 1048576);
  EXPECT_GT(fs::stat(part())->size, 1048576u);

  auto done = downloadOnce(package());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(test::readAll(archive()) == test::seededBytes(kSize, 0));
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=1048576-", "bytes=1048576-"}));
  expectNothingLeft();
}

// The record vouches only for bytes on disk: the part is flushed before the
// record takes its place (through a temporary file, so the earlier record
// stays whole until then). When the flush fails, neither stays.
TEST_F(ArchiveResumeTest, RecordFollowsItsBytesOntoTheDisk) {
  for (bool flushFails : {false, true}) {
    SCOPED_TRACE(flushFails ? "flush fails" : "flushed");
    (void)fs::removeAll(fs::join({data_.path(), "Downloads"}));
    path_ = test::uniquePrefix() + "/pack.zip";
    test::setResource(path_, resource({1500000}));
    auto env = std::make_shared<test::FaultEnv>();
    if (flushFails) {
      env->failOn(test::Op::Flush, "gt3-skins@1.0.zip.part",
                  test::injectedError(test::Op::Flush, part()), 1);
    }
    App app(data_.path(), env);
    ASSERT_FALSE(downloadOnce(app, package()));
    if (flushFails) {
      expectNothingLeft();
      continue;
    }
    const auto trace = env->trace();
    const auto at = [&](const std::string& line) {
      auto it = std::find(trace.begin(), trace.end(), line);
      return it == trace.end() ? -1 : static_cast<int>(it - trace.begin());
    };
    const int flushed = at("flush " + part());
    ASSERT_GE(flushed, 0);
    EXPECT_LT(flushed, at("rename " + record()));
    ASSERT_TRUE(kept());
    EXPECT_EQ(kept()->Written, 1500000);
  }
}

// A connection that goes quiet mid-body fails as transient after the stall
// limit: the download retries and goes on where the bytes stopped.
TEST_F(ArchiveResumeTest, QuietConnectionIsRetriedAndResumed) {
  test::Resource r = resource();
  r.stalls = {1500000};
  test::setResource(path_, r);
  auto env = std::make_shared<test::FaultEnv>();
  env->adjustTransport = [](http::TransportOptions& o) { o.stallLimit = 300ms; };
  App app(data_.path(), env);
  std::vector<milliseconds> pauses;
  std::vector<std::string> messages;
  DownloadLimits limits = test::quickRetries(&pauses);
  auto wait = limits.retry.wait;
  limits.retry.wait = [&](const Context& ctx, milliseconds pause) {
    messages.push_back(test::jobOf(app).Message);
    return wait(ctx, pause);
  };
  // Without the stall limit only this deadline would end the quiet transfer.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 20s);
  auto done = downloadArchive(app, ctx, package(), limits);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(test::readAll(archive()) == test::seededBytes(kSize, 0));
  EXPECT_EQ(pauses, std::vector<milliseconds>{1000ms});
  EXPECT_EQ(messages,
            std::vector<std::string>{"Connection lost, retrying in 1 s (attempt 1 of 3)"});
  EXPECT_EQ(ranges(), (std::vector<std::string>{"-", "bytes=1500000-"}));
  EXPECT_EQ(test::served(path_).bytes, kSize);
  expectNothingLeft();
}

TEST(ResumeRecord, ContentRangeAndRetryAfter) {
  auto range = parseContentRange("bytes 100-999/1000");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 100);
  EXPECT_EQ(range->last, 999);
  EXPECT_EQ(range->total, 1000);
  for (const char* bad : {"bytes 100-999/*", "bytes */1000", "bytes 100-1000/1000", "bytes 5-4/10",
                          "items 0-9/10", "bytes 0-9"}) {
    EXPECT_FALSE(parseContentRange(bad)) << bad;
  }

  using std::chrono::sys_days;
  const auto now = sys_days(std::chrono::year(2026) / 3 / 3) + std::chrono::hours(10);
  struct Case {
    const char* value;
    std::optional<milliseconds> pause;
  };
  for (const Case& c :
       {Case{"30", milliseconds(30000)}, Case{" 0 ", milliseconds(0)},
        Case{"Tue, 03 Mar 2026 10:00:45 GMT", milliseconds(45000)},
        Case{"Mon, 02 Mar 2026 10:00:00 GMT", milliseconds(0)},
        // The obsolete forms, which servers may still send.
        Case{"Tuesday, 03-Mar-26 10:00:45 GMT", milliseconds(45000)},
        Case{"Tue Mar  3 10:00:45 2026", milliseconds(45000)}, Case{"-1", std::nullopt},
        Case{"soon", std::nullopt}, Case{"Tue, 31 Feb 2026 10:00:00 GMT", std::nullopt}}) {
    EXPECT_EQ(parseRetryAfter(c.value, now), c.pause) << c.value;
  }
}

}  // namespace
}  // namespace krv
