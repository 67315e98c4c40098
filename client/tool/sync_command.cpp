// -sync: what UPDATE ALL does, for every chosen championship in manifest
// order: one job per championship that downloads where the store lacks it
// and installs each copy package that is not up to date, then a download
// of each manual package that is neither installed nor downloaded yet
// (those are left for the driver). The plan is shown and agreed to first;
// a dry run shows it and stops there, having written nothing.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "core/app/game_folder.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/jobs/update_all.h"
#include "platform/fs.h"
#include "tool/driver_session.h"
#include "tool/package_report.h"
#include "tool/sync_progress.h"

namespace krv {

namespace {

struct SyncStep {
  Package pkg;
  std::string shipID;
  bool install = false;  // a copy package: download where needed, then install
  bool downloaded = false;
  std::int64_t bytes = 0;  // to fetch
  int place = -1;          // the championship's place in the manifest
  std::string shipName{};
  std::int64_t kept = 0;   // of the archive, from a broken-off download
  std::int64_t whole = 0;  // the archive's size, when it is fetched whole
};

std::vector<SyncStep> makePlan(const PackageReport& report) {
  std::vector<SyncStep> steps;
  for (const ChampionshipRows& ship : report.championships) {
    // The championship's job first (UPDATE ALL), then its manual downloads.
    for (int manual = 0; manual < 2; ++manual) {
      for (const PackageRow& row : ship.packages) {
        const bool copy = row.pkg.InstallMode == "copy";
        if (copy != (manual == 0)) continue;
        if (copy ? row.scan.Status == "ok" : row.scan.Status == "ok" || row.downloaded) continue;
        // Packages that overwrite each other get nothing (told at the end).
        if (row.scan.Status == "conflict") continue;
        SyncStep step{row.pkg, ship.id, copy, row.downloaded, 0, ship.place, ship.name};
        if (row.fetch) {
          step.bytes = row.fetch->bytes;
          step.kept = row.fetch->partBytes;
          if (row.fetch->kind != PackageRow::Fetch::Kind::Files &&
              row.fetch->kind != PackageRow::Fetch::Kind::Ranges)
            step.whole = row.fetch->whole;
        }
        steps.push_back(std::move(step));
      }
    }
  }
  return steps;
}

std::string planText(const PackageReport& report, const std::vector<SyncStep>& steps) {
  std::string out = "Plan:\n";
  std::int64_t total = 0;
  std::size_t n = 0;
  for (const ChampionshipRows& ship : report.championships) {
    bool header = false;
    for (const SyncStep& step : steps) {
      if (step.place != ship.place) continue;
      if (!header) out += "  " + ship.name + " (" + ship.id + ")\n";
      header = true;
      std::string what = "downloaded";
      if (!step.downloaded && step.kept > 0) {
        what =
            "download " + formatBytes(step.whole) + ", " + formatBytes(step.kept) + " of it kept";
      } else if (!step.downloaded) {
        what = "download " + formatBytes(step.bytes);
      }
      what += step.install ? ", install" : " (manual installation)";
      out += formatText("    %d. %s %s: %s\n", static_cast<int>(++n), step.pkg.Name.c_str(),
                        step.pkg.Version.c_str(), what.c_str());
      total += step.bytes;
    }
  }
  out += formatText("%d %s, %s to fetch.\n", static_cast<int>(steps.size()),
                    steps.size() == 1 ? "package" : "packages", formatBytes(total).c_str());
  return out;
}

// Shows the progress of the running job: the job's thread reports (App's
// onJobReport), the command's thread draws. A log gets a line for every
// stage and tenth of a step that a report reaches, however quickly they
// follow each other, each with the percentage and bytes of one package.
class SyncProgress {
 public:
  SyncProgress(DriverSession& s, const std::vector<SyncStep>& steps) : s_(s), steps_(steps) {
    for (const SyncStep& step : steps) {
      // An archive fetched whole counts from its first byte, the kept ones
      // included; anything else by what it fetches.
      progress_.emplace_back(step.whole > 0 ? step.whole : step.bytes,
                             step.whole > 0 ? step.kept : 0);
    }
  }

  // A job over steps [first, last) starts.
  void begin(std::size_t first, std::size_t last) {
    std::lock_guard lock(mu_);
    last_ = last;
    at_ = first;
  }

