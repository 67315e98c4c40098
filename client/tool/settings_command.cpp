// -set-manifest URL [-key KEY] and -set-game DIR: SAVE SETTINGS from the
// command line. The value is checked as the Configuration page checks it,
// the other members of config.json stay as the file holds them, and the
// file is written as the page writes it (writeConfigChange).
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "core/app/game_folder.h"
#include "core/format/paths.h"
#include "core/install/install_journal.h"
#include "core/trust/league_trust.h"
#include "platform/fs.h"
#include "tool/driver_session.h"

namespace krv {

int runSettings(DriverSession& s, bool manifest) {
  auto dataDir = resolveDataDir(s.opts.data);
  if (!dataDir) {
    s.error(dataDir.error().text());
    return kExitFailure;
  }
  s.dataDir = *dataDir;
  std::shared_ptr<Env> env = realEnv();
  ConfigFile file = readConfigFile(*env, s.dataDir);
  if (!file.problem.empty()) {
    // Writing now would put the defaults in place of the driver's other
    // settings, which the file may still hold.
    s.error(configProblemText(file.problem));
    s.error("Nothing was saved: correct or delete config.json, then run -" +
            std::string(manifest ? "set-manifest" : "set-game") + " again");
    return kExitUsage;
  }
  Config config = file.config;
  const bool withKey = std::ranges::find(s.opts.given, "key") != s.opts.given.end();
  if (manifest) {
    config.ManifestURL = std::string(trimSpace(s.opts.setManifest));
    if (auto valid = validateSource(config.ManifestURL, true); !valid) {
      s.error(valid.error().text());
      return kExitUsage;
    }
    if (withKey) {
      if (auto set = setLeagueKey(config, config.ManifestURL, s.opts.key); !set) {
        s.error(set.error().text());
        return kExitUsage;
      }
    }
  } else {
    // An empty folder is saved as empty: the game folder is then detected
    // at each start.
    std::string folder(trimSpace(s.opts.setGame));
    if (!folder.empty()) {
      if (auto valid = checkAMS2(folder); !valid) {
        s.error(valid.error().text());
        return kExitUsage;
      }
      // The folder the driver means, not one that moves with the working folder.
      auto full = fs::absolute(folder);
      if (!full) {
        s.error(full.error().text());
        return kExitFailure;
      }
      folder = *full;
    }
    config.AMS2Path = folder;
  }
  // Another client's install works on the folder it started with to its
  // end: the game folder is not changed under it.
  std::optional<InstallLock> installing;
  if (!manifest && config.AMS2Path != file.config.AMS2Path) {
    auto held = InstallLock::acquire(*env, s.dataDir);
    if (!held) {
      s.error(held.error().text());
      return kExitFailure;
    }
    installing.emplace(std::move(*held));
  }
  auto written = writeConfigChange(*env, s.dataDir, file.config, config);
  if (!written) {
    s.error(written.error().text());
    return kExitFailure;
  }
  installing.reset();
  if (withKey) {
    if (auto adopted = adoptConfiguredKeys(*env, s.dataDir, config, config.ManifestURL); !adopted) {
      // config.json holds the key, and the next refresh takes it up from
      // there (reconfigured): the setting stands.
      s.error(adopted.error().text() +
              "; the key saved in config.json is taken up at the next refresh");
    }
  }
  s.out("Configuration saved.\n");
  if (manifest) {
    s.out("Manifest URL: " + config.ManifestURL + "\n");
    if (withKey) s.out(leagueKeySetText(s.opts.key, config.ManifestURL) + "\n");
  } else {
    s.out("Game folder: " +
          (config.AMS2Path.empty() ? std::string("(detected at each start)") : config.AMS2Path) +
          "\n");
  }
  return kExitOK;
}

}  // namespace krv
