// The HTTP client policy above the transports: the redirect rule, proxy
// choice and the headers, against the scripted test server.
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/format/url.h"
#include "support/download_support.h"
#include "support/fault_env.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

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
  Result<std::unique_ptr<http::Response>> get(const std::string& url, ProxySettings proxy = {},
                                              const http::TransportOptions& options = {}) {
    client_ = std::make_unique<HttpClient>(http::newTransport(options), std::move(proxy));
    return client_->get(Context::background(), url);
  }
  const test::HttpTestServer* server_ = nullptr;
  std::unique_ptr<HttpClient> client_;
};

// Every request of the client gets the policy's limits, the stall limit
// among them: the transports that a refresh and a download ask for allow
// 15 s for the handshake, 30 s for the headers and 30 s of silence in a body.
TEST_F(HttpClientTest, RefreshAndDownloadsGetThePolicysLimits) {
  using std::chrono::seconds;
  auto env = std::make_shared<test::FaultEnv>();
  test::TempDir data;
  App app(data.path(), env);
  app.Config.ManifestURL = server_->url("/manifest-echo");
  auto refreshed = app.refresh(Context::background());
  EXPECT_TRUE(refreshed) << refreshed.error().text();
  Package p;
  p.ID = "gt3-skins";
  p.Version = "1.0";
  p.URL = server_->url("/bytes/1000");
  p.ArchiveSHA256 = test::sha256Of(test::patternBytes(1000));
  auto downloaded = app.download(Context::background(), p);
  EXPECT_TRUE(downloaded) << downloaded.error().text();

  const auto asked = env->transportsAsked();
  ASSERT_GE(asked.size(), 2u);
  for (const http::TransportOptions& o : asked) {
    EXPECT_EQ(o.handshakeLimit, seconds(15));
    EXPECT_EQ(o.headerLimit, seconds(30));
    EXPECT_EQ(o.stallLimit, seconds(30));
  }
}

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
    if (auto hash = target.find('#'); hash != std::string::npos) target.replace(hash, 1, "%23");
    auto r = get(server_->url("/redirect-to?url=" + target));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ((*r)->status, 200);
      EXPECT_EQ(readAll(**r), std::string("\x00\x01\x02", 3));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

TEST_F(HttpClientTest, SpacesAndLettersBeyondAsciiGoOutPercentEncoded) {
  const std::string prefix = test::uniquePrefix();
  auto r = get(server_->url(prefix + "/GT3 Pack/\xC5\xA0umava.zip?name=GT3 Pack"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)->status, 404);
  EXPECT_EQ(test::requestLog(prefix),
            std::vector<std::string>{prefix + "/GT3%20Pack/%C5%A0umava.zip?name=GT3%20Pack"});
}

TEST_F(HttpClientTest, GoesThroughTheProxyExceptForLoopback) {
  // The test server doubles as a forwarding proxy: it answers the absolute
  // address it is sent with its own routes, so the echo shows the host asked for.
  std::string proxy = "127.0.0.1:" + std::to_string(server_->http);
  auto viaProxy = get("http://krv-proxied.invalid/echo", {"", proxy, ""});
  ASSERT_TRUE(viaProxy) << viaProxy.error().text();
  EXPECT_NE(readAll(**viaProxy).find("Host: krv-proxied.invalid"), std::string::npos);

  // An internationalised host is asked for in its ASCII form, the one
  // that the address rules judged.
  const std::string host = test::uniqueProxiedHost();
  auto idn = get("http://z\xC3\xA1vody." + host + "/echo", {"", proxy, ""});
  ASSERT_TRUE(idn) << idn.error().text();
  EXPECT_NE(readAll(**idn).find("Host: xn--zvody-xqa." + host), std::string::npos);
  EXPECT_EQ(test::proxyLog("xn--zvody-xqa." + host),
            std::vector<std::string>{"GET http://xn--zvody-xqa." + host + "/echo -"});

  // A dead proxy is never asked for a loopback address.
  auto direct = get(server_->url("/bytes/2"), {"", "http://127.0.0.1:1", ""});
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ((*direct)->status, 200);
}

// The proxy's login, written percent-encoded in the setting as users must
// write a space, "@", ":" or "%" there.
constexpr const char* kProxyUser = "dr iver";
constexpr const char* kProxyPassword = "p@ss:w%rd";
constexpr const char* kProxyLogin = "dr%20iver:p%40ss%3Aw%25rd";
constexpr const char* kBasic = "Basic ZHIgaXZlcjpwQHNzOnclcmQ=";  // "dr iver:p@ss:w%rd"