  void report(const std::string& packageID, Stage stage, int percent) {
    std::lock_guard lock(mu_);
    for (std::size_t k = at_; k < last_; ++k) {
      if (steps_[k].pkg.ID != packageID) continue;
      at_ = k;
      progress_[k].report(stage, percent, RateMeter::Clock::now());
      if (s_.io.outIsTerminal || progress_[k].stage() == Stage::None) return;
      ProgressState state = currentLocked();
      const int bucket = state.percent / 10;
      if (state.index == loggedIndex_ && state.stage == loggedStage_ && bucket <= loggedBucket_)
        return;
      loggedIndex_ = state.index;
      loggedStage_ = state.stage;
      loggedBucket_ = bucket;
      pending_.push_back(progressLogLine(state) + "\n");
      return;
    }
  }

  // What the package's download counts, ahead of its report.
  void bytes(const std::string& packageID, std::int64_t done, std::int64_t total) {
    std::lock_guard lock(mu_);
    for (std::size_t k = at_; k < last_; ++k) {
      if (steps_[k].pkg.ID != packageID) continue;
      progress_[k].measure(done, total);
      return;
    }
  }

  // The job over the steps has ended.
  void end() {
    std::lock_guard lock(mu_);
    at_ = last_;
  }

  void show() {
    if (!s_.io.outIsTerminal) {
      std::vector<std::string> lines;
      {
        std::lock_guard lock(mu_);
        lines.swap(pending_);
      }
      for (const std::string& line : lines) s_.out(line);
      return;
    }
    ProgressState state;
    {
      std::lock_guard lock(mu_);
      progress_[std::min(at_, steps_.size() - 1)].tick(RateMeter::Clock::now());
      state = currentLocked();
    }
    // The width is asked at every redraw: a resized terminal gets lines
    // that fit it from the next one on.
    const int columns = s_.io.columns ? s_.io.columns() : 0;
    s_.out("\r" + progressLine(state, progressWidth(columns)));
    drawn_ = true;
  }

  // Ends the redrawn line, so that a message can follow.
  void breakLine() {
    if (drawn_) s_.out("\n");
    drawn_ = false;
  }

  Stage stage() {
    std::lock_guard lock(mu_);
    return progress_[std::min(at_, steps_.size() - 1)].stage();
  }
  const SyncStep& step() {
    std::lock_guard lock(mu_);
    return steps_[std::min(at_, steps_.size() - 1)];
  }
  std::size_t index() {
    std::lock_guard lock(mu_);
    return std::min(at_, steps_.size() - 1);
  }

 private:
  ProgressState currentLocked() {
    ProgressState state;
    const std::size_t k = std::min(at_, steps_.size() - 1);
    const StepProgress& p = progress_[k];
    state.index = static_cast<int>(k + 1);
    state.count = static_cast<int>(steps_.size());
    state.name = steps_[k].pkg.Name;
    state.stage = p.stage() == Stage::None ? "start" : std::string(stageWord(p.stage()));
    state.percent = p.percent();
    state.doneBytes = p.doneBytes();
    state.totalBytes = p.totalBytes();
    state.bytesPerSecond = p.rate();
    return state;
  }

