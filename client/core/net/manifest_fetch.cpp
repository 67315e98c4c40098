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

ManifestText fetchManifestText(HttpClient& client, const Context& ctx, std::string_view url) {
  auto resp = client.get(ctx, url,
                         {{"User-Agent", kUserAgent},
                          {"Cache-Control", "no-cache, no-store"},
                          {"Pragma", "no-cache"}});
  if (!resp) return {std::unexpected(resp.error()), 0};
  http::Response& r = **resp;
  if (r.status != 200) {
    return {std::unexpected(Error(formatText("Update server HTTP %d", r.status))), r.status};
  }
  if (r.contentLength > kManifestMaxDeclared) {
    return {std::unexpected(Error("Manifest is too large")), 200};
  }
  std::string body;
  char buf[65536];
  while (body.size() < kManifestReadLimit) {
    auto n = r.read(buf, std::min(sizeof(buf), kManifestReadLimit - body.size()));
    if (!n) {
      return {std::unexpected(Error::withCause("Invalid manifest: " + n.error().text(), n.error())),
              200};
    }
    if (*n == 0) break;
    body.append(buf, *n);
  }
  return {std::move(body), 200};
}

ManifestFetch fetchManifest(HttpClient& client, const Context& ctx, std::string_view url) {
  auto text = fetchManifestText(client, ctx, url);
  if (!text.body) return failed(text.body.error(), text.status);
  auto manifest = parseManifest(*text.body);
  if (!manifest) {
    return failed(
        Error::withCause("Invalid manifest: " + manifest.error().text(), manifest.error()), 200);
  }
  return {std::move(*manifest), 200, std::move(*text.body)};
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
