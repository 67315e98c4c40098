// The scripted HTTP test server (tests/support/http_test_server.py) as seen
// by the tests. Natively the test program starts it on first use, with TLS
// ports and a test certificate authority; when KRV_TEST_HTTP names a running
// server ("127.0.0.1:PORT", as the Windows run under Wine gets it), that one
// is used, over plain HTTP only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv::test {

struct HttpTestServer {
  int http = 0;
  int https = 0;           // 0 when the server has no TLS ports
  int httpsWrongHost = 0;  // a certificate for another host name
  int httpsUntrusted = 0;  // a certificate from an authority nobody trusts
  std::string caFile;      // the PEM of the authority behind `https`

  // "http://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  std::string tlsUrl(int port, const std::string& path) const;
};

// The running server, or nullptr after a test failure saying why not.
const HttpTestServer* httpTestServer();

// A path prefix of its own for one test ("/t<unique>"), so that routes and
// request logs of earlier tests and runs do not mix with it.
std::string uniquePrefix();
// Makes the server answer GETs of path with status and body.
void setRoute(const std::string& path, int status, const std::string& body);
// The same, declaring Content-Length `length` whatever the body's size, or
// none for "none" (the server closes the connection after such a body).
void setRoute(const std::string& path, int status, const std::string& body,
              const std::string& length);
// Makes later GETs of path wait, unanswered, until releaseRoute(path): the
// answer then is what the route says at that moment.
void holdRoute(const std::string& path);
void releaseRoute(const std::string& path);
// Waits (up to 20 s) until n GETs of path are held; false when they never are.
bool waitHeld(const std::string& path, int n = 1);
// The paths (with query) the server was asked for that begin with prefix, in order.
std::vector<std::string> requestLog(const std::string& prefix);
// The same, each as "path|value" of the request header ("-" when it was absent).
std::vector<std::string> requestLog(const std::string& prefix, const std::string& header);

// A resource as the server's /_res route serves it: byte i is (i + seed) % 256
// (see seededBytes), answering ranges as a static file server does.
struct Resource {
  std::int64_t size = 0;
  int seed = 0;
  std::string etag;               // the ETag header as sent ("\"v1\"", "W/\"v1\""); none when empty
  std::string lastModified;       // the Last-Modified header as sent; none when empty
  std::string ranges = "honour";  // or "ignore", "lie-start", "lie-total"
  std::vector<std::int64_t> drops;  // each once: break the connection before this offset
  std::vector<std::int64_t>
      stalls;                 // each once: go quiet before this offset, keeping the connection
  std::vector<int> failures;  // statuses of the next answers, one each
  std::string retryAfter;     // a Retry-After header on those failures
  int delayMs = 0;            // before every answer
  // The content is the blob of this name (putBlob) instead, and size is
  // the blob's.
  std::string blob;
  // After `after` answers the content becomes the blob `then`, with the
  // ETag thenEtag (none when empty): the file replaced on the server.
  std::string then;
  int after = 0;
  std::string thenEtag;
};
void setResource(const std::string& path, const Resource& resource);
// Uploads bytes as the blob of this name (replacing an earlier one).
void putBlob(const std::string& name, const std::string& bytes);

// What the server sent for a /_res path since it was set.
struct Served {
  int answers = 0;
  std::int64_t bytes = 0;  // body bytes
};
Served served(const std::string& path);

// How many connections carried the requests beginning with prefix.
std::size_t connectionsUsed(const std::string& prefix);

// A host name of its own for one test, below krv.test (which the server's
// TLS certificate names): requests for it reach the server only through
// the server acting as a proxy.
std::string uniqueProxiedHost();
// Makes the server, as a proxy, answer 407 to requests for host that do
// not carry these Basic credentials.
void requireProxyLogin(const std::string& host, const std::string& user,
                       const std::string& password);
// True when the test program runs under Wine rather than Windows.
bool underWine();
// What the server saw as a proxy of the requests for host, in order:
// "GET <url> <Proxy-Authorization>" or "CONNECT <host:port> <...>", with
// "-" for a request without the header.
std::vector<std::string> proxyLog(const std::string& host);

}  // namespace krv::test
