// What -sync tells of a job that a Ctrl+C reached, from what the job did:
// the history before and after it, how it ended, and its stage.
#include <gtest/gtest.h>

#include <functional>

#include "tool/sync_progress.h"

namespace krv {
namespace {

using History = std::map<std::string, std::string>;
using End = InterruptedJob::End;

// A job with two packages to install, of which the first already has a history entry from an
// earlier install. An install by this job therefore shows as a changed entry, not merely as an
// entry that exists. The step index is left at its default, the first step.
InterruptedJob twoInstalls() {
  InterruptedJob job;
  job.steps = {{"pk-a", "Pack A", true}, {"pk-b", "Pack B", true}};
  job.before = History{{"pk-a", "Backups/pk-a-1"}};
  return job;
}

TEST(SyncInterrupt, TellsWhatTheJobDidAndWhereItStopped) {
  struct Case {
    const char* label;
    // Changes a fresh job from twoInstalls into the situation of the row.
    std::function<void(InterruptedJob&)> make;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"cancelled during the first download",
       [](InterruptedJob& j) {
         // at is the index of the step the progress last reported, and downloading tells whether
         // the cancel hit its download or its install.
         j.at = 0;
         j.downloading = true;
         j.after = j.before;
       },
       {"Cancelled during the download of Pack A: what was fetched is kept for the next -sync"}},
      {"cancelled during the first install",
       [](InterruptedJob& j) { j.after = j.before; },
       {"Cancelled during the install of Pack A: it was rolled back"}},
      {"the first installed, cancelled during the second install",
       [](InterruptedJob& j) {
         j.at = 1;
         // The entry of pk-a moved from Backups/pk-a-1 to Backups/pk-a-2, which proves a new
         // install, so Pack A is listed as installed.
         j.after = History{{"pk-a", "Backups/pk-a-2"}};
       },
       {"Installed before the cancel: Pack A",
        "Cancelled during the install of Pack B: it was rolled back"}},
      {"the first installed, the cancel before the second began",
       [](InterruptedJob& j) {
         j.at = 1;
         j.downloading = true;
         j.after = History{{"pk-a", "Backups/pk-a-2"}};
       },
       {"Installed before the cancel: Pack A",
        "Cancelled during the download of Pack B: what was fetched is kept for the next -sync"}},
      {"both installed before the cancel took",
       [](InterruptedJob& j) {
         // The progress still points at the second step, but pk-b has a new entry in the history.
         // The history wins: both count as installed and nothing is reported as rolled back.
         j.at = 1;
         j.after = History{{"pk-a", "Backups/pk-a-2"}, {"pk-b", "Backups/pk-b-1"}};
       },
       {"Installed before the cancel: Pack A, Pack B",
        "Cancelled after the last install: nothing more was changed"}},
      {"the progress behind: the first rolled back, the second never began",
       [](InterruptedJob& j) {
         // The progress claims the second step, yet the history did not change, so Pack A was not
         // installed. The cancel is told from the first package that is not done, not from the
         // reported one.
         j.at = 1;
         j.after = j.before;
       },
       {"Cancelled before Pack A: nothing more was changed"}},
      {"up to date by the scan without a new install",
       [](InterruptedJob& j) {
         j.at = 1;
         j.after = j.before;
         // The unchanged history alone would give the result of the row above; the scan that found
         // pk-a up to date makes it count as installed.
         j.scannedOk = {"pk-a"};
       },
       {"Installed before the cancel: Pack A",
        "Cancelled during the install of Pack B: it was rolled back"}},
      // An older entry of a rolled-back package is not an install of this
      // job: without the history before, only the scan tells.
      {"the history before could not be read",
       [](InterruptedJob& j) {
         // An unset history means unknown, which differs from an empty one. With an empty one, the
         // entry of pk-a would look new and be counted as an install.
         j.before.reset();
         j.after = History{{"pk-a", "Backups/pk-a-1"}};
       },
       {"Cancelled during the install of Pack A: it was rolled back"}},
      {"the history after could not be read",
       [](InterruptedJob& j) {
         j.at = 1;
         j.scannedOk = {"pk-a"};
       },
       {"Installed before the cancel: Pack A",
        "Cancelled during the install of Pack B: it was rolled back"}},
      {"done, the check afterwards cancelled, more of the plan to come",
       [](InterruptedJob& j) {
         // The installs had already finished, so both packages are reported as installed without a
         // history after the job. The name in next adds the closing line about what was not begun;
         // the row below leaves it out and gets no such line.
         j.end = End::CheckCancelled;
         j.at = 1;
         j.next = "Track C";
       },
       {"Pack A, Pack B installed; the check afterwards was cancelled",
        "Cancelled before Track C: nothing more was changed"}},
      {"done, the check afterwards cancelled, the plan's last job",
       [](InterruptedJob& j) {
         j.end = End::CheckCancelled;
         j.at = 1;
       },
       {"Pack A, Pack B installed; the check afterwards was cancelled"}},
  };
  for (const Case& c : cases) {
    InterruptedJob job = twoInstalls();
    c.make(job);
    EXPECT_EQ(interruptedLines(job), c.lines) << c.label;
  }
}

// A package that failed was rolled back by itself and the job went on:
// the packages after it are judged each on its own.
TEST(SyncInterrupt, APackageThatFailedDoesNotEndWhatIsInstalled) {
  InterruptedJob job;
  job.steps = {{"pk-a", "Pack A", true},
               {"pk-b", "Pack B", true},
               {"pk-c", "Pack C", true},
               {"pk-d", "Pack D", true}};
  // Known to be empty, so an entry found afterwards is new: pk-a and pk-c count as installed, and
  // pk-b has none.
  job.before = History{};
  job.after = History{{"pk-a", "Backups/pk-a-1"}, {"pk-c", "Backups/pk-c-1"}};
  // Failures are given by display name, while the histories use package ids.
  job.failed = {"Pack B"};
  // Index 3 is Pack D, the step that was under way when the cancel came.
  job.at = 3;
  EXPECT_EQ(
      interruptedLines(job),
      (std::vector<std::string>{"Installed before the cancel: Pack A, Pack C", "Failed: Pack B",
                                "Cancelled during the install of Pack D: it was rolled back"}));
  // Goes on with the same job and its histories. Pack D has now failed and has no entry, so it is
  // left out of the installed packages although the job itself was done.
  job.end = End::CheckCancelled;
  job.failed = {"Pack B", "Pack D"};
  job.next = "Track E";
  EXPECT_EQ(interruptedLines(job),
            (std::vector<std::string>{
                "Pack A, Pack C installed; the check afterwards was cancelled",
                "Failed: Pack B, Pack D", "Cancelled before Track E: nothing more was changed"}));
}

TEST(SyncInterrupt, ManualDownloadCancelled) {
  InterruptedJob job;
  // The false marks a step that is only downloaded, not installed. Both histories stay unset, and
  // the result rests on the step and the download flag alone.
  job.steps = {{"trk", "Track C", false}};
  job.downloading = true;
  EXPECT_EQ(interruptedLines(job),
            std::vector<std::string>{"Cancelled during the download of Track C: what was "
                                     "fetched is kept for the next -sync"});
}

}  // namespace
}  // namespace krv
