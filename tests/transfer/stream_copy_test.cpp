// The body-to-file copy against the scripted test server: bodies that run
// round the hashing ring several times, the read limit, progress totals,
// failing writes, and the flushes ahead of a long body.
#include "core/transfer/stream_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/http_transport.h"
#include "support/download_support.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

class StreamCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
  }
  Result<std::unique_ptr<http::Response>> get(const std::string& path) {
    transport_ = http::newTransport();
    return transport_->get(Context::background(), {server_->url(path), {}, ""});
  }
  const test::HttpTestServer* server_ = nullptr;
  std::unique_ptr<http::Transport> transport_;
  test::TempDir dir_;
};

TEST_F(StreamCopyTest, CopiesAndHashesUpToTheLimit) {
  const std::size_t ring = kHashSlot * kHashRingSlots;
  const std::size_t big = 2 * ring + kHashSlot / 2 + 1;  // round the ring twice, end mid-slot
  struct Case {
    std::size_t size;
    std::int64_t limit;
    std::size_t copied;
  };
  for (const Case& c :
       {Case{0, INT64_MAX, 0}, Case{big, INT64_MAX, big},
        Case{big, static_cast<std::int64_t>(ring + 3), ring + 3},
        Case{kHashSlot, static_cast<std::int64_t>(kHashSlot), kHashSlot}, Case{1000, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    auto r = get("/bytes/" + std::to_string(c.size));
    ASSERT_TRUE(r) << r.error().text();
    const std::string path = dir_ / "out.bin";
    auto out = realEnv()->create(path, 0600);
    ASSERT_TRUE(out) << out.error().text();
    std::vector<std::int64_t> totals;
    StreamOptions options;
    options.readLimit = c.limit;
    options.progress = [&](std::int64_t total) { totals.push_back(total); };

    auto copied = streamCopy(Context::background(), **r, **out, options);
    ASSERT_TRUE(copied) << copied.error().text();
    ASSERT_TRUE((*out)->close());
    const std::string expected = test::patternBytes(c.copied);
    EXPECT_EQ(copied->bytes, static_cast<std::int64_t>(c.copied));
    EXPECT_EQ(copied->digest, test::sha256Of(expected));
    const std::string written = test::readAll(path);
    EXPECT_EQ(written.size(), c.copied);
    EXPECT_TRUE(written == expected);
    if (c.copied == 0) {
      EXPECT_TRUE(totals.empty());
    } else {
      ASSERT_FALSE(totals.empty());
      EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
      EXPECT_EQ(totals.back(), static_cast<std::int64_t>(c.copied));
    }
  }
}

// A body that breaks off: every byte taken went into both file and hash, so
// a later transfer can carry on from there (through the ring and inline).
TEST_F(StreamCopyTest, BrokenBodyLeavesFileAndHashInStep) {
  for (std::size_t sent : {std::size_t{600}, 2 * kHashSlot + 12345}) {
    SCOPED_TRACE(sent);
    auto r = get("/short/" + std::to_string(sent + 1000) + "/" + std::to_string(sent));
    ASSERT_TRUE(r) << r.error().text();
    const std::string path = dir_ / "out.bin";
    auto out = realEnv()->create(path, 0600);
    ASSERT_TRUE(out) << out.error().text();
    Sha256 hash;
    StreamOutcome got = streamAppend(Context::background(), **r, **out, hash, {});
    ASSERT_TRUE((*out)->close());
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->transient()) << got.error->text();
    EXPECT_EQ(got.bytes, static_cast<std::int64_t>(sent));
    EXPECT_EQ(test::readAll(path).size(), sent);
    EXPECT_EQ(hash.hexDigest(), test::sha256Of(test::patternBytes(sent)));
  }
}

// A real file that fails every write from the failFrom'th on (0: none),
// and notes each flush ahead with the bytes written by then, and whether it
// came after the copy had returned (`returned`).
class SpyFile final : public Env::File {
 public:
  SpyFile(Env::FilePtr base, int failFrom) : base_(std::move(base)), failFrom_(failFrom) {}
  Result<std::size_t> read(void* buf, std::size_t n) override { return base_->read(buf, n); }
  Result<std::size_t> readAt(std::uint64_t offset, void* buf, std::size_t n) override {
    return base_->readAt(offset, buf, n);
  }
  Result<std::uint64_t> size() override { return base_->size(); }
  Status write(const void* data, std::size_t n) override {
    if (failFrom_ > 0 && ++writes_ >= failFrom_) return fail("write " + path() + ": disk gone");
    if (auto w = base_->write(data, n); !w) return w;
    written_ += static_cast<std::int64_t>(n);
    return ok();
  }
  Status truncate(std::uint64_t size) override { return base_->truncate(size); }
  Status flush() override { return base_->flush(); }
  void flushAhead() override {
    std::lock_guard lock(mu_);
    aheadAt_.push_back(written_.load());
    if (returned) ++late_;
  }
  Status close() override { return base_->close(); }
  const std::string& path() const override { return base_->path(); }

  std::vector<std::int64_t> aheadAt() {
    std::lock_guard lock(mu_);
    return aheadAt_;
  }
  int late() {
    std::lock_guard lock(mu_);
    return late_;
  }
  std::atomic<bool> returned = false;

 private:
  Env::FilePtr base_;
  int failFrom_;
  int writes_ = 0;
  std::atomic<std::int64_t> written_ = 0;
  std::mutex mu_;
  std::vector<std::int64_t> aheadAt_;
  int late_ = 0;
};

// A write that fails after others went through: the bytes it did not
// write are neither hashed nor counted, so file and hash agree and a later
// transfer can go on from the bytes counted.
TEST_F(StreamCopyTest, FailedWriteLeavesFileAndHashInStep) {
  const std::size_t size = 3 * kHashSlot + 777;
  auto r = get("/bytes/" + std::to_string(size));
  ASSERT_TRUE(r) << r.error().text();
  const std::string path = dir_ / "out.bin";
  auto real = realEnv()->create(path, 0600);
  ASSERT_TRUE(real) << real.error().text();
  SpyFile out(std::move(*real), 3);
  Sha256 hash;
  StreamOutcome got = streamAppend(Context::background(), **r, out, hash, {});
  ASSERT_TRUE(out.close());
  ASSERT_TRUE(got.error);
  EXPECT_NE(got.error->text().find("disk gone"), std::string::npos) << got.error->text();
  EXPECT_TRUE(got.writeFailed);
  const std::string written = test::readAll(path);
  EXPECT_GT(got.bytes, 0);
  EXPECT_LT(got.bytes, static_cast<std::int64_t>(size));
  EXPECT_EQ(written.size(), static_cast<std::size_t>(got.bytes));
  const std::string expected = test::patternBytes(written.size());
  EXPECT_TRUE(written == expected);
  EXPECT_EQ(hash.hexDigest(), test::sha256Of(expected));
}

// A long body is flushed ahead as it is written, each time only over bytes
// already written, and never once the copy has returned (the caller's own
// flush then has the file alone); a body shorter than the stretch is not.
TEST_F(StreamCopyTest, LongBodyIsFlushedAheadWhileItIsWritten) {
  const auto stretch = static_cast<std::size_t>(kFlushAheadBytes);
  for (std::size_t size : {2 * stretch + kHashSlot / 2, stretch - 1}) {
    SCOPED_TRACE(size);
    auto r = get("/bytes/" + std::to_string(size));
    ASSERT_TRUE(r) << r.error().text();
    auto real = realEnv()->create(dir_ / "out.bin", 0600);
    ASSERT_TRUE(real) << real.error().text();
    SpyFile out(std::move(*real), 0);
    auto copied = streamCopy(Context::background(), **r, out, {});
    out.returned = true;
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(copied->bytes, static_cast<std::int64_t>(size));
    const std::vector<std::int64_t> at = out.aheadAt();
    if (size < stretch) {
      EXPECT_TRUE(at.empty());
    } else {
      ASSERT_FALSE(at.empty());
      EXPECT_LE(at.size(), 2u);
      for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_GE(at[i], static_cast<std::int64_t>((i + 1) * stretch)) << i;
      }
    }
    EXPECT_EQ(out.late(), 0);
    ASSERT_TRUE(out.close());
  }
}

#ifndef _WIN32
// A failed write ends the copy with the write's own error, whether the body
// goes through the hashing ring or is small enough to be written inline.
TEST_F(StreamCopyTest, FailedWriteEndsTheCopy) {
  for (std::size_t size : {std::size_t{1000}, 3 * kHashSlot * kHashRingSlots}) {
    SCOPED_TRACE(size);
    auto r = get("/bytes/" + std::to_string(size));
    ASSERT_TRUE(r) << r.error().text();
    auto full = realEnv()->create("/dev/full", 0600);
    ASSERT_TRUE(full) << full.error().text();
    auto copied = streamCopy(Context::background(), **r, **full, {});
    ASSERT_FALSE(copied);
    EXPECT_NE(copied.error().text().find("/dev/full"), std::string::npos) << copied.error().text();
  }
}
#endif

}  // namespace
}  // namespace krv
