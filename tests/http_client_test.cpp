// The HTTP client policy above the transports: the redirect rule, proxy
// choice and the headers, against the scripted test server.
#include "core/http_client.h"

#include <gtest/gtest.h>

#include "core/url.h"
#include "support/http_test_server.h"

namespace krv {
namespace {

// Collects the body in pieces of up to 64 KiB until a read returns 0, which marks the end. A
// failed read drops what was gathered and returns "error: " with its text, so a comparison with
// the expected body fails and shows the cause.
std::string readAll(http::Response& r) {
  std::string body, buf(65536, '\0');
  while (true) {
    auto n = r.read(buf.data(), buf.size());
    if (!n) return "error: " + n.error().text();
    if (*n == 0) return body;
    body.append(buf.data(), *n);
  }
}

class HttpClientTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);  // a failed SetUp keeps the body from running
  }
  // Each call makes a new client and destroys the one before, so no proxy setting carries over
  // between two calls in a test. The client stays in the fixture while the caller uses the
  // response. The tests read a body before they call this again.
  Result<std::unique_ptr<http::Response>> get(const std::string& url, ProxySettings proxy = {}) {
    client_ = std::make_unique<HttpClient>(http::newTransport(), std::move(proxy));
    return client_->get(Context::background(), url);
  }
  const test::HttpTestServer* server_ = nullptr;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpClientTest, FollowsFourRedirectsAndRefusesTheFifth) {
  auto four = get(server_->url("/redirect/4"));
  ASSERT_TRUE(four) << four.error().text();
  EXPECT_EQ((*four)->status, 200);
  EXPECT_EQ(readAll(**four), "done");

  auto five = get(server_->url("/redirect/5"));
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().text(), "Too many redirects");
}

