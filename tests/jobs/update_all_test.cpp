// UPDATE ALL: which packages of a championship it takes, and the one job
// that downloads and installs them against the scripted test server — its
// progress, its end, a failure naming the package, a cancel that keeps what
// was installed, and the refusals before it starts.
#include "core/jobs/update_all.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/app/app.h"
#include "platform/fs.h"
#include "support/download_support.h"
#include "support/http_test_server.h"
#include "support/install_fixture.h"
#include "support/standins.h"
#include "support/zip_builder.h"

namespace krv {
namespace {

using test::spec;

TEST(UpdatePlan, TakesCopyPackagesNotUpToDateInManifestOrder) {
  struct Case {
    const char* id;
    const char* mode;
    const char* status;  // "" for no scan result
    bool taken;
  };
  const Case cases[] = {
      {"ok", "copy", "ok", false},
      {"missing", "copy", "missing", true},
      {"manual-missing", "manual", "missing", false},
      {"outdated", "copy", "outdated", true},
      {"unknown", "copy", "unknown", true},
      {"unscanned", "copy", "", true},
      {"manual-ok", "manual", "ok", false},
      {"odd-mode", "Copy", "missing", false},
      {"conflict", "copy", "conflict", false},
  };
  Championship ship{"gt3", "GT3", "", "", std::nullopt, std::nullopt, {}};
  ScanMap scans;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    Package p;
    p.ID = c.id;
    p.InstallMode = c.mode;
    ship.Packages.push_back(p);
    if (*c.status) scans[c.id].Status = c.status;
    EXPECT_EQ(needsUpdate(p, scans), c.taken) << c.id;
    if (c.taken) want.push_back(c.id);
  }
  std::vector<std::string> got;
  for (const auto& p : updatePlan(ship, scans)) got.push_back(p.ID);
  EXPECT_EQ(got, want);
}

// Three packages of one championship: an archive already in the store, a
// files-source package served by the test server, and one whose file the
// game folder already holds.
class UpdateAllJob : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);
    prefix_ = test::uniquePrefix();

    archive_ = package("krv-skins", "GT3 Livery Pack");
    archive_.Files = {spec("Vehicles/Textures/CustomLiveries/a.dds", "livery")};
    test::ZipBuilder zip;
    zip.file("Vehicles/Textures/CustomLiveries/a.dds", "livery");
    fx_.storeArchive(archive_, zip.build());

    files_ = package("krv-rules", "Race Rules");
    files_.Source = "files";
    files_.URL = server_->url(prefix_ + "/rules/");
    files_.Files = {spec("UserData/krv/rules.txt", "rules v2")};
    test::setRoute(prefix_ + "/rules/UserData/krv/rules.txt", 200, "rules v2");
    fx_.putGame("UserData/krv/rules.txt", "rules v1");

    current_ = package("krv-current", "Helmets");
    current_.Files = {spec("UserData/krv/helmets.txt", "helmets")};
    current_.URL = server_->url(prefix_ + "/never-fetched.zip");
    fx_.putGame("UserData/krv/helmets.txt", "helmets");
  }

  Package package(const std::string& id, const std::string& name) {
    Package p;
    p.ID = id;
    p.Name = name;
    p.Kind = "skinpack";
    p.Version = "1";
    p.InstallMode = "copy";
    p.URL = server_->url(prefix_ + "/" + id + ".zip");
    return p;
  }
  void publishAndScan(const std::vector<Package>& packages) {
    fx_.publish(packages);
    fx_.app().scanAll();
  }
  Job finish() {
    fx_.app().waitForJobs();
    return test::jobOf(fx_.app());
  }
  std::string status(const std::string& id) {
    std::shared_lock lock(fx_.app().mu);
    auto it = fx_.app().Scans->find(id);
    return it == fx_.app().Scans->end() ? "" : it->second.Status;
  }

  const test::HttpTestServer* server_ = nullptr;
  std::string prefix_;
  test::InstallFixture fx_;
  Package archive_, files_, current_;
};

