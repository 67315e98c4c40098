// What the buttons do: nUI::action by name against a recording target and
// host — the checks before a save, the release link's rules, the job
// starter's refusals, closing during a job, the install confirmation and
// the reveal of a download.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>

#include "base/text.h"
#include "core/format/championship_visibility.h"
#include "core/jobs/self_update.h"
#include "core/jobs/start.h"
#include "core/jobs/update_all.h"
#include "support/temp_dir.h"
#include "support/ui_harness.h"

namespace krv {
namespace {

struct FakeTarget : ui::ActionTarget {
  std::vector<std::pair<std::string, std::string>> jobs;
  std::vector<std::optional<std::vector<PackageRef>>> confirmed;
  Status jobResult = ok();
  int cancels = 0;
  bool jobRunning = true;
  std::vector<Config> stored;
  Status storeResult = ok();
  int refreshes = 0;
  int scans = 0;
  int fullChecks = 0;

  std::vector<int> places;

  Status launchJob(JobKind kind, const std::string& id,
                   const std::optional<std::vector<PackageRef>>& refs, int place) override {
    places.push_back(place);
    const char* word = "update-all";
    switch (kind) {
      case JobKind::Download:
        word = "download";
        break;
      case JobKind::Install:
        word = "install";
        break;
      case JobKind::Restore:
        word = "restore";
        break;
      case JobKind::RestoreAnyway:
        word = "restore-anyway";
        break;
      case JobKind::Remove:
        word = "remove";
        break;
      case JobKind::RemoveAnyway:
        word = "remove-anyway";
        break;
      case JobKind::CleanUp:
        word = "clean-up";
        break;
      case JobKind::Recover:
        word = "recover";
        break;
      case JobKind::SelfUpdate:
        word = "self-update";
        break;
      case JobKind::UpdateAll:
        break;
    }
    jobs.emplace_back(word, id);
    confirmed.push_back(refs);
    return jobResult;
  }
  bool cancelJob() override {
    ++cancels;
    return jobRunning;
  }
  Status storeConfig(const Config& config) override {
    stored.push_back(config);
    return storeResult;
  }
  void startRefresh() override { ++refreshes; }
  int localChecks = 0;
  void startLocalCheck() override { ++localChecks; }
  // The ticket of the next scan asked for.
  ScanTicket ticket{1, true};
  ScanTicket startScan() override {
    ++scans;
    return ticket;
  }
  ScanTicket startFullCheck() override {
    ++fullChecks;
    return ticket;
  }
  std::string downloadPath(const Package& pkg) override {
    return "/store/" + pkg.ID + "@" + pkg.Version + ".zip";
  }
  std::string downloadDir(const Package& pkg) override {
    return "/store/" + pkg.ID + "@" + pkg.Version;
  }
  std::optional<std::string> wentBack;
  int startedQuietly = 0;
  std::optional<std::string> takeWentBack() override { return std::exchange(wentBack, {}); }
  void startedWithoutRefresh() override { ++startedQuietly; }
};

class UiActions : public testing::Test {
 protected:
  void SetUp() override {
    h.ui.target = &target;
    game.write("AMS2.exe", "");
    h.ui.revealFile = [this](const std::string& p) {
      revealed.push_back("file " + p);
      return ok();
    };
    h.ui.revealFolder = [this](const std::string& p) {
      revealed.push_back("folder " + p);
      return ok();
    };
    h.ui.downloadThere = [this](const std::string& p) { return !gone.contains(p); };
  }
  void manifest(const std::string& latest, const std::string& releaseUrl) {
    auto m = std::make_shared<Manifest>();
    m->Client.LatestVersion = latest;
    m->Client.ReleaseURL = releaseUrl;
    Championship ship = test::makeShip("gt3", "GT3 2025", 0);
    Package zip = test::makePackage("gt3-skins");
    Package files = test::makePackage("gt3-files");
    files.Source = "files";
    ship.Packages = {zip, files};
    m->Championships = {ship};
    h.snap.Manifest = m;
  }
  const std::string& message() const { return h.ui.toast; }