  DriverSession& s_;
  const std::vector<SyncStep>& steps_;
  std::mutex mu_;
  std::size_t last_ = 0, at_ = 0;
  std::vector<StepProgress> progress_;
  // The log's lines not yet written, and what the last one showed.
  std::vector<std::string> pending_;
  int loggedIndex_ = -1, loggedBucket_ = -1;
  std::string loggedStage_;
  // Whether a terminal line is drawn (the command's thread only).
  bool drawn_ = false;
};

// The manual packages that the driver installs with Content Manager.
void tellManual(DriverSession& s, const PackageReport& report) {
  for (const ChampionshipRows& ship : report.championships) {
    for (const PackageRow& row : ship.packages) {
      if (row.pkg.InstallMode == "copy" || row.scan.Status == "ok" || !row.downloaded) continue;
      const std::string where = sourceOf(row.pkg) == PackageSource::Files
                                    ? s.app->downloadDir(row.pkg)
                                    : s.app->downloadPath(row.pkg);
      s.out(row.pkg.Name + " " + row.pkg.Version +
            ": This mod requires manual installation through AMS2 Content Manager (downloaded: " +
            where + ")\n");
    }
  }
}

// The backup folder of each package's last recorded install: a new one
// after a job means the job completed an install of it. None when the
// history cannot be read.
std::optional<std::map<std::string, std::string>> lastInstalls(DriverSession& s) {
  auto history = readHistory(s.app->env(), s.dataDir);
  if (!history) return std::nullopt;
  std::map<std::string, std::string> last;
  for (const HistoryEntry& e : history->entries) last[e.packageID] = e.backupDir;
  return last;
}

// Tells what a job over steps [first, last) that a Ctrl+C reached did.
// `at` is the step the progress last showed, in `stage`.
void tellInterrupted(DriverSession& s, InterruptedJob::End end, const std::vector<SyncStep>& steps,
                     std::size_t first, std::size_t last, std::size_t at, Stage stage,
                     const std::optional<std::map<std::string, std::string>>& before,
                     const std::vector<PackageFailure>& failures) {
  InterruptedJob job;
  job.end = end;
  for (const PackageFailure& f : failures) job.failed.push_back(f.Name);
  for (std::size_t k = first; k < last; ++k)
    job.steps.push_back({steps[k].pkg.ID, steps[k].pkg.Name, steps[k].install});
  job.at = at - first;
  job.downloading = stage == Stage::Download || stage == Stage::None;
  if (last < steps.size()) job.next = steps[last].pkg.Name;
  if (end == InterruptedJob::End::Cancelled && steps[at].install) {
    // The job's own scan and the history after it tell what is installed.
    s.resnapshot();
    const PackageReport after = buildReport(s.app->env(), s.snap, s.chosen);
    for (const ChampionshipRows& ship : after.championships) {
      for (const PackageRow& row : ship.packages) {
        if (row.scan.Status == "ok") job.scannedOk.push_back(row.pkg.ID);
      }
    }
    job.before = before;
    job.after = lastInstalls(s);
  }
  for (const std::string& line : interruptedLines(job)) s.error(line);
}

}  // namespace

int runSync(DriverSession& s) {
  // A command that only looks needs a game folder to look at, in a state
  // it can tell; the game running stands only in the way of changes.
  if (auto allowed = s.readOnly ? lookAllowed(s) : installAllowed(s); !allowed) {
    s.error(allowed.error().text());
    return kExitFailure;
  }
  PackageReport before = buildReport(s.app->env(), s.snap, s.chosen);
  addFetchPlan(*s.app, before);
  const std::vector<SyncStep> steps = makePlan(before);
  // Told at the end: nothing is written for packages that overwrite each
  // other.
  std::vector<std::string> conflicts;
  for (const ChampionshipRows& ship : before.championships) {
    for (const PackageRow& row : ship.packages) {
      if (!row.scan.Conflict.empty() &&
          std::ranges::find(conflicts, row.scan.Conflict) == conflicts.end())
        conflicts.push_back(row.scan.Conflict);
    }
  }
  if (steps.empty()) {
    if (conflicts.empty()) s.out("Everything is up to date.\n");
    tellManual(s, before);
    for (const std::string& text : conflicts) s.error(text);
    return conflicts.empty() ? kExitOK : kExitFailure;
  }
  if (s.opts.dryRun) {
    s.out(planText(before, steps));
    // As -status: a manual package left to fetch needs no action.
    return needsAction(before) ? kExitNeedsAction : kExitOK;
  }
  if (s.readOnly) {
    s.error(asksFirstText(CommandKind::Sync));
    return kExitUsage;
  }
  if (s.opts.yes) {
    s.out(planText(before, steps));
  } else {
    s.dialogue(planText(before, steps));
    if (!agreed(s, "Go ahead?")) {
      s.dialogue("Nothing changed.\n");
      return kExitFailure;
    }
  }

  SyncProgress progress(s, steps);
  s.app->onJobReport = [&progress](const std::string& id, Stage stage, int percent) {
    progress.report(id, stage, percent);
  };
  s.app->onJobBytes = [&progress](const std::string& id, std::int64_t done, std::int64_t total) {
    progress.bytes(id, done, total);
  };
  // From here Ctrl+C cancels the running job instead of ending the program.
  s.io.countInterrupts(true);
  // A package that fails does not stop the others; the end names each,
  // and so does every earlier way out.
  std::vector<PackageFailure> failures;
  auto tellFailures = [&] {
    if (failures.empty()) return;
    s.error(failedCountText(failures.size(), steps.size()) + ":");
    for (const PackageFailure& f : failures) s.error("  " + f.Name + ": " + f.Cause);
  };
  std::size_t k = 0;
  while (k < steps.size()) {
    // One job: the championship's copy packages together, or one manual download.
    std::size_t last = k + 1;
    if (steps[k].install) {
      while (last < steps.size() && steps[last].install && steps[last].place == steps[k].place)
        ++last;
    }
    // The job takes what the plan showed, or refuses: an earlier
    // championship's install may have changed what this one needs.
    std::vector<PackageRef> confirmed;
    for (std::size_t j = k; j < last; ++j)
      confirmed.push_back({steps[j].pkg.ID, steps[j].pkg.Version});
    if (s.io.interrupts() > 0) {
      s.error("Cancelled before " + steps[k].pkg.Name + ": nothing more was changed");
      tellFailures();
      return kExitInterrupted;
    }
    progress.begin(k, last);
    const auto installsBefore = lastInstalls(s);
    auto started =
        steps[k].install
            ? s.app->launchJob(JobKind::UpdateAll, steps[k].shipID, confirmed, steps[k].place)
            : s.app->launchJob(JobKind::Download, steps[k].pkg.ID, confirmed);
    if (!started) {
      if (started.error().text() != kPackagesChanged) {
        s.error(steps[k].pkg.Name + ": " + started.error().text());
        tellFailures();
        return kExitFailure;
      }
      // Nothing changed since the plan but what this -sync installed.
      std::vector<std::string> ships;
      for (std::size_t j = 0; j < k; ++j) {
        if (steps[j].install && std::ranges::find(ships, steps[j].shipName) == ships.end())
          ships.push_back(steps[j].shipName);
      }
      std::string names;
      for (const std::string& n : ships) names += (names.empty() ? "" : ", ") + n;
      s.error("The plan for " + steps[k].shipName +
              (names.empty() ? " changed since it was shown"
                             : " changed after the install of " + names) +
              ": run -sync again to see it.");
      tellFailures();
      return kExitFailure;
    }
    auto [outcome, job] =
        watchJob(s, {[&progress] { progress.show(); }, [&progress] { progress.breakLine(); }});
    // UPDATE ALL names its failures, and why it ended early if it did.
    std::vector<PackageFailure> jobFailures;
    if (steps[k].install) jobFailures = job.Failures;
    if (outcome == JobOutcome::Cancelled) {
      tellInterrupted(s, InterruptedJob::End::Cancelled, steps, k, last, progress.index(),
                      progress.stage(), installsBefore, jobFailures);
      failures.insert(failures.end(), jobFailures.begin(), jobFailures.end());
      tellFailures();
      return kExitInterrupted;
    }
    // The Ctrl+C came after the installs, during the check of the game
    // folder: what the check did not reach is not judged. A job whose work
    // was stopped tells that in Stop.
    if (steps[k].install && job.Stop.empty() && s.io.interrupts() > 0) {
      tellInterrupted(s, InterruptedJob::End::CheckCancelled, steps, k, last, progress.index(),
                      progress.stage(), installsBefore, jobFailures);
      failures.insert(failures.end(), jobFailures.begin(), jobFailures.end());
      tellFailures();
      return kExitInterrupted;
    }
    const SyncStep& at = progress.step();
    if (outcome == JobOutcome::Failed) {
      if (!steps[k].install) {
        // The job puts the package's name in front of its error.
        const std::string named = at.pkg.Name + ": ";
        failures.push_back({at.pkg.Name, job.Error.starts_with(named)
                                             ? job.Error.substr(named.size())
                                             : job.Error});
      } else {
        failures.insert(failures.end(), jobFailures.begin(), jobFailures.end());
        // Ended before its last package (a rollback after the cancel that
        // could not finish, the game started), or failed not for one
        // package: the job's own words first, then every failure.
        if (!job.Stop.empty() || jobFailures.empty()) {
          s.error(job.Stop.empty() ? job.Error : job.Stop);
          tellFailures();
          return kExitFailure;
        }
      }
    }
    progress.end();
    k = last;
  }

  s.resnapshot();
  const PackageReport after = buildReport(s.app->env(), s.snap, s.chosen);
  tellManual(s, after);
  bool allOk = failures.empty();
  conflicts.clear();
  for (const ChampionshipRows& ship : after.championships) {
    for (const PackageRow& row : ship.packages) {
      if (!row.scan.Conflict.empty()) {
        if (std::ranges::find(conflicts, row.scan.Conflict) == conflicts.end())
          conflicts.push_back(row.scan.Conflict);
        continue;
      }
      if (row.pkg.InstallMode != "copy" || row.scan.Status == "ok") continue;
      const bool failed = std::ranges::any_of(
          failures, [&](const PackageFailure& f) { return f.Name == row.pkg.Name; });
      if (failed) continue;
      s.error(row.pkg.Name + ": still " + row.scan.Status + " after the update");
      allOk = false;
    }
  }
  // Nothing is written for them until the league corrects its manifest.
  for (const std::string& text : conflicts) s.error(text);
  tellFailures();
  if (!allOk || !conflicts.empty()) return kExitFailure;
  s.out("Done: every package is up to date.\n");
  return kExitOK;
}

}  // namespace krv
