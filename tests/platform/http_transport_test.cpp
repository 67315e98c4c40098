// The platform transports against the scripted test server: bodies with and
// without a length, wrong lengths, stalls, cancellation and, natively, TLS.
#include "platform/http_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/content_length.h"
#include "support/http_test_server.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The body the server's byte routes are expected to send: the byte at position i is i % 256, so
// position 257 holds 1. A lost or repeated piece changes the length, and most shifts change the
// bytes.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

// The whole body, or the read error's text prefixed with "error: ".
std::string readBody(http::Response& r, std::size_t chunk = 65536) {
  // The buffer's size is the most that one read may return, which lets a test choose small or
  // large reads.
  std::string body, buf(chunk, '\0');
  while (true) {
    auto n = r.read(buf.data(), buf.size());
    // The bytes read so far are dropped on an error. The text cannot be taken for a pattern, as a
    // pattern is empty or starts with a zero byte.
    if (!n) return "error: " + n.error().text();
    // Zero bytes mean the end of the body, not a pause.
    if (*n == 0) return body;
    body.append(buf.data(), *n);
  }
}

// Gives the tests the shared server and a get() for its plain HTTP addresses. Tests that need
// another address or their own headers make the transport themselves.
class HttpTransportTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
  }
  Result<std::unique_ptr<http::Response>> get(const std::string& path,
                                              const http::TransportOptions& opts = {},
                                              const Context& ctx = Context::background()) {
    // Each call replaces the transport, and with it the previous one goes. A response from an
    // earlier get() may still exist then, so the tests finish reading it before they call again.
    transport_ = http::newTransport(opts);
    return transport_->get(ctx, {server_->url(path), {}, ""});
  }
  const test::HttpTestServer* server_ = nullptr;
  // Held by the fixture so that it lives on while the test reads the response returned by get().
  std::unique_ptr<http::Transport> transport_;
};

TEST_F(HttpTransportTest, BodiesWithAndWithoutLength) {
  struct Case {
    std::string path;
    // -1 stands for a body without a declared length, as with the chunked route.
    std::int64_t declared;
    std::size_t size;
    std::size_t chunk;
  };
  for (const Case& c : {Case{"/bytes/0", 0, 0, 100}, Case{"/bytes/1000", 1000, 1000, 7},
                        Case{"/bytes/3000000", 3000000, 3000000, 1 << 20},
                        // Small reads of a fast body: the transfer pauses
                        // while a megabyte waits, and resumes intact.
                        Case{"/bytes/5000000", 5000000, 5000000, 4096},
                        Case{"/chunked/100000", -1, 100000, 4096}}) {
    SCOPED_TRACE(c.path);
    auto r = get(c.path);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)->status, 200);
    EXPECT_EQ((*r)->contentLength, c.declared);
    EXPECT_EQ(readBody(**r, c.chunk), pattern(c.size));
  }
}

// receive(): the body through a sink, "error: <text>" on failure.
std::string receiveBody(http::Response& r, std::size_t stopAt = SIZE_MAX) {
  // With the default stopAt of SIZE_MAX the sink takes the body to its end.
  std::string body;
  auto got = r.receive([&](std::string_view chunk) -> Result<http::SinkNext> {
    // The sink's side of the contract: a chunk is not empty and not larger than kMaxChunk.
    EXPECT_FALSE(chunk.empty());
    EXPECT_LE(chunk.size(), http::kMaxChunk);
    body.append(chunk);
    // The chunk is stored before the decision, so the body may run past stopAt by part of a chunk.
    return body.size() >= stopAt ? http::SinkNext::stop : http::SinkNext::more;
  });
  if (!got) return "error: " + got.error().text();
  return body;
}