  test::UiHarness h;
  FakeTarget target;
  test::TempDir game;
  test::TempDir notGame;
  std::vector<std::string> revealed;
  std::set<std::string> gone;  // downloads no longer in the store
};

TEST_F(UiActions, SaveChecksFolderThenAddressBeforeStoring) {
  struct Case {
    std::string path, url;
    std::string message;
    bool stored;
  };
  const std::string https = "https://league.example/manifest-v3.json";
  const std::vector<Case> cases = {
      // An empty folder is accepted and saved as empty.
      {"  ", " " + https + " ", "Configuration saved.", true},
      {" " + game.path() + "\t", https, "Configuration saved.", true},
      {notGame.path(), https, "Neither AMS2.exe nor AMS2AVX.exe was found in this folder", false},
      {"", "http://league.example/m.json", "Use HTTPS URL (HTTP is allowed only for local testing)",
       false},
      {"", "http://127.0.0.1:8000/m.json", "Configuration saved.", true},
      {"", "", "Invalid URL", false},
  };
  h.ui.autoCheck = false;
  // The window's place is not on the page: it stays as recorded.
  h.snap.Config.Window = WindowPlace{40, 30, 1000, 700, 96, true};
  // SAVE SETTINGS, and Enter in either field, do the same.
  const std::function<void()> ways[] = {
      [&] { h.ui.action(ui::Action::Save, ""); },
      [&] { EXPECT_TRUE(h.ui.fieldKeyDown(ui::Field::Path, ui::FieldKey::Enter)); },
      [&] { EXPECT_TRUE(h.ui.fieldKeyDown(ui::Field::URL, ui::FieldKey::Enter)); },
  };
  for (const auto& save : ways)
    for (const auto& c : cases) {
      target.stored.clear();
      h.ui.toast.clear();
      h.host.pathField = c.path;
      h.host.urlField = c.url;
      save();
      EXPECT_EQ(message(), c.message) << c.path << " | " << c.url;
      // A refused save looks like the error it is, a saved one does not.
      EXPECT_EQ(h.ui.toastKind, c.stored ? ui::MsgKind::Info : ui::MsgKind::Error) << c.message;
      ASSERT_EQ(target.stored.size(), c.stored ? 1u : 0u) << c.path << " | " << c.url;
      if (c.stored) {
        EXPECT_EQ(target.stored[0].AMS2Path, std::string(trimSpace(c.path)));
        EXPECT_EQ(target.stored[0].ManifestURL, std::string(trimSpace(c.url)));
        EXPECT_FALSE(target.stored[0].AutoCheck);
        EXPECT_EQ(target.stored[0].Window, h.snap.Config.Window);
      }
    }
  EXPECT_EQ(target.refreshes, 0);
  // A held Enter saves once.
  target.stored.clear();
  h.host.pathField = "";
  h.host.urlField = https;
  EXPECT_TRUE(h.ui.fieldKeyDown(ui::Field::URL, ui::FieldKey::Enter));
  EXPECT_TRUE(h.ui.fieldKeyDown(ui::Field::URL, ui::FieldKey::Enter, true));
  EXPECT_EQ(target.stored.size(), 1u);
}

// What the command line saved while the window was open (in force since
// a refresh) stays when the driver saves the page having changed
// something else on it; what the driver changed on the page is written.
TEST_F(UiActions, SaveWritesWhatThePageChangedOverTheSettingsInForce) {
  const std::string shownURL = "https://a.example/manifest-v3.json";
  const std::string setURL = "https://b.example/manifest-v3.json";
  Config shown;
  shown.AMS2Path = game.path();
  shown.ManifestURL = shownURL;
  h.ui.pageShown = shown;
  h.ui.autoCheck = shown.AutoCheck;
  h.ui.keepBackups = shown.KeepBackups;
  h.snap.Config = shown;
  h.snap.Config.ManifestURL = setURL;
  h.snap.Config.TrustedKeys[setURL] = {"krv-p256:K"};
  h.host.pathField = game.path();
  h.host.urlField = shownURL;
  h.ui.action(ui::Action::AutoCheck, "");
  h.ui.action(ui::Action::Save, "");
  ASSERT_EQ(target.stored.size(), 1u) << message();
  Config want = h.snap.Config;
  want.AutoCheck = false;
  EXPECT_EQ(target.stored[0], want);

  h.snap.Config = target.stored[0];
  h.host.urlField = " https://c.example/manifest-v3.json ";
  h.ui.action(ui::Action::Save, "");
  ASSERT_EQ(target.stored.size(), 2u) << message();
  EXPECT_EQ(target.stored[1].ManifestURL, "https://c.example/manifest-v3.json");
  EXPECT_FALSE(target.stored[1].AutoCheck);
}

TEST_F(UiActions, SaveRefreshRefreshesOnlyAfterASuccessfulSave) {
  h.host.urlField = "https://league.example/m.json";
  h.ui.action(ui::Action::AutoCheck, "");
  h.ui.action(ui::Action::AutoCheck, "");
  h.ui.action(ui::Action::AutoCheck, "");
  h.ui.action(ui::Action::SaveRefresh, "");
  ASSERT_EQ(target.stored.size(), 1u);
  EXPECT_TRUE(target.stored[0].AutoCheck);  // the checkbox, toggled an odd number of times
  EXPECT_EQ(target.refreshes, 1);
  EXPECT_EQ(message(), "Checking KRV update server...");

  target.storeResult = fail("open config.json.tmp: permission denied");
  h.ui.action(ui::Action::SaveRefresh, "");
  EXPECT_EQ(message(), "open config.json.tmp: permission denied");
  EXPECT_EQ(target.refreshes, 1);

  h.host.urlField = "ftp://league.example/m.json";
  h.ui.action(ui::Action::SaveRefresh, "");
  EXPECT_EQ(target.refreshes, 1);
  EXPECT_EQ(target.stored.size(), 2u);
}

TEST_F(UiActions, ClientReleaseOpensOnlyANewerHttpsRelease) {
  struct Case {
    std::string latest, url;
    std::string message;  // empty: the link was opened
  };
  const std::string none = "No newer KRV Client is available.";
  const std::string admin =
      "A new client version is available. Contact the league administrator for the installer.";
  const std::vector<Case> cases = {
      {kClientVersion, "https://league.example/setup.exe", none},
      {"0.0.1", "https://league.example/setup.exe", none},
      {"", "https://league.example/setup.exe", none},
      {"999.1", "http://league.example/setup.exe", admin},
      {"999.1", "http://127.0.0.1/setup.exe", admin},  // plain HTTP never goes to the shell
      {"999.1", "", admin},
      {"999.1", "https://league.example/setup.exe", ""},
  };
  for (const auto& c : cases) {
    manifest(c.latest, c.url);
    h.host.opened.clear();
    h.ui.toast.clear();
    h.ui.action(ui::Action::ClientRelease, "");
    EXPECT_EQ(message(), c.message) << c.latest << " " << c.url;
    EXPECT_EQ(h.host.opened.size(), c.message.empty() ? 1u : 0u) << c.latest << " " << c.url;
  }
  h.host.openSucceeds = false;
  h.ui.action(ui::Action::ClientRelease, "");
  EXPECT_EQ(message(), "Could not open release download link.");
  h.snap.Manifest = nullptr;
  h.ui.action(ui::Action::ClientRelease, "");
  EXPECT_EQ(message(), none);
}

// UPDATE CLIENT: only a newer release of a verified statement, never while
// a job runs, asked about with both versions and the note; the job
// downloads and starts the setup, and the window closes once it was
// started, not before, nor after a job that started none.
TEST_F(UiActions, UpdateClientAsksDownloadsAndHandsOver) {
  manifest("999.1", "https://league.example/release");
  const ReleaseRecord release{"999.2", "https://league.example/setup.exe", 4096,
                              std::string(64, 'a'), "Faster scans"};
  h.snap.Signing.Signed = false;
  h.snap.Signing.KeyTrustedBefore = true;
  h.snap.Signing.Release = release;
  h.ui.action(ui::Action::ClientUpdate, "");
  EXPECT_EQ(message(), "No newer KRV Client is available.");

  h.snap.Signing.Signed = true;
  h.snap.Job.Active = true;
  h.ui.action(ui::Action::ClientUpdate, "");
  EXPECT_EQ(message(), "Another operation is already running");
  EXPECT_TRUE(h.host.questions.empty());

  h.snap.Job = {};
  h.ui.action(ui::Action::ClientUpdate, "");
  ASSERT_EQ(h.host.questions.size(), 1u);
  const std::string& q = h.host.questions[0];
  EXPECT_NE(q.find(std::string(kClientVersion) + " to 999.2"), std::string::npos) << q;
  EXPECT_NE(q.find("Faster scans"), std::string::npos) << q;
  EXPECT_TRUE(target.jobs.empty());

  h.host.answerYes = true;
  h.ui.action(ui::Action::ClientUpdate, "");
  ASSERT_EQ(target.jobs.size(), 1u);
  EXPECT_EQ(target.jobs[0].first, "self-update");
  EXPECT_EQ(target.confirmed[0],
            (std::optional<std::vector<PackageRef>>{{{kSetupPackageID, "999.2"}}}));
  h.snap.Job.Active = true;
  h.snap.Job.Kind = JobKind::SelfUpdate;
  h.ui.tick();
  EXPECT_EQ(h.host.destroyed, 0);
  // Proven but not started (a build that does not hand over): it stays.
  h.snap.Job = {false, kSetupPackageID, Stage::Done, 100, "Hotovo", "", true};
  h.snap.Job.Kind = JobKind::SelfUpdate;
  h.ui.tick();
  EXPECT_EQ(h.host.destroyed, 0);

  h.snap.Job = {};
  h.ui.action(ui::Action::ClientUpdate, "");
  ASSERT_EQ(target.jobs.size(), 2u);
  h.snap.Job = {false, kSetupPackageID, Stage::Done, 100, "Hotovo", "", true};
  h.snap.Job.Kind = JobKind::SelfUpdate;
  h.snap.Job.HandedOver = true;
  h.ui.tick();
  EXPECT_EQ(h.host.destroyed, 1);
  h.ui.tick();
  EXPECT_EQ(h.host.destroyed, 1);

  // The header offers UPDATE CLIENT for the signed release.
  h.ui.isNewerClientVersion = [](std::string_view, std::string_view) { return true; };
  auto c = h.paint();
  ASSERT_TRUE(h.hit("client-update"));
  EXPECT_FALSE(h.hit("client-release"));
  EXPECT_TRUE(c.hasText("UPDATE CLIENT"));
}

// The setup went back to this version: that stands beside what the start
// has to tell, like a failure.
TEST_F(UiActions, WentBackStandsAtTheStart) {
  const std::string back = "The update to 9.0 did not start; KRV Client went back to 1.0.3.";
  target.wentBack = back;
  h.ui.start("", false, false);
  EXPECT_EQ(h.ui.notice, back);
  EXPECT_EQ(target.startedQuietly, 1);
  target.wentBack = back;
  h.ui.start("An install was undone.", true, true);
  EXPECT_EQ(h.ui.notice, back + " An install was undone.");
  EXPECT_EQ(target.refreshes, 1);
}

// A double click on DOWNLOAD is two clicks; the second finds its own job
// running and is let go without a word, where the job starter would refuse.
TEST_F(UiActions, ARepeatClickOnTheRunningJobsButtonIsIgnored) {
  manifest("1.0.3", "");
  h.paint();
  h.ui.action(ui::Action::Download, "gt3-skins");
  h.snap.Job = {true, "gt3-skins", Stage::Download, 0, "Starting...", "", false};
  target.jobResult = fail("Another operation is already running");
  h.ui.action(ui::Action::Download, "gt3-skins");
  EXPECT_EQ(target.jobs.size(), 1u);
  EXPECT_EQ(message(), "Downloading selected content...");
  // Another button is no repeat: the refusal stands.
  h.ui.action(ui::Action::Download, "gt3-files");
  EXPECT_EQ(target.jobs.size(), 2u);
  EXPECT_EQ(message(), "Another operation is already running");
  // Once the job has ended, the same button starts again.
  h.snap.Job.Active = false;
  target.jobResult = ok();
  h.ui.action(ui::Action::Download, "gt3-skins");
  EXPECT_EQ(target.jobs.size(), 3u);
}

TEST_F(UiActions, DownloadShowsTheJobStartersAnswer) {
  manifest("1.0.3", "");
  h.paint();
  h.ui.action(ui::Action::Download, "gt3-skins");
  EXPECT_EQ(message(), "Downloading selected content...");
  target.jobResult = fail("Another operation is already running");
  h.ui.action(ui::Action::Download, "gt3-files");
  EXPECT_EQ(message(), "Another operation is already running");
  EXPECT_EQ(target.jobs, (std::vector<std::pair<std::string, std::string>>{
                             {"download", "gt3-skins"}, {"download", "gt3-files"}}));
  // A package no card showed starts nothing.
  h.ui.action(ui::Action::Download, "gt3-patch");
  EXPECT_EQ(target.jobs.size(), 2u);
}

TEST_F(UiActions, InstallAsksFirstAndStartsOnlyOnYes) {
  manifest("1.0.3", "");
  h.paint();
  h.ui.action(ui::Action::Install, "gt3-skins");
  EXPECT_EQ(h.host.questions,
            std::vector<std::string>{"Install Package gt3-skins 1.0 into AMS2? Close the game "
                                     "before continuing. Existing files will be backed up."});
  EXPECT_TRUE(target.jobs.empty());
  EXPECT_EQ(message(), "");
  h.host.answerYes = true;
  h.ui.action(ui::Action::Install, "gt3-skins");
  EXPECT_EQ(target.jobs,
            (std::vector<std::pair<std::string, std::string>>{{"install", "gt3-skins"}}));
  // The version the card showed goes with it.
  EXPECT_EQ(target.confirmed.back(), (std::vector<PackageRef>{{"gt3-skins", "1.0"}}));
  EXPECT_EQ(message(), "");  // the job panel tells the rest
  target.jobResult = fail("Another operation is already running");
  h.ui.action(ui::Action::Install, "gt3-skins");
  EXPECT_EQ(message(), "Another operation is already running");
}

// A refresh that publishes a new version between the paint and the click
// does not change what the click acts on: the question names the painted
// version, and that version goes to the job (which refuses it, being no
// longer listed). The same for DOWNLOAD UPDATE.
TEST_F(UiActions, InstallAndDownloadActOnTheCardAsPainted) {
  manifest("1.0.3", "");
  h.paint();
  auto newer = std::make_shared<Manifest>(*h.snap.Manifest);
  newer->Championships[0].Packages[0].Version = "1.1";
  h.snap.Manifest = newer;
  h.host.answerYes = true;
  h.ui.action(ui::Action::Install, "gt3-skins");
  h.ui.action(ui::Action::Download, "gt3-skins");
  EXPECT_EQ(h.host.questions.back(),
            "Install Package gt3-skins 1.0 into AMS2? Close the game before continuing. Existing "
            "files will be backed up.");
  EXPECT_EQ(target.confirmed, (std::vector<std::optional<std::vector<PackageRef>>>{
                                  std::vector<PackageRef>{{"gt3-skins", "1.0"}},
                                  std::vector<PackageRef>{{"gt3-skins", "1.0"}}}));
  // Once painted, the new version is what the card offers.
  h.paint();
  h.ui.action(ui::Action::Install, "gt3-skins");
  EXPECT_EQ(target.confirmed.back(), (std::vector<PackageRef>{{"gt3-skins", "1.1"}}));
}

// A card with recorded installs offers RESTORE PREVIOUS (while the last
// install can be undone) and REMOVE; each asks first, and after a restore
// that left changed files the question and the job say "anyway".
TEST_F(UiActions, RestoreAndRemoveAskFirstAndSayAnywayAfterChangedFiles) {
  manifest("1.0.3", "");
  h.ui.setPage("championships");
  h.paint();
  EXPECT_EQ(h.hit("restore", "gt3-skins"), nullptr);
  EXPECT_EQ(h.hit("remove", "gt3-skins"), nullptr);
  h.snap.History["gt3-skins"] = {2, true, false, 3, "1.0", "/data/Backups/gt3-skins-2"};
  h.snap.History["gt3-files"] = {1, false, false, 1, "1.0", "/data/Backups/gt3-files-1"};
  h.paint();
  ASSERT_NE(h.hit("restore", "gt3-skins"), nullptr);
  ASSERT_NE(h.hit("remove", "gt3-skins"), nullptr);
  EXPECT_EQ(h.hit("restore", "gt3-files"), nullptr);  // its originals are no longer kept
  EXPECT_NE(h.hit("remove", "gt3-files"), nullptr);

  h.ui.action(ui::Action::Remove, "gt3-skins");  // answered No
  EXPECT_TRUE(target.jobs.empty());
  EXPECT_EQ(h.host.questions.back(),
            "Remove a package: Remove Package gt3-skins 1.0? 3 files go back to what the game "
            "folder held before it came. Close the game before continuing.");
  h.host.answerYes = true;
  h.ui.action(ui::Action::Restore, "gt3-skins");
  h.snap.History["gt3-skins"].ChangedLeft = true;
  h.snap.History["gt3-skins"].ChangedLast = 1;
  h.paint();
  h.ui.action(ui::Action::Restore, "gt3-skins");
  EXPECT_EQ(h.host.questions.back(),
            "Restore the previous version: 1 file of Package gt3-skins 1.0 changed since it was "
            "installed. Restore anyway, putting back what was there before? Close the game "
            "before continuing.");
  h.ui.action(ui::Action::Remove, "gt3-skins");
  EXPECT_EQ(target.jobs,
            (std::vector<std::pair<std::string, std::string>>{{"restore", "gt3-skins"},
                                                              {"restore-anyway", "gt3-skins"},
                                                              {"remove-anyway", "gt3-skins"}}));
  // Each job is pinned to the install the card showed, with its
  // changed-files state.
  EXPECT_EQ(target.confirmed.front(),
            (std::vector<PackageRef>{{"gt3-skins", "1.0", "/data/Backups/gt3-skins-2", false}}));
  EXPECT_EQ(target.confirmed.back(),
            (std::vector<PackageRef>{{"gt3-skins", "1.0", "/data/Backups/gt3-skins-2", true}}));
}

// Each undo question has its own title, names the package and the
// version it undoes, and counts the files in agreement with their number:
// after a restore that left changed files, those that "anyway" puts back
// (of the last install for a restore, of every install for a removal), not
// every file of the package.
TEST_F(UiActions, UndoQuestionsNameThePackageWithTheirOwnTitles) {
  manifest("1.0.3", "");
  h.ui.setPage("championships");
  struct Case {
    ui::Action action;
    int files;
    bool changed;
    std::string question;
    int changedLast = 0, changedAll = 0;
  };
  const std::vector<Case> cases = {
      {ui::Action::Remove, 1, false,
       "Remove a package: Remove Package gt3-skins 1.0? 1 file goes back to what the game folder "
       "held before it came. Close the game before continuing."},
      {ui::Action::Remove, 3, false,
       "Remove a package: Remove Package gt3-skins 1.0? 3 files go back to what the game folder "
       "held before it came. Close the game before continuing."},
      {ui::Action::Restore, 1, false,
       "Restore the previous version: Restore the version installed before Package gt3-skins "
       "1.0? Files changed since will be left alone. Close the game before continuing."},
      {ui::Action::Remove, 5, true,
       "Remove a package: 3 files of Package gt3-skins 1.0 changed since it was installed. Remove "
       "anyway, putting back what was there before? Close the game before continuing.",
       1, 3},
      {ui::Action::Restore, 5, true,
       "Restore the previous version: 1 file of Package gt3-skins 1.0 changed since it was "
       "installed. Restore anyway, putting back what was there before? Close the game before "
       "continuing.",
       1, 3},
      {ui::Action::Remove, 5, true,
       "Remove a package: Files of Package gt3-skins 1.0 changed since it was installed. Remove "
       "anyway, putting back what was there before? Close the game before continuing."},
  };
  for (const Case& c : cases) {
    h.snap.History["gt3-skins"] = {
        1, true, c.changed, c.files, "1.0", "/data/Backups/b", c.changedLast, c.changedAll};
    h.paint();
    h.ui.action(c.action, "gt3-skins");
    EXPECT_EQ(h.host.questions.back(), c.question);
    // Enter answers No to a question whose Yes undoes.
    EXPECT_EQ(h.host.defaults.back(), ui::Answer::No);
  }
  EXPECT_TRUE(target.jobs.empty());
}

// A question about an undo is about the install the card showed: when a
// job installs another version while it is open, the job still gets the
// painted install to check against. While a job works on the package its
// card offers neither button.
TEST_F(UiActions, RestoreAndRemoveArePinnedToThePaintedInstall) {
  manifest("1.0.3", "");
  h.ui.setPage("championships");
  h.snap.History["gt3-skins"] = {1, true, false, 2, "1.0", "/data/Backups/gt3-skins-1"};
  h.paint();
  h.host.answerYes = true;
  h.host.whileAsking = [this] {
    h.snap.History["gt3-skins"] = {2, true, true, 2, "1.1", "/data/Backups/gt3-skins-2"};
    h.paint();
  };
  h.ui.action(ui::Action::Restore, "gt3-skins");
  h.host.whileAsking = nullptr;
  ASSERT_EQ(target.jobs.size(), 1u);
  EXPECT_EQ(target.jobs[0].first, "restore");
  EXPECT_EQ(target.confirmed.back(),
            (std::vector<PackageRef>{{"gt3-skins", "1.0", "/data/Backups/gt3-skins-1", false}}));

  h.snap.Job = {true, "gt3-skins", Stage::Install, 10, "Installing", "", false};
  h.paint();
  EXPECT_EQ(h.hit("restore", "gt3-skins"), nullptr);
  EXPECT_EQ(h.hit("remove", "gt3-skins"), nullptr);
  h.ui.action(ui::Action::Remove, "gt3-skins");
  EXPECT_EQ(target.jobs.size(), 1u);
  // UPDATE ALL works on one package after another: no card offers them.
  h.snap.Job.PackageID = "gt3-files";
  h.snap.Job.Kind = JobKind::UpdateAll;
  h.paint();
  EXPECT_EQ(h.hit("restore", "gt3-skins"), nullptr);
  // Another package's download leaves the card's buttons be.
  h.snap.Job.Kind = JobKind::Download;
  h.paint();
  EXPECT_NE(h.hit("restore", "gt3-skins"), nullptr);
  EXPECT_NE(h.hit("remove", "gt3-skins"), nullptr);
}

// Enter answers a question with its default button: Yes for what installs
// or only reads, No for what undoes or deletes.
TEST_F(UiActions, QuestionsThatUndoOrDeleteDefaultToNo) {
  manifest("1.0.3", "");
  h.snap.History["gt3-skins"] = {2, true, false, 3};
  h.snap.Scans["gt3-skins"].Status = "missing";
  h.paint();  // the buttons act on the cards as painted
  struct Case {
    ui::Action action;
    std::string arg;
    ui::Answer want;
  };
  const Case cases[] = {
      {ui::Action::Install, "gt3-skins", ui::Answer::Yes},
      {ui::Action::UpdateAll, "gt3", ui::Answer::Yes},
      {ui::Action::VerifyAll, "", ui::Answer::Yes},
      {ui::Action::Restore, "gt3-skins", ui::Answer::No},
      {ui::Action::Remove, "gt3-skins", ui::Answer::No},
      {ui::Action::CleanUp, "", ui::Answer::No},
  };
  for (const Case& c : cases) {
    h.host.defaults.clear();
    h.ui.action(c.action, c.arg);
    ASSERT_EQ(h.host.defaults.size(), 1u) << ui::actionWord(c.action);
    EXPECT_EQ(h.host.defaults[0], c.want) << ui::actionWord(c.action);
  }
  EXPECT_TRUE(target.jobs.empty()) << "every question was answered No";
}

// The settings page shows the two sizes, CLEAN UP starts its job, and the
// kept-backups count moves within its bounds and is saved with the rest.
TEST_F(UiActions, StorageSectionCleansUpAndSavesTheBackupCount) {
  h.ui.setPage("settings");
  h.snap.Storage = {5 * 1048576 / 2, 3LL * 1024 * 1048576};
  h.ui.keepBackups = 2;
  const auto drawn = h.paint();
  EXPECT_EQ(ui::storageLine(h.snap.Storage), "Downloads 2.5 MB   •   Backups 3.0 GB");
  EXPECT_EQ(ui::storageLine({}), "Downloads and backups: not measured yet");
  ASSERT_NE(h.hit("clean-up"), nullptr);
  h.ui.action(ui::Action::CleanUp, "");  // answered No
  EXPECT_TRUE(target.jobs.empty());
  // The count on the page, not yet saved (the configuration keeps 3), is
  // the one asked about and the one the job keeps.
  ASSERT_EQ(h.snap.Config.KeepBackups, 3);
  EXPECT_EQ(h.host.questions,
            std::vector<std::string>{
                "Clean up storage: Keep the backups of the last 2 installs of each package and "
                "delete the older ones, and the downloads of older installed versions? Files "
                "that were in the game folder before a package came are kept."});
  EXPECT_EQ(h.host.defaults, std::vector<ui::Answer>{ui::Answer::No});
  h.host.answerYes = true;
  h.ui.action(ui::Action::CleanUp, "");
  EXPECT_EQ(target.jobs, (std::vector<std::pair<std::string, std::string>>{{"clean-up", ""}}));
  EXPECT_EQ(target.places.back(), 2);
  EXPECT_EQ(ui::cleanUpQuestion(1).substr(0, 42), "Keep the backups of the last install of ea");
  for (int i = 0; i < 3; ++i) h.ui.action(ui::Action::KeepFewer, "");
  EXPECT_EQ(h.ui.keepBackups, kKeepBackupsMin);
  h.ui.action(ui::Action::KeepMore, "");
  h.host.urlField = "https://example.test/manifest.json";
  h.ui.action(ui::Action::Save, "");
  ASSERT_EQ(target.stored.size(), 1u);
  EXPECT_EQ(target.stored[0].KeepBackups, 2);
}

TEST_F(UiActions, UpdateAllAsksOnceNamingTheCountAndStartsOneJob) {
  manifest("1.0.3", "");
  const std::string question =
      "Package gt3-skins 1.0 and Package gt3-files 1.0. Install 2 packages into AMS2? Close the "
      "game before continuing. Existing files will be backed up.";
  h.paint();
  h.ui.action(ui::Action::UpdateAll, "gt3");  // answered No
  EXPECT_EQ(h.host.questions, std::vector<std::string>{question});
  EXPECT_TRUE(target.jobs.empty());

  h.host.answerYes = true;
  h.ui.action(ui::Action::UpdateAll, "gt3");
  EXPECT_EQ(target.jobs, (std::vector<std::pair<std::string, std::string>>{{"update-all", "gt3"}}));
  EXPECT_EQ(message(), "");  // the job panel tells the rest
  // The job gets the packages the question counted, as they were then,
  // even when a scan ends while the question is open.
  ASSERT_TRUE(target.confirmed.back());
  EXPECT_EQ(*target.confirmed.back(),
            (std::vector<PackageRef>{{"gt3-skins", "1.0"}, {"gt3-files", "1.0"}}));
  h.host.whileAsking = [this] { h.snap.Scans["gt3-files"].Status = "ok"; };
  h.ui.action(ui::Action::UpdateAll, "gt3");
  EXPECT_EQ(target.confirmed.back()->size(), 2u);
  h.host.whileAsking = nullptr;
  h.snap.Scans.clear();
  h.paint();

  // The job starter's refusal (the game runs) is shown as an error.
  target.jobResult = fail("Please close Automobilista 2 first");
  h.ui.action(ui::Action::UpdateAll, "gt3");
  EXPECT_EQ(message(), "Please close Automobilista 2 first");
  EXPECT_EQ(h.ui.toastKind, ui::MsgKind::Error);

  // One package left: the question says so.
  h.snap.Scans["gt3-skins"].Status = "ok";
  h.paint();
  h.ui.action(ui::Action::UpdateAll, "gt3");
  EXPECT_EQ(h.host.questions.back(),
            "Package gt3-files 1.0. Install 1 package into AMS2? Close the game before "
            "continuing. Existing files will be backed up.");
  // Nothing left: no question, no job.
  h.snap.Scans["gt3-files"].Status = "ok";
  h.paint();
  const auto asked = h.host.questions.size();
  const auto started = target.jobs.size();
  h.ui.action(ui::Action::UpdateAll, "gt3");
  EXPECT_EQ(h.host.questions.size(), asked);
  EXPECT_EQ(target.jobs.size(), started);
  EXPECT_EQ(message(), kNothingToUpdate);
}

// Seven packages to install, a manual one not installed and two that
// overwrite each other: the question names five, counts the rest, and says
// what it leaves; the job takes the seven alone.
TEST_F(UiActions, UpdateAllQuestionNamesWhatItInstallsAndWhatItLeaves) {
  Championship ship = test::makeShip("gt3", "GT3 2025", 7);
  Package track = test::makePackage("track", "mod");
  track.Name = "Track: Ostrel Ring";
  track.InstallMode = "manual";
  Package bop = test::makePackage("bop");
  bop.Name = "GT3 BoP";
  bop.Files = {{"UserData/KRV/bop_gt3.json", std::string(64, 'a'), 1}};
  Package bop2 = test::makePackage("bop2");
  bop2.Name = "BoP Round 2";
  bop2.Files = {{"UserData/KRV/bop_gt3.json", std::string(64, 'b'), 1}};
  ship.Packages.insert(ship.Packages.begin() + 2, {track, bop, bop2});
  h.snap.Manifest = test::makeManifest({ship});
  h.paint();
  h.host.answerYes = true;
  h.ui.action(ui::Action::UpdateAll, "gt3");
  ASSERT_EQ(h.host.questions.size(), 1u);
  EXPECT_EQ(h.host.questions[0],
            "Package gt3-p0 1.0, Package gt3-p1 1.0, Package gt3-p2 1.0, Package gt3-p3 1.0, "
            "Package gt3-p4 1.0 and 2 more. Install 7 packages into AMS2? Close the game before "
            "continuing. Existing files will be backed up. Track: Ostrel Ring is installed by "
            "hand: OPEN FILES on its card. Left out: GT3 BoP and BoP Round 2 both write "
            "UserData/KRV/bop_gt3.json.");
  ASSERT_TRUE(target.confirmed.back());
  EXPECT_EQ(target.confirmed.back()->size(), 7u);
  // The card's buttons refuse the two, before any question.
  h.snap.Scans["bop"].Status = "conflict";
  h.ui.action(ui::Action::Install, "bop");
  EXPECT_EQ(h.host.questions.size(), 1u);
  EXPECT_EQ(message(), "GT3 BoP and BoP Round 2 both write UserData/KRV/bop_gt3.json");
  EXPECT_EQ(h.ui.toastKind, ui::MsgKind::Error);
  // Nothing else to do: UPDATE ALL tells the conflict, asks nothing.
  for (const Package& p : ship.Packages) {
    if (p.InstallMode == "copy" && p.ID.starts_with("gt3-")) h.snap.Scans[p.ID].Status = "ok";
  }
  h.paint();
  h.ui.action(ui::Action::UpdateAll, "gt3");
  EXPECT_EQ(h.host.questions.size(), 1u);
  EXPECT_EQ(message(), "GT3 BoP and BoP Round 2 both write UserData/KRV/bop_gt3.json");
}

// The end of UPDATE ALL in the message line: its outcome on success; its
// failures as the standing error, gone once a later UPDATE ALL succeeds.
TEST_F(UiActions, UpdateAllEndsWithItsOutcome) {
  manifest("1.0.3", "");
  h.paint();
  h.host.answerYes = true;
  h.ui.action(ui::Action::UpdateAll, "gt3");
  h.snap.Job = {true, "gt3-skins", Stage::Download, 10, "1 of 2: ...", "", false};
  h.snap.Job.Kind = JobKind::UpdateAll;
  h.paint();
  h.snap.Job.Active = false;
  h.snap.Job.Finished = true;
  h.snap.Job.Stage = Stage::Failed;
  h.snap.Job.Error = "1 of 2 packages failed: Package gt3-files: Download failed: HTTP 404";
  h.snap.JobEndOrder = 1;
  h.paint();
  auto line = h.ui.messageLine(h.snap);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text,
            "Update error: 1 of 2 packages failed: Package gt3-files: Download failed: HTTP 404");

