// The HTTP client policy shared by every request of the client (manifest,
// archives, single files, icons): redirects, proxy choice and the limits.
//
// A client is made for one operation and dropped after it, so no connection
// outlives the operation. Its transport gets the policy's limits
// (http::TransportOptions as it comes): 15 s for the connect and TLS
// handshake, 30 s for the response headers, and 30 s for the next byte of a
// body, so a transfer whose connection went quiet fails as transient (a
// download then retries and resumes, a refresh fails with that message, an
// icon stays the kind's badge) instead of waiting for ever.
//
// Redirects are followed by this layer, not by the platform transport: each
// target must pass validateSource (local plain HTTP allowed) before it is
// contacted, and a fifth redirect fails with "Too many redirects".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/version.h"
#include "core/app/env.h"
#include "core/net/proxy.h"
#include "platform/http_transport.h"

namespace krv {

// Requests made in total (the first and four redirects) before a further
// redirect is refused.
inline constexpr int kMaxRequests = 5;

class HttpClient {
 public:
  HttpClient(std::unique_ptr<http::Transport> transport, ProxySettings proxy);

  // GET of an absolute http or https address with the given headers,
  // following redirects under the policy. The response is that of the last
  // request (any status); its body is read from it.
  Result<std::unique_ptr<http::Response>> get(const Context& ctx, std::string_view url,
                                              const std::vector<http::Header>& headers = {});

 private:
  std::unique_ptr<http::Transport> transport_;
  ProxySettings proxy_;
};

// A new client with the policy's settings and the environment's proxy, on
// a transport of the real Env.
std::unique_ptr<HttpClient> getClient();
// The same on a transport of the Env.
std::unique_ptr<HttpClient> getClient(Env& env);
// The same with other transport limits or trust (for tests).
std::unique_ptr<HttpClient> getClient(const http::TransportOptions& options);

}  // namespace krv