TEST_F(HttpTransportTest, ReceiveHandsTheBodyToTheSink) {
  struct Case {
    std::string path;
    std::size_t readFirst;  // bytes pulled with read() before receive()
    std::size_t stopAt;
    // The full body, or the start of the error's text. It is not used when stopAt is set, since
    // where the transfer ends depends on the chunks.
    std::string expected;
  };
  for (const Case& c : {
           Case{"/bytes/0", 0, SIZE_MAX, ""},
           Case{"/bytes/5000000", 0, SIZE_MAX, pattern(5000000)},
           Case{"/chunked/100000", 0, SIZE_MAX, pattern(100000)},
           // Bytes held back by a small read (up to a megabyte) reach the
           // sink first, in order and in chunks no larger than usual.
           Case{"/bytes/3000000", 100, SIZE_MAX, pattern(3000000)},
           // A sink that has enough ends the transfer early, without error.
           Case{"/bytes/3000000", 0, 10000, ""},
           Case{"/short/5000/1000", 0, SIZE_MAX, "error: GET "},
       }) {
    SCOPED_TRACE(c.path + " after " + std::to_string(c.readFirst));
    auto r = get(c.path);
    ASSERT_TRUE(r) << r.error().text();
    std::string body(c.readFirst, '\0');
    // One read may return less than asked, so this repeats until readFirst bytes are there. An end
    // of the body before that would loop for good without the check for *n > 0.
    for (std::size_t filled = 0; filled < c.readFirst;) {
      auto n = (*r)->read(body.data() + filled, c.readFirst - filled);
      ASSERT_TRUE(n && *n > 0);
      filled += *n;
    }
    // Both parts together must make the one body: 100 bytes from read() and the other 2999900 from
    // receive(), with none lost or doubled where they meet.
    body += receiveBody(**r, c.stopAt);
    if (c.expected.starts_with("error: ")) {
      EXPECT_TRUE(body.starts_with(c.expected)) << body.substr(0, 100);
    } else if (c.stopAt != SIZE_MAX) {
      // Stopped early means at least 10000 bytes but not the whole 3000000, and what did arrive is
      // an unbroken start of the body.
      EXPECT_GE(body.size(), c.stopAt);
      EXPECT_LT(body.size(), std::size_t{3000000});
      EXPECT_EQ(body, pattern(body.size()));
    } else {
      EXPECT_EQ(body.size(), c.expected.size());
      // Compared as a plain truth value, so a mismatch does not print megabytes of bytes; the
      // sizes are compared separately above.
      EXPECT_TRUE(body == c.expected);
    }
  }
}

// A length is digits and nothing else: a sign, a space, a hex prefix, a list or an empty value
// gives -1, the same as no length. Zeros in front do not count towards the size. 12884901889 is 3
// * 2^32 + 1, which would shrink to 1 if it were cut to 32 bits. The largest signed 64-bit number
// already gives kLengthTooLarge.
TEST(ContentLength, NumberWithAnyLeadingZeros) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"0", 0},
      {"3000000", 3000000},
      {"0000000000000000000003000000", 3000000},
      {std::string(100, '0') + "12884901889", 12884901889},
      {"9223372036854775807", http::kLengthTooLarge},
      {"9223372036854775808", http::kLengthTooLarge},  // beyond 64 bits: too large, not absent
      {"99999999999999999999999", http::kLengthTooLarge},
      {"", -1},
      {"-1", -1},
      {"+5", -1},
      {"5 5", -1},
      {"0x10", -1},
      {"12, 12", -1},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(http::parseContentLength(value), want) << value;
    // The same value through a header list, where the name is found in lower case too.
    EXPECT_EQ(http::declaredLength({{"content-length", value}}), want) << value;
  }
  // Chunked coding overrules the declared length: the 5 is ignored and the length is unknown.
  EXPECT_EQ(http::declaredLength({{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}), -1);
}

TEST_F(HttpTransportTest, PaddedLengthIsTheBodysLength) {
  // Both platforms' HTTP stacks read the body to a padded length, and
  // refuse nothing of it.
  const std::string path = test::uniquePrefix() + "/padded";
  // The prefix keeps this route apart from those of other tests. The declared value is thirty
  // zeros and 10, the size of the body.
  test::setRoute(path, 200, "ten bytes!", std::string(30, '0') + "10");
  auto r = get(path);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)->contentLength, 10);
  EXPECT_EQ(readBody(**r), "ten bytes!");
}