  h.ui.action(ui::Action::UpdateAll, "gt3");
  h.snap.Job = {true, "gt3-skins", Stage::Download, 10, "1 of 2: ...", "", false};
  h.snap.Job.Kind = JobKind::UpdateAll;
  h.paint();
  h.snap.Job = {false, "gt3-files", Stage::Done, 100, "Hotovo", "", true};
  h.snap.Job.Kind = JobKind::UpdateAll;
  h.snap.Job.Result = "2 packages up to date";
  h.snap.JobEndOrder = 2;
  h.paint();
  line = h.ui.messageLine(h.snap);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "2 packages up to date");
  EXPECT_EQ(line->kind, ui::MsgKind::Info);
  // After its 5 seconds nothing stands: the earlier failure is resolved.
  h.ui.toastUntil = {};
  EXPECT_FALSE(h.ui.messageLine(h.snap));
}

// A cancel ends UPDATE ALL without an error of its own to stand, but the
// packages that failed before it are named with it.
TEST_F(UiActions, ACancelledUpdateAllNamesTheFailuresBeforeIt) {
  manifest("1.0.3", "");
  h.paint();
  h.host.answerYes = true;
  for (const bool failedBefore : {false, true}) {
    h.ui.action(ui::Action::UpdateAll, "gt3");
    h.snap.Job = {true, "gt3-skins", Stage::Download, 10, "2 of 2: ...", "", false};
    h.snap.Job.Kind = JobKind::UpdateAll;
    h.paint();
    h.snap.Job.Active = false;
    h.snap.Job.Finished = true;
    h.snap.Job.Stage = Stage::Failed;
    h.snap.Job.Cancelled = true;
    h.snap.Job.Error = "Package gt3-skins: " + std::string(kCancelledText);
    h.snap.Job.Taken = 2;
    if (failedBefore) h.snap.Job.Failures = {{"Package gt3-files", "Download failed: HTTP 404"}};
    h.snap.JobEndOrder += 1;
    h.paint();
    auto line = h.ui.messageLine(h.snap);
    ASSERT_TRUE(line);
    if (failedBefore) {
      EXPECT_EQ(line->text, std::string(kCancelledText) +
                                "; before it 1 of 2 packages failed: Package gt3-files: Download "
                                "failed: HTTP 404");
      EXPECT_EQ(line->kind, ui::MsgKind::Error);
    } else {
      EXPECT_EQ(line->text, kCancelledText);
      EXPECT_EQ(line->kind, ui::MsgKind::Info);
    }
  }
}

