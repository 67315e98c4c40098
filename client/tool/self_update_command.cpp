// -self-update: the client's update of itself to the release the league's
// verified statement names, as UPDATE CLIENT does it (on Windows; elsewhere
// it tells what is newer and where to get it). -update-check: what the
// setup starts a new client with when the update came from the command
// line: the start path, then the trial marked good.
#include <mutex>
#include <shared_mutex>

#include "base/version.h"
#include "core/format/version_notice.h"
#include "core/jobs/self_update.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "tool/driver_session.h"

namespace krv {

int runSelfUpdate(DriverSession& s) {
  const auto release = offeredRelease(s.snap.Signing, kClientVersion);
  if (!release) {
    // The manifest's own record is only ever told, never acted on.
    const ClientUpdate& told = s.snap.Manifest->Client;
    if (isNewerClientVersion(told.LatestVersion, kClientVersion)) {
      s.out("KRV Client " + told.LatestVersion + " is available (this is " + kClientVersion + ")" +
            (told.ReleaseURL.empty() ? "" : ": " + told.ReleaseURL) + "\n");
      if (handsOverToSetup()) {
        s.error("The league does not sign this release: install it from the league's page");
      }
      return kExitNeedsAction;
    }
    s.out(std::string("KRV Client ") + kClientVersion + " is the newest version.\n");
    return kExitOK;
  }
  if (!handsOverToSetup()) {
    s.out("KRV Client " + release->Version + " is available (this is " + kClientVersion +
          "): " + release->SetupURL + "\n");
    if (!release->Note.empty()) s.out(release->Note + "\n");
    return kExitNeedsAction;
  }
  if (!s.opts.yes && !agreed(s, updateQuestion(*release, kClientVersion))) {
    s.dialogue("Nothing changed.\n");
    return kExitFailure;
  }
  s.io.countInterrupts(true);
  const std::vector<PackageRef> confirmed{{kSetupPackageID, release->Version}};
  if (auto started = s.app->launchJob(JobKind::SelfUpdate, "", confirmed, kUpdateFromCommandLine);
      !started) {
    s.error(started.error().text());
    return kExitFailure;
  }
  auto [outcome, job] = watchJob(s, messageLines(s));
  if (outcome == JobOutcome::Cancelled) {
    s.error("Cancelled: KRV Client " + std::string(kClientVersion) + " stays");
    return kExitInterrupted;
  }
  if (outcome != JobOutcome::Done) {
    s.error(job.Error);
    return kExitFailure;
  }
  // The job started the setup, which waits for this process to end.
  if (!job.HandedOver) {
    s.out(job.Result + "\n");
    return kExitOK;
  }
  s.out("Installing KRV Client " + release->Version + ": it starts when the setup is done.\n");
  return kExitOK;
}

int runUpdateCheck(DriverSession& s) {
  if (auto stop = openApp(s)) return *stop;
  const std::string exeDir = fs::dirName(host::executablePath());
  sweepUpdateFolder(s.app->env(), s.dataDir, exeDir);
  if (auto marked = markTrialGood(s.app->env(), exeDir, kClientVersion); !marked) {
    s.error(marked.error().text());
    return kExitFailure;
  }
  s.out(std::string("KRV Client ") + kClientVersion + " is running.\n");
  return kExitOK;
}

}  // namespace krv
