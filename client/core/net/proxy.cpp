#include "core/net/proxy.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "core/format/ip_address.h"
#include "platform/host.h"

namespace krv {
namespace {

std::string firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto v = host::get(name); v && !v->empty()) return *v;
  }
  return "";
}

bool isLoopback(std::string_view host) {
  std::string h = toLowerAscii(host);
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  auto ip = parseIpAddress(h);
  if (!ip) return false;
  if (!ip->v6) return ip->bytes[0] == 127;
  static const IpAddress kV6Loopback = *parseIpAddress("::1");
  return *ip == kV6Loopback;
}

std::string defaultPort(const Url& u) {
  if (!u.port.empty()) return u.port;
  return u.scheme == "https" ? "443" : "80";
}

// A CIDR prefix length: one to three decimal digits.
std::optional<int> prefixLength(std::string_view s) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// One NO_PROXY entry against the target's host (lower case) and port.
bool entryMatches(std::string_view entry, const std::string& host, const std::string& port) {
  std::string e = toLowerAscii(trimSpace(entry));
  if (e.empty()) return false;
  if (e == "*") return true;
  std::string entryPort, bits;
  bool range = false;
  if (e.starts_with("[")) {  // [v6], [v6]:port or [v6]/bits
    auto close = e.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = e.substr(close + 1);
    if (rest.starts_with(":")) {
      entryPort = rest.substr(1);
    } else if (rest.starts_with("/")) {
      range = true;
      bits = rest.substr(1);
    } else if (!rest.empty()) {
      return false;
    }
    e = e.substr(1, close - 1);
  } else if (auto slash = e.find('/'); slash != std::string::npos) {
    range = true;
    bits = e.substr(slash + 1);
    e.resize(slash);
  } else if (auto colon = e.rfind(':'); colon != std::string::npos && e.find(':') == colon) {
    entryPort = e.substr(colon + 1);
    e = e.substr(0, colon);
  }
  if (!entryPort.empty() && entryPort != port) return false;

  // Addresses are compared as numbers, so "fd00:0::1" is "fd00::1"; an
  // address entry never matches a host name, nor a name entry an address.
  const auto entryIp = parseIpAddress(e);
  const auto hostIp = parseIpAddress(host);
  if (range) {
    const auto length = prefixLength(bits);
    return length && entryIp && hostIp && inPrefix(*hostIp, *entryIp, *length);
  }
  if (entryIp || hostIp) return entryIp && hostIp && *entryIp == *hostIp;

  if (e.starts_with("*.")) e.erase(0, 2);
  if (e.starts_with(".")) e.erase(0, 1);
  if (e.empty()) return false;
  return host == e ||
         (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.');
}

bool bypassed(std::string_view noProxy, const Url& target) {
  const std::string host = toLowerAscii(target.host), port = defaultPort(target);
  while (true) {
    const auto comma = noProxy.find(',');
    if (entryMatches(noProxy.substr(0, comma), host, port)) return true;
    if (comma == std::string_view::npos) return false;
    noProxy.remove_prefix(comma + 1);
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded; a "%" that starts none stays as it is.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Where the authority of a proxy setting starts: after "scheme://", or at
// the start of a setting written without a scheme.
std::size_t authorityStart(std::string_view raw) {
  const auto sep = raw.find("://");
  return sep == std::string_view::npos ? 0 : sep + 3;
}

// The setting as it may be shown: whatever stands between the authority's
// start and the last "@" is left out, however malformed the rest.
std::string withoutCredentials(std::string_view raw) {
  const std::size_t start = authorityStart(raw);
  const auto at = raw.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(raw);
  return std::string(raw.substr(0, start)) + std::string(raw.substr(at + 1));
}

}  // namespace

ProxySettings proxyFromEnvironment() {
  return {firstSet("HTTPS_PROXY", "https_proxy"), firstSet("HTTP_PROXY", "http_proxy"),
          firstSet("NO_PROXY", "no_proxy")};
}

Result<ProxyRoute> proxyFor(const ProxySettings& settings, const Url& target) {
  const std::string& raw = target.scheme == "https" ? settings.httpsProxy : settings.httpProxy;
  if (raw.empty() || isLoopback(target.host) || bypassed(settings.noProxy, target)) {
    return ProxyRoute{};
  }
  ProxyRoute route;
  // The credentials end at the last "@" of the authority (a password may
  // hold an "@" of its own).
  std::string text(raw);
  const std::size_t start = authorityStart(text);
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  if (const auto at = std::string_view(text).substr(start, end - start).rfind('@');
      at != std::string_view::npos) {
    const std::string_view userinfo = std::string_view(text).substr(start, at);
    const auto colon = userinfo.find(':');
    route.user = percentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) route.password = percentDecode(userinfo.substr(colon + 1));
    text.erase(start, at + 1);
  }
  // A setting without a scheme names an HTTP proxy.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto proxy = parseUrl(text);
  if (!proxy || proxy->host.empty() || (proxy->scheme != "http" && proxy->scheme != "https")) {
    return fail(formatText("invalid proxy address %s", quote(withoutCredentials(raw)).c_str()));
  }
  const bool v6 = proxy->host.find(':') != std::string::npos;
  route.url = proxy->scheme + "://" + (v6 ? "[" + proxy->host + "]" : proxy->host);
  if (!proxy->port.empty()) route.url += ":" + proxy->port;
  return route;
}

Result<std::string> chooseProxy(const ProxySettings& settings, const Url& target) {
  auto route = proxyFor(settings, target);
  if (!route) return fail(route.error());
  return route->url;
}

}  // namespace krv
