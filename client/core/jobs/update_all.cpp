// UPDATE ALL: one job that downloads (where the store lacks it) and installs
// every package of a championship that needs it, in manifest order. The
// working steps are the single-package download and install; the job
// strings them together and names the package in its progress. A package
// that fails is rolled back by its own install and the job goes on with
// the next; the end names every failure. A cancel stops the job: what was
// installed before it stays installed, the package being installed rolls
// itself back.
#include "core/jobs/update_all.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/format.h"
#include "base/name_list.h"
#include "core/app/desktop.h"
#include "core/app/game_folder.h"
#include "core/format/conflicts.h"

namespace krv {

bool needsUpdate(const Package& pkg, const ScanMap& scans) {
  if (pkg.InstallMode != "copy") return false;
  auto it = scans.find(pkg.ID);
  return it == scans.end() || (it->second.Status != "ok" && it->second.Status != "conflict");
}

std::vector<Package> updatePlan(const Championship& ship, const ScanMap& scans) {
  return updatePlan(ship, scans, packageConflicts(ship));
}

std::vector<Package> updatePlan(const Championship& ship, const ScanMap& scans,
                                const ConflictMap& conflicts) {
  // The conflict follows from the manifest alone: a package without a scan
  // result yet is left out as well.
  std::vector<Package> plan;
  for (const Package& pkg : ship.Packages) {
    if (needsUpdate(pkg, scans) && !conflicts.contains(pkg.ID)) plan.push_back(pkg);
  }
  return plan;
}

std::vector<const Package*> leftByHand(const Championship& ship, const ScanMap& scans) {
  return leftByHand(ship, scans, packageConflicts(ship));
}

std::vector<const Package*> leftByHand(const Championship& ship, const ScanMap& scans,
                                       const ConflictMap& conflicts) {
  std::vector<const Package*> left;
  for (const Package& pkg : ship.Packages) {
    if (pkg.InstallMode == "copy" || conflicts.contains(pkg.ID)) continue;
    auto it = scans.find(pkg.ID);
    if (it != scans.end() && it->second.Status == "ok") continue;
    left.push_back(&pkg);
  }
  return left;
}

std::string byHandText(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  const std::string list = nameList(names, names.size());
  return names.size() == 1 ? list + " is installed by hand: OPEN FILES on its card"
                           : list + " are installed by hand: OPEN FILES on their cards";
}

std::vector<std::string> updateAllNotes(const Championship& ship, const ScanMap& scans) {
  return updateAllNotes(ship, scans, packageConflicts(ship));
}

std::vector<std::string> updateAllNotes(const Championship& ship, const ScanMap& scans,
                                        const ConflictMap& conflicts) {
  std::vector<std::string> notes;
  std::vector<std::string> names;
  for (const Package* pkg : leftByHand(ship, scans, conflicts)) names.push_back(pkg->Name);
  if (!names.empty()) notes.push_back(byHandText(names));
  for (std::string& text : conflictTexts(ship, conflicts)) notes.push_back(std::move(text));
  return notes;
}

std::vector<std::string> conflictTexts(const Championship& ship) {
  return conflictTexts(ship, packageConflicts(ship));
}

std::vector<std::string> conflictTexts(const Championship& ship, const ConflictMap& conflicts) {
  std::vector<std::string> texts;
  for (const Package& pkg : ship.Packages) {
    auto it = conflicts.find(pkg.ID);
    if (it != conflicts.end() && std::ranges::find(texts, it->second) == texts.end())
      texts.push_back(it->second);
  }
  return texts;
}

std::string failedCountText(std::size_t failed, std::size_t taken) {
  return formatText("%d of %d %s failed", static_cast<int>(failed), static_cast<int>(taken),
                    taken == 1 ? "package" : "packages");
}

std::string updateAllOutcome(std::size_t taken, const std::vector<PackageFailure>& failures,
                             const std::vector<std::string>& notes) {
  std::string out;
  if (failures.empty()) {
    out = formatText("%d %s up to date", static_cast<int>(taken),
                     taken == 1 ? "package" : "packages");
  } else {
    out = failedCountText(failures.size(), taken) + ":";
    for (std::size_t i = 0; i < failures.size(); ++i) {
      out += (i == 0 ? " " : "; ") + failures[i].Name + ": " + failures[i].Cause;
    }
  }
  for (const std::string& note : notes) out += "; " + note;
  return out;
}

std::string baseFailedText(const std::string& baseName) {
  return "not installed: its base " + baseName + " failed";
}

std::string notUpdatedText(const std::string& cause, const std::vector<std::string>& rest) {
  if (rest.empty()) return cause;
  return cause + ": " + nameList(rest, 3) + (rest.size() == 1 ? " was" : " were") + " not updated";
}

std::string cancelledOutcome(std::size_t taken, const std::vector<PackageFailure>& failures) {
  std::string out = kCancelledText;
  if (failures.empty()) return out;
  out += "; before it " + failedCountText(failures.size(), taken) + ":";
  for (std::size_t i = 0; i < failures.size(); ++i)
    out += (i == 0 ? " " : "; ") + failures[i].Name + ": " + failures[i].Cause;
  return out;
}

bool onlyCancelled(const krv::Error& err) {
  for (const krv::Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == ErrorKind::Cancelled || e->kind() == ErrorKind::DeadlineExceeded) return true;
    if (e->cause() == nullptr || !e->text().ends_with(": " + e->cause()->text())) return false;
  }
  return false;
}

