// The client's update of itself: which release it takes (only a verified
// statement's, only a newer one), the setup's download bounded and proven,
// the handover's second proof, and the trial and went-back records the
// setup leaves beside the executable.
#include "core/jobs/self_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/version.h"
#include "core/install/install_journal.h"
#include "core/transfer/store.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/download_support.h"
#include "support/fault_env.h"
#include "support/http_test_server.h"
#include "support/scan_ways.h"
#include "support/standins.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSize = 1048576 + 4321;

LeagueSigning signedWith(ReleaseRecord r) {
  LeagueSigning s;
  s.Signed = true;
  s.KeyID = "0123456789abcdef";
  s.Sequence = 3;
  s.KeyTrustedBefore = true;
  s.Release = std::move(r);
  return s;
}

ReleaseRecord release(std::string version, std::string url = "https://league.example/setup.exe") {
  return {std::move(version), std::move(url), kSize, std::string(64, 'a'), "Faster scans"};
}

TEST(OfferedRelease, TakesOnlyANewerUsableReleaseOfAVerifiedStatement) {
  struct Case {
    const char* what;
    LeagueSigning signing;
    const char* running;
    bool offered;
  };
  ReleaseRecord plainHTTP = release("1.0.4", "http://league.example/setup.exe");
  ReleaseRecord noSize = release("1.0.4");
  noSize.Size = 0;
  ReleaseRecord badDigest = release("1.0.4");
  badDigest.SHA256 = "abc";
  LeagueSigning unsignedLeague = signedWith(release("2.0"));
  unsignedLeague.Signed = false;
  LeagueSigning pinnedNow = signedWith(release("2.0"));
  pinnedNow.KeyTrustedBefore = false;
  const Case cases[] = {
      {"newer patch", signedWith(release("1.0.4")), "1.0.3", true},
      {"numbers, not text", signedWith(release("1.0.10")), "1.0.9", true},
      {"a leading v", signedWith(release("v1.1")), "1.0.3", false},
      {"a line break after it", signedWith(release("1.1\r\n")), "1.0.3", false},
      {"a space before it", signedWith(release(" 1.1")), "1.0.3", false},
      {"an escape in it", signedWith(release("1.1\x1b[2J")), "1.0.3", false},
      {"a fourth part", signedWith(release("1.0.3.1")), "1.0.3", true},
      {"equal", signedWith(release("1.0.3")), "1.0.3", false},
      {"equal with a zero part", signedWith(release("1.0.3.0")), "1.0.3", false},
      {"older", signedWith(release("1.0.2")), "1.0.3", false},
      {"older by numbers", signedWith(release("1.0.9")), "1.0.10", false},
      {"not a version", signedWith(release("1.0.4-beta")), "1.0.3", false},
      {"unsigned league", unsignedLeague, "1.0.3", false},
      {"key pinned by this statement", pinnedNow, "1.0.3", false},
      {"plain HTTP setup", signedWith(plainHTTP), "1.0.3", false},
      {"no size", signedWith(noSize), "1.0.3", false},
      {"bad digest", signedWith(badDigest), "1.0.3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offeredRelease(c.signing, c.running).has_value(), c.offered) << c.what;
  }
  LeagueSigning none = signedWith(release("2.0"));
  none.Release.reset();
  EXPECT_FALSE(offeredRelease(none, "1.0.3"));
}

// The note is signed text, not the terminal's nor the question's to obey:
// controls, escape sequences and bidirectional overrides become '?', line
// breaks and text outside ASCII stay.
TEST(OfferedRelease, NoteReachesTheQuestionWithoutControlCharacters) {
  ReleaseRecord r = release("2.0");
  r.Note =
      "Faster\x1b]0;owned\x07 scans\r\nfor \xe2\x80\xae\x6c\x69\x76\x65\x72\x69\x65\x73 "
      "\xc3\xa9\xff";
  auto offered = offeredRelease(signedWith(r), "1.0.3");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->Note, "Faster?]0;owned? scans?\nfor ?liveries \xc3\xa9?");
  const std::string q = updateQuestion(*offered, "1.0.3");
  EXPECT_EQ(q.find_first_of("\x1b\x07\r"), std::string::npos) << q;
}

