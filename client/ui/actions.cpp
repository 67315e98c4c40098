// What every button, tab and navigation entry does: nUI::action by name,
// and the two starters of background work. Runs on the window thread; the
// slow work (refresh, scan, jobs) runs in tasks of its own and reaches the
// screen through the timer's paints.
#include <algorithm>
#include <optional>
#include <utility>

#include "base/text.h"
#include "core/format/conflicts.h"
#include "core/format/paths.h"
#include "core/format/version_notice.h"
#include "core/jobs/self_update.h"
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
    {Action::Dismiss, "dismiss"},
    {Action::VerifyAll, "verify-all"},
    {Action::PasteKey, "paste-key"},
    {Action::ClientUpdate, "client-update"},
};

// A Choose argument: a place, digits only.
std::optional<std::size_t> parseChoice(const std::string& arg) {
  if (arg.empty() || arg.size() > 6) return std::nullopt;
  std::size_t n = 0;
  for (char c : arg) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

std::string_view actionWord(Action action) {
  for (const ActionWord& a : kActionWords) {
    if (a.action == action) return a.word;
  }
  // Reached for None, which has no row in the table.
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
        return showMsg(closeRefusal(s.Job, s.JobCancellable), MsgKind::Error);
      }
      return host_.destroy();
    case Action::Page:
      setPage(arg);
      break;
    case Action::Choose: {
      // The argument is the championship's place in the painted manifest.
      const auto place = parseChoice(arg);
      if (!place || !shown_.Manifest || *place >= shown_.Manifest->Championships.size()) return;
      selected = shown_.Manifest->Championships[*place].ID;
      selectedPlace = static_cast<int>(*place);
      setPage("championships");
      break;
    }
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
    case Action::Download: {
      if (!target || repeatOfRunning(what, arg)) return;
      // The version the card showed; the job refuses another.
      const Package* pkg = paintedPackage(arg);
      if (!pkg) return;
      if (auto started = launch(what, JobKind::Download, arg,
                                std::vector<PackageRef>{{pkg->ID, pkg->Version}});
          !started) {
        return showMsg(started.error().text(), MsgKind::Error);
      }
      return showMsg("Downloading selected content...");
    }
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
    case Action::CleanUp: {
      if (!target) return;
      if (repeatOfRunning(what, arg)) return;
      // It deletes backups: asked first, naming the count it keeps, with No
      // as the answer of Enter. The job keeps the count asked about.
      const int keep = keepBackups;
      if (!host_.askYesNo("Clean up storage", cleanUpQuestion(keep), Answer::No)) return;
      if (auto started = launch(what, JobKind::CleanUp, "", std::nullopt, keep); !started) {
        return showMsg(started.error().text(), MsgKind::Error);
      }
      break;
    }
    case Action::KeepFewer:
    case Action::KeepMore:
      keepBackups = std::clamp(keepBackups + (what == Action::KeepMore ? 1 : -1), kKeepBackupsMin,
                               kKeepBackupsMax);
      break;
    case Action::Open:
      if (reveal(arg)) return;
      break;
    case Action::Dismiss:
      // The notice first: a standing failure beside it goes with a click
      // of its own.
      if (!notice.empty()) {
        notice.clear();
      } else {
        jobFailure.reset();
      }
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
    case Action::ClientUpdate:
      return updateClient();
  }
  redraw();
}