Status installsAllowed(Env& env, const std::string& gameDir) {
  if (auto usable = checkAMS2(gameDir); !usable) return usable;
  if (gameRunning(env)) return fail("Please close Automobilista 2 first");
  return ok();
}

void App::beginStep(const Package& pkg, int index, int count, int phase) {
  std::unique_lock lock(mu);
  step_ = JobStep{index, count, pkg.Name, phase};
  Job.PackageID = pkg.ID;
}

Status App::runUpdateAll(const Context& ctx, const std::vector<Package>& pkgs,
                         const JobScope& scope) {
  const int count = static_cast<int>(pkgs.size());
  std::vector<PackageFailure> failures;
  // The packages of this job that failed: an update of one of them is not
  // installed over its old version.
  std::map<std::string, std::string> failedNames;
  Status result = ok();
  std::string stop;
  // Ends the job at package i: none from it on is worked on.
  auto stopAt = [&](int i, const krv::Error& cause) {
    std::vector<std::string> rest;
    for (int k = i; k < count; ++k) rest.push_back(pkgs[static_cast<std::size_t>(k)].Name);
    result = fail(cause);
    stop = notUpdatedText(cause.text(), rest);
  };
  for (int i = 0; i < count; ++i) {
    const Package& pkg = pkgs[static_cast<std::size_t>(i)];
    // A cancel between two packages stops before the next one starts.
    if (auto alive = ctx.check(); !alive) {
      result = fail(Error::wrap(pkg.Name, alive.error()));
      stop = result.error().text();
      break;
    }
    // What stops every install (the game started, the game folder gone)
    // ends the job before the next download.
    if (i > 0) {
      if (auto allowed = installsAllowed(env(), scope.gameDir); !allowed) {
        stopAt(i, allowed.error());
        break;
      }
    }
    if (auto base = failedNames.find(pkg.BasePackageID);
        !pkg.BasePackageID.empty() && base != failedNames.end()) {
      failures.push_back({pkg.Name, baseFailedText(base->second)});
      failedNames.emplace(pkg.ID, pkg.Name);
      continue;
    }
    beginStep(pkg, i + 1, count, 0);
    // Gives at once when the store already holds the verified download.
    Status step = download(ctx, pkg, scope);
    if (step) {
      beginStep(pkg, i + 1, count, 1);
      step = install(ctx, pkg, scope);
    }
    if (step) continue;
    // The cancel ends the whole job; any other failure only this package.
    if (ctx.done()) {
      result = fail(Error::wrap(pkg.Name, step.error()));
      stop = result.error().text();
      break;
    }
    // Another client installing holds the game folder for every package.
    if (step.error().is(ErrorKind::Locked)) {
      stopAt(i, step.error());
      break;
    }
    if (auto allowed = installsAllowed(env(), scope.gameDir); !allowed) {
      stopAt(i, allowed.error());
      break;
    }
    failures.push_back({pkg.Name, step.error().text()});
    failedNames.emplace(pkg.ID, pkg.Name);
  }
  const std::string outcome =
      updateAllOutcome(static_cast<std::size_t>(count), failures, scope.notes);
  if (result && !failures.empty()) result = fail(outcome);
  // A job that ended early on more than the cancel tells that first, then
  // what failed before it; a plain cancel keeps its own error.
  if (!result && !stop.empty() && !onlyCancelled(result.error())) {
    std::string text = stop;
    if (!failures.empty())
      text += "; " + updateAllOutcome(static_cast<std::size_t>(count), failures, {});
    result = fail(text);
  }
  std::unique_lock lock(mu);
  step_.reset();
  Job.Failures = std::move(failures);
  Job.Taken = count;
  Job.Stop = stop;
  if (result) Job.Result = outcome;
  return result;
}

}  // namespace krv
