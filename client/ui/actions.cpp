// What every button, tab and navigation entry does: nUI::action by name,
// and the two starters of background work. Runs on the window thread; the
// slow work (refresh, scan, jobs) runs in tasks of its own and reaches the
// screen through the timer's paints.
#include <algorithm>

#include "base/text.h"
#include "core/format/paths.h"
#include "core/format/version_notice.h"
#include "core/jobs/update_all.h"
#include "core/trust/league_key.h"
#include "core/trust/league_trust.h"
#include "ui/nui.h"

namespace krv::ui {

namespace {

struct ActionWord {
  Action action;
  std::string_view word;
};
// The action table: every action and its word.
constexpr ActionWord kActionWords[] = {
    {Action::Min, "min"},
    {Action::Close, "close"},
    {Action::Page, "page"},
    {Action::Choose, "choose"},
    {Action::Refresh, "refresh"},
    {Action::Scan, "scan"},
    {Action::Download, "download"},
    {Action::Install, "install"},
    {Action::Open, "open"},
    {Action::Cancel, "cancel"},
    {Action::Browse, "browse"},
    {Action::AutoCheck, "autocheck"},
    {Action::Save, "save"},
    {Action::SaveRefresh, "save-refresh"},
    {Action::ClientRelease, "client-release"},
    {Action::UpdateAll, "update-all"},
    {Action::Restore, "restore"},
    {Action::Remove, "remove"},
    {Action::CleanUp, "clean-up"},
    {Action::KeepFewer, "keep-fewer"},
    {Action::KeepMore, "keep-more"},
    {Action::VerifyAll, "verify-all"},
    {Action::PasteKey, "paste-key"},
};

}  // namespace

std::string_view actionWord(Action action) {
  for (const ActionWord& a : kActionWords) {
    if (a.action == action) return a.word;
  }
  return "";
}

void nUI::action(Action what, const std::string& arg) {
  if (what == Action::None) return;
  if (onAction) onAction(std::string(actionWord(what)), arg);
  switch (what) {
    case Action::None:
      return;
    case Action::Min:
      host_.minimize();
      break;
    case Action::Close:
      if (const AppSnapshot s = snapshot(); s.Job.Active) {
        return showMsg(closeRefusal(s.Job), MsgKind::Error);
      }
      return host_.destroy();
    case Action::Page:
      setPage(arg);
      break;
    case Action::Choose:
      selected = arg;
      setPage("championships");
      break;
    case Action::Refresh:
      refreshAsync();
      break;
    case Action::Scan:
      scanAsync();
      break;
    case Action::VerifyAll:
      return verifyAll();
    case Action::PasteKey:
      return pasteKey();
    case Action::Download:
      if (!target || repeatOfRunning(what, arg)) return;
      if (auto started = launch(what, JobKind::Download, arg); !started) {
        return showMsg(started.error().text(), MsgKind::Error);
      }
      return showMsg("Downloading selected content...");
    case Action::Install:
      install(arg);
      break;
    case Action::UpdateAll:
      updateAll(arg);
      break;
    case Action::Restore:
    case Action::Remove:
      undo(what == Action::Remove, arg);
      break;
    case Action::CleanUp:
      if (!target) return;
      if (repeatOfRunning(what, arg)) return;
      if (auto started = launch(what, JobKind::CleanUp, ""); !started) {
        return showMsg(started.error().text(), MsgKind::Error);
      }
      break;
    case Action::KeepFewer:
    case Action::KeepMore:
      keepBackups = std::clamp(keepBackups + (what == Action::KeepMore ? 1 : -1), kKeepBackupsMin,
                               kKeepBackupsMax);
      break;
    case Action::Open:
      if (reveal(arg)) return;
      break;
    case Action::Cancel:
      // A job that has ended meanwhile has nothing left to cancel.
      if (target && target->cancelJob()) return showMsg("Cancelling...");
      break;
    case Action::Browse:
      return browse();
    case Action::AutoCheck:
      autoCheck = !autoCheck;
      break;
    case Action::Save:
    case Action::SaveRefresh:
      return save(what == Action::SaveRefresh);
    case Action::ClientRelease:
      return releaseLink();
  }
  redraw();
}

Status nUI::launch(Action what, JobKind kind, const std::string& id,
                   const std::optional<std::vector<PackageRef>>& confirmed) {
  auto started = target->launchJob(kind, id, confirmed);
  if (started) {
    // The end of this job is yet to be noticed.
    jobEndNoticed = false;
    launchedAction_ = what;
    launchedArg_ = id;
  }
  return started;
}

bool nUI::repeatOfRunning(Action what, const std::string& arg) {
  // The second click of a double click, or a click on the same button
  // while its job runs: the job is already under way.
  return launchedAction_ == what && launchedArg_ == arg && snapshot().Job.Active;
}

void nUI::install(const std::string& id) {
  if (repeatOfRunning(Action::Install, id)) return;
  // The package as the card showed it; the job refuses another version.
  std::optional<std::vector<PackageRef>> confirmed;
  const AppSnapshot s = snapshot();
  for (const Championship& ship : activeShips(s)) {
    for (const Package& pkg : ship.Packages) {
      if (pkg.ID == id && !confirmed) confirmed = std::vector<PackageRef>{{pkg.ID, pkg.Version}};
    }
  }
  // The install job itself refuses packages that are not to be copied.
  if (!host_.confirmInstall(installQuestion())) return;
  if (!target) return;
  if (auto started = launch(Action::Install, JobKind::Install, id, confirmed); !started) {
    showMsg(started.error().text(), MsgKind::Error);
  }
}

void nUI::updateAll(const std::string& shipID) {
  if (repeatOfRunning(Action::UpdateAll, shipID)) return;
  // The question counts the packages the paint that offered the button
  // saw; the job takes exactly those, or refuses when they have changed.
  const AppSnapshot s = snapshot();
  std::vector<PackageRef> plan;
  for (const Championship& ship : activeShips(s)) {
    if (ship.ID != shipID) continue;
    plan.clear();
    for (const Package& pkg : updatePlan(ship, s.Scans)) plan.push_back({pkg.ID, pkg.Version});
  }
  if (plan.empty()) return showMsg(kNothingToUpdate);
  if (!host_.confirmInstall(installQuestion(static_cast<int>(plan.size())))) return;
  if (!target) return;
  if (auto started = launch(Action::UpdateAll, JobKind::UpdateAll, shipID, plan); !started) {
    showMsg(started.error().text(), MsgKind::Error);
  }
}

void nUI::undo(bool all, const std::string& id) {
  const Action what = all ? Action::Remove : Action::Restore;
  if (repeatOfRunning(what, id)) return;
  const AppSnapshot s = snapshot();
  auto found = s.History.find(id);
  if (found == s.History.end()) return;
  const PackageHistory& h = found->second;
  if (!host_.confirmInstall(undoQuestion(all, h))) return;
  if (!target) return;
  JobKind kind = all ? JobKind::Remove : JobKind::Restore;
  if (h.ChangedLeft) kind = all ? JobKind::RemoveAnyway : JobKind::RestoreAnyway;
  if (auto started = launch(what, kind, id); !started) {
    showMsg(started.error().text(), MsgKind::Error);
  }
}

std::string undoQuestion(bool all, const PackageHistory& h) {
  const std::string files =
      std::to_string(h.Files) + (h.Files == 1 ? " file" : " files") + " of this package";
  if (h.ChangedLeft) {
    return files + " changed since it was installed. " + (all ? "Remove" : "Restore") +
           " anyway, putting back what was there before? Close the game before continuing.";
  }
  if (all) {
    return "Remove this package? " + files +
           " go back to what the game folder held before it came. Close the game before "
           "continuing.";
  }
  return "Restore the version installed before the last install of this package? Files changed "
         "since will be left alone. Close the game before continuing.";
}

bool nUI::reveal(const std::string& id) {
  if (!target) return false;
  const AppSnapshot s = snapshot();
  for (const Championship& ship : activeShips(s)) {
    for (const Package& pkg : ship.Packages) {
      if (pkg.ID != id) continue;
      // An Explorer that cannot be started is not worth a message.
      if (sourceOf(pkg) == PackageSource::Files) {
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
  if (!chosen) return showMsg(chosen.error().text(), MsgKind::Error);
  host_.setPathText(*chosen);
  showMsg("Folder selected. Press SAVE SETTINGS.");
}

void nUI::save(bool thenRefresh) {
  Config config;
  config.AMS2Path = std::string(trimSpace(host_.pathText()));
  config.ManifestURL = std::string(trimSpace(host_.urlText()));
  config.AutoCheck = autoCheck;
  config.KeepBackups = keepBackups;
  // The league keys are not on the page: they stay as configured.
  config.TrustedKeys = snapshot().Config.TrustedKeys;
  if (!config.AMS2Path.empty()) {
    if (auto valid = checkFolder(config.AMS2Path); !valid) {
      return showMsg(valid.error().text(), MsgKind::Error);
    }
  }
  if (auto valid = validateSource(config.ManifestURL, true); !valid) {
    return showMsg(valid.error().text(), MsgKind::Error);
  }
  if (!target) return;
  if (auto saved = target->storeConfig(config); !saved) {
    return showMsg(saved.error().text(), MsgKind::Error);
  }
  showMsg("Configuration saved.");
  if (thenRefresh) refreshAsync();
}

void nUI::pasteKey() {
  auto text = host_.clipboardText();
  if (!text || trimSpace(*text).empty()) {
    return showMsg("Copy the league's key (krv-p256:...) first, then press PASTE KEY",
                   MsgKind::Error);
  }
  Config config = snapshot().Config;
  if (config.ManifestURL.empty()) {
    return showMsg("Configure manifest URL in Configuration", MsgKind::Error);
  }
  if (auto set = setLeagueKey(config, config.ManifestURL, *text); !set) {
    return showMsg(set.error().text(), MsgKind::Error);
  }
  if (!target) return;
  if (auto saved = target->storeConfig(config); !saved) {
    return showMsg(saved.error().text(), MsgKind::Error);
  }
  showMsg("The league key " + leagueKeyIDOf(*text) + " is trusted for " + config.ManifestURL +
          " from the next refresh");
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
  if (!host_.openURL(url)) {
    return showMsg("Could not open release download link.", MsgKind::Error);
  }
  redraw();
}

void nUI::refreshAsync() {
  showMsg("Checking KRV update server...");
  if (target) target->startRefresh();
}

void nUI::scanAsync() {
  showMsg("Verifying AMS2 files (SHA-256)...");
  if (!target) return;
  // The message line tells what the scan did once it has ended.
  scanWatch = snapshot().ScansStarted;
  target->startScan();
}

void nUI::verifyAll() {
  const AppSnapshot s = snapshot();
  if (!s.Manifest) return showMsg("Check for updates first: there is nothing to verify yet.");
  if (!host_.askYesNo("Verify all AMS2 files", fullCheckQuestion(s))) return;
  if (!target) return;
  showMsg("Verifying all AMS2 files (SHA-256)...");
  scanWatch = s.ScansStarted;
  target->startFullCheck();
}

}  // namespace krv::ui
