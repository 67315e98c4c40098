#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/format.h"
#include "core/app/app.h"
#include "core/format/paths.h"
#include "core/jobs/snapshot.h"
#include "core/transfer/resume.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "support/download_support.h"
#include "support/fault_env.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/install_fixture.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace krv {
namespace {

using test::spec;

const std::string kFile = "UserData/krv/a.txt";

Package package(const std::string& id, const std::string& mode) {
  Package p;
  p.ID = id;
  p.Name = id;
  p.Kind = "skinpack";
  p.Version = "1";
  p.InstallMode = mode;
  p.URL = "http://127.0.0.1:9/unreachable.zip";
  p.Files = {spec(kFile, "new")};
  return p;
}

// The refusal's text; "started" when the job started.
std::string refusal(const Status& launched) {
  return launched ? std::string("started") : launched.error().text();
}

Job waitForEnd(App& app) {
  app.waitForJobs();
  std::shared_lock lock(app.mu);
  return app.Job;
}

TEST(Jobs, LaunchRefusals) {
  test::InstallFixture fx;
  EXPECT_EQ(fx.app().launchJob(JobKind::Download, "krv-a").error().text(), "Package not found");
  fx.publish({package("krv-a", "copy"), package("krv-manual", "manual")});
  EXPECT_EQ(fx.app().launchJob(JobKind::Download, "KRV-A").error().text(), "Package not found");
  EXPECT_EQ(fx.app().launchJob(JobKind::Install, "krv-manual").error().text(),
            "This mod requires manual installation through AMS2 Content Manager");
  EXPECT_FALSE(fx.app().Job.Active);
  EXPECT_FALSE(fx.app().cancel);
}

TEST(Jobs, InstallSucceedsAndRescans) {
  test::InstallFixture fx;
  Package pkg = package("krv-a", "copy");
  test::ZipBuilder zip;
  zip.file(kFile, "new");
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});
  ASSERT_FALSE(fx.app().snapshot().Downloaded.at("krv-a")) << "not looked at yet";

  ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-a"));
  Job job = waitForEnd(fx.app());
  EXPECT_EQ(job, (Job{false, "krv-a", Stage::Done, 100, "Hotovo", "", true, false,
                      "krv-a 1 installed: 1 file added, nothing to back up", JobKind::Install}));
  EXPECT_EQ(fx.app().Scans->at("krv-a").Status, "ok");
  // The job looked at the store and the game folder before it ended.
  EXPECT_TRUE(fx.app().snapshot().Downloaded.at("krv-a"));
  EXPECT_TRUE(fx.app().snapshot().AMS2Ready);
  EXPECT_FALSE(fx.app().cancel);
  EXPECT_EQ(fx.game(kFile), "new");
}

TEST(Jobs, FailedJobKeepsPercentAndError) {
  test::InstallFixture fx;
  Package pkg = package("krv-a", "copy");
  test::ZipBuilder zip;
  zip.file(kFile, "neW");
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});
  ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-a"));
  Job job = waitForEnd(fx.app());
  EXPECT_FALSE(job.Active);
  EXPECT_TRUE(job.Finished);
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_EQ(job.Message, "Operation failed");
  // The error names the package it is about.
  EXPECT_EQ(job.Error, "krv-a: File " + kFile + " failed SHA-256 verification");
  EXPECT_EQ(job.Percent, 1);  // the last report: archive verification started
  EXPECT_TRUE(fx.app().Scans->empty());
}

