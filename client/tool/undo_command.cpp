// -restore ID and -remove ID: RESTORE PREVIOUS and REMOVE of a card, from
// the command line. They work from the install history alone (a package
// the league no longer lists can still be removed), ask first on a
// terminal unless -yes is given, run as the window's job, and take Ctrl+C
// as its CANCEL.
#include <shared_mutex>
#include <string>

#include "core/jobs/snapshot.h"
#include "tool/driver_session.h"

namespace krv {

namespace {

std::string fileCount(int n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

int runUndo(DriverSession& s, bool all) {
  const std::string& id = all ? s.opts.remove : s.opts.restore;
  if (auto stop = openApp(s)) return *stop;
  s.snap = s.app->snapshot();
  auto found = s.snap.History.find(id);
  if (found == s.snap.History.end()) {
    s.error("No recorded install of " + id);
    return kExitFailure;
  }
  const PackageHistory& h = found->second;
  if (!all && !h.Restorable) {
    s.error("The backups of the last install of " + id +
            " are gone; -remove still takes the package out");
    return kExitFailure;
  }
  // The game and another client's install are told before the question,
  // and before the job's first line.
  if (auto allowed = installAllowed(s); !allowed) {
    s.error(allowed.error().text());
    return kExitFailure;
  }
  const std::string named = h.Version.empty() ? id : id + " " + h.Version;
  std::string question = all ? "Remove " + named + ": " + filesGoBackText(h.Files) +
                                   " to what the game folder held before it?"
                             : "Restore " + id + " as it was before its last install?";
  if (h.ChangedLeft) {
    // The files restores left alone: what "anyway" puts back.
    const int changed = all ? h.ChangedAll : h.ChangedLast;
    question = fileCount(changed) + " of " + named + " changed since the install. Put back anyway?";
  }
  if (!s.opts.yes && !agreed(s, question)) {
    s.dialogue("Nothing changed.\n");
    return kExitFailure;
  }
  JobKind kind = all ? JobKind::Remove : JobKind::Restore;
  if (h.ChangedLeft) kind = all ? JobKind::RemoveAnyway : JobKind::RestoreAnyway;
  s.io.countInterrupts(true);
  // The install the question was about; the job refuses when another is
  // the last by the time it runs.
  const std::vector<PackageRef> pinned{{id, h.Version, h.Backup, h.ChangedLeft}};
  if (auto started = s.app->launchJob(kind, id, pinned); !started) {
    s.error(started.error().text());
    return kExitFailure;
  }
  auto [outcome, job] = watchJob(s, messageLines(s));
  if (outcome == JobOutcome::Done) {
    s.out(job.Result + "\n");
    return kExitOK;
  }
  if (outcome == JobOutcome::Cancelled) {
    s.error("Cancelled: the game folder is as it was before");
    return kExitInterrupted;
  }
  s.error(job.Error);
  return kExitFailure;
}

}  // namespace krv