Status nUI::launch(Action what, JobKind kind, const std::string& id,
                   const std::optional<std::vector<PackageRef>>& confirmed, int place) {
  auto started = target->launchJob(kind, id, confirmed, place);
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

const Championship* nUI::paintedShip() const {
  if (!shown_.Manifest || shownPlace_ < 0 ||
      static_cast<std::size_t>(shownPlace_) >= shown_.Manifest->Championships.size()) {
    return nullptr;
  }
  const Championship& ship = shown_.Manifest->Championships[static_cast<std::size_t>(shownPlace_)];
  return ship.ID == shownShip_ ? &ship : nullptr;
}

const Package* nUI::paintedPackage(const std::string& id) const {
  // Into the painted manifest, at the place the paint listed.
  const Championship* listed = paintedShip();
  if (!listed) return nullptr;
  for (const Package& pkg : listed->Packages) {
    if (pkg.ID == id) return &pkg;
  }
  return nullptr;
}

void nUI::install(const std::string& id) {
  if (repeatOfRunning(Action::Install, id)) return;
  // The package as the card showed it; the job refuses another version.
  const Package* pkg = paintedPackage(id);
  if (!pkg) return;
  const std::vector<PackageRef> confirmed{{pkg->ID, pkg->Version}};
  // Refused before the question, as the job would refuse it.
  if (auto conflict = packageConflict(shown_.Manifest.get(), id); !conflict.empty())
    return showMsg(conflict, MsgKind::Error);
  // The install job itself refuses packages that are not to be copied.
  if (!host_.confirmInstall(installQuestion(*pkg))) return;
  if (!target) return;
  if (auto started = launch(Action::Install, JobKind::Install, id, confirmed); !started) {
    showMsg(started.error().text(), MsgKind::Error);
  }
}

void nUI::updateAll(const std::string& shipID) {
  if (repeatOfRunning(Action::UpdateAll, shipID)) return;
  // The question counts the packages the paint that offered the button
  // saw, of the championship it listed; the job takes exactly those, of
  // that championship, or refuses when they have changed.
  const Championship* ship = paintedShip();
  if (!ship || ship->ID != shipID) return;
  const int place = shownPlace_;
  std::vector<PackageRef> plan;
  for (const Package& pkg : updatePlan(*ship, shown_.Scans)) plan.push_back({pkg.ID, pkg.Version});
  if (plan.empty()) {
    // Left out only for overwriting each other: that is what to fix.
    std::string conflicts;
    for (const std::string& text : conflictTexts(*ship))
      conflicts += (conflicts.empty() ? "" : "; ") + text;
    if (!conflicts.empty()) return showMsg(conflicts, MsgKind::Error);
    return showMsg(kNothingToUpdate);
  }
  if (!host_.confirmInstall(updateAllQuestion(*ship, shown_.Scans))) return;
  if (!target) return;
  if (auto started = launch(Action::UpdateAll, JobKind::UpdateAll, shipID, plan, place); !started) {
    showMsg(started.error().text(), MsgKind::Error);
  }
}

void nUI::undo(bool all, const std::string& id) {
  const Action what = all ? Action::Remove : Action::Restore;
  if (repeatOfRunning(what, id)) return;
  // The install the card offered to undo, as it was painted: the job
  // undoes that one or refuses.
  const Package* pkg = paintedPackage(id);
  if (!pkg) return;
  auto found = shown_.History.find(id);
  if (found == shown_.History.end() || found->second.Installs == 0) return;
  const PackageHistory& h = found->second;
  if (!all && !h.Restorable) return;
  if (shown_.Job.Active && (shown_.Job.PackageID == id || shown_.Job.Kind == JobKind::UpdateAll))
    return;
  const std::vector<PackageRef> pinned{{id, h.Version, h.Backup, h.ChangedLeft}};
  JobKind kind = all ? JobKind::Remove : JobKind::Restore;
  if (h.ChangedLeft) kind = all ? JobKind::RemoveAnyway : JobKind::RestoreAnyway;
  const std::string question = undoQuestion(all, h, pkg->Name);
  if (!host_.askYesNo(all ? kRemoveTitle : kRestoreTitle, question, Answer::No)) return;
  if (!target) return;
  if (auto started = launch(what, kind, id, pinned); !started) {
    showMsg(started.error().text(), MsgKind::Error);
  }
}

std::string cleanUpQuestion(int keep) {
  const std::string kept = keep == 1 ? std::string("the last install")
                                     : "the last " + std::to_string(keep) + " installs";
  return "Keep the backups of " + kept +
         " of each package and delete the older ones, and the downloads of older installed "
         "versions? Files that were in the game folder before a package came are kept.";
}

std::string undoQuestion(bool all, const PackageHistory& h, const std::string& name) {
  const std::string named = h.Version.empty() ? name : name + " " + h.Version;
  if (h.ChangedLeft) {
    // The files restores left alone, which "anyway" puts back; without a
    // count the question says it without a number.
    const int changed = all ? h.ChangedAll : h.ChangedLast;
    const std::string which = changed <= 0   ? "Files of "
                              : changed == 1 ? "1 file of "
                                             : std::to_string(changed) + " files of ";
    return which + named + " changed since it was installed. " + (all ? "Remove" : "Restore") +
           " anyway, putting back what was there before? Close the game before continuing.";
  }
  if (all) {
    return "Remove " + named + "? " + filesGoBackText(h.Files) +
           " to what the game folder held before it came. Close the game before continuing.";
  }
  return "Restore the version installed before " + named +
         "? Files changed since will be left alone. Close the game before continuing.";
}

bool nUI::reveal(const std::string& id) {
  if (!target) return false;
  // The package and version the card showed, not what a refresh since
  // lists.
  const Package* pkg = paintedPackage(id);
  if (!pkg) return false;
  const bool files = sourceOf(*pkg) == PackageSource::Files;
  const std::string path = files ? target->downloadDir(*pkg) : target->downloadPath(*pkg);
  if (!downloadThere(path)) {
    showMsg("The download of " + pkg->Name + " " + pkg->Version +
                " is no longer there: download it again.",
            MsgKind::Error);
    return false;
  }
  // An Explorer that cannot be started is not worth a message.
  (void)(files ? revealFolder(path) : revealFile(path));
  return true;
}

void nUI::browse() {
  auto chosen = browseFolder();
  if (!chosen) return showMsg(chosen.error().text(), MsgKind::Error);
  // Only fills the text field; the path is checked and stored when save() reads it back.
  host_.setPathText(*chosen);
  showMsg("Folder selected. Press SAVE SETTINGS.");
}

void nUI::save(bool thenRefresh) {
  Config onPage;
  onPage.AMS2Path = std::string(trimSpace(host_.pathText()));
  onPage.ManifestURL = std::string(trimSpace(host_.urlText()));
  onPage.AutoCheck = autoCheck;
  onPage.KeepBackups = keepBackups;
  // The league keys are not on the page: they stay as configured.
  Config config = snapshot().Config;
  if (!pageShown) {
    onPage.TrustedKeys = config.TrustedKeys;
    onPage.Window = config.Window;
    config = onPage;
  } else {
    if (onPage.AMS2Path != pageShown->AMS2Path) config.AMS2Path = onPage.AMS2Path;
    if (onPage.ManifestURL != pageShown->ManifestURL) config.ManifestURL = onPage.ManifestURL;
    if (onPage.AutoCheck != pageShown->AutoCheck) config.AutoCheck = onPage.AutoCheck;
    if (onPage.KeepBackups != pageShown->KeepBackups) config.KeepBackups = onPage.KeepBackups;
  }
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
  if (pageShown) pageShown = onPage;
  const std::string replaced = snapshot().ConfigReplaced;
  showMsg(replaced.empty() ? std::string("Configuration saved.")
                           : "Configuration saved. " + replaced + ".");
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
  // The key is for the saved address: one typed but not saved yet is not
  // the league the key would be trusted for.
  if (trimSpace(host_.urlText()) != config.ManifestURL) {
    return showMsg("Save the address first", MsgKind::Error);
  }
  if (auto set = setLeagueKey(config, config.ManifestURL, *text); !set) {
    return showMsg(set.error().text(), MsgKind::Error);
  }
  if (!target) return;
  if (auto saved = target->storeLeagueKey(config, config.ManifestURL); !saved) {
    return showMsg(saved.error().text(), MsgKind::Error);
  }
  const std::string replaced = snapshot().ConfigReplaced;
  showMsg(leagueKeySetText(*text, config.ManifestURL) + (replaced.empty() ? "" : ". " + replaced));
}

void nUI::releaseLink() {
  const AppSnapshot s = snapshot();
  const auto newer = [this](std::string_view latest) {
    return isNewerClientVersion ? isNewerClientVersion(latest, kClientVersion)
                                : krv::isNewerClientVersion(latest, kClientVersion);
  };
  if (!s.Manifest || !newer(s.Manifest->Client.LatestVersion)) {
    return showMsg(kNoNewerClient);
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

void nUI::start(std::string startNotice, bool problem, bool refresh) {
  const bool told = !startNotice.empty();
  if (problem) {
    notice = std::move(startNotice);
  } else if (told) {
    showMsg(std::move(startNotice));
  }
  // The setup put this version back after the new one did not start: that
  // stands like a failure until dismissed.
  if (auto back = target ? target->takeWentBack() : std::nullopt) {
    notice = notice.empty() ? *back : *back + " " + notice;
  }
  if (!refresh) {
    if (target) target->startedWithoutRefresh();
    return;
  }
  // The refresh's routine status would put itself over what the start had
  // to tell before the first paint showed it.
  if (!told) return refreshAsync();
  if (target) target->startRefresh();
}

void nUI::startAfterRecovery(bool refresh) {
  startPending_ = refresh;
  startWhenReady(snapshot());
  redraw();
}

void nUI::tick() {
  if (startPending_) startWhenReady(snapshot());
  if (updating_) handOverUpdate(snapshot());
}

void nUI::updateClient() {
  const AppSnapshot s = snapshot();
  const auto release = offeredRelease(s.Signing, kClientVersion);
  if (!release) return showMsg(kNoNewerClient);
  if (s.Job.Active) return showMsg(kAnotherOperation, MsgKind::Error);
  if (!host_.askYesNo("Update KRV Client", updateQuestion(*release, kClientVersion))) return;
  if (!target) return;
  const std::vector<PackageRef> confirmed{{kSetupPackageID, release->Version}};
  if (auto started = launch(Action::ClientUpdate, JobKind::SelfUpdate, "", confirmed, -1);
      !started) {
    return showMsg(started.error().text(), MsgKind::Error);
  }
  updating_ = true;
  redraw();
}

void nUI::handOverUpdate(const AppSnapshot& s) {
  if (s.Job.Active || !s.Job.Finished || s.Job.Kind != JobKind::SelfUpdate) return;
  updating_ = false;
  // The job started the setup, which waits for this process to end before
  // it replaces the client. Any other end is told as every job's end is.
  if (s.Job.Stage == Stage::Done && s.Job.HandedOver) host_.destroy();
}

void nUI::startWhenReady(const AppSnapshot& s) {
  if (!startPending_ || s.Job.Active) return;
  const bool refresh = *std::exchange(startPending_, std::nullopt);
  // The notice as of now; a later revision replaces it.
  noticeOrder_ = s.NoticeOrder;
  start(s.Notice, s.NoticeFailed, refresh);
}

void nUI::refreshAsync() {
  const AppSnapshot s = snapshot();
  // The refresh this starts is the next to be counted.
  refreshWatch = RefreshWatch{s.Manifest, s.ErrorOrder, s.RefreshesStarted + 1};
  showMsg(kCheckingServer);
  if (target) target->startRefresh();
}

void nUI::scanAsync() {
  if (!target) return showMsg("Verifying AMS2 files (SHA-256)...");
  const ScanTicket ticket = target->startScan();
  // A repeat while the scan asked for still runs changes nothing.
  if (!ticket.Fresh) return;
  showMsg("Verifying AMS2 files (SHA-256)...");
  // The message line tells what this scan did once it has ended.
  scanWatch = ticket.Number;
}

void nUI::verifyAll() {
  const AppSnapshot s = snapshot();
  if (!s.Manifest) return showMsg("Check for updates first: there is nothing to verify yet.");
  // A repeat while the full check runs asks nothing and starts nothing.
  if (s.FullCheckRunning) return;
  if (!host_.askYesNo("Verify all AMS2 files", fullCheckQuestion(s))) return;
  if (!target) return;
  const ScanTicket ticket = target->startFullCheck();
  if (!ticket.Fresh) return;
  showMsg("Verifying all AMS2 files (SHA-256)...");
  scanWatch = ticket.Number;
}

}  // namespace krv::ui
