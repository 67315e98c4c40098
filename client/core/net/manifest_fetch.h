// Fetching the league's manifest from its update server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/format/manifest.h"
#include "core/net/http_client.h"

namespace krv {

// A declared Content-Length above this refuses the manifest unread.
inline constexpr std::int64_t kManifestMaxDeclared = 2'097'152;

struct ManifestFetch {
  Result<Manifest> manifest;
  int status = 0;      // the HTTP status, 0 when no response arrived
  std::string body{};  // the bytes read, when the manifest was valid
};

// GET of the address with the no-cache headers, then the status and size
// checks and parseManifest. The body is closed on every way out.
ManifestFetch fetchManifest(const Context& ctx, std::string_view url);
ManifestFetch fetchManifest(HttpClient& client, const Context& ctx, std::string_view url);

struct ManifestText {
  Result<std::string> body;
  int status = 0;
};
// The same request, status and size checks, giving the bytes read (at most
// kManifestReadLimit) unparsed.
ManifestText fetchManifestText(HttpClient& client, const Context& ctx, std::string_view url);

// The addresses a refresh tries, in order, for the configured one: the three
// published generations of the manifest when the address ends with one of
// their file names, otherwise only the address.
std::vector<std::string> manifestAddresses(const std::string& url);

}  // namespace krv