TEST_F(UpdateAllJob, InstallsEveryPackageThatNeedsItThenScans) {
  publishAndScan({archive_, files_, current_});
  ASSERT_EQ(status("krv-current"), "ok");
  ASSERT_TRUE(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  Job job = finish();
  EXPECT_EQ(job, (Job{false,
                      "krv-rules",
                      Stage::Done,
                      100,
                      "Hotovo",
                      "",
                      true,
                      false,
                      "2 packages up to date",
                      JobKind::UpdateAll,
                      {},
                      2}));
  EXPECT_EQ(fx_.game("Vehicles/Textures/CustomLiveries/a.dds"), "livery");
  EXPECT_EQ(fx_.game("UserData/krv/rules.txt"), "rules v2");
  // The files-source package was fetched; the current one was left alone.
  EXPECT_EQ(test::requestLog(prefix_),
            std::vector<std::string>{prefix_ + "/rules/UserData/krv/rules.txt"});
  // One scan after the job: all three are up to date.
  for (const char* id : {"krv-skins", "krv-rules", "krv-current"}) EXPECT_EQ(status(id), "ok");
}

TEST_F(UpdateAllJob, ProgressNamesThePackageAndCountsTheWholeJob) {
  // The second package downloads slowly, so its progress can be watched.
  Package slow = package("krv-slow", "Night Skins");
  slow.URL = server_->url("/slow/100000");
  slow.ArchiveSHA256 = std::string(64, 'a');
  slow.Size = 100000;
  slow.Files = {spec("UserData/krv/night.txt", "night")};
  publishAndScan({archive_, slow});
  ASSERT_TRUE(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  // The panel names the package from the launch on ("1 of 2: GT3 Livery
  // Pack — Starting...", unless the job has moved on already).
  const Job launched = test::jobOf(fx_.app());
  EXPECT_TRUE(launched.Message.starts_with("1 of 2: GT3 Livery Pack — ") ||
              launched.Message.starts_with("2 of 2: Night Skins — "))
      << launched.Message;
  EXPECT_TRUE(test::waitForJob(fx_.app(), [](const Job& j) {
    return j.Message.starts_with("2 of 2: Night Skins — Downloaded");
  }));
  Job during = test::jobOf(fx_.app());
  EXPECT_EQ(during.PackageID, "krv-slow");
  EXPECT_EQ(during.Stage, Stage::Download);
  // The first package is done (half of the job), the second just begun.
  EXPECT_GE(during.Percent, 50);
  EXPECT_LT(during.Percent, 75);
  fx_.app().cancelJob();
  Job job = finish();
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_TRUE(job.Cancelled);
  EXPECT_EQ(job.Error, "Night Skins: " + std::string(kCancelledText));
  // What was installed before the cancel stays; the scan after the job
  // shows it.
  EXPECT_EQ(fx_.game("Vehicles/Textures/CustomLiveries/a.dds"), "livery");
  EXPECT_EQ(status("krv-skins"), "ok");
  EXPECT_EQ(status("krv-slow"), "missing");
  EXPECT_EQ(test::partFiles(fx_.dataDir()), std::vector<std::string>{});
  EXPECT_FALSE(fx_.app().cancel);
}

TEST_F(UpdateAllJob, AFailureDoesNotStopTheOthersAndTheEndNamesEach) {
  Package gone = package("krv-gone", "Lost Pack");
  gone.ArchiveSHA256 = std::string(64, 'b');
  gone.Files = {spec("UserData/krv/lost.txt", "lost")};
  test::setRoute(prefix_ + "/krv-gone.zip", 404, "");
  // Served, but not the archive the manifest describes.
  Package wrong = package("krv-wrong", "Wrong Pack");
  test::ZipBuilder zip;
  zip.file("UserData/krv/wrong.txt", "wrong");
  const std::string bytes = zip.build();
  wrong.ArchiveSHA256 = std::string(64, 'c');
  wrong.Size = static_cast<std::int64_t>(bytes.size());
  wrong.Files = {spec("UserData/krv/wrong.txt", "wrong")};
  test::setRoute(prefix_ + "/krv-wrong.zip", 200, bytes);
  Package track = package("krv-track", "Track: Ostrel Ring");
  track.Kind = "mod";
  track.InstallMode = "manual";
  track.Files = {spec("Tracks/ostrel.bin", "track")};
  publishAndScan({gone, archive_, wrong, files_, track});
  ASSERT_TRUE(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  Job job = finish();
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_FALSE(job.Cancelled);
  EXPECT_EQ(job.Message, "Operation failed");
  ASSERT_EQ(job.Failures.size(), 2u);
  EXPECT_EQ(job.Failures[0],
            (PackageFailure{"Lost Pack", "Download failed: HTTP 404 (server 127.0.0.1)"}));
  EXPECT_EQ(job.Failures[1].Name, "Wrong Pack");
  EXPECT_EQ(job.Taken, 4);
  EXPECT_EQ(job.Error,
            "2 of 4 packages failed: Lost Pack: Download failed: HTTP 404 (server 127.0.0.1); "
            "Wrong Pack: " +
                job.Failures[1].Cause +
                "; Track: Ostrel Ring is installed by hand: OPEN FILES on its card");
  EXPECT_NE(job.Failures[1].Cause, "");
  // The packages after each failure were still installed.
  EXPECT_EQ(status("krv-skins"), "ok");
  EXPECT_EQ(status("krv-rules"), "ok");
  EXPECT_EQ(fx_.game("UserData/krv/rules.txt"), "rules v2");
  EXPECT_EQ(fx_.game("UserData/krv/wrong.txt"), "");
  EXPECT_EQ(status("krv-gone"), "missing");
}

// An update installed over the old version of a base that just failed
// would make a mix the league never published.
TEST_F(UpdateAllJob, AnUpdateOfABaseThatFailedIsNotInstalled) {
  Package gone = package("krv-gone", "Lost Pack");
  gone.ArchiveSHA256 = std::string(64, 'b');
  gone.Files = {spec("UserData/krv/lost.txt", "lost")};
  test::setRoute(prefix_ + "/krv-gone.zip", 404, "");
  Package update = package("krv-gone-u1", "Lost Pack Update");
  update.BasePackageID = "krv-gone";
  update.Files = {spec("UserData/krv/lost_u1.txt", "u1")};
  test::ZipBuilder zip;
  zip.file("UserData/krv/lost_u1.txt", "u1");
  fx_.storeArchive(update, zip.build());
  publishAndScan({gone, update, archive_});
  ASSERT_TRUE(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  Job job = finish();
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_EQ(job.Failures, (std::vector<PackageFailure>{
                              {"Lost Pack", "Download failed: HTTP 404 (server 127.0.0.1)"},
                              {"Lost Pack Update", "not installed: its base Lost Pack failed"}}));
  EXPECT_EQ(job.Stop, "");
  EXPECT_EQ(fx_.game("UserData/krv/lost_u1.txt"), "");
  // The job went on with the unrelated package after them.
  EXPECT_EQ(status("krv-skins"), "ok");
}

// The game folder gone halfway: no later package is downloaded only for its
// install to be refused, and the end names what was not done.
TEST_F(UpdateAllJob, ACauseThatStopsEveryInstallEndsTheJob) {
  Package gone = package("krv-gone", "Lost Pack");
  gone.ArchiveSHA256 = std::string(64, 'b');
  gone.Files = {spec("UserData/krv/lost.txt", "lost")};
  test::setRoute(prefix_ + "/krv-gone.zip", 404, "");
  publishAndScan({gone, archive_, files_});
  const std::string exe = fs::join({fx_.gameDir(), "AMS2.exe"});
  fx_.app().onJobReport = [&](const std::string& id, Stage stage, int) {
    if (id == "krv-skins" && stage == Stage::Install) (void)fs::removeFile(exe);
  };
  ASSERT_TRUE(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  Job job = finish();
  fx_.app().onJobReport = nullptr;
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_FALSE(job.Cancelled);
  const std::string stop =
      "Neither AMS2.exe nor AMS2AVX.exe was found in this folder: Race Rules was not updated";
  EXPECT_EQ(job.Stop, stop);
  EXPECT_EQ(
      job.Failures,
      (std::vector<PackageFailure>{{"Lost Pack", "Download failed: HTTP 404 (server 127.0.0.1)"}}));
  EXPECT_EQ(
      job.Error,
      stop + "; 1 of 3 packages failed: Lost Pack: Download failed: HTTP 404 (server 127.0.0.1)");
  EXPECT_EQ(fx_.game("Vehicles/Textures/CustomLiveries/a.dds"), "livery");
  EXPECT_EQ(test::requestLog(prefix_ + "/rules/"), std::vector<std::string>{});
}

// A cancel after a failure: the job counts as cancelled and keeps the
// failure before it for the end to tell.
TEST_F(UpdateAllJob, ACancelKeepsTheFailuresBeforeIt) {
  Package gone = package("krv-gone", "Lost Pack");
  gone.ArchiveSHA256 = std::string(64, 'b');
  gone.Files = {spec("UserData/krv/lost.txt", "lost")};
  test::setRoute(prefix_ + "/krv-gone.zip", 404, "");
  Package slow = package("krv-slow", "Night Skins");
  slow.URL = server_->url("/slow/100000");
  slow.ArchiveSHA256 = std::string(64, 'a');
  slow.Size = 100000;
  slow.Files = {spec("UserData/krv/night.txt", "night")};
  publishAndScan({gone, slow});
  ASSERT_TRUE(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  ASSERT_TRUE(test::waitForJob(fx_.app(), [](const Job& j) {
    return j.Message.starts_with("2 of 2: Night Skins — Downloaded");
  }));
  fx_.app().cancelJob();
  Job job = finish();
  EXPECT_TRUE(job.Cancelled);
  EXPECT_EQ(job.Stop, "Night Skins: " + std::string(kCancelledText));
  EXPECT_EQ(
      job.Failures,
      (std::vector<PackageFailure>{{"Lost Pack", "Download failed: HTTP 404 (server 127.0.0.1)"}}));
  EXPECT_EQ(cancelledOutcome(static_cast<std::size_t>(job.Taken), job.Failures),
            std::string(kCancelledText) +
                "; before it 1 of 2 packages failed: Lost Pack: Download failed: HTTP 404 (server "
                "127.0.0.1)");
}

TEST_F(UpdateAllJob, NamesTheManualPackagesItLeaves) {
  Package track = package("krv-track", "Track: Ostrel Ring");
  track.InstallMode = "manual";
  track.Files = {spec("Tracks/ostrel.bin", "track")};
  Package car = track;
  car.ID = "krv-car";
  car.Name = "Car: Vortex";
  // A manual package the game folder holds already is not named.
  Package done = track;
  done.ID = "krv-done";
  done.Name = "Car: Installed";
  done.Files = {spec("UserData/krv/helmets.txt", "helmets")};
  publishAndScan({archive_, track, car, done});
  ASSERT_TRUE(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  Job job = finish();
  EXPECT_EQ(job.Stage, Stage::Done);
  EXPECT_EQ(job.Result,
            "1 package up to date; Track: Ostrel Ring and Car: Vortex are installed by hand: OPEN "
            "FILES on their cards");
}

// Two packages that list one file with different contents: installing one
// would make the other outdated, and the next sync would install it again.
TEST_F(UpdateAllJob, PackagesThatOverwriteEachOtherGetNothingWritten) {
  Package bop = package("krv-bop", "GT3 BoP");
  bop.Files = {spec("UserData/KRV/bop_gt3.json", "{\"round\":1}")};
  Package bop2 = package("krv-bop2", "BoP Round 2");
  bop2.Files = {spec("userdata\\krv\\BOP_GT3.json", "{\"round\":2}")};
  publishAndScan({bop, archive_, bop2});
  const std::string text = "GT3 BoP and BoP Round 2 both write UserData/KRV/bop_gt3.json";
  for (const char* id : {"krv-bop", "krv-bop2"}) {
    EXPECT_EQ(status(id), "conflict") << id;
    std::shared_lock lock(fx_.app().mu);
    EXPECT_EQ(fx_.app().Scans->at(id).Conflict, text) << id;
  }
  for (JobKind kind : {JobKind::Download, JobKind::Install}) {
    auto refused = fx_.app().launchJob(kind, "krv-bop2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), text);
  }
  ASSERT_TRUE(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  Job job = finish();
  EXPECT_EQ(job.Stage, Stage::Done);
  EXPECT_EQ(job.Result, "1 package up to date; " + text);
  EXPECT_EQ(fx_.game("UserData/KRV/bop_gt3.json"), "");
  EXPECT_EQ(test::requestLog(prefix_), std::vector<std::string>{});
  EXPECT_EQ(status("krv-bop"), "conflict");
  // With nothing else to do, the refusal is the conflict itself.
  EXPECT_EQ(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026").error().text(), text);
}

TEST_F(UpdateAllJob, RefusedBeforeStarting) {
  publishAndScan({archive_, current_});
  EXPECT_EQ(fx_.app().launchJob(JobKind::UpdateAll, "krv-2025").error().text(),
            "Championship not found");
  {
    test::RunningStandIn game("AMS2.exe");
    EXPECT_EQ(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026").error().text(),
              "Please close Automobilista 2 first");
  }
  {
    std::unique_lock lock(fx_.app().mu);
    fx_.app().Config.AMS2Path = fx_.dataDir();
  }
  EXPECT_EQ(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026").error().text(),
            "Neither AMS2.exe nor AMS2AVX.exe was found in this folder");
  EXPECT_FALSE(test::jobOf(fx_.app()).Active);
  {
    std::unique_lock lock(fx_.app().mu);
    fx_.app().Config.AMS2Path = fx_.gameDir();
  }
  // Nothing to do once everything is current.
  publishAndScan({current_});
  EXPECT_EQ(fx_.app().launchJob(JobKind::UpdateAll, "krv-2026").error().text(), kNothingToUpdate);
  EXPECT_EQ(test::jobOf(fx_.app()), Job{});
}

}  // namespace
}  // namespace krv
