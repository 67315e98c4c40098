// App::refresh: fetch with the fallback between manifest generations, keep
// this year's championships, publish, clear out stale resumable downloads,
// rescan.
#include <mutex>
#include <shared_mutex>

#include "core/app.h"
#include "core/championship_visibility.h"
#include "core/http_client.h"
#include "core/manifest_fetch.h"
#include "core/paths.h"
#include "core/resume.h"
#include "platform/host.h"

namespace krv {

Status App::refresh(const Context& ctx, bool fullCheck) {
  std::string url;
  {
    std::shared_lock lock(mu);
    url = Config.ManifestURL;
  }
  if (url.empty()) return fail("Configure manifest URL in Configuration");
  if (auto valid = validateSource(url, true); !valid) return valid;

  auto addresses = manifestAddresses(url);
  std::optional<::krv::Manifest> fetched;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto got = fetchManifest(*getClient(env()), ctx, addresses[i]);
    if (got.manifest) {
      fetched = std::move(*got.manifest);
      break;
    }
    // Only a missing file moves on to the next generation's name.
    if (got.status != 404 || i + 1 == addresses.size())
      return std::unexpected(got.manifest.error());
  }

  fetched->Championships = visibleChampionships(fetched->Championships, env().localNow().year);
  auto published = std::make_shared<const ::krv::Manifest>(std::move(*fetched));
  {
    std::unique_lock lock(mu);
    Manifest = published;
    Error.clear();
  }
  // Kept parts of archive versions the league no longer lists will not be
  // continued.
  removeStaleResumes(*this, *published);
  scanAll(fullCheck);
  return ok();
}

}  // namespace krv
