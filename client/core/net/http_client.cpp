/*
 * Performs a GET as a loop of single transport requests, following redirects here so that a new
 * address is checked before anything is sent to it. The starting address is tested for scheme and
 * host, a redirect target by redirectTarget, and the proxy is chosen again for each hop. The
 * getClient overloads differ in where the transport comes from.
 */
#include "core/net/http_client.h"

#include "core/format/paths.h"
#include "core/format/url.h"

namespace krv {
namespace {

// Other 3xx codes, such as 304, are not in the list, so get hands them back as ordinary responses.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The redirect target resolved against the current address, or the rule it
// breaks. validateSource judges a text; userinfo and fragment do not survive
// serialisation, so they are refused here with its message.
Result<Url> redirectTarget(const Url& current, std::string_view location) {
  auto target = resolveReference(current, location);
  if (!target) return fail("Invalid URL");
  if (target->hasUserinfo || (target->hasFragment && !target->fragment.empty())) {
    return fail("Invalid URL");
  }
  if (auto s = validateSource(target->serialize(), true); !s) return std::unexpected(s.error());
  return target;
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<http::Transport> transport, ProxySettings proxy)
    : transport_(std::move(transport)), proxy_(std::move(proxy)) {}

Result<std::unique_ptr<http::Response>> HttpClient::get(const Context& ctx, std::string_view url,
                                                        const std::vector<http::Header>& headers) {
  auto parsed = parseUrl(url);
  if (!parsed || parsed->host.empty() || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return fail("Invalid URL");
  }
  Url current = *parsed;
  for (int requests = 1;; ++requests) {
    // The choice depends on the address, so a redirect to another host or scheme may need a
    // different proxy.
    auto proxy = proxyFor(proxy_, current);
    if (!proxy) return std::unexpected(proxy.error());
    http::Request req{current.serialize(), headers, proxy->url, proxy->user, proxy->password};
    auto resp = transport_->get(ctx, req);
    if (!resp) return resp;
    auto location = (*resp)->header("Location");
    // A redirect status without a Location header names no target, so it is returned as the final
    // response.
    if (!isRedirect((*resp)->status) || !location) return resp;
    // When the fifth response is a redirect, requests is 5 and no sixth request is made.
    if (requests >= kMaxRequests) return fail("Too many redirects");
    auto next = redirectTarget(current, *location);
    if (!next) return std::unexpected(next.error());
    // A relative Location in the next response resolves against this address, not the first one.
    current = std::move(*next);
  }
}

std::unique_ptr<HttpClient> getClient() { return getClient(*realEnv()); }

std::unique_ptr<HttpClient> getClient(Env& env) {
  return std::make_unique<HttpClient>(env.newTransport(http::TransportOptions{}),
                                      proxyFromEnvironment());
}

std::unique_ptr<HttpClient> getClient(const http::TransportOptions& options) {
  return std::make_unique<HttpClient>(http::newTransport(options), proxyFromEnvironment());
}

}  // namespace krv
