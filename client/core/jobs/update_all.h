// Bringing one championship up to date in one job (UPDATE ALL): which of
// its packages the job takes, what it leaves for the driver, and the texts
// of its outcome. The job itself is App::runUpdateAll.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/scan_result.h"
#include "core/format/manifest.h"

namespace krv {

// The refusal of a job for a championship that has nothing to update.
inline constexpr const char* kNothingToUpdate = "Every package of this championship is up to date";

// Whether the job takes the package: it is copied into the game folder
// (installMode "copy"), the last scan did not find it up to date ("ok"),
// and it overwrites no other package's files (packageConflicts). A
// package without a scan result, or one that could not be scanned, is
// taken: installing it again is harmless, leaving it out is not.
bool needsUpdate(const Package& pkg, const ScanMap& scans);

// The packages of the championship that the job takes, in manifest order.
std::vector<Package> updatePlan(const Championship& ship, const ScanMap& scans);

// The championship's conflicts (packageConflicts), worked out once by a
// caller that needs them more than once.
using ConflictMap = std::map<std::string, std::string>;

// The functions below with `conflicts` take them from the caller.
std::vector<Package> updatePlan(const Championship& ship, const ScanMap& scans,
                                const ConflictMap& conflicts);

// The manual packages of the championship the last scan did not find up
// to date (nor in conflict), in manifest order: the driver installs those.
std::vector<const Package*> leftByHand(const Championship& ship, const ScanMap& scans);
std::vector<const Package*> leftByHand(const Championship& ship, const ScanMap& scans,
                                       const ConflictMap& conflicts);

// "Track: Ostrel Ring is installed by hand: OPEN FILES on its card", or
// for several "A and B are installed by hand: OPEN FILES on their cards";
// "" for none.
std::string byHandText(const std::vector<std::string>& names);

// What the job leaves for the driver: the by-hand text of leftByHand, then
// each conflict of the championship once, in manifest order.
std::vector<std::string> updateAllNotes(const Championship& ship, const ScanMap& scans);
std::vector<std::string> updateAllNotes(const Championship& ship, const ScanMap& scans,
                                        const ConflictMap& conflicts);

// Each conflict of the championship's packages once, in manifest order.
std::vector<std::string> conflictTexts(const Championship& ship);
std::vector<std::string> conflictTexts(const Championship& ship, const ConflictMap& conflicts);

// "2 of 5 packages failed".
std::string failedCountText(std::size_t failed, std::size_t taken);

// The end of a job that took `taken` packages: "3 packages up to date",
// or the failures ("2 of 5 packages failed: A: <cause>; B: <cause>"),
// followed by the notes, all separated by "; ".
std::string updateAllOutcome(std::size_t taken, const std::vector<PackageFailure>& failures,
                             const std::vector<std::string>& notes);

// "not installed: its base <name> failed": an update package whose base
// failed in the same job; installed over the base's old version it would
// make a mix the league never published.
std::string baseFailedText(const std::string& baseName);

// "<cause>: A, B and C were not updated": a job ended before the packages
// `rest` by a cause that stops every install; the cause alone for none.
std::string notUpdatedText(const std::string& cause, const std::vector<std::string>& rest);

// The end of a cancelled job for the message line: kCancelledText, with
// the packages that failed before the cancel ("Operation cancelled; before
// it 1 of 4 packages failed: A: <cause>").
std::string cancelledOutcome(std::size_t taken, const std::vector<PackageFailure>& failures);

// Whether an error is the cancel and nothing else: the context's error,
// with only names put in front of it ("<package>: <cause>"). A rollback
// that failed, or another failure that came after the cancel, says more.
bool onlyCancelled(const krv::Error& err);

// What every install of a job needs: a usable game folder and the game
// closed.
Status installsAllowed(Env& env, const std::string& gameDir);

}  // namespace krv