TEST_F(UiActions, CloseIsRefusedWhileAJobRuns) {
  h.snap.Job.Active = true;
  // The refusal names what the job is doing.
  struct Case {
    JobKind kind;
    Stage stage;
    std::string text;
  };
  for (const Case& c :
       std::vector<Case>{{JobKind::Download, Stage::Download,
                          "Cancel the download or let it finish before closing."},
                         {JobKind::Install, Stage::Install,
                          "Cancel the installation or let it finish before closing."},
                         {JobKind::Install, Stage::Verify,
                          "Cancel the check of the files or let it finish before closing."},
                         // Named as the panel names it.
                         {JobKind::CleanUp, Stage::Install,
                          "Cancel the clean-up or let it finish before closing."}}) {
    h.snap.Job.Kind = c.kind;
    h.snap.Job.Stage = c.stage;
    h.ui.action(ui::Action::Close, "");
    EXPECT_EQ(message(), c.text);
  }
  EXPECT_EQ(h.host.destroyed, 0);
  EXPECT_EQ(h.ui.toastKind, ui::MsgKind::Error);
  h.ui.action(ui::Action::Cancel, "");
  EXPECT_EQ(target.cancels, 1);
  EXPECT_EQ(message(), "Cancelling...");
  EXPECT_EQ(h.ui.toastKind, ui::MsgKind::Info);
  // A job that ended before the click has nothing to cancel: no
  // "Cancelling..." for it.
  target.jobRunning = false;
  h.ui.toast.clear();
  h.ui.action(ui::Action::Cancel, "");
  EXPECT_EQ(target.cancels, 2);
  EXPECT_EQ(message(), "");
  h.snap.Job.Active = false;
  h.ui.action(ui::Action::Close, "");
  EXPECT_EQ(h.host.destroyed, 1);
  h.ui.action(ui::Action::Min, "");
  EXPECT_EQ(h.host.minimized, 1);
}