TEST_F(HttpTransportTest, ReceiveReturnsTheSinksErrorUnchanged) {
  auto r = get("/bytes/3000000");
  ASSERT_TRUE(r) << r.error().text();
  int calls = 0;
  auto got = (*r)->receive([&](std::string_view) -> Result<http::SinkNext> {
    ++calls;
    // Stands for a failure on the caller's side, such as writing the chunk to disk.
    return fail("write D:\\Downloads\\x.part: disk full");
  });
  ASSERT_FALSE(got);
  // The text stays as the sink gave it, without the "GET <address>: " that the transport puts
  // before its own errors.
  EXPECT_EQ(got.error().text(), "write D:\\Downloads\\x.part: disk full");
  // After the sink has failed it is not called again, although most of the body is still to come.
  EXPECT_EQ(calls, 1);
}

// An answer with an error status is still a response and not an error, and a 302 is returned with
// its location. Judging the status and following the redirect are left to the caller.
TEST_F(HttpTransportTest, StatusAndRedirectAreHandedBackUnfollowed) {
  auto notFound = get("/status/404");
  ASSERT_TRUE(notFound) << notFound.error().text();
  EXPECT_EQ((*notFound)->status, 404);
  auto moved = get("/redirect/1");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ((*moved)->status, 302);
  EXPECT_EQ((*moved)->header("location"), "/redirect/0");
}

