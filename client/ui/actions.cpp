// What every button, tab and navigation entry does: nUI::action by name,
// and the two starters of background work. Runs on the window thread; the
// slow work (refresh, scan, jobs) runs in tasks of its own and reaches the
// screen through the timer's paints.
#include "base/text.h"
#include "core/paths.h"
#include "core/version_notice.h"
#include "ui/nui.h"

namespace krv::ui {

void nUI::action(const std::string& name, const std::string& arg) {
  if (onAction) onAction(name, arg);
  if (name == "min") {
    host_.minimize();
  } else if (name == "close") {
    if (snapshot().Job.Active) return showMsg("Cancel or finish installation before closing.");
    return host_.destroy();
  } else if (name == "page") {
    setPage(arg);
  } else if (name == "choose") {
    selected = arg;
    setPage("championships");
  } else if (name == "refresh") {
    refreshAsync();
  } else if (name == "scan") {
    scanAsync();
  } else if (name == "download") {
    if (!target) return;
    if (auto started = target->launchJob("download", arg); !started) {
      return showMsg(started.error().text());
    }
    return showMsg("Downloading selected content...");
  } else if (name == "install") {
    install(arg);
  } else if (name == "open") {
    if (reveal(arg)) return;
  } else if (name == "cancel") {
    if (target) target->cancelJob();
    return showMsg("Cancelling...");
  } else if (name == "browse") {
    return browse();
  } else if (name == "autocheck") {
    autoCheck = !autoCheck;
  } else if (name == "save" || name == "save-refresh") {
    return save(name == "save-refresh");
  } else if (name == "client-release") {
    return releaseLink();
  }
  redraw();
}

void nUI::install(const std::string& id) {
  // The install job itself refuses packages that are not to be copied.
  if (!host_.confirmInstall()) return;
  if (!target) return;
  if (auto started = target->launchJob("install", id); !started) showMsg(started.error().text());
}

bool nUI::reveal(const std::string& id) {
  if (!target) return false;
  const AppSnapshot s = snapshot();
  for (const Championship& ship : activeShips(s)) {
    for (const Package& pkg : ship.Packages) {
      if (pkg.ID != id) continue;
      // An Explorer that cannot be started is not worth a message.
      if (pkg.Source == "files") {
        (void)revealFolder(target->downloadDir(pkg));
      } else {
        (void)revealFile(target->downloadPath(pkg));
      }
      return true;
    }
  }
  return false;
}

void nUI::browse() {
  auto chosen = browseFolder();
  if (!chosen) return showMsg(chosen.error().text());
  host_.setPathText(*chosen);
  showMsg("Folder selected. Press SAVE SETTINGS.");
}

void nUI::save(bool thenRefresh) {
  Config config;
  config.AMS2Path = std::string(trimSpace(host_.pathText()));
  config.ManifestURL = std::string(trimSpace(host_.urlText()));
  config.AutoCheck = autoCheck;
  if (!config.AMS2Path.empty()) {
    if (auto valid = checkFolder(config.AMS2Path); !valid) return showMsg(valid.error().text());
  }
  if (auto valid = validateSource(config.ManifestURL, true); !valid) {
    return showMsg(valid.error().text());
  }
  if (!target) return;
  if (auto saved = target->storeConfig(config); !saved) return showMsg(saved.error().text());
  showMsg("Configuration saved.");
  if (thenRefresh) refreshAsync();
}

void nUI::releaseLink() {
  const AppSnapshot s = snapshot();
  const auto newer = [this](std::string_view latest) {
    return isNewerClientVersion ? isNewerClientVersion(latest, kClientVersion)
                                : krv::isNewerClientVersion(latest, kClientVersion);
  };
  if (!s.Manifest || !newer(s.Manifest->Client.LatestVersion)) {
    return showMsg("No newer KRV Client is available.");
  }
  // Only an HTTPS address is handed to the shell.
  const std::string& url = s.Manifest->Client.ReleaseURL;
  if (!validateSource(url, false)) {
    return showMsg(
        "A new client version is available. Contact the league administrator for the installer.");
  }
  if (!host_.openURL(url)) return showMsg("Could not open release download link.");
  redraw();
}

void nUI::refreshAsync() {
  showMsg("Checking KRV update server...");
  if (target) target->startRefresh();
}

void nUI::scanAsync() {
  showMsg("Verifying AMS2 files (SHA-256)...");
  if (target) target->startScan();
}

}  // namespace krv::ui