TEST_F(HttpClientTest, EachRedirectTargetPassesTheAddressRules) {
  std::string port = std::to_string(server_->http);
  struct Case {
    std::string target;
    std::string error;  // "" when the redirect is followed
  };
  for (const Case& c : {
           // The accepted targets lead back to the test server, one absolute and one relative to
           // the redirecting address. The same host in capitals is refused: the exception for
           // plain HTTP takes the name only as written, unlike the no-proxy list below.
           Case{"http://localhost:" + port + "/bytes/3", ""},
           Case{"/bytes/3", ""},
           Case{"http://example.com/x", "Use HTTPS URL (HTTP is allowed only for local testing)"},
           Case{"ftp://127.0.0.1/x", "Use HTTPS URL (HTTP is allowed only for local testing)"},
           Case{"http://LOCALHOST:" + port + "/bytes/3",
                "Use HTTPS URL (HTTP is allowed only for local testing)"},
           Case{"http://user@127.0.0.1:" + port + "/bytes/3", "Invalid URL"},
           Case{"/bytes/3#part", "Invalid URL"},
       }) {
    SCOPED_TRACE(c.target);
    std::string target = c.target;  // a "#" must reach the server inside the query
    // Left as it is, the "#" would begin a fragment of the outer address. "/bytes/3#part" goes out
    // as "/bytes/3%23part". Only the first one is replaced, which is enough for these cases.
    if (auto hash = target.find('#'); hash != std::string::npos) target.replace(hash, 1, "%23");
    auto r = get(server_->url("/redirect-to?url=" + target));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ((*r)->status, 200);
      // The length is given because the first byte is NUL: without it the string would end there
      // and be empty.
      EXPECT_EQ(readAll(**r), std::string("\x00\x01\x02", 3));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST_F(HttpClientTest, SpacesAndLettersBeyondAsciiGoOutPercentEncoded) {
  const std::string prefix = test::uniquePrefix();
  // The two escaped bytes are one letter in UTF-8, and each gets its own escape, %C5%A0. A hex
  // escape in C++ takes in every hex digit that follows, and this one ends because "u" is none.
  auto r = get(server_->url(prefix + "/GT3 Pack/\xC5\xA0umava.zip?name=GT3 Pack"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)->status, 404);
  // No route answers this path, hence the 404. What counts is the address as it arrived, and the
  // unique prefix picks this request out of the log.
  EXPECT_EQ(test::requestLog(prefix),
            std::vector<std::string>{prefix + "/GT3%20Pack/%C5%A0umava.zip?name=GT3%20Pack"});
}

TEST_F(HttpClientTest, GoesThroughTheProxyExceptForLoopback) {
  // The test server doubles as a forwarding proxy: it answers the absolute
  // address it is sent with its own routes, so the echo shows the host asked for.
  std::string proxy = "127.0.0.1:" + std::to_string(server_->http);
  // The settings are the HTTPS proxy, the HTTP proxy and the no-proxy list, in that order. Names
  // under .invalid never resolve, so an answer can only have come through the proxy.
  auto viaProxy = get("http://krv-proxied.invalid/echo", {"", proxy, ""});
  ASSERT_TRUE(viaProxy) << viaProxy.error().text();
  EXPECT_NE(readAll(**viaProxy).find("Host: krv-proxied.invalid"), std::string::npos);

  // A dead proxy is never asked for a loopback address.
  auto direct = get(server_->url("/bytes/2"), {"", "http://127.0.0.1:1", ""});
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ((*direct)->status, 200);
}

TEST(ChooseProxy, SchemeNoProxyAndLoopback) {
  // The list mixes the forms an entry may take: with and without a space after the comma, a
  // leading dot, a bracketed IPv6 address, and a port.
  ProxySettings env{"https://secure.proxy:8443", "plain.proxy:3128",
                    "internal.example, .corp.example,10.1.2.3, [fd00::1], special.example:8080"};
  struct Case {
    const char* target;
    const char* proxy;
  };
  // An entry covers its subdomains but matches only at a dot, so notinternal.example still uses
  // the proxy. A leading dot covers the bare domain too. An entry with a port holds for that port
  // alone: special.example over HTTPS means 443, not 8080, and is proxied. Loopback goes direct
  // although the list does not name it.
  for (const Case& c : {
           Case{"https://example.com/m.json", "https://secure.proxy:8443"},
           Case{"http://example.com/m.json", "http://plain.proxy:3128"},
           Case{"https://internal.example/x", ""},
           Case{"https://a.b.internal.example/x", ""},
           Case{"https://notinternal.example/x", "https://secure.proxy:8443"},
           Case{"https://corp.example/x", ""},
           Case{"https://x.corp.example/x", ""},
           Case{"https://10.1.2.3/x", ""},
           Case{"https://[fd00::1]/x", ""},
           Case{"http://special.example:8080/x", ""},
           Case{"https://special.example/x", "https://secure.proxy:8443"},
           Case{"http://127.0.0.1:9/x", ""},
           Case{"http://127.9.9.9/x", ""},
           Case{"http://localhost:9/x", ""},
           Case{"https://[::1]/x", ""},
           Case{"https://INTERNAL.example/x", ""},
       }) {
    auto url = parseUrl(c.target);
    ASSERT_TRUE(url) << c.target;
    auto got = chooseProxy(env, *url);
    ASSERT_TRUE(got) << c.target << ": " << got.error().text();
    EXPECT_EQ(*got, c.proxy) << c.target;
  }
  auto url = parseUrl("https://example.com/");
  ASSERT_TRUE(url);
  // A lone "*" turns the proxy off for every host.
  EXPECT_EQ(chooseProxy({"https://p:1", "", "*"}, *url), "");
  EXPECT_EQ(chooseProxy({"", "http://p:1", ""}, *url), "");  // no fallback to HTTP_PROXY
  // The user name and password are left out of the returned address.
  EXPECT_EQ(chooseProxy({"http://user:secret@p:1", "", ""}, *url), "http://p:1");
  auto bad = chooseProxy({"ftp://p:1", "", ""}, *url);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid proxy address \"ftp://p:1\"");
}

}  // namespace
}  // namespace krv
