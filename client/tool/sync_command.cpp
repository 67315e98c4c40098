// -sync: what UPDATE ALL does, for every chosen championship in manifest
// order: one job per championship that downloads where the store lacks it
// and installs each copy package that is not up to date, then a download
// of each manual package that is neither installed nor downloaded yet
// (those are left for the driver). The plan is shown and agreed to first.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "core/format/paths.h"
#include "core/install/install_history.h"
#include "core/jobs/update_all.h"
#include "core/transfer/resume.h"
#include "platform/fs.h"
#include "tool/driver_session.h"
#include "tool/package_report.h"
#include "tool/sync_progress.h"

namespace krv {

namespace {

// Progress lines fit an 80-column console.
constexpr std::size_t kLineWidth = 79;

struct SyncStep {
  Package pkg;
  std::string shipID;
  bool install = false;  // a copy package: download where needed, then install
  bool downloaded = false;
  std::int64_t bytes = 0;  // to fetch
  int place = -1;          // the championship's place in the manifest
  std::string shipName{};
};

// What an archive download will fetch: the whole archive, less what a
// broken-off download of the same address kept for resuming.
std::int64_t archiveBytes(App& app, const Package& pkg) {
  const std::string archive = app.downloadPath(pkg);
  auto kept = findResumeRecord(app.env(), archive);
  if (!kept) return pkg.Size;
  const ResumeRecord* record = &kept->record;
  auto part = app.env().stat(archivePartPath(archive));
  if (record->URL != pkg.URL || !part ||
      part->size != static_cast<std::uint64_t>(record->Written) || record->Written > pkg.Size) {
    return pkg.Size;
  }
  return pkg.Size - record->Written;
}

// What a files-source download will fetch: the files the game folder lacks
// or holds in another version, less those the store already holds (judged
// by size here; the download proves each by its digest).
std::int64_t filesBytes(App& app, const PackageRow& row) {
  std::vector<std::string> wanted;
  if (row.scan.Status == "outdated") {
    wanted = row.scan.Invalid;
    wanted.insert(wanted.end(), row.missing.begin(), row.missing.end());
  } else {
    for (const FileSpec& file : row.pkg.Files) wanted.push_back(file.Path);
  }
  const std::string store = app.downloadDir(row.pkg);
  std::int64_t total = 0;
  for (const FileSpec& file : row.pkg.Files) {
    if (std::ranges::find(wanted, file.Path) == wanted.end()) continue;
    auto stored = safeTarget(store, file.Path);
    if (stored && file.Size > 0) {
      auto info = app.env().stat(*stored);
      if (info && info->size == static_cast<std::uint64_t>(file.Size)) continue;
    }
    total += file.Size;
  }
  return total;
}

std::vector<SyncStep> makePlan(App& app, const PackageReport& report) {
  std::vector<SyncStep> steps;
  for (const ChampionshipRows& ship : report.championships) {
    // The championship's job first (UPDATE ALL), then its manual downloads.
    for (int manual = 0; manual < 2; ++manual) {
      for (const PackageRow& row : ship.packages) {
        const bool copy = row.pkg.InstallMode == "copy";
        if (copy != (manual == 0)) continue;
        if (copy ? row.scan.Status == "ok" : row.scan.Status == "ok" || row.downloaded) continue;
        SyncStep step{row.pkg, ship.id, copy, row.downloaded, 0, ship.place, ship.name};
        if (!row.downloaded) {
          step.bytes = sourceOf(row.pkg) == PackageSource::Files ? filesBytes(app, row)
                                                                 : archiveBytes(app, row.pkg);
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
      std::string what = step.downloaded ? "downloaded" : "download " + formatBytes(step.bytes);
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
// follow each other.
class SyncProgress {
 public:
  SyncProgress(DriverSession& s, const std::vector<SyncStep>& steps) : s_(s), steps_(steps) {
    for (const SyncStep& step : steps) total_ += step.bytes;
  }

  // A job over steps [first, last) starts.
  void begin(std::size_t first, std::size_t last) {
    std::lock_guard lock(mu_);
    first_ = first;
    last_ = last;
    at_ = first;
    stage_ = Stage::None;
    percent_ = 0;
  }

  void report(const std::string& packageID, Stage stage, int percent) {
    std::lock_guard lock(mu_);
    for (std::size_t k = at_; k < last_; ++k) {
      if (steps_[k].pkg.ID != packageID) continue;
      at_ = k;
      stage_ = stage;
      percent_ = std::clamp(percent, 0, 100);
      if (s_.io.outIsTerminal) return;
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

  // The job over the steps has ended.
  void end() {
    std::lock_guard lock(mu_);
    for (std::size_t k = first_; k < last_; ++k) doneBefore_ += steps_[k].bytes;
    first_ = at_ = last_;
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
      state = currentLocked();
    }
    s_.out("\r" + progressLine(state, kLineWidth));
    drawn_ = true;
  }

  // Ends the redrawn line, so that a message can follow.
  void breakLine() {
    if (drawn_) s_.out("\n");
    drawn_ = false;
  }

  Stage stage() {
    std::lock_guard lock(mu_);
    return stage_;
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
    const SyncStep& step = steps_[k];
    state.index = static_cast<int>(k + 1);
    state.count = static_cast<int>(steps_.size());
    state.name = step.pkg.Name;
    state.stage = stage_ == Stage::None ? "start" : std::string(stageWord(stage_));
    state.percent = percent_;
    std::int64_t done = doneBefore_;
    for (std::size_t j = first_; j < k; ++j) done += steps_[j].bytes;
    done += stage_ == Stage::Download ? step.bytes * percent_ / 100
                                      : (stage_ == Stage::None ? 0 : step.bytes);
    state.doneBytes = done;
    state.totalBytes = total_;
    // The rate of the download under way: installs and the downloads
    // before it do not drag it down.
    if (stage_ == Stage::Download) {
      if (meterStep_ != k) meter_ = RateMeter();
      meterStep_ = k;
      meter_.sample(RateMeter::Clock::now(), done);
      state.bytesPerSecond = meter_.rate();
    }
    return state;
  }

  DriverSession& s_;
  const std::vector<SyncStep>& steps_;
  std::mutex mu_;
  std::size_t first_ = 0, last_ = 0, at_ = 0;
  Stage stage_ = Stage::None;
  int percent_ = 0;
  std::int64_t total_ = 0, doneBefore_ = 0;
  RateMeter meter_;
  std::size_t meterStep_ = SIZE_MAX;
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
                     const std::optional<std::map<std::string, std::string>>& before) {
  InterruptedJob job;
  job.end = end;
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
  if (auto allowed = installAllowed(s); !allowed) {
    s.error(allowed.error().text());
    return kExitFailure;
  }
  const PackageReport before = buildReport(s.app->env(), s.snap, s.chosen);
  const std::vector<SyncStep> steps = makePlan(*s.app, before);
  if (steps.empty()) {
    s.out("Everything is up to date.\n");
    tellManual(s, before);
    return kExitOK;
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
  // From here Ctrl+C cancels the running job instead of ending the program.
  s.io.countInterrupts(true);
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
      return kExitFailure;
    }
    auto [outcome, job] =
        watchJob(s, {[&progress] { progress.show(); }, [&progress] { progress.breakLine(); }});
    if (outcome == JobOutcome::Cancelled) {
      tellInterrupted(s, InterruptedJob::End::Cancelled, steps, k, last, progress.index(),
                      progress.stage(), installsBefore);
      return kExitInterrupted;
    }
    // The Ctrl+C came after the installs, during the check of the game
    // folder: what the check did not reach is not judged.
    if (outcome == JobOutcome::Done && steps[k].install && s.io.interrupts() > 0) {
      tellInterrupted(s, InterruptedJob::End::CheckCancelled, steps, k, last, progress.index(),
                      progress.stage(), installsBefore);
      return kExitInterrupted;
    }
    const SyncStep& at = progress.step();
    if (outcome == JobOutcome::Failed) {
      // UPDATE ALL names the package in front of its error already.
      s.error(steps[k].install ? job.Error : at.pkg.Name + ": " + job.Error);
      return kExitFailure;
    }
    progress.end();
    k = last;
  }

  s.resnapshot();
  const PackageReport after = buildReport(s.app->env(), s.snap, s.chosen);
  tellManual(s, after);
  bool allOk = true;
  for (const ChampionshipRows& ship : after.championships) {
    for (const PackageRow& row : ship.packages) {
      if (row.pkg.InstallMode != "copy" || row.scan.Status == "ok") continue;
      s.error(row.pkg.Name + ": still " + row.scan.Status + " after the update");
      allOk = false;
    }
  }
  if (!allOk) return kExitFailure;
  s.out("Done: every package is up to date.\n");
  return kExitOK;
}

}  // namespace krv