// OPEN FILES shows the download of the package and version the card
// showed, even after a refresh changed the version; a download that is no
// longer there is said so.
TEST_F(UiActions, OpenRevealsTheDownloadOfThePaintedCard) {
  manifest(kClientVersion, "");
  h.paint();
  auto newer = std::make_shared<Manifest>(*h.snap.Manifest);
  newer->Championships[0].Packages[0].Version = "9.9";
  h.snap.Manifest = newer;
  h.ui.action(ui::Action::Open, "gt3-skins");
  h.ui.action(ui::Action::Open, "gt3-files");
  h.ui.action(ui::Action::Open, "gone");
  EXPECT_EQ(revealed, (std::vector<std::string>{"file /store/gt3-skins@1.0.zip",
                                                "folder /store/gt3-files@1.0"}));
  gone.insert("/store/gt3-skins@1.0.zip");
  h.ui.action(ui::Action::Open, "gt3-skins");
  EXPECT_EQ(revealed.size(), 2u);
  EXPECT_EQ(message(),
            "The download of Package gt3-skins 1.0 is no longer there: download it again.");
}

TEST_F(UiActions, BrowseFillsTheFieldWithoutSaving) {
  h.ui.browseFolder = [] { return Result<std::string>(fail("Folder selection cancelled")); };
  h.ui.action(ui::Action::Browse, "");
  EXPECT_EQ(message(), "Folder selection cancelled");
  EXPECT_EQ(h.host.pathField, "");
  h.ui.browseFolder = [this] { return Result<std::string>(game.path()); };
  h.ui.action(ui::Action::Browse, "");
  EXPECT_EQ(h.host.pathField, game.path());
  EXPECT_EQ(message(), "Folder selected. Press SAVE SETTINGS.");
  EXPECT_TRUE(target.stored.empty());
}

TEST_F(UiActions, NavigationRefreshAndScan) {
  manifest(kClientVersion, "");
  h.paint();
  h.ui.scroll = 40;
  h.ui.action(ui::Action::Choose, "0");
  EXPECT_EQ(h.ui.page, "championships");
  EXPECT_EQ(h.ui.selected, "gt3");
  EXPECT_EQ(h.ui.scroll, 0);
  h.ui.action(ui::Action::Page, "settings");
  EXPECT_EQ(h.ui.page, "settings");
  h.ui.action(ui::Action::Refresh, "");
  EXPECT_EQ(message(), "Checking KRV update server...");
  h.ui.action(ui::Action::Scan, "");
  EXPECT_EQ(message(), "Verifying AMS2 files (SHA-256)...");
  EXPECT_EQ(target.refreshes, 1);
  EXPECT_EQ(target.scans, 1);
}

TEST_F(UiActions, VerifyAllSaysHowMuchItReadsAndTheLineTellsWhatWasHashed) {
  h.ui.action(ui::Action::VerifyAll, "");
  EXPECT_EQ(message(), "Check for updates first: there is nothing to verify yet.");
  EXPECT_TRUE(h.host.questions.empty());

  // Before any scan, the manifest's sizes tell how much there is at most.
  manifest(kClientVersion, "");
  auto m = std::make_shared<Manifest>(*h.snap.Manifest);
  m->Championships[0].Packages[0].Files[0].Size = 3 * 1048576;
  m->Championships[0].Packages[1].Files[0].Size = 1048576 / 2;
  h.snap.Manifest = m;
  const std::string rest = " Files unchanged since they were last checked are read too.";
  h.ui.action(ui::Action::VerifyAll, "");
  // After a scan, what it found in the game folder.
  h.snap.LastScan = {4, false, 5000, 1, 4999, 2147483648u};
  h.ui.action(ui::Action::VerifyAll, "");
  EXPECT_EQ(h.host.questions,
            (std::vector<std::string>{
                "Verify all AMS2 files: Read and hash every listed file in the game folder "
                "again? This reads up to 3.5 MB in 2 files listed." +
                    rest,
                "Verify all AMS2 files: Read and hash every listed file in the game folder "
                "again? This reads 2.0 GB in 4999 files from the game folder." +
                    rest}));
  EXPECT_EQ(target.fullChecks, 0);  // answered No twice

  h.host.answerYes = true;
  target.ticket = {8, true};
  h.ui.action(ui::Action::VerifyAll, "");
  EXPECT_EQ(target.fullChecks, 1);
  EXPECT_EQ(target.scans, 0);
  EXPECT_EQ(message(), "Verifying all AMS2 files (SHA-256)...");

  // The report of another scan, even one that ended later, is not this one's.
  h.snap.DriverScans = {{9, false, 5000, 1, 5000, 2147483648u}};
  h.clock += std::chrono::seconds(6);
  EXPECT_FALSE(h.paint().hasText("5000 files checked, 1 read: all match."));
  EXPECT_FALSE(h.paint().hasText("5000 files read: all match."));
  h.snap.DriverScans.push_back({8, true, 5000, 5000, 5000, 2147483648u});
  EXPECT_TRUE(h.paint().hasText("5000 files read: all match."));
  h.clock += std::chrono::seconds(6);
  EXPECT_FALSE(h.paint().hasText("5000 files read: all match."));

  // While a full check runs, VERIFY ALL again asks nothing and starts nothing.
  const std::size_t asked = h.host.questions.size();
  h.snap.FullCheckRunning = true;
  h.ui.action(ui::Action::VerifyAll, "");
  EXPECT_EQ(h.host.questions.size(), asked);
  EXPECT_EQ(target.fullChecks, 1);
  h.snap.FullCheckRunning = false;

  // The ordinary scan tells how many files it had to read; a repeat while
  // it runs is answered by it and shows nothing new.
  target.ticket = {10, true};
  h.ui.action(ui::Action::Scan, "");
  EXPECT_EQ(message(), "Verifying AMS2 files (SHA-256)...");
  h.clock += std::chrono::seconds(6);
  target.ticket = {10, false};
  h.ui.action(ui::Action::Scan, "");
  EXPECT_FALSE(h.paint().hasText("Verifying AMS2 files (SHA-256)..."));
  h.snap.DriverScans = {{10, false, 5000, 1, 5000, 2147483648u}};
  EXPECT_TRUE(h.paint().hasText("5000 files checked, 1 read: all match."));

  // A scan whose results were dropped (a newer scan published first, or
  // the manifest or game folder was replaced) says so and claims nothing.
  h.clock += std::chrono::seconds(6);
  target.ticket = {11, true};
  h.ui.action(ui::Action::Scan, "");
  h.clock += std::chrono::seconds(6);
  h.snap.DriverScans = {{11, false, 5000, 2, 5000, 2147483648u, false}};
  auto dropped = h.paint();
  EXPECT_FALSE(dropped.hasText("5000 files checked, 2 read: all match."));
  EXPECT_TRUE(dropped.hasText("The check of the files was superseded by a newer scan."));
  EXPECT_FALSE(h.ui.scanWatch);
  h.clock += std::chrono::seconds(6);
  target.ticket = {12, true};
  h.ui.action(ui::Action::VerifyAll, "");
  h.snap.DriverScans = {{12, true, 5000, 5000, 5000, 2147483648u, false}};
  dropped = h.paint();
  EXPECT_FALSE(dropped.hasText("5000 files read: all match."));
  EXPECT_TRUE(dropped.hasText(
      "The full check was superseded by a newer scan: press VERIFY ALL again to read every "
      "file."));
}

