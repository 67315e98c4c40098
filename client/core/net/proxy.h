// Proxy choice from the environment: HTTPS_PROXY for https addresses,
// HTTP_PROXY for http ones (each also in lower case, the upper-case form
// winning), and NO_PROXY for the hosts that are reached directly.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/format/url.h"

namespace krv {

struct ProxySettings {
  std::string httpsProxy;
  std::string httpProxy;
  std::string noProxy;
};

// The settings of the process's environment.
ProxySettings proxyFromEnvironment();

// The proxy of one request: its address without the credentials, and the
// user name and password written in the setting ("http://user:pw@host:port"),
// percent-decoded. The credentials go to that proxy only, by Basic proxy
// authentication, and are never part of a text that is shown.
struct ProxyRoute {
  std::string url;  // "" for a direct connection
  std::string user;
  std::string password;

  bool hasCredentials() const { return !user.empty() || !password.empty(); }
};

// The proxy for a request to target, or an error for a malformed proxy
// setting (whose text leaves out the credentials). Loopback hosts
// (localhost, 127.0.0.0/8, ::1) are always reached directly. NO_PROXY is a
// comma-separated list as curl reads it: "*" for every host; host names
// (matching the host and every name below it; a leading "." or "*."
// changes nothing); IP addresses; address ranges in CIDR form
// ("10.0.0.0/8", "192.168.1.0/24", "fd00::/8" or "[fd00::]/8") matching IP
// literal hosts of that range; names and addresses optionally with ":port"
// (an IPv6 address then in brackets).
Result<ProxyRoute> proxyFor(const ProxySettings& settings, const Url& target);

// The proxy's address alone ("http://host:port" or "https://..."), "" for a
// direct connection.
Result<std::string> chooseProxy(const ProxySettings& settings, const Url& target);

}  // namespace krv