TEST(Jobs, OneAtATimeAndCancel) {
  const test::HttpTestServer* server = test::httpTestServer();
  ASSERT_NE(server, nullptr);
  test::InstallFixture fx;
  // An archive whose server sends one byte every 50 ms: the job runs until cancelled.
  Package slow = package("krv-a", "copy");
  slow.URL = server->url("/slow/100000");
  slow.ArchiveSHA256 = std::string(64, 'a');
  Package other = package("krv-b", "copy");
  test::ZipBuilder zip;
  zip.file(kFile, "new");
  fx.storeArchive(other, zip.build());
  fx.publish({slow, other});
  fx.app().cancelJob();  // nothing runs: no effect

  ASSERT_TRUE(fx.app().launchJob(JobKind::Download, "krv-a"));
  {
    std::shared_lock lock(fx.app().mu);
    EXPECT_TRUE(fx.app().Job.Active);
    EXPECT_EQ(fx.app().Job.PackageID, "krv-a");
    EXPECT_TRUE(fx.app().cancel.has_value());
  }
  auto second = fx.app().launchJob(JobKind::Install, "krv-b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "Another operation is already running");
  // Let the download reach its body, then cancel (twice: harmless).
  for (int i = 0; i < 200; ++i) {
    {
      std::shared_lock lock(fx.app().mu);
      if (fx.app().Job.Stage == Stage::Download && fx.app().Job.Message != "Starting...") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fx.app().cancelJob();
  fx.app().cancelJob();
  Job job = waitForEnd(fx.app());
  EXPECT_EQ(job.PackageID, "krv-a");
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_EQ(job.Message, "Operation failed");
  EXPECT_NE(job.Error.find(kCancelledText), std::string::npos) << job.Error;
  EXPECT_FALSE(fx.app().cancel);
  // The partial download is gone.
  auto left = fs::listDir(fx.dataDir() + "/Downloads");
  ASSERT_TRUE(left);
  for (const auto& name : *left) EXPECT_FALSE(name.ends_with(".part")) << name;
  // A new job can start at once.
  ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-b"));
  EXPECT_EQ(waitForEnd(fx.app()).Stage, Stage::Done);
}

// A job counts as cancelled when it ended on the cancel with its work
// undone. One that completed after the cancel is done; one whose rollback
// failed after it tells that failure, which names the file not put back.
TEST(Jobs, CancelledOnlyWhenTheWorkWasUndone) {
  enum class After { RolledBack, RollbackFails, Completed };
  for (const After after : {After::RolledBack, After::RollbackFails, After::Completed}) {
    auto env = std::make_shared<test::FaultEnv>();
    test::InstallFixture fx(env);
    fx.putGame(kFile, "old");
    Package pkg = package("krv-a", "copy");
    pkg.Files = {spec(kFile, "new"), spec("UserData/krv/b.txt", "b")};
    test::ZipBuilder zip;
    zip.file(kFile, "new");
    zip.file("UserData/krv/b.txt", "b");
    fx.storeArchive(pkg, zip.build());
    fx.publish({pkg});
    const auto before = fx.gameTree();
    bool cancelled = false;
    env->onOperation = [&](test::Op op, const std::string& path) {
      if (cancelled) return;
      const bool now = after == After::Completed
                           ? op == test::Op::Open && path.ends_with("install-history.json.tmp")
                           : op == test::Op::Rename && path.ends_with("a.txt");
      if (!now) return;
      cancelled = true;
      fx.app().cancelJob();
      // Every copy from here on fails: the original cannot be put back.
      if (after == After::RollbackFails)
        env->failAt(test::Op::Copy, env->count(test::Op::Copy) + 1, std::nullopt, 1000);
    };
    ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-a"));
    Job job = waitForEnd(fx.app());
    env->onOperation = nullptr;
    ASSERT_TRUE(cancelled);
    switch (after) {
      case After::RolledBack:
        EXPECT_TRUE(job.Cancelled);
        EXPECT_EQ(job.Error, "krv-a: " + std::string(kCancelledText));
        EXPECT_EQ(fx.gameTree(), before);
        break;
      case After::RollbackFails:
        EXPECT_FALSE(job.Cancelled);
        EXPECT_EQ(job.Stage, Stage::Failed);
        EXPECT_NE(job.Error.find("and restoring " + *safeTarget(fx.gameDir(), kFile)),
                  std::string::npos)
            << job.Error;
        break;
      case After::Completed:
        EXPECT_FALSE(job.Cancelled);
        EXPECT_EQ(job.Stage, Stage::Done) << job.Error;
        EXPECT_EQ(fx.game(kFile), "new");
        break;
    }
  }
}

// UPDATE ALL whose rollback after the cancel fails, with a package failed
// before it: its error tells both, and Stop the rollback's own.
TEST(Jobs, UpdateAllTellsAFailedRollbackWithTheFailuresBeforeIt) {
  const test::HttpTestServer* server = test::httpTestServer();
  ASSERT_NE(server, nullptr);
  const std::string prefix = test::uniquePrefix();
  auto env = std::make_shared<test::FaultEnv>();
  test::InstallFixture fx(env);
  fx.putGame(kFile, "old");
  Package gone = package("krv-gone", "copy");
  gone.URL = server->url(prefix + "/gone.zip");
  gone.ArchiveSHA256 = std::string(64, 'b');
  gone.Files = {spec("UserData/krv/gone.txt", "gone")};
  test::setRoute(prefix + "/gone.zip", 404, "");
  Package pkg = package("krv-a", "copy");
  pkg.Files = {spec(kFile, "new"), spec("UserData/krv/b.txt", "b")};
  test::ZipBuilder zip;
  zip.file(kFile, "new");
  zip.file("UserData/krv/b.txt", "b");
  fx.storeArchive(pkg, zip.build());
  fx.publish({gone, pkg});
  bool cancelled = false;
  env->onOperation = [&](test::Op op, const std::string& path) {
    if (cancelled || op != test::Op::Rename || !path.ends_with("a.txt")) return;
    cancelled = true;
    fx.app().cancelJob();
    env->failAt(test::Op::Copy, env->count(test::Op::Copy) + 1, std::nullopt, 1000);
  };
  ASSERT_TRUE(fx.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  Job job = waitForEnd(fx.app());
  env->onOperation = nullptr;
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(job.Cancelled);
  EXPECT_EQ(
      job.Failures,
      (std::vector<PackageFailure>{{"krv-gone", "Download failed: HTTP 404 (server 127.0.0.1)"}}));
  EXPECT_TRUE(job.Stop.starts_with("krv-a: ")) << job.Stop;
  EXPECT_NE(job.Stop.find("and restoring " + *safeTarget(fx.gameDir(), kFile)), std::string::npos)
      << job.Stop;
  EXPECT_EQ(job.Error,
            job.Stop +
                "; 1 of 2 packages failed: krv-gone: Download failed: HTTP 404 (server 127.0.0.1)");
}

// A job works on the game folder and manifest it started with: settings
// saved and manifests published while it runs change neither what it
// installs where nor which linked update files it leaves alone.
TEST(Jobs, WorkOnTheStateTheyStartedWith) {
  const test::HttpTestServer* server = test::httpTestServer();
  ASSERT_NE(server, nullptr);
  const std::string prefix = test::uniquePrefix();
  test::InstallFixture fx;
  test::GameDir elsewhere;
  // First package: its file comes from the test server, which holds its
  // answer until told.
  const std::string held = prefix + "/first/UserData/krv/first.txt";
  Package first = package("krv-first", "copy");
  first.Source = "files";
  first.URL = server->url(prefix + "/first/");
  first.Files = {spec("UserData/krv/first.txt", "first")};
  test::setRoute(held, 200, "first");
  // Second: base B, whose b.txt the game holds in its linked update U's version.
  Package base = package("krv-base", "copy");
  base.Files = {spec("UserData/krv/a.txt", "base a"), spec("UserData/krv/b.txt", "base b")};
  test::ZipBuilder baseZip;
  baseZip.file("UserData/krv/a.txt", "base a");
  baseZip.file("UserData/krv/b.txt", "base b");
  fx.storeArchive(base, baseZip.build());
  Package update = package("krv-update", "copy");
  update.BasePackageID = "krv-base";
  update.Files = {spec("UserData/krv/b.txt", "update b")};
  fx.putGame("UserData/krv/b.txt", "update b");
  fx.publish({first, base, update});
  fx.app().scanAll();

  test::holdRoute(held);
  ASSERT_TRUE(fx.app().launchJob(JobKind::UpdateAll, "krv-2026"));
  ASSERT_TRUE(test::waitHeld(held));
  // Another game folder is refused while the job runs; the address is not.
  Config next = fx.app().snapshot().Config;
  next.AMS2Path = elsewhere.path();
  auto refused = fx.app().storeConfig(next);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kFolderBusy);
  next.AMS2Path = fx.gameDir();
  next.ManifestURL = "https://league.example/manifest-v3.json";
  EXPECT_TRUE(fx.app().storeConfig(next));
  // Whatever changes the state meanwhile (here: directly), the job keeps to
  // its own: the folder it started in, the update it knew of.
  {
    std::unique_lock lock(fx.app().mu);
    fx.app().Config.AMS2Path = elsewhere.path();
  }
  fx.publish({first, base});
  test::releaseRoute(held);
  const Job job = waitForEnd(fx.app());
  EXPECT_EQ(job.Stage, Stage::Done) << job.Error;
  EXPECT_EQ(fx.game("UserData/krv/first.txt"), "first");
  EXPECT_EQ(fx.game("UserData/krv/a.txt"), "base a");
  EXPECT_EQ(fx.game("UserData/krv/b.txt"), "update b");
  EXPECT_FALSE(test::exists(elsewhere / "UserData"));
}

// The job runs what the driver confirmed, or refuses and says so.
TEST(Jobs, RefuseWhenTheConfirmedPackagesChanged) {
  test::InstallFixture fx;
  Package a = package("krv-a", "copy");
  Package b = package("krv-b", "copy");
  fx.publish({a, b});
  struct Case {
    const char* label;
    JobKind kind;
    std::string id;
    std::vector<PackageRef> confirmed;
  };
  const std::vector<Case> cases = {
      {"UPDATE ALL counted one package, two need it now",
       JobKind::UpdateAll,
       "krv-2026",
       {{"krv-a", "1"}}},
      {"UPDATE ALL confirmed an older version",
       JobKind::UpdateAll,
       "krv-2026",
       {{"krv-a", "0.9"}, {"krv-b", "1"}}},
      {"UPDATE ALL found nothing to do when asked", JobKind::UpdateAll, "krv-2026", {}},
      {"INSTALL of a version no longer listed", JobKind::Install, "krv-a", {{"krv-a", "0.9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto refused = fx.app().launchJob(c.kind, c.id, c.confirmed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kPackagesChanged);
    EXPECT_FALSE(test::jobOf(fx.app()).Active);
  }
  // What is still true starts (and fails later: nothing is downloaded).
  ASSERT_TRUE(
      fx.app().launchJob(JobKind::Install, "krv-a", std::vector<PackageRef>{{"krv-a", "1"}}));
  EXPECT_EQ(waitForEnd(fx.app()).Error, "krv-a: Download the package first");
}

// Championship ids may repeat: UPDATE ALL takes the championship at the
// place the driver confirmed it for, and refuses when that place no longer
// holds it.
TEST(Jobs, UpdateAllTakesTheChampionshipAtItsPlace) {
  test::InstallFixture fx;
  {
    auto m = std::make_shared<Manifest>();
    m->Format = 1;
    m->Championships = {
        {"krv-2026", "KRV 2026", "", "", std::nullopt, std::nullopt, {package("krv-a", "copy")}},
        {"krv-2026",
         "KRV Cup 2026",
         "",
         "",
         std::nullopt,
         std::nullopt,
         {package("krv-b", "copy")}}};
    std::unique_lock lock(fx.app().mu);
    fx.app().Manifest = m;
  }
  const std::vector<PackageRef> second{{"krv-b", "1"}};
  EXPECT_EQ(refusal(fx.app().launchJob(JobKind::UpdateAll, "krv-2026", second, 2)),
            kPackagesChanged);
  EXPECT_EQ(refusal(fx.app().launchJob(JobKind::UpdateAll, "krv-2026", second, 0)),
            kPackagesChanged);
  ASSERT_TRUE(fx.app().launchJob(JobKind::UpdateAll, "krv-2026", second, 1));
  const Job job = waitForEnd(fx.app());
  EXPECT_EQ(job.PackageID, "krv-b");  // failed later: nothing can be downloaded
}

// A new league address retires the stored manifest at once: nothing acts
// on the old league's packages until the new address gives its own.
TEST(Jobs, ANewManifestAddressRetiresTheOldManifest) {
  test::InstallFixture fx;
  fx.publish({package("krv-a", "copy")});
  Config config;
  {
    std::shared_lock lock(fx.app().mu);
    config = fx.app().Config;
  }
  config.KeepBackups = 2;
  ASSERT_TRUE(fx.app().storeConfig(config));
  EXPECT_TRUE(fx.app().snapshot().Manifest);  // the same address keeps it
  config.ManifestURL = "https://other-league.example/manifest-v3.json";
  ASSERT_TRUE(fx.app().storeConfig(config));
  const AppSnapshot s = fx.app().snapshot();
  EXPECT_FALSE(s.Manifest);
  EXPECT_TRUE(s.Downloaded.empty());
  EXPECT_EQ(refusal(fx.app().launchJob(JobKind::Download, "krv-a")), "Package not found");
  EXPECT_EQ(refusal(fx.app().launchJob(JobKind::Install, "krv-a")), "Package not found");
}

// The switch to a new address follows the saved file: a config.json that
// cannot be written keeps the old address, its manifest and its error; a
// saved one takes the old address's refresh error with its manifest.
TEST(Jobs, ANewManifestAddressTakesEffectOnceSaved) {
  auto env = std::make_shared<test::FaultEnv>();
  test::InstallFixture fx(env);
  fx.publish({package("krv-a", "copy")});
  fx.app().setError(krv::Error("the old league's server answered 503"));
  Config config;
  {
    std::shared_lock lock(fx.app().mu);
    config = fx.app().Config;
  }
  const std::string oldURL = config.ManifestURL;
  config.ManifestURL = "https://other-league.example/manifest-v3.json";
  config.KeepBackups = 5;
  env->failOn(test::Op::Rename, "data/config.json", test::injectedError(test::Op::Rename, "x"), 1);
  EXPECT_FALSE(fx.app().storeConfig(config));
  AppSnapshot s = fx.app().snapshot();
  EXPECT_EQ(s.Config.ManifestURL, oldURL);
  EXPECT_EQ(s.Config.KeepBackups, 5);  // as the driver set it
  EXPECT_TRUE(s.Manifest);
  EXPECT_EQ(s.Error, "the old league's server answered 503");

  ASSERT_TRUE(fx.app().storeConfig(config));
  s = fx.app().snapshot();
  EXPECT_EQ(s.Config.ManifestURL, config.ManifestURL);
  EXPECT_FALSE(s.Manifest);
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(decodeConfig(test::readAll(fx.dataDir() + "/config.json")).ManifestURL,
            config.ManifestURL);
}

// After an install the job stays active, in its verify stage, until the
// game folder has been scanned again: no card offers the install again and
// the window cannot be closed meanwhile.
TEST(Jobs, StayActiveUntilTheirScanIsPublished) {
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate gate;
  env->onRead = [&](const std::string& path) {
    if (path.ends_with("other.txt")) gate.pass();
  };
  test::InstallFixture fx(env);
  Package pkg = package("krv-a", "copy");
  test::ZipBuilder zip;
  zip.file(kFile, "new");
  fx.storeArchive(pkg, zip.build());
  Package other = package("krv-other", "copy");
  other.Files = {spec("UserData/krv/other.txt", "other")};
  fx.putGame("UserData/krv/other.txt", "other");
  fx.publish({pkg, other});

  ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-a"));
  ASSERT_TRUE(gate.waitReached());  // the scan after the install is reading
  Job during = test::jobOf(fx.app());
  EXPECT_TRUE(during.Active);
  EXPECT_EQ(during.Stage, Stage::Verify);
  EXPECT_EQ(fx.app().launchJob(JobKind::Install, "krv-a").error().text(),
            "Another operation is already running");
  EXPECT_TRUE(fx.app().snapshot().Scans.empty());
  gate.open();
  EXPECT_EQ(waitForEnd(fx.app()),
            (Job{false, "krv-a", Stage::Done, 100, "Hotovo", "", true, false,
                 "krv-a 1 installed: 1 file added, nothing to back up", JobKind::Install}));
  EXPECT_EQ(fx.app().snapshot().Scans.at("krv-a").Status, "ok");
  EXPECT_FALSE(fx.app().cancelJob());  // nothing left to cancel
}

// CANCEL during that scan ends the job as done (the install stands), with
// the package counting as not scanned rather than as what it was before.
TEST(Jobs, CancelDuringTheScanLeavesThePackageUnscanned) {
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate gate;
  env->onRead = [&](const std::string& path) {
    if (path.ends_with("other.txt")) gate.pass();
  };
  test::InstallFixture fx(env);
  Package pkg = package("krv-a", "copy");
  test::ZipBuilder zip;
  zip.file(kFile, "new");
  fx.storeArchive(pkg, zip.build());
  Package other = package("krv-other", "copy");
  other.Files = {spec("UserData/krv/other.txt", "other")};
  fx.putGame("UserData/krv/other.txt", "other");
  fx.publish({pkg, other});
  env->onRead = nullptr;
  fx.app().scanAll();
  ASSERT_EQ(fx.app().snapshot().Scans.at("krv-a").Status, "missing");
  env->onRead = [&](const std::string& path) {
    if (path.ends_with("other.txt")) gate.pass();
  };

  ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-a"));
  ASSERT_TRUE(gate.waitReached());
  EXPECT_TRUE(fx.app().cancelJob());
  gate.open();
  const Job job = waitForEnd(fx.app());
  EXPECT_EQ(job.Stage, Stage::Done);
  EXPECT_FALSE(job.Cancelled);
  const AppSnapshot s = fx.app().snapshot();
  EXPECT_FALSE(s.Scans.contains("krv-a"));
  EXPECT_EQ(s.Scans.at("krv-other").Status, "ok");
  EXPECT_EQ(fx.game(kFile), "new");
}

// A refresh that publishes while the game folder is scanned after an
// install drops that scan. The job stays in its verify stage until a scan
// of the manifest in force has been published, so it never ends with the
// installed package shown as before the install. A cancel of that stage
// drops its own scan alone: the refresh's rescan, begun after the install,
// still publishes.
TEST(Jobs, VerifyEndsOnAScanOfTheManifestInForce) {
  const test::HttpTestServer* server = test::httpTestServer();
  ASSERT_NE(server, nullptr);
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "waited for");
    auto env = std::make_shared<test::FaultEnv>();
    test::Gate jobScan, refreshScan;
    test::InstallFixture fx(env);
    Package pkg = package("krv-a", "copy");
    test::ZipBuilder zip;
    zip.file(kFile, "new");
    fx.storeArchive(pkg, zip.build());
    Package other = package("krv-other", "copy");
    other.Files = {spec("UserData/krv/other.txt", "other")};
    fx.putGame("UserData/krv/other.txt", "other");
    fx.putGame("UserData/krv/late.txt", "late");
    fx.publish({pkg, other});
    // The league's manifest lists the same two packages and one more.
    const std::string prefix = test::uniquePrefix();
    const auto entry = [](const Package& p) {
      std::string files;
      for (const FileSpec& f : p.Files) {
        files += formatText(R"(%s{"path": "%s", "sha256": "%s"})", files.empty() ? "" : ", ",
                            f.Path.c_str(), f.SHA256.c_str());
      }
      return formatText(R"({"id": "%s", "name": "%s", "kind": "skinpack", "version": "1",
                            "installMode": "copy", "url": "https://example.com/%s.zip",
                            "archiveSha256": "%s", "files": [%s]})",
                        p.ID.c_str(), p.Name.c_str(), p.ID.c_str(), std::string(64, 'a').c_str(),
                        files.c_str());
    };
    Package late = package("krv-late", "copy");
    late.Files = {spec("UserData/krv/late.txt", "late")};
    test::setRoute(prefix + "/manifest-v3.json", 200,
                   formatText(R"({"format": 1, "client": {}, "championships": [
                                {"id": "c", "name": "Cup %d", "packages": [%s, %s, %s]}]})",
                              host::localNow().year, entry(pkg).c_str(), entry(other).c_str(),
                              entry(late).c_str()));
    fx.app().Config.ManifestURL = server->url(prefix + "/manifest-v3.json");
    env->onRead = [&](const std::string& path) {
      if (path.ends_with("other.txt")) jobScan.pass();
      if (path.ends_with("late.txt")) refreshScan.pass();
    };

    ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-a"));
    ASSERT_TRUE(jobScan.waitReached());  // the scan after the install is reading
    Status refreshed = ok();
    std::thread refreshing([&] { refreshed = fx.app().refresh(Context::background()); });
    ASSERT_TRUE(refreshScan.waitReached());  // published, and its rescan is reading
    if (cancelled) {
      EXPECT_TRUE(fx.app().cancelJob());
    }
    jobScan.open();
    const Job job = waitForEnd(fx.app());
    EXPECT_EQ(job.Stage, Stage::Done);
    const auto status = [&fx](const std::string& id) {
      const AppSnapshot s = fx.app().snapshot();
      return s.Scans.contains(id) ? s.Scans.at(id).Status : "";
    };
    if (!cancelled) {
      EXPECT_EQ(status("krv-a"), "ok");
    }
    refreshScan.open();
    refreshing.join();
    ASSERT_TRUE(refreshed) << refreshed.error().text();
    EXPECT_EQ(status("krv-a"), "ok");
    EXPECT_EQ(status("krv-late"), "ok");
  }
}

