// The client's update of itself to the release the league's verified
// signed statement names, and the marks the setup leaves beside the
// installed executable when it hands over to a new client.
//
//   <data folder>/Downloads/krv-client-setup@<version>.zip   the setup while
//                        it downloads (the store's part file, resume record
//                        and lock; CLEAN UP sees no manifest listing it)
//   <data folder>/Update/KRV-Client-Setup-<version>.exe       the proven copy
//                        the client starts; swept at the next start
//   <executable folder>/KRV-Client.trial     {"version":NEW,"previous":OLD}
//   <executable folder>/KRV-Client.wentback  {"failed":NEW,"version":OLD}
//
// A release is only ever taken from a statement that verified with a
// trusted key; the manifest's "client" record never starts anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/app/app.h"
#include "core/app/league_signing.h"
#include "core/transfer/download.h"

namespace krv {

inline constexpr const char* kSetupMismatch =
    "The new client's download did not match what the league signed";
inline constexpr const char* kNoNewerClient = "No newer KRV Client is available.";
// Whether this build hands the update to the setup (Windows); elsewhere the
// client only tells of a newer release.
bool handsOverToSetup();
// The package id the setup's download goes by in the store.
inline constexpr const char* kSetupPackageID = "krv-client-setup";
inline constexpr const char* kTrialFile = "KRV-Client.trial";
inline constexpr const char* kWentBackFile = "KRV-Client.wentback";

// The release to update to: the one the verified statement names when its
// version is newer than `running` (compared as numbers, dot by dot), its
// setupUrl an HTTPS address, its size positive and its digest 64
// hexadecimal digits. None for an unsigned league, an older or equal
// version, or a record that is not usable.
std::optional<ReleaseRecord> offeredRelease(const LeagueSigning& signing, std::string_view running);

// The store's record of the setup's download.
Package setupPackage(const ReleaseRecord& release);
// <data folder>/Update and the proven copy in it.
std::string updateFolder(const std::string& dataDir);
std::string setupCopyPath(const std::string& dataDir, const std::string& version);

// "KRV Client OLD → NEW: note": what the confirmation asks about.
std::string updateQuestion(const ReleaseRecord& release, std::string_view running);

// The job's work: downloads the setup into the store (resume, retries, the
// stall limit and the store's lock; bounded by the listed size), proves it
// by size and SHA-256, copies it into the Update folder and proves the
// copy. A setup that fails its proof is deleted, and the job fails with
// kSetupMismatch.
Status downloadSetup(App& app, const Context& ctx, const ReleaseRecord& release,
                     const DownloadLimits& limits = {});

// The setup's arguments: --update --wait PID [--start-command].
std::vector<std::string> handoverArgs(std::int64_t pid, bool fromCommandLine);

// Proves the copy in the Update folder once more and starts it from the
// very file proven (process::startProven), with handoverArgs. Gives whether
// it was started (only on Windows); a copy that fails the proof is deleted
// (kSetupMismatch).
Result<bool> handOver(const std::string& dataDir, const ReleaseRecord& release,
                      bool fromCommandLine);

// At the start: the trial record beside the executable that names the
// running version is deleted (durably), which tells the watching setup that
// the new client works; one that names another version is the setup's and
// stays. Whether it was deleted.
Result<bool> markTrialGood(const std::string& exeDir, std::string_view running);
// At the start: the went-back record naming the running version is deleted
// and its message given ("The update to NEW did not start; KRV Client went
// back to OLD."); none otherwise.
std::optional<std::string> takeWentBack(const std::string& exeDir, std::string_view running);
// Whether a trial is under way (a trial record lies beside the executable).
bool trialPending(const std::string& exeDir);
// Deletes the setups left in the Update folder, unless a trial is under
// way (the setup runs from there then). A setup still running is left for
// the next start.
void sweepUpdateFolder(const std::string& dataDir, const std::string& exeDir);

}  // namespace krv