TEST(SelfUpdateJob, IgnoresTheManifestsClientRecordOfAnUnsignedLeague) {
  test::TempDir data;
  App app(data.path());
  auto manifest = std::make_shared<Manifest>();
  manifest->Client.LatestVersion = "9.9.9";
  manifest->Client.ReleaseURL = "https://league.example/setup.exe";
  {
    std::unique_lock lock(app.mu);
    app.Manifest = manifest;
    app.Signing = signedWith(release("9.9.9"));
    app.Signing.Signed = false;
  }
  auto launched = app.launchJob(JobKind::SelfUpdate, "");
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().text(), kNoNewerClient);
  EXPECT_FALSE(test::exists(updateFolder(data.path())));
}

class SetupDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = test::httpTestServer();
    ASSERT_NE(server_, nullptr);
    path_ = test::uniquePrefix() + "/KRV-Client-Setup.exe";
  }
  // The release of the resource at path_ with this listing.
  ReleaseRecord served(std::int64_t listedSize, std::string digest) {
    test::Resource r;
    r.size = kSize;
    test::setResource(path_, r);
    return {"999.4", server_->url(path_), listedSize, std::move(digest), ""};
  }
  std::string rightDigest() {
    return test::sha256Of(test::seededBytes(static_cast<std::size_t>(kSize), 0));
  }
  Status download(const ReleaseRecord& r) {
    return downloadSetup(app_, Context::background(), r, test::quickRetries());
  }
  std::shared_ptr<test::FaultEnv> tlsEnv() {
    auto env = std::make_shared<test::FaultEnv>();
    env->adjustTransport = [ca = server_->caFile](http::TransportOptions& o) {
      o.extraCAFile = ca;
    };
    return env;
  }
  // The release 99.0 served over TLS at `path`, in force in `app`.
  ReleaseRecord offerAt(App& app, const std::string& path) {
    test::Resource res;
    res.size = kSize;
    test::setResource(path, res);
    const ReleaseRecord r{"99.0", server_->tlsUrl(server_->https, path), kSize, rightDigest(),
                          "Faster scans"};
    std::unique_lock lock(app.mu);
    app.Signing = signedWith(r);
    return r;
  }
  // Puts r in force as the verified statement's release, as at an HTTPS
  // address (the record is all the handover looks at); gives it so.
  static ReleaseRecord offer(App& app, ReleaseRecord r) {
    r.SetupURL = "https://league.example/setup.exe";
    std::unique_lock lock(app.mu);
    app.Signing = signedWith(r);
    return r;
  }
  std::vector<std::string> storeLeftAll() {
    auto listed = fs::listDir(fs::join({data_.path(), "Downloads"}));
    return listed ? *listed : std::vector<std::string>{};
  }
  std::vector<std::string> storeLeft() {
    std::vector<std::string> names;
    auto listed = fs::listDir(fs::join({data_.path(), "Downloads"}));
    if (!listed) return names;
    for (const std::string& n : *listed) {
      if (!n.ends_with(kDownloadLockSuffix)) names.push_back(n);
    }
    return names;
  }

  const test::HttpTestServer* server_ = nullptr;
  std::string path_;
  test::TempDir data_;
  App app_{data_.path()};
};

