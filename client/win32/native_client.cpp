// The program's window: the portable logic bound to this App.
#include "ui/native_client.h"

#include "core/format/championship_visibility.h"
#include "core/format/version_notice.h"
#include "core/jobs/snapshot.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "ui/app_target.h"
#include "win32/native_window.h"

namespace krv {

bool hasNativeWindow() { return true; }

bool runNativeClient(App& app) {
  // Outlives the window: its tasks end before the App is left behind.
  ui::AppTarget target(app);
  target.setExecutableDir(fs::dirName(host::executablePath()));
  win::WindowLinks links;
  links.snapshot = [&app] { return app.snapshot(); };
  links.visibleChampionships = [](const std::vector<Championship>& all, int year) {
    return visibleChampionships(all, year);
  };
  links.isNewerClientVersion = [](std::string_view latest, std::string_view current) {
    return isNewerClientVersion(latest, current);
  };
  links.target = &target;
  // A place that cannot be written only costs the next start its place.
  links.closed = [&app](const WindowPlace& place) { (void)app.storeWindowPlace(place); };
  links.started = [&app, &target](ui::nUI& ui) {
    // The status pill and the cards read what this finds.
    target.startLocalCheck();
    Config config;
    {
      std::shared_lock lock(app.mu);
      config = app.Config;
    }
    // The recovery may still run as a job (startRecovery): the start's
    // notice and refresh wait for its end.
    ui.startAfterRecovery(config.AutoCheck && !config.ManifestURL.empty());
  };
  return win::runWindow(app, std::move(links));
}

}  // namespace krv
