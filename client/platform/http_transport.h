// One HTTP GET on the platform's HTTP stack (libcurl elsewhere, WinHTTP on
// Windows), with no redirect following, no cookies and no proxy discovery of
// its own: the portable policy above (core/net/http_client.h) decides the address,
// the proxy and what to do with a redirect, so both platforms behave alike.
//
// Both transports verify the server against the system's trusted roots and
// the host name, require TLS 1.2 or newer, offer HTTP/2, turn TCP keep-alive
// on, and bound the connection with three limits: the TCP connect plus TLS
// handshake, the wait for the response headers after the request has been
// sent, and the wait for the next body byte (a connection that went quiet,
// such as one a router dropped without a word, fails as transient). The
// body as a whole has no time limit; only the request's context ends it
// early.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace krv::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  // An absolute http or https URL, written from parsed parts (never raw
  // text from the network), so the host contacted is the one that was checked.
  std::string url;
  std::vector<Header> headers;
  // "" for a direct connection, otherwise the proxy's URL ("http://host:port").
  std::string proxy;
  // Credentials for the proxy, sent to it alone by Basic proxy
  // authentication (in the CONNECT of an https address, never inside the
  // tunnel); none when both are empty.
  std::string proxyUser{};
  std::string proxyPassword{};
};

// The defaults are the client's HTTP policy (core/net/http_client.h).
struct TransportOptions {
  std::chrono::milliseconds handshakeLimit{15'000};
  std::chrono::milliseconds headerLimit{30'000};
  // The longest wait for the next byte of the body while it is being read.
  std::chrono::milliseconds stallLimit{30'000};
  // A PEM file of further trusted roots. Only the tests set it (for their own
  // certificate authority); the Windows transport ignores it.
  std::string extraCAFile;
};

// The most bytes receive() hands to a sink at once.
inline constexpr std::size_t kMaxChunk = 128 * 1024;

// What a body sink asks of the transfer after taking a chunk.
enum class SinkNext { more, stop };
// Takes one chunk of the body, valid only during the call. An error ends the
// transfer with that error.
using BodySink = std::function<Result<SinkNext>(std::string_view chunk)>;

// A response whose headers have arrived. The body is pulled with read();
// destroying the response closes the body (and the connection, when the
// body was not read to its end). A response may outlive its transport.
class Response {
 public:
  virtual ~Response() = default;

  int status = 0;
  std::vector<Header> headers;
  // The declared Content-Length, or -1 when the response declares none;
  // kLengthTooLarge (platform/content_length.h) when it is beyond 64 bits.
  std::int64_t contentLength = -1;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;

  // Up to n bytes of the body into buf; 0 at its end. Fails on a network
  // error, a body shorter than declared, no byte within the stall limit
  // (transient), or when the request's context ends.
  virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;

  // Hands the rest of the body to sink a chunk (of at most kMaxChunk bytes)
  // at a time as it arrives, until its end or until sink asks to stop (the
  // rest is then left unread). Fails
  // like read(), or with the sink's own error unchanged. Where the platform's
  // stack can, chunks are handed over straight from its receive buffer, so a
  // body is copied no more often than the sink copies it. The body is used
  // up afterwards.
  virtual Status receive(const BodySink& sink);
};

// One transport serves the requests of one operation, one at a time; it may
// keep their connections alive between them.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the GET and waits for the response headers. The context stays
  // bound to the response: cancelling it also ends a body read.
  virtual Result<std::unique_ptr<Response>> get(const Context& ctx, const Request& req) = 0;
};

std::unique_ptr<Transport> newTransport(const TransportOptions& options = {});

// Shared helpers of the implementations.
// The Content-Length of a header list (parseContentLength): -1 when absent,
// malformed, or overridden by a Transfer-Encoding.
std::int64_t declaredLength(const std::vector<Header>& headers);
// "GET <url>: <reason>" keeping the cause (for cancellation and expiry).
Error requestError(std::string_view url, const Error& cause);
// kind Transient marks a failure of the connection that may pass on a new
// try (refused, reset or closed early, timed out).
Error requestError(std::string_view url, std::string_view reason,
                   ErrorKind kind = ErrorKind::Generic);
// The transient failure of a body that sent nothing for the stall limit:
// "GET <url>: no data from the server for 30 s".
Error stallError(std::string_view url, std::chrono::milliseconds limit);

}  // namespace krv::http
