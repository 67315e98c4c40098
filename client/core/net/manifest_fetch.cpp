#include "core/net/manifest_fetch.h"

#include "base/format.h"
#include "core/format/manifest_json.h"

namespace krv {
namespace {

ManifestFetch failed(Error e, int status) { return {std::unexpected(std::move(e)), status}; }

}  // namespace

ManifestFetch fetchManifest(const Context& ctx, std::string_view url) {
  return fetchManifest(*getClient(), ctx, url);
}

ManifestFetch fetchManifest(HttpClient& client, const Context& ctx, std::string_view url) {
  auto resp = client.get(ctx, url,
                         {{"User-Agent", kUserAgent},
                          {"Cache-Control", "no-cache, no-store"},
                          {"Pragma", "no-cache"}});
  if (!resp) return failed(resp.error(), 0);
  http::Response& r = **resp;
  if (r.status != 200)
    return failed(Error(formatText("Update server HTTP %d", r.status)), r.status);
  if (r.contentLength > kManifestMaxDeclared) return failed(Error("Manifest is too large"), 200);

  std::string body;
  char buf[65536];
  while (body.size() < kManifestReadLimit) {
    auto n = r.read(buf, std::min(sizeof(buf), kManifestReadLimit - body.size()));
    if (!n)
      return failed(Error::withCause("Invalid manifest: " + n.error().text(), n.error()), 200);
    if (*n == 0) break;
    body.append(buf, *n);
  }
  auto manifest = parseManifest(body);
  if (!manifest) {
    return failed(
        Error::withCause("Invalid manifest: " + manifest.error().text(), manifest.error()), 200);
  }
  return {std::move(*manifest), 200, std::move(body)};
}

std::vector<std::string> manifestAddresses(const std::string& url) {
  auto base = [&](std::string_view ending) { return url.substr(0, url.size() - ending.size()); };
  if (url.ends_with("/manifest.json")) {
    std::string b = base("/manifest.json");
    return {b + "/manifest-v3.json", b + "/manifest-v2.json", url};
  }
  if (url.ends_with("/manifest-v2.json"))
    return {base("/manifest-v2.json") + "/manifest-v3.json", url};
  if (url.ends_with("/manifest-v3.json")) {
    std::string b = base("/manifest-v3.json");
    return {url, b + "/manifest-v2.json", b + "/manifest.json"};
  }
  return {url};
}

}  // namespace krv