// A refresh whose manifest no longer lists the version being downloaded
// leaves the running download's part file alone.
TEST(Jobs, RefreshLeavesTheRunningDownloadsPartAlone) {
  const test::HttpTestServer* server = test::httpTestServer();
  ASSERT_NE(server, nullptr);
  const std::string prefix = test::uniquePrefix();
  test::InstallFixture fx;
  Package v1 = package("krv-a", "copy");
  const std::string bytes = test::seededBytes(300000, 7);
  v1.ArchiveSHA256 = test::sha256Of(bytes);
  v1.URL = server->url(prefix + "/a-1.zip");
  test::Resource resource;
  resource.size = static_cast<std::int64_t>(bytes.size());
  resource.seed = 7;
  test::setResource(prefix + "/a-1.zip", resource);
  fx.publish({v1});
  // The league has moved on to version 2.
  const int year = host::localNow().year;
  test::setRoute(
      prefix + "/manifest-v3.json", 200,
      formatText(R"({"format": 1, "client": {}, "championships": [
                   {"id": "c", "name": "Cup %d", "packages": [
                     {"id": "krv-a", "name": "krv-a", "kind": "skinpack", "version": "2",
                      "installMode": "copy", "url": "https://example.com/a-2.zip",
                      "archiveSha256": "%s",
                      "files": [{"path": "%s", "sha256": "%s"}]}]}]})",
                 year, std::string(64, 'a').c_str(), kFile.c_str(), std::string(64, 'b').c_str()));
  fx.app().Config.ManifestURL = server->url(prefix + "/manifest-v3.json");

  test::holdRoute(prefix + "/a-1.zip");
  ASSERT_TRUE(fx.app().launchJob(JobKind::Download, "krv-a"));
  ASSERT_TRUE(test::waitHeld(prefix + "/a-1.zip"));
  ASSERT_TRUE(test::exists(archivePartPath(fx.app().downloadPath(v1))));
  ASSERT_TRUE(fx.app().refresh(Context::background()));
  EXPECT_TRUE(test::exists(archivePartPath(fx.app().downloadPath(v1))));
  test::releaseRoute(prefix + "/a-1.zip");
  const Job job = waitForEnd(fx.app());
  EXPECT_EQ(job.Stage, Stage::Done) << job.Error;
  EXPECT_EQ(test::readAll(fx.app().downloadPath(v1)), bytes);
}

}  // namespace
}  // namespace krv
