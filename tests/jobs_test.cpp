/*
 * Drives an App's background jobs from launch to end and checks the shared Job record, the scan
 * results and the files they leave. Each test builds its own InstallFixture, so no state passes
 * between tests. Where a job needs an archive, it is stored before the packages are published, and
 * an accepted launch is followed by a wait for its end.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/app.h"
#include "platform/fs.h"
#include "support/http_test_server.h"
#include "support/install_fixture.h"
#include "support/zip_builder.h"

namespace krv {
namespace {

using test::spec;

const std::string kFile = "UserData/krv/a.txt";

// The URL is not meant to answer, so an install that succeeds took its archive from the fixture's
// store. The file spec is built from "new": an archive with other bytes under kFile fails
// verification.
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

// Waits first and locks after: a job that needs app.mu to report progress could not end while this
// thread held it. The returned copy can be read without the lock.
Job waitForEnd(App& app) {
  app.waitForJobs();
  std::shared_lock lock(app.mu);
  return app.Job;
}

TEST(Jobs, LaunchRefusals) {
  test::InstallFixture fx;
  EXPECT_EQ(fx.app().launchJob(JobKind::Download, "krv-a").error().text(), "Package not found");
  fx.publish({package("krv-a", "copy"), package("krv-manual", "manual")});
  // IDs match by exact case: krv-a is published, KRV-A is not found.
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

  ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-a"));
  Job job = waitForEnd(fx.app());
  EXPECT_EQ(job, (Job{false, "krv-a", Stage::Done, 100, "Hotovo", "", true}));
  EXPECT_EQ(fx.app().Scans->at("krv-a").Status, "ok");
  EXPECT_FALSE(fx.app().cancel);
  EXPECT_EQ(fx.game(kFile), "new");
}

TEST(Jobs, FailedJobKeepsPercentAndError) {
  test::InstallFixture fx;
  Package pkg = package("krv-a", "copy");
  test::ZipBuilder zip;
  // As long as "new" with one letter changed, so the hash has to catch it, not the length.
  zip.file(kFile, "neW");
  fx.storeArchive(pkg, zip.build());
  fx.publish({pkg});
  ASSERT_TRUE(fx.app().launchJob(JobKind::Install, "krv-a"));
  Job job = waitForEnd(fx.app());
  EXPECT_FALSE(job.Active);
  EXPECT_TRUE(job.Finished);
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_EQ(job.Message, "Operation failed");
  EXPECT_EQ(job.Error, "File " + kFile + " failed SHA-256 verification");
  EXPECT_EQ(job.Percent, 1);  // the last report: archive verification started
  EXPECT_TRUE(fx.app().Scans->empty());
}

TEST(Jobs, OneAtATimeAndCancel) {
  const test::HttpTestServer* server = test::httpTestServer();
  ASSERT_NE(server, nullptr);
  test::InstallFixture fx;
  // An archive whose server sends one byte every 50 ms: the job runs until cancelled.
  Package slow = package("krv-a", "copy");
  // At that pace 100000 bytes take 5000 s, far beyond the polling below, which gives up after 200
  // x 20 ms = 4 s.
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
  // The archive of krv-b is already stored, so the refusal comes from the running job, not from
  // the package.
  auto second = fx.app().launchJob(JobKind::Install, "krv-b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "Another operation is already running");
  // Let the download reach its body, then cancel (twice: harmless).
  for (int i = 0; i < 200; ++i) {
    {
      // Held for the inner block only, so the job can update its record during the sleep.
      std::shared_lock lock(fx.app().mu);
      if (fx.app().Job.Stage == Stage::Download && fx.app().Job.Message != "Starting...") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fx.app().cancelJob();
  fx.app().cancelJob();
  Job job = waitForEnd(fx.app());
  // The refused launch of krv-b did not overwrite the running job's record.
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

}  // namespace
}  // namespace krv