// The proxy's log without the 407 challenges that a client answered with
// the login: libcurl sends Basic credentials with the first request,
// WinHTTP (Wine's at least) only after the proxy has asked for them.
std::vector<std::string> withoutChallenges(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const std::string& line = log[i];
    const bool challenged = line.ends_with(" -") && i + 1 < log.size() &&
                            log[i + 1].starts_with(line.substr(0, line.size() - 1)) &&
                            log[i + 1] != line;
    if (!challenged) out.push_back(line);
  }
  return out;
}

std::string proxySetting(const test::HttpTestServer& server, const std::string& login) {
  return "http://" + (login.empty() ? "" : login + "@") +
         "127.0.0.1:" + std::to_string(server.http);
}

TEST_F(HttpClientTest, SendsTheProxyLoginToTheProxyAlone) {
  const std::string host = test::uniqueProxiedHost();
  test::requireProxyLogin(host, kProxyUser, kProxyPassword);
  const std::string proxy = proxySetting(*server_, kProxyLogin);

  auto r = get("http://" + host + "/echo", {"", proxy, ""});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ((*r)->status, 200);
  const std::string seen = readAll(**r);  // the request as the origin got it
  EXPECT_NE(seen.find("Host: " + host), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Authorization"), std::string::npos) << seen;
  EXPECT_EQ(withoutChallenges(test::proxyLog(host)),
            std::vector<std::string>{"GET http://" + host + "/echo " + kBasic});

  // A redirect off the proxy (to a loopback address, always direct) carries
  // no login: the credentials belong to the proxy, not to a request.
  const std::string echo = server_->url("/echo");
  auto direct = get("http://" + host + "/redirect-to?url=" + echo, {"", proxy, ""});
  ASSERT_TRUE(direct) << direct.error().text();
  ASSERT_EQ((*direct)->status, 200);
  const std::string directSeen = readAll(**direct);
  EXPECT_NE(directSeen.find("Host: 127.0.0.1"), std::string::npos) << directSeen;
  EXPECT_EQ(directSeen.find("Authorization"), std::string::npos) << directSeen;
  EXPECT_EQ(withoutChallenges(test::proxyLog(host)).back(),
            "GET http://" + host + "/redirect-to?url=" + echo + " " + kBasic);

  // Without the login, or with another password, the proxy refuses.
  for (const std::string& login : {std::string(), std::string("dr%20iver:wrong")}) {
    auto refused = get("http://" + host + "/echo", {"", proxySetting(*server_, login), ""});
    ASSERT_TRUE(refused) << refused.error().text();
    EXPECT_EQ((*refused)->status, 407) << login;
  }
  // The HTTPS proxy's login is not the HTTP proxy's.
  auto other = get("http://" + host + "/echo", {proxy, proxySetting(*server_, ""), ""});
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ((*other)->status, 407);
  EXPECT_EQ(test::proxyLog(host).back(), "GET http://" + host + "/echo -");
}

TEST_F(HttpClientTest, ProxyLoginGoesInTheConnectOfAnHttpsAddress) {
  // A CONNECT that the proxy cannot complete (no server on port 1): the
  // login went with it all the same. (Runs under Wine too, which has no
  // TLS test port.)
  const std::string host = test::uniqueProxiedHost();
  test::requireProxyLogin(host, kProxyUser, kProxyPassword);
  auto failed = get("https://" + host + ":1/x", {proxySetting(*server_, kProxyLogin), "", ""});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text().find("p@ss"), std::string::npos) << failed.error().text();
  if (test::underWine()) {
    // Wine's WinHTTP sends a CONNECT without the login and does not answer
    // the proxy's 407 with it (Windows' answers with the status, which the
    // transport meets by sending the request again with the login).
    EXPECT_EQ(test::proxyLog(host), std::vector<std::string>{"CONNECT " + host + ":1 -"});
    GTEST_SKIP() << "Wine's WinHTTP cannot log in to a proxy for an https address";
  }
  EXPECT_EQ(withoutChallenges(test::proxyLog(host)),
            std::vector<std::string>{"CONNECT " + host + ":1 " + kBasic});

  if (server_->https == 0) GTEST_SKIP() << "no TLS test port (the Windows run)";
  // Through the tunnel to the TLS origin: it never sees the login.
  http::TransportOptions trust;
  trust.extraCAFile = server_->caFile;
  const std::string target = host + ":" + std::to_string(server_->https);
  auto r = get("https://" + target + "/echo", {proxySetting(*server_, kProxyLogin), "", ""}, trust);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ((*r)->status, 200);
  const std::string seen = readAll(**r);
  EXPECT_NE(seen.find("Host: " + target), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Authorization"), std::string::npos) << seen;
  EXPECT_EQ(withoutChallenges(test::proxyLog(host)).back(), "CONNECT " + target + " " + kBasic);

  auto refused = get("https://" + target + "/echo",
                     {proxySetting(*server_, "dr%20iver:wrong"), "", ""}, trust);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().find("wrong"), std::string::npos) << refused.error().text();
}

