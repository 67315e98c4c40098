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
#pragma once

#include <chrono>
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
// "--update --wait PID [--start-command]", in any order; anything else is
// refused with a line that names it.
Result<UpdateRequest> parseUpdateArgs(const std::vector<std::string>& args);

// {"version":"NEW","previous":"OLD"}
std::string trialRecord(std::string_view newVersion, std::string_view oldVersion);
// {"failed":"NEW","version":"OLD"}
std::string wentBackRecord(std::string_view failedVersion, std::string_view version);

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
};

// The steps of replacing, in their order. A setup ended after any of them
// leaves KRV-Client.exe whole.
enum class UpdateStep {
  CopyPrevious,  // KRV-Client.exe copied to the temporary name, flushed
  KeepPrevious,  // renamed to KRV-Client.previous.exe
  WriteNext,     // the carried client in KRV-Client.exe.new, flushed
  WriteTrial,    // KRV-Client.trial written, flushed
  Replace,       // KRV-Client.exe.new renamed over KRV-Client.exe
  SetVersion,    // the installed-applications entry's DisplayVersion
};
inline constexpr int kUpdateSteps = 6;

// Called after each step; true stops the replacing there, as if the setup
// had been ended (nothing is tidied). Unset in the setup itself.
using UpdateStepHook = bool (*)(UpdateStep step);
void setUpdateStepHook(UpdateStepHook hook);

struct UpdateTimes {
  std::chrono::milliseconds waitForClient{60'000};
  std::chrono::milliseconds trial{60'000};
};

#ifdef _WIN32
// The version the installed KRV-Client.exe names in its version resource
// (ProductVersion).
Result<std::string> programVersion(const std::string& exe);

// Sets the installed-applications entry's DisplayVersion when the entry is
// there; an absent entry is left absent.
Status setDisplayVersion(std::string_view version);

// Replaces the installed client with the carried one (the steps above);
// *replaced tells whether the rename over KRV-Client.exe was made. A
// failure before it leaves the installed client in place; the caller tidies
// the new files.
Status replaceInstalled(const UpdateFiles& f, std::string_view oldVersion,
                        std::string_view newVersion, bool* replaced = nullptr);

// Puts KRV-Client.previous.exe back over KRV-Client.exe, DisplayVersion back
// to the old version, removes the trial record, writes the went-back record
// and starts the old client (no arguments).
Status goBack(const UpdateFiles& f, std::string_view failedVersion, std::string_view oldVersion);

// Starts the installed client (as "-update-check" when startCommand) and
// watches its trial: true once KRV-Client.trial is gone; false when the
// client ended with the record still there, could not be started, or has
// not deleted it within the limit (it is then ended).
bool tryNewClient(const UpdateFiles& f, bool startCommand, std::chrono::milliseconds limit);

enum class TrialOutcome { Good, WentBack };

// The whole update: wait for the client, replace, start the new client and
// watch its trial. A failure leaves (or puts back) the old client; its text
// is what the user is shown.
Result<TrialOutcome> runUpdate(const UpdateRequest& req, const UpdateTimes& times = {});
#endif

}  // namespace krv::setup