// What a scan the driver asked for found, as its end tells it: how much it
// read, and which packages need an update for the files that differ.
TEST(ScanDoneText, TellsWhatWasReadAndWhatDiffers) {
  struct Case {
    ScanReport report;
    std::string text;
  };
  const auto scan = [](bool full, std::int64_t files, std::int64_t hashed, std::int64_t present,
                       std::int64_t differ, std::vector<std::string> in, std::int64_t missing = 0) {
    ScanReport r{1, full, files, hashed, present, 0};
    r.Differ = differ;
    r.Missing = missing;
    r.DifferIn = std::move(in);
    return r;
  };
  const Case cases[] = {
      {scan(true, 8, 8, 8, 0, {}), "8 files read: all match."},
      {scan(false, 8, 8, 8, 0, {}), "8 files read: all match."},
      {scan(false, 5000, 1, 5000, 0, {}), "5000 files checked, 1 read: all match."},
      {scan(true, 1, 1, 1, 0, {}), "1 file read: all match."},
      {scan(true, 8, 8, 8, 1, {"GT3 Livery Pack"}),
       "8 files read: 1 differs in GT3 Livery Pack (UPDATE REQUIRED)"},
      {scan(true, 8, 6, 6, 3, {"GT3 Livery Pack", "GT3 Patch"}),
       "6 files read: 3 differ in GT3 Livery Pack and GT3 Patch (UPDATE REQUIRED)"},
      {scan(false, 90, 4, 80, 5, {"A", "B", "C"}),
       "90 files checked, 4 read: 5 differ in A, B and C (UPDATE REQUIRED)"},
      {scan(true, 90, 80, 80, 6, {"A", "B", "C", "D", "E"}),
       "80 files read: 6 differ in A, B and 3 more (UPDATE REQUIRED)"},
      {scan(true, 8, 0, 0, 0, {}), "0 files read: no listed file is in the game folder."},
      {scan(true, 8, 1, 1, 1, {"GT3 Livery Pack"}, 3),
       "1 file read: 1 differs and 3 are missing in GT3 Livery Pack (UPDATE REQUIRED)"},
      {scan(true, 8, 7, 7, 0, {"GT3 Livery Pack"}, 1),
       "7 files read: 1 is missing in GT3 Livery Pack (UPDATE REQUIRED)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::scanDoneText(c.report), c.text);
  // Nothing of a folder that is not usable was read: not "no listed file".
  ScanReport unusable = scan(true, 8, 0, 0, 0, {});
  unusable.Unusable = "Neither AMS2.exe nor AMS2AVX.exe was found in this folder";
  EXPECT_EQ(ui::scanDoneText(unusable),
            "The game folder could not be checked: Neither AMS2.exe nor AMS2AVX.exe was found in "
            "this folder.");
}

// Every job ends with what it did in the message line, in place of the
// message its start showed; a failure that a later success of the same
// kind resolves no longer shows.
TEST_F(UiActions, AJobsEndReplacesItsStartMessageWithItsOutcome) {
  manifest("1.0.3", "");
  struct Case {
    JobKind kind;
    std::string result;
  };
  const Case cases[] = {
      {JobKind::Download, "GT3 Livery Pack 1.1 downloaded: 3.1 MB"},
      {JobKind::Install, "GT3 Livery Pack 1.1 installed: 15 files, backups kept"},
      {JobKind::Restore, "The previous version of GT3 Livery Pack was restored."},
      {JobKind::Remove,
       "GT3 Livery Pack was removed: the game folder holds what it held before it."},
      {JobKind::CleanUp,
       "Freed 120.0 MB; kept 0.6 MB: the downloads of the versions the league lists"},
  };
  h.paint();
  for (const Case& c : cases) {
    // The download's start tells of it; the others start after a question.
    if (c.kind == JobKind::Download) {
      h.ui.action(ui::Action::Download, "gt3-skins");
      ASSERT_EQ(message(), "Downloading selected content...");
    } else {
      h.ui.showMsg("Downloading selected content...");
    }
    h.snap.Job = {true, "gt3-skins", Stage::Download, 40, "Downloading", "", false};
    h.snap.Job.Kind = c.kind;
    EXPECT_TRUE(h.paint().hasText("Downloading selected content..."));
    h.snap.Job = {false, "gt3-skins", Stage::Done, 100, "Hotovo", "", true};
    h.snap.Job.Kind = c.kind;
    h.snap.Job.Result = c.result;
    auto ended = h.paint();
    EXPECT_TRUE(ended.hasText(c.result)) << c.result;
    EXPECT_FALSE(ended.hasText("Downloading selected content...")) << c.result;
    h.clock += std::chrono::seconds(6);
  }

  // A failed download stands until the download of the same package
  // succeeds.
  const std::string error = "Update error: GT3 Livery Pack: Server answered HTTP 503";
  h.snap.Job = {false, "gt3-skins",        Stage::Failed,
                30,    "Operation failed", "GT3 Livery Pack: Server answered HTTP 503",
                true};
  h.snap.JobEndOrder = 5;
  EXPECT_TRUE(h.paint().hasText(error));
  h.clock += std::chrono::seconds(6);
  EXPECT_TRUE(h.paint().hasText(error));
  h.ui.action(ui::Action::Download, "gt3-skins");
  h.snap.Job = {true, "gt3-skins", Stage::Download, 0, "Starting...", "", false};
  h.paint();
  h.snap.Job = {false, "gt3-skins", Stage::Done, 100, "Hotovo", "", true};
  h.snap.Job.Result = "GT3 Livery Pack 1.1 downloaded: 3.1 MB";
  h.snap.JobEndOrder = 6;
  EXPECT_TRUE(h.paint().hasText("GT3 Livery Pack 1.1 downloaded: 3.1 MB"));
  h.clock += std::chrono::seconds(6);
  auto later = h.paint();
  EXPECT_FALSE(later.hasText(error));
  EXPECT_FALSE(later.hasText("GT3 Livery Pack 1.1 downloaded: 3.1 MB"));
}

// A failed job's error stands through other jobs, whatever they do: only a
// success of the same kind for the same package, a later failure or the
// driver's click takes it away.
TEST_F(UiActions, AFailureStandsUntilResolvedReplacedOrDismissed) {
  manifest("1.0.3", "");
  std::uint64_t order = 10;
  const auto ends = [&](JobKind kind, const std::string& id, const std::string& error) {
    h.snap.Job = {true, id, Stage::Download, 10, "Starting...", "", false};
    h.snap.Job.Kind = kind;
    h.paint();
    h.snap.Job = {false, id, error.empty() ? Stage::Done : Stage::Failed, 100, "", error, true};
    h.snap.Job.Kind = kind;
    h.snap.JobEndOrder = ++order;
    h.paint();
    h.clock += std::chrono::seconds(6);
    return h.paint();
  };
  const std::string failed = "Update error: GT3 Livery Pack: Server answered HTTP 503";
  EXPECT_TRUE(ends(JobKind::Download, "gt3-skins", "GT3 Livery Pack: Server answered HTTP 503")
                  .hasText(failed));
  EXPECT_TRUE(ends(JobKind::CleanUp, "", "").hasText(failed));
  EXPECT_TRUE(ends(JobKind::Install, "gt3-files", "").hasText(failed));
  EXPECT_TRUE(ends(JobKind::Download, "gt3-files", "").hasText(failed));
  // While another job runs too.
  h.snap.Job = {true, "gt3-files", Stage::Download, 10, "Starting...", "", false};
  EXPECT_TRUE(h.paint().hasText(failed));
  EXPECT_FALSE(ends(JobKind::Download, "gt3-skins", "").hasText(failed));

  // A later failure replaces it; a click on the line dismisses it.
  EXPECT_TRUE(ends(JobKind::Install, "gt3-skins", "GT3 Livery Pack: disk full")
                  .hasText("Update error: GT3 Livery Pack: disk full"));
  const auto later = ends(JobKind::Remove, "gt3-files", "GT3 Files: REMOVE failed: locked");
  EXPECT_TRUE(later.hasText("GT3 Files: REMOVE failed: locked"));
  EXPECT_FALSE(later.hasText("disk full"));
  h.ui.action(ui::Action::Dismiss, "");
  EXPECT_FALSE(h.paint().hasText("GT3 Files: REMOVE failed: locked"));
}

// A refresh the driver asked for tells what it found, once the packages it
// brought are scanned; one that found nothing new, or failed, adds nothing.
TEST_F(UiActions, ARefreshTellsHowManyPackagesHaveUpdates) {
  manifest("1.0.3", "");
  const auto bumped = [this](std::vector<std::string> versions) {
    auto m = std::make_shared<Manifest>(*h.snap.Manifest);
    for (std::size_t k = 0; k < versions.size(); ++k) {
      m->Championships[0].Packages[k].Version = versions[k];
    }
    return m;
  };
  const auto scanned = [this](const std::string& skins, const std::string& files) {
    h.snap.Scans["gt3-skins"].Status = skins;
    h.snap.Scans["gt3-files"].Status = files;
  };
  struct Case {
    std::vector<std::string> versions;
    std::string skins, files;
    std::string told;  // empty: nothing
  };
  // Only the skins change after the first refresh.
  const Case cases[] = {
      {{"9.1", "9.1"}, "outdated", "missing", "2 packages have updates"},
      {{"9.2"}, "outdated", "outdated", "1 package has an update"},
      {{"9.3"}, "ok", "outdated", ""},  // the one it changed is current
  };
  for (const Case& c : cases) {
    h.snap.Scans.clear();
    h.ui.action(ui::Action::Refresh, "");
    ASSERT_EQ(message(), "Checking KRV update server...");
    // The manifest is in, its new packages not scanned yet.
    h.snap.ManifestRefresh = ++h.snap.RefreshesStarted;
    h.snap.Manifest = bumped(c.versions);
    h.paint();
    EXPECT_EQ(message(), "Checking KRV update server...") << c.told;
    scanned(c.skins, c.files);
    h.paint();
    EXPECT_EQ(message(), c.told.empty() ? "Checking KRV update server..." : c.told) << c.told;
    EXPECT_FALSE(h.ui.refreshWatch) << c.told;
    h.clock += std::chrono::seconds(6);
  }

  // A failed refresh is told by its error alone.
  h.ui.action(ui::Action::Refresh, "");
  h.snap.Error = "HTTP 503";
  h.snap.ErrorOrder = 3;
  h.paint();
  EXPECT_FALSE(h.ui.refreshWatch);
  h.snap.Manifest = bumped({"10", "10"});
  scanned("missing", "missing");
  EXPECT_FALSE(h.paint().hasText("2 packages have updates"));
  h.clock += std::chrono::seconds(6);

  // One that a later refresh took over tells nothing, nor the later one's
  // findings as its own.
  h.ui.action(ui::Action::Refresh, "");
  h.snap.Scans.clear();
  h.snap.RefreshesStarted += 2;
  h.paint();
  EXPECT_FALSE(h.ui.refreshWatch);
  h.snap.ManifestRefresh = h.snap.RefreshesStarted;
  h.snap.Manifest = bumped({"11", "11"});
  scanned("missing", "missing");
  EXPECT_FALSE(h.paint().hasText("2 packages have updates"));
  h.clock += std::chrono::seconds(6);

  // A job's outcome told in the same paint keeps its 5 seconds; the news
  // follows.
  h.ui.action(ui::Action::Refresh, "");
  h.snap.Scans.clear();
  h.snap.ManifestRefresh = ++h.snap.RefreshesStarted;
  h.snap.Manifest = bumped({"12", "12"});
  scanned("missing", "missing");
  h.snap.Job = {false, "gt3-skins", Stage::Done, 100, "Hotovo", "", true};
  h.snap.Job.Result = "Freed 1.0 MB; no downloads or backups are left";
  h.snap.JobEndOrder += 1;
  h.paint();
  EXPECT_EQ(message(), "Freed 1.0 MB; no downloads or backups are left");
  h.clock += std::chrono::seconds(6);
  h.paint();
  EXPECT_EQ(message(), "2 packages have updates");
}

// While a retry counts down, the panel shows the seconds left, and the
// window is asked to repaint often enough for each second to show.
TEST_F(UiActions, ARetryCountdownAsksForQuickRepaints) {
  const std::string waiting = "Server answered HTTP 503, retrying in 7 s (attempt 2 of 3)";
  h.snap.Job = {true, "gt3-skins", Stage::Download, 12, waiting, "", false};
  EXPECT_TRUE(h.paint().hasText("DOWNLOAD   " + waiting));
  EXPECT_TRUE(h.ui.countingDown);
  h.snap.Job.Message = "Downloaded 0.4 MB";
  h.paint();
  EXPECT_FALSE(h.ui.countingDown);
  h.snap.Job = {false, "gt3-skins", Stage::Failed, 12, waiting, "HTTP 503", true};
  h.paint();
  EXPECT_FALSE(h.ui.countingDown);
}

// The job panel names the stage the job is in; a clean-up names itself.
TEST_F(UiActions, TheJobPanelNamesTheCleanUpAsSuch) {
  h.snap.Job = {true, "", Stage::Install, 0, "Cleaning up", "", false};
  h.snap.Job.Kind = JobKind::CleanUp;
  auto panel = h.paint();
  EXPECT_TRUE(panel.hasText("CLEAN UP   Cleaning up"));
  EXPECT_FALSE(panel.hasText("INSTALL   Cleaning up"));
  h.snap.Job.Kind = JobKind::Install;
  h.snap.Job.Message = "Installing 1/2 files";
  EXPECT_TRUE(h.paint().hasText("INSTALL   Installing 1/2 files"));
}

// What the start has to tell: a problem stands in the message line, over
// the start-up refresh's status and any other routine message, until it is
// clicked away; a refusal shows over it for its time. Good news shows for
// its 5 seconds, and the start-up refresh does not replace it either.
TEST_F(UiActions, TheStartUpNoticeIsNotReplacedByRoutineStatus) {
  const std::string problem =
      "The interrupted installation of GT3 Skins could not be undone yet (Access is denied); it "
      "will be tried again at the next start.";
  h.ui.start(problem, true, true);
  EXPECT_EQ(target.refreshes, 1);
  EXPECT_TRUE(h.paint().hasText(problem));
  EXPECT_EQ(h.ui.messageLine(h.snap)->kind, ui::MsgKind::Error);
  h.ui.action(ui::Action::Refresh, "");
  h.ui.action(ui::Action::Scan, "");
  EXPECT_TRUE(h.paint().hasText(problem));
  // A standing error shows beside it, neither hiding the other.
  h.clock += std::chrono::seconds(60);
  h.snap.Error = "Update server HTTP 500";
  EXPECT_TRUE(h.paint().hasText(problem));
  EXPECT_TRUE(h.paint().hasText("Update server: Update server HTTP 500"));
  h.snap.Job.Active = true;
  h.ui.action(ui::Action::Close, "");  // refused: shown over it, the notice on its own line
  auto refused = h.paint();
  EXPECT_TRUE(refused.hasText("Cancel the installation or let it finish before closing."));
  EXPECT_TRUE(refused.hasText(problem));
  h.snap.Job.Active = false;
  h.clock += std::chrono::seconds(6);
  EXPECT_TRUE(h.paint().hasText(problem));
  // A click on the line dismisses it; the standing refresh error follows.
  const ui::nRect line = ui::messageRect(h.ui.width, h.ui.height, false);
  h.click(line.Left + 40, line.Top + 20);
  EXPECT_FALSE(h.paint().hasText(problem));
  EXPECT_TRUE(h.paint().hasText("Update server: Update server HTTP 500"));

  // Good news, then the start-up refresh: the news shows.
  ui::nUI other(h.host, [this] { return h.snap; });
  other.target = &target;
  other.now = [this] { return h.clock; };
  h.snap.Error.clear();
  other.start("An interrupted installation of GT3 Skins was undone; the game files are as before.",
              false, true);
  EXPECT_EQ(target.refreshes, 3);
  EXPECT_EQ(other.messageLine(h.snap)->text,
            "An interrupted installation of GT3 Skins was undone; the game files are as before.");
  // Nothing to tell: the refresh says what it does.
  ui::nUI quiet(h.host, [this] { return h.snap; });
  quiet.target = &target;
  quiet.start("", false, true);
  EXPECT_EQ(quiet.toast, "Checking KRV update server...");
}

// A config.json that could not be read: the App's start tells of it, and
// the window keeps it standing over the start-up refresh's status.
TEST_F(UiActions, AnUnreadableConfigStandsOverTheStartUpRefresh) {
  test::TempDir data;
  data.write("config.json", "{\n  \"autoCheck\": false,\n}");
  auto app = loadApp(data.path());
  startRecovery(*app);
  h.snap = app->snapshot();
  const std::string told =
      "config.json could not be read (line 3: unexpected '}'; expected string literal); using "
      "the defaults";
  h.ui.startAfterRecovery(true);
  EXPECT_EQ(target.refreshes, 1);
  EXPECT_TRUE(h.paint().hasText(told));
  EXPECT_EQ(h.ui.messageLine(h.snap)->kind, ui::MsgKind::Error);
  h.clock += std::chrono::seconds(60);
  h.ui.action(ui::Action::Refresh, "");
  EXPECT_TRUE(h.paint().hasText(told));
}

// While the start-up recovery runs as a job, the start waits: its panel
// says what is undone, and neither the refresh nor the notice comes before
// its end.
TEST_F(UiActions, TheStartWaitsForTheRecovery) {
  h.snap.Job = {true,
                "",
                Stage::Install,
                33,
                "Undoing the interrupted installation of GT3 Skins: 1 of 3 files checked",
                "",
                false};
  h.snap.JobCancellable = false;
  h.ui.startAfterRecovery(true);
  const auto during = h.paint();
  EXPECT_TRUE(during.hasText(
      "INSTALL   Undoing the interrupted installation of GT3 Skins: 1 of 3 files checked"));
  EXPECT_FALSE(during.hasText("CANCEL"));  // it runs to its end
  EXPECT_EQ(target.refreshes, 0);
  h.ui.action(ui::Action::Close, "");
  EXPECT_EQ(message(), "Let the installation finish before closing.");
  h.clock += std::chrono::seconds(6);
  h.snap.Job = {false, "", Stage::Done, 100, "Hotovo", "", true};
  h.snap.Notice = "The install history could not be read; it is ignored.";
  h.snap.NoticeFailed = true;
  // A paint does not start it: the timer's tick does, painted or not.
  h.paint();
  EXPECT_EQ(target.refreshes, 0);
  h.ui.tick();
  EXPECT_EQ(target.refreshes, 1);
  EXPECT_TRUE(h.paint().hasText("The install history could not be read; it is ignored."));
  h.ui.tick();
  h.paint();
  EXPECT_EQ(target.refreshes, 1);  // once
}

// With no recovery running, the start needs no paint at all (a window
// started minimised gets none).
TEST_F(UiActions, TheStartComesWithTheWindowNotWithAPaint) {
  h.snap.Notice =
      "An interrupted installation of GT3 Skins was undone; the game files are as before.";
  h.ui.startAfterRecovery(true);
  EXPECT_EQ(target.refreshes, 1);
  EXPECT_EQ(h.ui.toast, h.snap.Notice);
  h.ui.tick();
  EXPECT_EQ(target.refreshes, 1);
}

// A line that shows the start of `text`, cut with "…" where the rest did
// not fit.
bool showsStartOf(const ui::RecordingCanvas& c, const std::string& text) {
  return std::any_of(c.ops.begin(), c.ops.end(), [&](const ui::DrawOp& op) {
    std::string_view shown = op.text;
    if (shown.ends_with("…")) shown.remove_suffix(std::string_view("…").size());
    return op.kind == ui::DrawOp::Kind::Text && shown.size() >= 20 && text.starts_with(shown);
  });
}

// The start's notice of a problem hides no newer outcome: a job's result
// and the answers to the driver's actions show over it, the notice on its
// own line below; once what it told of has ended (a later run finished the
// journal), it goes, and what is left of it stays.
TEST_F(UiActions, TheNoticeHidesNoNewsAndGoesWhenItsConditionEnds) {
  const std::string waits =
      "The interrupted installation of GT3 Skins could not be undone yet (Access is denied); it "
      "will be tried again at the next start.";
  const std::string history = "The install history could not be read; it is ignored.";
  h.snap.Notice = waits + " " + history;
  h.snap.NoticeFailed = true;
  h.ui.startAfterRecovery(false);
  ASSERT_TRUE(h.ui.messageLine(h.snap));
  EXPECT_EQ(h.ui.messageLine(h.snap)->text, waits + " " + history);
  for (const std::string& news : {std::string("GT3 Skins was restored: 3 files put back."),
                                  std::string("Configuration saved.")}) {
    if (news.starts_with("GT3")) {
      h.snap.Job = {false, "gt3-skins", Stage::Done, 100, "Hotovo", "", true};
      h.snap.Job.Result = news;
      h.snap.JobEndOrder = 7;
    } else {
      h.ui.showMsg(news);
    }
    const auto shown = h.paint();
    EXPECT_TRUE(shown.hasText(news)) << news;
    // The notice keeps its line, shortened at its end to fit it.
    EXPECT_TRUE(showsStartOf(shown, waits + " " + history)) << news;
    h.clock += std::chrono::seconds(6);
  }
  // A later run finished the journal: the App revised its notice.
  h.snap.Notice = history;
  h.snap.NoticeOrder = 1;
  auto revised = h.paint();
  EXPECT_FALSE(showsStartOf(revised, waits + " " + history));
  EXPECT_TRUE(revised.hasText(history));
  h.snap.Notice.clear();
  h.snap.NoticeFailed = false;
  h.snap.NoticeOrder = 2;
  h.paint();
  EXPECT_FALSE(h.ui.messageLine(h.snap));
  // A dismissed notice does not come back with a revision.
  ui::nUI other(h.host, [this] { return h.snap; });
  other.now = [this] { return h.clock; };
  h.snap.Notice = waits;
  h.snap.NoticeFailed = true;
  other.startAfterRecovery(false);
  other.notice.clear();
  h.snap.Notice = history;
  h.snap.NoticeOrder = 3;
  other.noticeRevised(h.snap);
  EXPECT_EQ(other.notice, "");
}

// PASTE KEY makes the clipboard's key the one trusted for the address in
// force, and saving the page keeps the keys as they are.
TEST_F(UiActions, PasteKeyTrustsTheClipboardsKeyAndSavingKeepsIt) {
  const std::string address = "https://league.example/manifest-v3.json";
  h.snap.Config.ManifestURL = address;
  h.host.urlField = address;
  const std::string key =
      "krv-p256:BCElRUW0LlAcZjacrjjEXBK2rUrWoIozQUTNhuH+5BDrSueivCt2Lh3cTy4Xo584S4oQhhIY6GtqazvS"
      "t7LKFcc=";
  for (const auto& [clip, error] :
       {std::pair<std::optional<std::string>, std::string>{
            std::nullopt, "Copy the league's key (krv-p256:...) first, then press PASTE KEY"},
        {"krv-p256:AAAA", "not a league key: \"krv-p256:AAAA\""}}) {
    h.host.clipboard = clip;
    h.ui.action(ui::Action::PasteKey, "");
    EXPECT_EQ(message(), error);
  }
  EXPECT_TRUE(target.stored.empty());
  h.host.clipboard = "  " + key + "\r\n";
  // A key is for the address saved: one typed and not saved is refused.
  h.host.urlField = "https://other.example/manifest-v3.json";
  h.ui.action(ui::Action::PasteKey, "");
  EXPECT_EQ(message(), "Save the address first");
  EXPECT_TRUE(target.stored.empty());
  h.host.urlField = " " + address;
  h.ui.action(ui::Action::PasteKey, "");
  ASSERT_EQ(target.stored.size(), 1u);
  EXPECT_EQ(target.stored[0].TrustedKeys.at(address), std::vector<std::string>{key});
  EXPECT_EQ(message(),
            "The league key 3f4406aacb4951dc is trusted for " + address + " from the next refresh");

  h.snap.Config = target.stored[0];
  h.ui.setPage("settings");
  EXPECT_TRUE(h.paint().hasText("League key 3F4406AACB4951DC   •   trusted from the next refresh"));
  h.host.urlField = address;
  h.ui.action(ui::Action::Save, "");
  ASSERT_EQ(target.stored.size(), 2u);
  EXPECT_EQ(target.stored[1].TrustedKeys, target.stored[0].TrustedKeys);
}

// Every action has a word of its own in the table.
// Championship ids need not be unique: UPDATE ALL plans for the
// championship whose cards were painted and hands the job its place in the
// manifest, past a hidden championship of another year.
TEST_F(UiActions, UpdateAllTakesThePaintedChampionshipByItsPlace) {
  Championship old = test::makeShip("gt3", "GT3 2019", 1);
  Championship first = test::makeShip("gt3", "GT3 2025", 0);
  first.Packages = {test::makePackage("gt3-skins")};
  Championship second = test::makeShip("gt3", "GT3 Cup 2025", 0);
  second.Packages = {test::makePackage("cup-a"), test::makePackage("cup-b")};
  h.snap.Manifest = test::makeManifest({old, test::makeShip("f1", "F1 2025", 1), first, second});
  h.ui.visibleChampionships = [](const std::vector<Championship>& all, int year) {
    return visibleChampionships(all, year);
  };
  h.ui.selected = "gt3";
  h.ui.setPage("championships");
  h.paint();
  ASSERT_NE(h.hit("update-all", "gt3"), nullptr);
  h.host.answerYes = true;
  h.ui.action(ui::Action::UpdateAll, "gt3");
  ASSERT_EQ(target.jobs.size(), 1u);
  EXPECT_EQ(h.host.questions.back(),
            "Package gt3-skins 1.0. Install 1 package into AMS2? Close the game before continuing. "
            "Existing files will be backed up.");
  EXPECT_EQ(*target.confirmed.back(), (std::vector<PackageRef>{{"gt3-skins", "1.0"}}));
  EXPECT_EQ(target.places.back(), 2);
}

// A configured game folder that was not ready at the start (a share not
// yet connected) is looked at again now and then until it is; a folder
// found ready, or none configured, is not.
TEST_F(UiActions, AGameFolderNotReadyIsLookedAtAgain) {
  manifest(kClientVersion, "");
  h.snap.Config.AMS2Path = "Z:\\AMS2";
  h.paint();
  h.clock += ui::kLocalRecheck - std::chrono::seconds(1);
  h.paint();
  EXPECT_EQ(target.localChecks, 0);
  h.clock += std::chrono::seconds(1);
  h.paint();
  h.paint();
  EXPECT_EQ(target.localChecks, 1);
  h.clock += ui::kLocalRecheck;
  h.paint();
  EXPECT_EQ(target.localChecks, 2);
  h.snap.AMS2Ready = true;
  h.clock += 3 * ui::kLocalRecheck;
  h.paint();
  h.snap.AMS2Ready = false;
  h.snap.Config.AMS2Path.clear();
  h.clock += 3 * ui::kLocalRecheck;
  h.paint();
  EXPECT_EQ(target.localChecks, 2);
}

// Enter downloads the version the card showed: an auto-check that
// publishes a newer one just before the key is not what the driver saw.
TEST_F(UiActions, EnterDownloadsTheVersionOnScreen) {
  manifest(kClientVersion, "");
  h.paint();
  for (int i = 0; i < 40 && !(h.ui.focused() && h.ui.focused()->Action == ui::Action::Download);
       ++i) {
    h.ui.keyDown(ui::Key::Tab, false, false);
  }
  ASSERT_NE(h.ui.focused(), nullptr);
  ASSERT_EQ(h.ui.focused()->Arg, "gt3-skins");
  h.paint();
  auto newer = std::make_shared<Manifest>(*h.snap.Manifest);
  newer->Championships[0].Packages[0].Version = "1.1";
  h.snap.Manifest = newer;
  EXPECT_TRUE(h.ui.keyDown(ui::Key::Enter, false, false));
  ASSERT_EQ(target.jobs.size(), 1u);
  EXPECT_EQ(*target.confirmed.back(), (std::vector<PackageRef>{{"gt3-skins", "1.0"}}));
}

// Of two championships with one id, a tab or sidebar entry opens the one it
// showed, by its place in the manifest as painted: a New Year between the
// paint and the click, which hides both of them, changes nothing.
TEST_F(UiActions, TabsChooseAChampionshipByItsPaintedPlace) {
  Championship old = test::makeShip("gt3", "GT3 2019", 1);
  Championship first = test::makeShip("gt3", "GT3 2025", 0);
  first.Packages = {test::makePackage("gt3-skins")};
  Championship second = test::makeShip("gt3", "GT3 Cup 2025", 0);
  second.Packages = {test::makePackage("cup-a"), test::makePackage("cup-b")};
  h.snap.Manifest = test::makeManifest({old, test::makeShip("f1", "F1 2025", 1), first, second});
  h.ui.visibleChampionships = [](const std::vector<Championship>& all, int year) {
    return visibleChampionships(all, year);
  };
  h.ui.setPage("championships");
  h.paint();
  const auto chosen = h.hitsOf("choose");
  ASSERT_EQ(chosen.size(), 6u);  // three sidebar entries, three tabs
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chosen[i].Arg, std::to_string(i + 1));
    EXPECT_EQ(chosen[i + 3].Arg, std::to_string(i + 1));
  }
  const auto& tab = chosen[5].R;
  h.click((tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2);
  EXPECT_EQ(h.ui.selected, "gt3");
  EXPECT_EQ(h.ui.selectedPlace, 3);
  h.paint();
  EXPECT_NE(h.hit("download", "cup-a"), nullptr);
  EXPECT_EQ(h.hit("download", "gt3-skins"), nullptr);

  h.ui.currentYear = [] { return 2026; };
  h.host.answerYes = true;
  h.ui.action(ui::Action::UpdateAll, "gt3");
  ASSERT_EQ(target.jobs.size(), 1u);
  EXPECT_EQ(*target.confirmed.back(),
            (std::vector<PackageRef>{{"cup-a", "1.0"}, {"cup-b", "1.0"}}));
  EXPECT_EQ(target.places.back(), 3);
  // The first of the two by its sidebar entry, as painted before the year turned.
  h.ui.action(ui::Action::Choose, chosen[1].Arg);
  EXPECT_EQ(h.ui.selectedPlace, 2);
}

// A failed undo or clean-up names its operation and package itself; the
// updates keep their "Update error: " in front.
TEST(UiMessage, JobFailuresNameTheirOperation) {
  test::UiHarness h;
  struct Case {
    JobKind kind;
    std::string error, line;
  };
  const std::vector<Case> cases = {
      {JobKind::Restore, "Restore of GT3 Livery Pack failed: disk full",
       "Restore of GT3 Livery Pack failed: disk full"},
      {JobKind::RemoveAnyway, "Removal of GT3 Livery Pack failed: disk full",
       "Removal of GT3 Livery Pack failed: disk full"},
      {JobKind::CleanUp, "Clean-up failed: disk full", "Clean-up failed: disk full"},
      {JobKind::Install, "GT3 Livery Pack: disk full", "Update error: GT3 Livery Pack: disk full"},
      {JobKind::UpdateAll, "GT3 Livery Pack: disk full",
       "Update error: GT3 Livery Pack: disk full"},
  };
  for (const Case& c : cases) {
    h.snap.Job = {false, "gt3-skins", Stage::Failed, 40, "Operation failed", c.error, true};
    h.snap.Job.Kind = c.kind;
    ++h.snap.JobEndOrder;
    h.paint();
    auto line = h.ui.messageLine(h.snap);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, c.line);
  }
}

TEST(ActionWords, EveryActionHasItsOwnWord) {
  std::set<std::string_view> words;
  for (int i = static_cast<int>(ui::Action::Min); i <= static_cast<int>(ui::Action::PasteKey);
       ++i) {
    const auto action = static_cast<ui::Action>(i);
    const std::string_view word = ui::actionWord(action);
    ASSERT_FALSE(word.empty()) << i;
    EXPECT_TRUE(words.insert(word).second) << word;
  }
  EXPECT_EQ(ui::actionWord(ui::Action::None), "");
}

}  // namespace
}  // namespace krv
