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
//   <data folder>/update.lock                                 held from the
//                        download to the setup's start, and by the sweep
//
// A release is only ever taken from a statement that verified with a key
// trusted before it came; the manifest's "client" record never starts
// anything.
#pragma once

#include <chrono>
#include <optional>
#include <set>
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

// The release to update to: the one the verified statement names when the
// statement's key was trusted before it came (LeagueSigning::KeyTrustedBefore:
// never one whose key this very statement had pinned), its version is
// digits and dots alone and newer than `running` (compared as numbers, dot
// by dot), its setupUrl an HTTPS address, its size positive and its digest
// 64 hexadecimal digits. Its note comes with control characters replaced
// ('\n' stays), fit for the terminal and the question. None for an
// unsigned league, an older or equal version, or a record that is not
// usable.
std::optional<ReleaseRecord> offeredRelease(const LeagueSigning& signing, std::string_view running);

// The store's record of the setup's download.
Package setupPackage(const ReleaseRecord& release);
// <data folder>/Update and the proven copy in it.
std::string updateFolder(const std::string& dataDir);
std::string setupCopyPath(const std::string& dataDir, const std::string& version);
// The lock of the Update folder: held from the setup's download to its
// start, and by the sweep while it deletes.
std::string updateLockPath(const std::string& dataDir);

// "KRV Client OLD → NEW: note": what the confirmation asks about.
std::string updateQuestion(const ReleaseRecord& release, std::string_view running);

// The downloads of the setup the verified statement in force offers, by
// their file names in the store: kept by the refresh's removal of stale
// parts, so that the download resumes.
std::set<std::string> setupDownloadsKept(const App& app, const LeagueSigning& signing);

// The job's first part: downloads the setup into the store (resume,
// retries, the stall limit and the store's lock; bounded by the listed
// size), proves it by size and SHA-256, copies it into the Update folder and
// proves the copy. A setup that fails its proof is deleted, and the job
// fails with kSetupMismatch.
Status downloadSetup(App& app, const Context& ctx, const ReleaseRecord& release,
                     const DownloadLimits& limits = {});

// The setup's arguments: --update --wait PID [--start-command].
std::vector<std::string> handoverArgs(std::int64_t pid, bool fromCommandLine);

// Refused after a cancel (the copy stays, the job ends cancelled); while
// the release in force (offeredRelease of the App's Signing) is not
// `release`, whole record (another league address was saved, a refresh
// replaced or withdrew it); and while another client installs a package
// (the install lock, held across the start). Then proves the copy in the
// Update folder once more and starts it from the very file proven
// (process::startProven), with handoverArgs. Gives whether it was started
// (only on Windows); a copy that fails the proof is deleted
// (kSetupMismatch).
Result<bool> handOver(App& app, const Context& ctx, const ReleaseRecord& release,
                      bool fromCommandLine);

// The SelfUpdate job: with the Update folder's lock held, downloadSetup
// and then handOver, on the job's thread. A started setup sets
// Job::HandedOver (the window closes, the command exits); one only proven
// tells so in Job::Result.
Status updateClient(App& app, const Context& ctx, const ReleaseRecord& release,
                    bool fromCommandLine, const DownloadLimits& limits = {});
// App::launchJob's `place` for a SelfUpdate started from the command line
// (the setup then starts the new client with -update-check).
inline constexpr int kUpdateFromCommandLine = 1;

// At the start: the trial record beside the executable that names the
// running version is deleted (durably), which tells the watching setup that
// the new client works; one that names another version is the setup's and
// stays. Whether it was deleted.
Result<bool> markTrialGood(Env& env, const std::string& exeDir, std::string_view running);
// At the start: the went-back record naming the running version is deleted
// (durably) and its message given ("The update to NEW did not start; KRV
// Client went back to OLD."); none otherwise.
std::optional<std::string> takeWentBack(Env& env, const std::string& exeDir,
                                        std::string_view running);
// How long a trial record counts as a trial under way: the setup's wait
// and watch last two minutes at most; an older record is a setup's that
// was killed.
inline constexpr std::chrono::minutes kTrialLasts{10};
// Whether a trial is under way: a trial record lies beside the executable,
// written less than kTrialLasts ago.
bool trialPending(Env& env, const std::string& exeDir);
// Deletes the setups left in the Update folder, unless a trial is under
// way (the setup runs from there then) or another client holds the Update
// folder's lock (it downloads or starts a setup). A setup still running is
// left for the next start.
void sweepUpdateFolder(Env& env, const std::string& dataDir, const std::string& exeDir);

}  // namespace krv