TEST_F(HttpTransportTest, SendsTheGivenHeadersAndNoCookies) {
  transport_ = http::newTransport();
  auto r = transport_->get(Context::background(),
                           {server_->url("/echo"), {{"User-Agent", "KRV-Client/1.0.3"}}, ""});
  ASSERT_TRUE(r) << r.error().text();
  std::string body = readBody(**r);
  // The /echo route sends the request's headers back as lines, so the body shows what really went
  // out.
  EXPECT_NE(body.find("User-Agent: KRV-Client/1.0.3\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("Cookie"), std::string::npos) << body;
}

TEST_F(HttpTransportTest, BodyShorterThanDeclaredFails) {
  auto r = get("/short/5000/1000");
  // The headers arrive in order, so get() succeeds; the missing 4000 bytes are noticed while the
  // body is read.
  ASSERT_TRUE(r) << r.error().text();
  std::string body = readBody(**r);
  EXPECT_TRUE(body.starts_with("error: GET ")) << body.substr(0, 100);
  EXPECT_EQ(body.find('\n'), std::string::npos);
}

TEST_F(HttpTransportTest, ServerThatNeverAnswersHitsTheHeaderLimit) {
  http::TransportOptions opts;
  opts.headerLimit = 300ms;
  auto start = Clock::now();
  auto r = get("/stall", opts);
  auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  // The wording tells this limit from a refused connection or a quiet body.
  EXPECT_NE(r.error().text().find("timeout awaiting response headers"), std::string::npos)
      << r.error().text();
  EXPECT_LT(took, 5s);
}

TEST_F(HttpTransportTest, ServerThatNeverCompletesTheHandshakeHitsTheHandshakeLimit) {
  http::TransportOptions opts;
  opts.handshakeLimit = 300ms;
  // Made directly because get() builds plain HTTP addresses. Here https is spoken to the server's
  // plain port, which does not answer the handshake.
  transport_ = http::newTransport(opts);
  auto start = Clock::now();
  auto r = transport_->get(Context::background(),
                           {"https://127.0.0.1:" + std::to_string(server_->http) + "/x", {}, ""});
  ASSERT_FALSE(r);
  // Running into a limit is a failure of the request; cancelled is kept for the caller's context.
  EXPECT_FALSE(r.error().cancelled());
  EXPECT_EQ(r.error().text().find('\n'), std::string::npos);
  EXPECT_LT(Clock::now() - start, 3s) << r.error().text();
}

TEST_F(HttpTransportTest, HeaderLimitDoesNotCutASlowBody) {
  http::TransportOptions opts;
  // The body takes three times as long as this limit, so the read succeeds only if the limit stops
  // counting once the headers are there.
  opts.headerLimit = 200ms;
  auto r = get("/slow/12", opts);  // 600 ms of body
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(readBody(**r), pattern(12));
}

// A connection that goes quiet in the middle of the body (a router that
// dropped the session without a word) fails as transient once no byte has
// come for the stall limit, whichever way the body is read.
TEST_F(HttpTransportTest, QuietBodyFailsAfterTheStallLimit) {
  http::TransportOptions opts;
  opts.stallLimit = 300ms;
  const std::string path = "/quiet/100000/1000";
  // read() and receive() wait for data in separate calls, so both must notice the silence.
  for (bool receive : {false, true}) {
    SCOPED_TRACE(receive ? "receive" : "read");
    // Without the stall limit only this deadline would end the wait.
    auto [ctx, cancel] = Context::withTimeout(Context::background(), 10s);
    auto start = Clock::now();
    auto r = get(path, opts, ctx);
    ASSERT_TRUE(r) << r.error().text();
    std::string body;
    // Collects the failure from either way of reading, so that one set of checks serves both.
    std::optional<Error> err;
    if (receive) {
      auto got = (*r)->receive([&](std::string_view chunk) -> Result<http::SinkNext> {
        body.append(chunk);
        return http::SinkNext::more;
      });
      if (!got) err = got.error();
    } else {
      std::string buf(4096, '\0');
      while (true) {
        auto n = (*r)->read(buf.data(), buf.size());
        if (!n) {
          err = n.error();
          break;
        }
        if (*n == 0) break;
        body.append(buf.data(), *n);
      }
    }
    ASSERT_TRUE(err.has_value());
    EXPECT_FALSE(err->cancelled()) << err->text();
    // Transient marks a failure that is worth another try. Had the context's 10 s ended the wait
    // instead, the error would count as cancelled.
    EXPECT_TRUE(err->transient()) << err->text();
    EXPECT_EQ(err->text(), "GET " + server_->url(path) + ": no data from the server for 300 ms");
    // The bytes that came before the silence were handed over and are not lost with the error.
    EXPECT_EQ(body, pattern(1000));
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

// The stall limit is the server's silence alone: a slow but steady body, a
// caller that pauses between reads and a sink that takes its time (a slow
// disk) are none.
TEST_F(HttpTransportTest, StallLimitCountsOnlyTheServersSilence) {
  http::TransportOptions opts;
  opts.stallLimit = 300ms;
  // Twelve bytes make about 600 ms, twice the stall limit, but no single gap comes near 300 ms. A
  // limit on the whole transfer would fail here.
  auto slow = get("/slow/12", opts);  // a byte every 50 ms
  ASSERT_TRUE(slow) << slow.error().text();
  EXPECT_EQ(readBody(**slow), pattern(12));

  auto paused = get("/bytes/300000", opts);
  ASSERT_TRUE(paused) << paused.error().text();
  std::string body, buf(1000, '\0');
  while (true) {
    auto n = (*paused)->read(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    // The body is empty only after the first read, so the caller pauses once, for longer than the
    // stall limit. The next read must not count that time as the server's silence.
    if (body.empty()) std::this_thread::sleep_for(500ms);
    body.append(buf.data(), *n);
  }
  EXPECT_TRUE(body == pattern(300000));

  auto sunk = get("/bytes/3000000", opts);
  ASSERT_TRUE(sunk) << sunk.error().text();
  body.clear();
  int calls = 0;
  auto got = (*sunk)->receive([&](std::string_view chunk) -> Result<http::SinkNext> {
    // The first two chunks hold the sink up for 500 ms each, past the limit both times; the rest
    // run at full speed so the test stays short.
    if (++calls <= 2) std::this_thread::sleep_for(500ms);
    body.append(chunk);
    return http::SinkNext::more;
  });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(body == pattern(3000000));
}

// A cancel from another thread must end the wait wherever it is: for the headers, as with /stall,
// or for the body, through read() or receive().
TEST_F(HttpTransportTest, CancelEndsAStalledRequestAndASlowBody) {
  struct Case {
    std::string path;
    bool receive;  // the body through receive() rather than read()
  };
  for (const Case& c :
       {Case{"/stall", false}, Case{"/slow/100000", false}, Case{"/declare/100", false},
        Case{"/slow/100000", true}, Case{"/declare/100", true}}) {
    SCOPED_TRACE(c.path + (c.receive ? " (receive)" : " (read)"));
    auto [ctx, cancel] = Context::withCancel(Context::background());
    // Cancels after 400 ms, when the request is already waiting. The thread works on its own copy
    // of the cancel function.
    std::thread canceller([cancelIt = cancel] {
      std::this_thread::sleep_for(400ms);
      cancelIt();
    });
    auto start = Clock::now();
    auto r = get(c.path, {}, ctx);
    std::optional<Error> err;
    // With /stall no headers come, so get() itself fails; the other rows return a response and
    // fail while it is read.
    if (!r) {
      err = r.error();
    } else if (c.receive) {
      auto got = (*r)->receive(
          [](std::string_view) -> Result<http::SinkNext> { return http::SinkNext::more; });
      if (!got) err = got.error();
    } else {
      std::string buf(1000, '\0');
      while (true) {
        auto n = (*r)->read(buf.data(), buf.size());
        if (!n) {
          err = n.error();
          break;
        }
        // A body that ends normally leaves err empty, and the check below then fails the row.
        if (*n == 0) break;
      }
    }
    auto took = Clock::now() - start;
    // Must come before the ASSERT lines: they return from the test on failure, and destroying a
    // thread that was not joined ends the whole process.
    canceller.join();
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->cancelled()) << err->text();
    // 400 ms until the cancel plus one second for the transport to react. The time was taken
    // before the join, so the thread's own end is not in it.
    EXPECT_LT(took, 1400ms);
  }
}

TEST_F(HttpTransportTest, ContextDeadlineEndsTheWait) {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 300ms);
  auto start = Clock::now();
  auto r = get("/stall", {}, ctx);
  ASSERT_FALSE(r);
  // A deadline that runs out is reported as cancelled, just like a cancel by hand, unlike the
  // transport's own limits.
  EXPECT_TRUE(r.error().cancelled()) << r.error().text();
  EXPECT_LT(Clock::now() - start, 1300ms);
}

TEST_F(HttpTransportTest, RefusedConnectionIsOneLine) {
  transport_ = http::newTransport();
  auto r = transport_->get(Context::background(), {"http://127.0.0.1:1/x", {}, ""});
  ASSERT_FALSE(r);
  // The text starts with the method and the full address, so a message shown by itself still says
  // what failed.
  EXPECT_TRUE(r.error().text().starts_with("GET http://127.0.0.1:1/x: ")) << r.error().text();
  EXPECT_EQ(r.error().text().find('\n'), std::string::npos);
}

#if !defined(_WIN32)
TEST_F(HttpTransportTest, TlsVerifiesTheAuthorityAndTheHostName) {
  // The port is 0 when the server runs without TLS; stopping here gives that reason instead of a
  // puzzling connection error.
  ASSERT_NE(server_->https, 0) << "the test server has no TLS ports";
  http::TransportOptions opts;
  // Makes the test server's authority acceptable to this transport, so the first request can
  // succeed.
  opts.extraCAFile = server_->caFile;
  auto transport = http::newTransport(opts);
  auto good =
      transport->get(Context::background(), {server_->tlsUrl(server_->https, "/bytes/10"), {}, ""});
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(readBody(**good), pattern(10));
  // Releases the finished response before the same transport is used for the next requests.
  good->reset();
  // Each refusal for its own reason (libcurl's wording).
  for (auto [port, reason] : {std::pair{server_->httpsWrongHost, "host name"},
                              std::pair{server_->httpsUntrusted, "issuer certificate"}}) {
    // Both servers are asked through the transport that accepted the first one, so the refusal
    // comes from their certificates and not from a missing authority.
    auto bad = transport->get(Context::background(), {server_->tlsUrl(port, "/bytes/10"), {}, ""});
    ASSERT_FALSE(bad) << port;
    EXPECT_TRUE(bad.error().text().starts_with("GET https://")) << bad.error().text();
    EXPECT_NE(bad.error().text().find(reason), std::string::npos) << bad.error().text();
  }
  // Without the test authority the system's roots do not know the server.
  auto plain = http::newTransport();
  // The same port that answered above is refused here; the one difference in the set-up is the
  // missing extraCAFile.
  auto r = plain->get(Context::background(), {server_->tlsUrl(server_->https, "/x"), {}, ""});
  EXPECT_FALSE(r);
}
#endif

}  // namespace
}  // namespace krv
