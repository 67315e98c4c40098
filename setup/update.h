// The setup's quiet update mode, started by a running client that has proven
// this setup: "--update --wait PID [--start-command]".
//
// It waits for the client to end, keeps the installed client as
// KRV-Client.previous.exe, puts the carried client in place so that a setup
// killed at any point leaves a whole KRV-Client.exe (the old or the new one),
// then starts the new client on trial. The new client marks itself good by
// deleting KRV-Client.trial; when it ends first, or does not mark itself in
// time, the previous client is put back and started with the went-back
// record KRV-Client.wentback beside it.
//
// One update at a time runs on an installation: a setup holds the folder's
// update lock from the wait to the end of the trial or of the way back. A
// trial whose watching setup was ended is not left to itself: before the
// replacing, the setup leaves a copy of itself in the installation folder
// (KRV-Client.trialcheck.exe) and a run-once entry of the account that starts
// it with "--trial-check" at the next sign-in; that check finishes an
// unclaimed trial (update.h: checkTrial). The entry goes when the trial ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace krv::setup {

struct UpdateRequest {
  unsigned long pid = 0;      // the client that started the update
  bool startCommand = false;  // start the new client as "KRV-Client.exe -update-check"
};

// Whether the arguments ask for the update mode ("--update" among them).
bool wantsUpdate(const std::vector<std::string>& args);
// Whether they ask for the check of an unclaimed trial ("--trial-check").
bool wantsTrialCheck(const std::vector<std::string>& args);
// "--update --wait PID [--start-command]", in any order; anything else is
// refused with a line that names it.
Result<UpdateRequest> parseUpdateArgs(const std::vector<std::string>& args);

// {"version":"NEW","previous":"OLD"}
std::string trialRecord(std::string_view newVersion, std::string_view oldVersion);
// {"failed":"NEW","version":"OLD"}
std::string wentBackRecord(std::string_view failedVersion, std::string_view version);

// A trial record read back, as trialRecord writes it; nothing when the text
// is not one.
struct TrialRecord {
  std::string version;   // the client on trial
  std::string previous;  // the one kept as KRV-Client.previous.exe
};
std::optional<TrialRecord> parseTrialRecord(std::string_view text);

// The files of an update in the installation folder.
struct UpdateFiles {
  explicit UpdateFiles(const std::string& dir);
  std::string dir;
  std::string client;       // KRV-Client.exe
  std::string previous;     // KRV-Client.previous.exe
  std::string previousTmp;  // KRV-Client.previous.exe.tmp
  std::string next;         // KRV-Client.exe.new
  std::string trial;        // KRV-Client.trial
  std::string wentBack;     // KRV-Client.wentback
  std::string checker;      // KRV-Client.trialcheck.exe, the setup kept for --trial-check
  std::string checkerTmp;   // KRV-Client.trialcheck.exe.tmp
};

// The steps of replacing, in their order. A setup ended after any of them
// leaves KRV-Client.exe whole, and the trial check registered.
enum class UpdateStep {
  KeepChecker,   // the setup copied to KRV-Client.trialcheck.exe, its run-once entry set
  CopyPrevious,  // KRV-Client.exe copied to the temporary name, flushed
  KeepPrevious,  // renamed to KRV-Client.previous.exe
  WriteNext,     // the carried client in KRV-Client.exe.new, flushed
  WriteTrial,    // KRV-Client.trial written, flushed
  Replace,       // KRV-Client.exe.new renamed over KRV-Client.exe
  SetVersion,    // the installed-applications entry's DisplayVersion
};
inline constexpr int kUpdateSteps = 7;

// Called after each step; true stops the replacing there, as if the setup
// had been ended (nothing is tidied). Unset in the setup itself.
using UpdateStepHook = bool (*)(UpdateStep step);
void setUpdateStepHook(UpdateStepHook hook);

struct UpdateTimes {
  std::chrono::milliseconds waitForClient{60'000};
  std::chrono::milliseconds trial{60'000};
  std::chrono::milliseconds lockWait{10'000};  // for a setup that is just ending
};

#ifdef _WIN32
// The installation folder's update lock (a named mutex of the session),
// held until destruction; a setup that is ended lets it go.
class UpdateLock {
 public:
  // Waits at most `wait` for the lock; fails when another setup holds it.
  static Result<UpdateLock> take(const std::string& dir, std::chrono::milliseconds wait);
  UpdateLock(UpdateLock&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  UpdateLock& operator=(UpdateLock&&) = delete;
  UpdateLock(const UpdateLock&) = delete;
  ~UpdateLock();

 private:
  explicit UpdateLock(void* h) : h_(h) {}
  void* h_;
};

// What can be told of a record file: there, surely gone (the folder is
// there and the file is not), or unknown (any other failure).
enum class RecordState { Present, Gone, Unknown };
RecordState recordState(const std::string& path);

// The run-once entry of the account that starts KRV-Client.trialcheck.exe
// --trial-check; its command line, or "" when there is none.
std::string trialCheckEntry();
void removeTrialCheckEntry();

// The version the installed KRV-Client.exe names in its version resource
// (ProductVersion).
Result<std::string> programVersion(const std::string& exe);

// Sets the installed-applications entry's DisplayVersion when the entry is
// there; an absent entry is left absent.
Status setDisplayVersion(std::string_view version);

// Sets DisplayVersion to what the installed client names, `fallback` when
// its version cannot be read.
Status settleDisplayVersion(const UpdateFiles& f, std::string_view fallback);

// Replaces the installed client with the carried one (the steps above);
// *replaced tells whether the rename over KRV-Client.exe was made. A
// failure before it leaves the installed client in place; the caller tidies
// the new files.
Status replaceInstalled(const UpdateFiles& f, std::string_view oldVersion,
                        std::string_view newVersion, bool* replaced = nullptr);

// Puts KRV-Client.previous.exe back over KRV-Client.exe, DisplayVersion back
// to the old version, removes the trial record and the trial check's entry,
// writes the went-back record and starts the old client (no arguments).
// Once the previous client is back, every step is made; the first failure
// is the result.
Status goBack(const UpdateFiles& f, std::string_view failedVersion, std::string_view oldVersion);

// Starts the installed client (as "-update-check" when startCommand) and
// watches its trial: true once KRV-Client.trial is gone; false when the
// client ended with the record still there, could not be started, or has
// not deleted it within the limit (it is then ended).
bool tryNewClient(const UpdateFiles& f, bool startCommand, std::chrono::milliseconds limit);

enum class TrialOutcome { Good, WentBack };

// The whole update: wait for the client, take the update lock, replace,
// start the new client and watch its trial. A failure leaves (or puts back)
// the old client; its text is what the user is shown. An installed client
// still on trial (its record there, no setup watching) is not updated: it
// has not proven itself, and KRV-Client.previous.exe is the good one.
Result<TrialOutcome> runUpdate(const UpdateRequest& req, const UpdateTimes& times = {});

// --trial-check: when no setup holds the update lock and a trial record
// names the installed client, that trial was left unwatched: the client is
// started on trial again and kept or gone back from as in the update. A
// record naming another version is left from a replacing that did not come
// to its rename (or a way back that did): it goes. Either way DisplayVersion
// follows the installed client and the run-once entry goes; a client
// whose version cannot be read fails the check, its record kept. Nothing when
// another setup holds the lock (it watches the trial) or nothing was on trial.
Result<std::optional<TrialOutcome>> checkTrial(const UpdateTimes& times = {});
#endif

}  // namespace krv::setup
