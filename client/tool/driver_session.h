// What every driver's command starts with: the data folder, the App built
// from its settings, a refresh of the manifest with its scan, and the
// championships the command works on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "core/jobs/snapshot.h"
#include "tool/driver.h"

namespace krv {

struct DriverSession {
  DriverConsole& io;
  const Options& opts;
  std::string dataDir;
  std::unique_ptr<App> app;
  // The state after the refresh, and the chosen championships in it, in
  // manifest order.
  AppSnapshot snap;
  std::vector<const Championship*> chosen;
  // The command only looks (a dry run, or a -sync with nobody to ask): the
  // App's files go through an Env that writes nothing.
  bool readOnly = false;

  void out(std::string_view text) const { io.write(io.out, text); }
  // One line on standard error.
  void error(std::string_view line) const { io.write(io.err, std::string(line) + "\n"); }
  // What is said to the driver at the terminal before a question: on
  // standard output, or on standard error when the output goes to a file
  // (the question is asked on the terminal all the same).
  void dialogue(std::string_view text) const;

  // Takes a fresh snapshot; `chosen` then points into its manifest.
  void resnapshot();
};

// The data folder the command uses: -data (which must be an existing
// folder, and writable when `probe`, tried with a file made and removed),
// else the window's; an error names what is wrong.
Result<std::string> resolveDataDir(const std::string& given, bool probe = true);

// Builds the App, refreshes and picks the championships. Gives the exit
// status to end with when that fails (the reason told), none otherwise.
std::optional<int> openSession(DriverSession& session);
// Its first part alone: the data folder and the App built from it, with
// the start-up recovery's notice told.
std::optional<int> openApp(DriverSession& session);

// How a job ended, and its record at the end.
enum class JobOutcome { Done, Failed, Cancelled };
struct JobEnd {
  JobOutcome outcome;
  ::krv::Job job;
};

// What shows a running job: `show` is called every tenth of a second and
// once more at the end; `breakLine` before a message interrupts it.
struct JobDisplay {
  std::function<void()> show;
  std::function<void()> breakLine;
};

// Runs the job that was just launched to its end. Interrupts are to be
// counted (DriverConsole::countInterrupts) while it runs: the first Ctrl+C
// cancels it as the window's CANCEL does ("Cancelling..."), and the job
// ends on its own, an install rolled back; later ones change nothing about
// that. A job counts as cancelled only when it ended on the cancel with its
// work undone (Job::Cancelled); one that completed, or failed otherwise, is
// told as such.
JobEnd watchJob(DriverSession& session, const JobDisplay& display);

// A display that prints each new message of the running job on a line of
// its own (the end is told by the caller, from the job's result).
JobDisplay messageLines(DriverSession& session);

// What stands in the way of changing the game folder: an unusable game
// folder, the game running, another client installing. Told in the
// window's texts.
Status installAllowed(DriverSession& session);
// What stands in the way of a command that only looks telling what the
// game folder needs: an unusable game folder, another client installing,
// an interrupted installation not undone yet.
Status lookAllowed(DriverSession& session);

// "-sync asks before it changes anything: run it on a terminal, or add -yes".
std::string asksFirstText(CommandKind kind);

// Asks on the terminal ("Go ahead? [y/N] ", through dialogue); true for a
// yes.
bool agreed(DriverSession& session, std::string_view question);

// -sync (sync_command.cpp).
int runSync(DriverSession& session);

// -self-update and -update-check (self_update_command.cpp); -self-update
// works on an open session.
int runSelfUpdate(DriverSession& session);
int runUpdateCheck(DriverSession& session);

// -restore ID and -remove ID (undo_command.cpp): work from the install
// history, without the manifest.
int runUndo(DriverSession& session, bool all);

// -set-manifest URL [-key KEY] (manifest) and -set-game DIR
// (settings_command.cpp): one setting saved as SAVE SETTINGS saves it; a
// value it refuses, or a config.json that could not be read, ends with
// status 2 and nothing written.
int runSettings(DriverSession& session, bool manifest);

}  // namespace krv