TEST_F(SetupDownloadTest, ProvenSetupIsCopiedIntoTheUpdateFolderAndLeavesTheStore) {
  const ReleaseRecord r = served(kSize, rightDigest());
  auto done = download(r);
  ASSERT_TRUE(done) << done.error().text();
  const std::string copy = setupCopyPath(data_.path(), "999.4");
  EXPECT_EQ(copy, fs::join({data_.path(), "Update", "KRV-Client-Setup-999.4.exe"}));
  EXPECT_TRUE(test::readAll(copy) == test::seededBytes(static_cast<std::size_t>(kSize), 0));
  EXPECT_TRUE(storeLeft().empty());

  // Natively the copy is proven again and nothing is started (on Windows
  // the start is tested with a program: StartProven).
  if (handsOverToSetup()) return;
  auto handed = handOver(app_, Context::background(), offer(app_, r), false);
  ASSERT_TRUE(handed) << handed.error().text();
  EXPECT_FALSE(*handed);
  EXPECT_TRUE(test::exists(copy));
}

TEST_F(SetupDownloadTest, SetupThatIsNotWhatTheLeagueSignedIsDeleted) {
  struct Case {
    const char* what;
    std::int64_t listed;
    bool rightSHA;
  };
  const Case cases[] = {
      {"another digest", kSize, false},
      {"larger than listed", kSize - 1, true},
      {"smaller than listed", kSize + 1, true},
  };
  for (const Case& c : cases) {
    const ReleaseRecord r = served(c.listed, c.rightSHA ? rightDigest() : std::string(64, 'b'));
    auto done = download(r);
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().text(), kSetupMismatch) << c.what;
    EXPECT_FALSE(test::exists(setupCopyPath(data_.path(), "999.4"))) << c.what;
    EXPECT_EQ(storeLeft(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(SetupDownloadTest, CopyChangedAfterItsProofIsRefusedAtTheHandover) {
  const ReleaseRecord r = served(kSize, rightDigest());
  auto done = download(r);
  ASSERT_TRUE(done) << done.error().text();
  const std::string copy = setupCopyPath(data_.path(), "999.4");
  std::string bytes = test::readAll(copy);
  bytes[100] ^= 1;
  ASSERT_TRUE(fs::writeFile(copy, bytes, 0600));
  auto handed = handOver(app_, Context::background(), offer(app_, r), false);
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error().text(), kSetupMismatch);
  EXPECT_FALSE(test::exists(copy));
}

TEST_F(SetupDownloadTest, JobIsRefusedWhileAnotherRunsAndCleanUpLeavesItsDownloadAlone) {
  if (server_->https == 0) GTEST_SKIP() << "no TLS test port (the Windows run)";
  test::Resource r;
  r.size = kSize;
  test::setResource(path_, r);
  auto env = std::make_shared<test::FaultEnv>();
  env->adjustTransport = [ca = server_->caFile](http::TransportOptions& o) { o.extraCAFile = ca; };
  App app(data_.path(), env);
  {
    std::unique_lock lock(app.mu);
    app.Signing = signedWith(
        {"99.0", server_->tlsUrl(server_->https, path_), kSize, rightDigest(), "Faster scans"});
  }
  test::holdRoute(path_);
  ASSERT_TRUE(app.launchJob(JobKind::SelfUpdate, ""));
  ASSERT_TRUE(test::waitHeld(path_));
  auto again = app.launchJob(JobKind::SelfUpdate, "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Another operation is already running");

  // Another client cleans up the store meanwhile: no manifest lists the
  // setup, but its download is under way.
  App other(data_.path());
  {
    std::unique_lock lock(other.mu);
    other.Manifest = std::make_shared<Manifest>();
  }
  ASSERT_TRUE(other.launchJob(JobKind::CleanUp, ""));
  other.waitForJobs();
  test::releaseRoute(path_);
  app.waitForJobs();
  const Job job = test::jobOf(app);
  EXPECT_EQ(job.Stage, Stage::Done) << job.Error;
  EXPECT_TRUE(test::readAll(setupCopyPath(data_.path(), "99.0")) ==
              test::seededBytes(static_cast<std::size_t>(kSize), 0));

  // Once done, nothing of it stays in the store for good.
  ASSERT_TRUE(other.launchJob(JobKind::CleanUp, ""));
  other.waitForJobs();
  for (const std::string& name : storeLeftAll()) {
    EXPECT_FALSE(name.starts_with(kSetupPackageID)) << name;
  }
}

// The job keeps the record it downloaded and starts its setup only while
// that very record is the release in force: a league address saved, a
// refresh that withdrew the release or changed its setup while the job ran
// leaves nothing started.
TEST_F(SetupDownloadTest, JobStartsTheSetupOnlyWhileItsReleaseIsInForce) {
  if (server_->https == 0) GTEST_SKIP() << "no TLS test port (the Windows run)";
  struct Case {
    const char* what;
    std::function<void(LeagueSigning&)> meanwhile;
  };
  const Case cases[] = {
      {"another league address saved", [](LeagueSigning& s) { s = {}; }},
      {"the release withdrawn", [](LeagueSigning& s) { s.Release.reset(); }},
      {"the same version with another setup",
       [](LeagueSigning& s) { s.Release->SHA256 = std::string(64, 'c'); }},
      {"another note", [](LeagueSigning& s) { s.Release->Note = "Slower scans"; }},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string path = path_ + std::to_string(++k);
    App app(data_.path(), tlsEnv());
    const ReleaseRecord r = offerAt(app, path);
    test::holdRoute(path);
    ASSERT_TRUE(app.launchJob(JobKind::SelfUpdate, "")) << c.what;
    ASSERT_TRUE(test::waitHeld(path)) << c.what;
    {
      std::unique_lock lock(app.mu);
      c.meanwhile(app.Signing);
    }
    test::releaseRoute(path);
    app.waitForJobs();
    const Job job = test::jobOf(app);
    EXPECT_EQ(job.Stage, Stage::Failed) << c.what;
    EXPECT_EQ(job.Error,
              "The league no longer offers this setup of KRV Client 99.0: nothing was started")
        << c.what;
    EXPECT_FALSE(job.HandedOver) << c.what;
  }
  // Unchanged, it goes through (natively proven, not started).
  App app(data_.path(), tlsEnv());
  offerAt(app, path_);
  ASSERT_TRUE(app.launchJob(JobKind::SelfUpdate, ""));
  app.waitForJobs();
  const Job job = test::jobOf(app);
  ASSERT_EQ(job.Stage, Stage::Done) << job.Error;
  EXPECT_EQ(job.HandedOver, handsOverToSetup());
  if (!handsOverToSetup()) {
    EXPECT_EQ(job.Result, "The setup of KRV Client 99.0 is downloaded and verified.");
  }
}

// A cancel that comes after the copy was made (while it is proven) still
// ends the job cancelled, the copy kept for the next start's sweep, and
// starts nothing; so does another client's install under way.
TEST_F(SetupDownloadTest, LateCancelAndAnotherClientsInstallStartNothing) {
  if (server_->https == 0) GTEST_SKIP() << "no TLS test port (the Windows run)";
  auto env = tlsEnv();
  App app(data_.path(), env);
  offerAt(app, path_);
  // The copy is renamed into place: the cancel comes now.
  const std::string copy = setupCopyPath(data_.path(), "99.0");
  env->onOperation = [&app, copy](test::Op op, const std::string& path) {
    if (op == test::Op::Rename && path == copy) (void)app.cancelJob();
  };
  ASSERT_TRUE(app.launchJob(JobKind::SelfUpdate, ""));
  app.waitForJobs();
  Job job = test::jobOf(app);
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_TRUE(job.Cancelled) << job.Error;
  EXPECT_FALSE(job.HandedOver);
  EXPECT_TRUE(test::exists(copy));
  env->onOperation = nullptr;

  auto installing = InstallLock::acquire(*realEnv(), data_.path());
  ASSERT_TRUE(installing);
  ASSERT_TRUE(app.launchJob(JobKind::SelfUpdate, ""));
  app.waitForJobs();
  job = test::jobOf(app);
  EXPECT_EQ(job.Stage, Stage::Failed);
  EXPECT_EQ(job.Error,
            "KRV Client is not updated while another one installs: Another KRV Client is "
            "installing a package right now");
  EXPECT_FALSE(job.HandedOver);
}

// A refresh removes the parts of downloads no manifest lists, but not
// the setup of the release on offer: its download resumes.
TEST_F(SetupDownloadTest, RefreshKeepsThePartOfTheSetupOnOffer) {
  const ReleaseRecord r = offer(app_, served(kSize, rightDigest()));
  const std::string setup = app_.downloadPath(setupPackage(r));
  Package gone;
  gone.ID = "gone-pack";
  gone.Version = "1";
  gone.URL = "https://league.example/gone.zip";
  const std::string other = app_.downloadPath(gone);
  ASSERT_TRUE(fs::makeDirs(fs::dirName(setup), 0700));
  for (const std::string& archive : {setup, other}) {
    ASSERT_TRUE(fs::writeFile(archive + ".part", "part", 0600));
    ASSERT_TRUE(fs::writeFile(archive + ".resume", "{}", 0600));
  }
  auto manifest = std::make_shared<const Manifest>();
  {
    std::unique_lock lock(app_.mu);
    app_.Manifest = manifest;
  }
  app_.removeStaleParts(*manifest, *manifest);
  EXPECT_TRUE(test::exists(setup + ".part"));
  EXPECT_TRUE(test::exists(setup + ".resume"));
  EXPECT_FALSE(test::exists(other + ".part"));
  EXPECT_FALSE(test::exists(other + ".resume"));

  // Once the statement no longer names it, it goes too.
  {
    std::unique_lock lock(app_.mu);
    app_.Signing = {};
  }
  app_.removeStaleParts(*manifest, *manifest);
  EXPECT_FALSE(test::exists(setup + ".part"));
  EXPECT_FALSE(test::exists(setup + ".resume"));
}

#ifdef _WIN32
// The setup is started from its copy in the Update folder as the handover
// between the two programs has it: --update --wait PID [--start-command].
TEST(SetupHandover, StartsTheCopyWithTheProtocolsArguments) {
  test::StandIns standins({"krv-client-setup-999.4"});
  auto program = process::lookPath("krv-client-setup-999.4");
  ASSERT_TRUE(program);
  auto bytes = fs::readFile(*program);
  ASSERT_TRUE(bytes);
  test::TempDir data;
  data.write("Update/KRV-Client-Setup-999.4.exe", *bytes);
  const ReleaseRecord r{"999.4", "https://league.example/setup.exe",
                        static_cast<std::int64_t>(bytes->size()), test::sha256Of(*bytes), ""};
  App app(data.path());
  {
    std::unique_lock lock(app.mu);
    app.Signing = signedWith(r);
  }
  for (bool fromCommandLine : {false, true}) {
    auto handed = handOver(app, Context::background(), r, fromCommandLine);
    ASSERT_TRUE(handed) << handed.error().text();
    EXPECT_TRUE(*handed);
  }
  for (int i = 0; i < 200 && standins.runs("krv-client-setup-999.4") < 2; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(standins.runs("krv-client-setup-999.4"), 2);
  const std::string pid = std::to_string(process::currentProcessId());
  std::vector<std::vector<std::string>> seen{standins.args("krv-client-setup-999.4", 1),
                                             standins.args("krv-client-setup-999.4", 2)};
  std::ranges::sort(seen);
  EXPECT_EQ(seen,
            (std::vector<std::vector<std::string>>{
                {"--update", "--wait", pid}, {"--update", "--wait", pid, "--start-command"}}));
}
#endif

TEST(UpdateMarks, TrialAndWentBackRecordsNamingTheRunningVersionAreTaken) {
  test::TempDir exe;
  test::FaultEnv env;
  const std::string trial = exe / kTrialFile;
  const std::string back = exe / kWentBackFile;
  const auto flushed = [&env](const std::string& path) {
    return std::ranges::count(env.trace(), "flush " + path);
  };

  // Another version's trial is the setup's.
  exe.write(kTrialFile, R"({"version":"1.0.5","previous":"1.0.3"})");
  auto other = markTrialGood(env, exe.path(), "1.0.4");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  EXPECT_TRUE(test::exists(trial));
  EXPECT_TRUE(trialPending(env, exe.path()));

  // Deleting the records is made durable on every platform.
  exe.write(kTrialFile, R"({"version":"1.0.4","previous":"1.0.3"})");
  auto mine = markTrialGood(env, exe.path(), "1.0.4");
  ASSERT_TRUE(mine);
  EXPECT_TRUE(*mine);
  EXPECT_FALSE(test::exists(trial));
  EXPECT_EQ(flushed(trial), 1);
  EXPECT_FALSE(trialPending(env, exe.path()));

  exe.write(kWentBackFile, R"({"failed":"1.0.4","version":"1.0.3"})");
  EXPECT_EQ(takeWentBack(env, exe.path(), "1.0.4"), std::nullopt);
  EXPECT_TRUE(test::exists(back));
  EXPECT_EQ(takeWentBack(env, exe.path(), "1.0.3"),
            "The update to 1.0.4 did not start; KRV Client went back to 1.0.3.");
  EXPECT_FALSE(test::exists(back));
  EXPECT_EQ(flushed(back), 1);
  EXPECT_EQ(takeWentBack(env, exe.path(), "1.0.3"), std::nullopt);

  // A failed version that is not one is not told as it stands.
  exe.write(kWentBackFile, "{\"failed\":\"9\\u001b[2J\",\"version\":\"1.0.3\"}");
  EXPECT_EQ(takeWentBack(env, exe.path(), "1.0.3"),
            "The update to a new version did not start; KRV Client went back to 1.0.3.");

  // A damaged record is nobody's to take.
  exe.write(kTrialFile, "{\"version\":");
  auto damaged = markTrialGood(env, exe.path(), "1.0.4");
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(*damaged);
}

// The Update folder is swept at the start outside a trial, and never while
// another client holds its lock (a download or a handover under way). A
// trial record left by a setup that was killed stops the sweep only for a
// while.
TEST(UpdateMarks, UpdateFolderIsSweptOnlyOutsideATrialAndItsLock) {
  test::TempDir data, exe;
  Env& env = *realEnv();
  const std::string setup = data.write("Update/KRV-Client-Setup-1.0.4.exe", "MZ");
  const std::string part = data.write("Update/KRV-Client-Setup-1.0.5.exe.part", "MZ");
  const std::string trial = exe.write(kTrialFile, R"({"version":"1.0.5","previous":"1.0.3"})");
  sweepUpdateFolder(env, data.path(), exe.path());
  EXPECT_TRUE(test::exists(setup));
  const auto writtenAgo = [](std::chrono::minutes ago) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               (std::chrono::system_clock::now() - ago).time_since_epoch())
        .count();
  };
  test::setWriteTime(trial, writtenAgo(kTrialLasts - 1min));
  sweepUpdateFolder(env, data.path(), exe.path());
  EXPECT_TRUE(test::exists(setup));

  test::setWriteTime(trial, writtenAgo(kTrialLasts + 1min));
  {
    auto held = DownloadLock::tryAcquire(env, updateLockPath(data.path()));
    ASSERT_TRUE(held);
    sweepUpdateFolder(env, data.path(), exe.path());
    EXPECT_TRUE(test::exists(setup));
    EXPECT_TRUE(test::exists(part));
  }
  sweepUpdateFolder(env, data.path(), exe.path());
  EXPECT_FALSE(test::exists(setup));
  EXPECT_FALSE(test::exists(part));
}

}  // namespace
}  // namespace krv