TEST(ProxyFor, CredentialsAreTakenOutAndDecoded) {
  auto target = parseUrl("https://example.com/");
  ASSERT_TRUE(target);
  struct Case {
    const char* setting;
    const char* url;
    const char* user;
    const char* password;
  };
  for (const Case& c : {
           Case{"http://p:1", "http://p:1", "", ""},
           Case{"http://user:secret@p:1", "http://p:1", "user", "secret"},
           Case{"http://dr%20iver:p%40ss%3Aw%25rd@p:3128/", "http://p:3128", "dr iver",
                "p@ss:w%rd"},
           Case{"user:p@ss@p:1", "http://p:1", "user", "p@ss"},  // the last "@" ends the login
           Case{"https://user@[fd00::1]:8443", "https://[fd00::1]:8443", "user", ""},
           Case{"http://:pw@p", "http://p", "", "pw"},
           Case{"http://u:100%@p", "http://p", "u", "100%"},  // not an escape: kept
       }) {
    auto route = proxyFor({c.setting, "", ""}, *target);
    ASSERT_TRUE(route) << c.setting << ": " << route.error().text();
    EXPECT_EQ(route->url, c.url) << c.setting;
    EXPECT_EQ(route->user, c.user) << c.setting;
    EXPECT_EQ(route->password, c.password) << c.setting;
  }
  // A malformed setting is named without its login.
  for (const char* bad : {"ftp://user:secret@p:1", "http://user:se/cret@p:1", "http://u:secret@"}) {
    auto route = proxyFor({bad, "", ""}, *target);
    ASSERT_FALSE(route) << bad;
    EXPECT_EQ(route.error().text().find("cret"), std::string::npos) << route.error().text();
  }
  EXPECT_EQ(proxyFor({"ftp://user:secret@p:1", "", ""}, *target).error().text(),
            "invalid proxy address \"ftp://p:1\"");
}

TEST(ChooseProxy, NoProxyAddressRanges) {
  const ProxySettings env{"http://proxy:3128", "",
                          "10.0.0.0/8, 192.168.1.0/24,172.16.0.0/12, fd00::/8 , [2001:db8::]/32,"
                          "[fe80::1], 100.64.0.0/33, 198.51.100.0/x"};
  const std::pair<const char*, bool> cases[] = {
      {"https://10.20.30.40/", true},
      {"https://11.0.0.1/", false},
      {"https://192.168.1.77/", true},
      {"https://192.168.2.1/", false},
      {"https://172.31.255.255/", true},
      {"https://172.32.0.0/", false},
      {"https://[fd12::1]/", true},
      {"https://[fe00::1]/", false},
      {"https://[2001:db8:ffff::5]/", true},
      {"https://[2001:db9::5]/", false},
      {"https://[fe80:0:0::1]:8443/", true},  // addresses compare as numbers
      {"https://[fe80::2]/", false},
      {"https://100.64.0.1/", false},    // a prefix longer than the address matches nothing
      {"https://198.51.100.1/", false},  // nor does one that is not a number
      {"https://10.example/", false},    // ranges match addresses, never names
  };
  for (const auto& [address, direct] : cases) {
    auto url = parseUrl(address);
    ASSERT_TRUE(url) << address;
    auto got = chooseProxy(env, *url);
    ASSERT_TRUE(got) << address;
    EXPECT_EQ(got->empty(), direct) << address;
  }
  auto url = parseUrl("https://[fd00::1]/");
  ASSERT_TRUE(url);
  EXPECT_EQ(chooseProxy({"http://p:1", "", "0.0.0.0/0"}, *url), "http://p:1");  // IPv4 only
  EXPECT_EQ(chooseProxy({"http://p:1", "", "::/0"}, *url), "");
  EXPECT_EQ(chooseProxy({"http://p:1", "", "example.org, *"}, *url), "");
}

TEST(ChooseProxy, SchemeNoProxyAndLoopback) {
  ProxySettings env{"https://secure.proxy:8443", "plain.proxy:3128",
                    "internal.example, .corp.example,10.1.2.3, [fd00::1], special.example:8080"};
  struct Case {
    const char* target;
    const char* proxy;
  };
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
  EXPECT_EQ(chooseProxy({"https://p:1", "", "*"}, *url), "");
  EXPECT_EQ(chooseProxy({"", "http://p:1", ""}, *url), "");  // no fallback to HTTP_PROXY
  EXPECT_EQ(chooseProxy({"http://user:secret@p:1", "", ""}, *url), "http://p:1");
  auto bad = chooseProxy({"ftp://p:1", "", ""}, *url);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid proxy address \"ftp://p:1\"");
}

}  // namespace
}  // namespace krv
