/*
 * Turns the process's proxy variables into a direct connection or a proxy URL for one request. The
 * settings are read into a plain struct and passed in, so the choice itself does not touch the
 * environment. chooseProxy picks a setting by the target's scheme, lets loopback hosts and
 * NO_PROXY matches go direct, and parses the setting last, so a malformed one is an error just for
 * requests that would use it.
 */
#include "core/proxy.h"

#include "base/format.h"
#include "base/text.h"
#include "platform/env.h"

namespace krv {
namespace {

std::string firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    // A variable set to an empty string counts as unset, so the lower-case form still gets its
    // turn.
    if (auto v = env::get(name); v && !v->empty()) return *v;
  }
  return "";
}

bool isLoopback(std::string_view host) {
  std::string h = toLowerAscii(host);
  if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

std::string defaultPort(const Url& u) {
  if (!u.port.empty()) return u.port;
  return u.scheme == "https" ? "443" : "80";
}

// One NO_PROXY entry against the target's host (lower case) and port.
bool entryMatches(std::string_view entry, const std::string& host, const std::string& port) {
  std::string e = toLowerAscii(trimSpace(entry));
  if (e.empty()) return false;
  if (e == "*") return true;
  // A single colon splits off a port, as in example.com:8080; several colons without brackets, as
  // in ::1, are an IPv6 address and stay whole.
  std::string entryPort;
  if (e.starts_with("[")) {  // [v6] or [v6]:port
    auto close = e.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < e.size() && e[close + 1] == ':') entryPort = e.substr(close + 2);
    e = e.substr(1, close - 1);
  } else if (auto colon = e.rfind(':'); colon != std::string::npos && e.find(':') == colon) {
    entryPort = e.substr(colon + 1);
    e = e.substr(0, colon);
  }
  if (!entryPort.empty() && entryPort != port) return false;
  if (e.starts_with("*.")) e.erase(0, 2);
  if (e.starts_with(".")) e.erase(0, 1);
  if (e.empty()) return false;
  // The dot test keeps whole labels: example.com covers a.example.com but not badexample.com.
  return host == e ||
         (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.');
}

}  // namespace

ProxySettings proxyFromEnvironment() {
  return {firstSet("HTTPS_PROXY", "https_proxy"), firstSet("HTTP_PROXY", "http_proxy"),
          firstSet("NO_PROXY", "no_proxy")};
}

Result<std::string> chooseProxy(const ProxySettings& settings, const Url& target) {
  const std::string& raw = target.scheme == "https" ? settings.httpsProxy : settings.httpProxy;
  if (raw.empty() || isLoopback(target.host)) return std::string();
  std::string host = toLowerAscii(target.host), port = defaultPort(target);
  std::string_view list = settings.noProxy;
  while (true) {
    auto comma = list.find(',');
    // With no comma left, substr takes the rest, so the last entry is tested before the loop ends.
    if (entryMatches(list.substr(0, comma), host, port)) return std::string();
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // A setting without a scheme names an HTTP proxy.
  std::string text = raw.find("://") == std::string::npos ? "http://" + raw : raw;
  auto proxy = parseUrl(text);
  if (!proxy || proxy->host.empty() || (proxy->scheme != "http" && proxy->scheme != "https")) {
    return fail(formatText("invalid proxy address %s", quote(raw).c_str()));
  }
  // Only scheme, host and port: credentials in a proxy setting are not sent.
  bool v6 = proxy->host.find(':') != std::string::npos;
  std::string out = proxy->scheme + "://" + (v6 ? "[" + proxy->host + "]" : proxy->host);
  if (!proxy->port.empty()) out += ":" + proxy->port;
  return out;
}

}  // namespace krv
