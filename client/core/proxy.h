// Proxy choice from the environment: HTTPS_PROXY for https addresses,
// HTTP_PROXY for http ones (each also in lower case, the upper-case form
// winning), and NO_PROXY for the hosts that are reached directly.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/url.h"

namespace krv {

struct ProxySettings {
  std::string httpsProxy;
  std::string httpProxy;
  std::string noProxy;
};

// The settings of the process's environment.
ProxySettings proxyFromEnvironment();

// The proxy URL for a request to target ("http://host:port" or "https://..."),
// "" for a direct connection, or an error for a malformed proxy setting.
// Loopback hosts (localhost, 127.0.0.0/8, ::1) are always reached directly.
// NO_PROXY is a comma-separated list of host names (matching the host and
// every name below it; a leading "." or "*." changes nothing), IP addresses,
// each optionally with ":port", or "*" for every host.
Result<std::string> chooseProxy(const ProxySettings& settings, const Url& target);

}  // namespace krv
