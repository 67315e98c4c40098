// What a refresh publishes, and what a failed one leaves in place.
#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "core/app/app.h"
#include "core/jobs/snapshot.h"
#include "platform/host.h"
#include "support/fault_env.h"
#include "support/gate.h"
#include "support/manifest_server.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

using test::manifestText;

// A manifest with one package in this year's championship and one in last
// year's.
std::string manifestWithPackages() {
  auto pkg = [](const char* id) {
    return formatText(
        R"({"id": "%s", "name": "%s", "kind": "skinpack", "version": "1", "installMode": "copy",
            "url": "https://example.com/%s.zip", "archiveSha256": "%s",
            "files": [{"path": "UserData/%s.txt", "sha256": "%s"}]})",
        id, id, id, std::string(64, 'a').c_str(), id, std::string(64, 'b').c_str());
  };
  int year = host::localNow().year;
  return formatText(
      R"({"format": 1, "client": {}, "championships": [
            {"id": "now", "name": "Cup %d", "packages": [%s]},
            {"id": "old", "name": "Cup %d", "packages": [%s]}]})",
      year, pkg("current").c_str(), year - 1, pkg("lastyear").c_str());
}

class RefreshTest : public test::ManifestServerTest {
 protected:
  void SetUp() override {
    ManifestServerTest::SetUp();
    if (!server_) return;
    app_ = std::make_unique<App>(dir_.path());
    app_->Error = "earlier error";
  }
  Status refreshFrom(const std::string& path) {
    app_->Config.ManifestURL = url(path);
    return app_->refresh(Context::background());
  }
  test::TempDir dir_;
  std::unique_ptr<App> app_;
};

TEST_F(RefreshTest, FallsBackOnlyOn404AndPublishesThisYearsChampionships) {
  serve("/a/manifest.json", 200, manifestText("v1"));
  ASSERT_TRUE(refreshFrom("/a/manifest-v3.json"));
  // Then the league's signed statement beside the file that answered.
  EXPECT_EQ(asked(), (std::vector<std::string>{"/a/manifest-v3.json", "/a/manifest-v2.json",
                                               "/a/manifest.json", "/a/manifest.json.sig"}));
  ASSERT_TRUE(app_->Manifest);
  EXPECT_EQ(app_->Manifest->Updated, "v1");
  ASSERT_EQ(app_->Manifest->Championships.size(), 1u);  // last year's is gone
  EXPECT_EQ(app_->Manifest->Championships[0].ID, "cup");
  EXPECT_EQ(app_->Error, "");

  serve("/b/manifest-v3.json", 200, manifestText("v3"));
  auto scansBefore = app_->Scans;
  serve("/b/manifest-v2.json", 200, manifestText("v2"));
  serve("/b/manifest.json", 200, manifestText("v1"));
  ASSERT_TRUE(refreshFrom("/b/manifest.json"));
  EXPECT_EQ(app_->Manifest->Updated, "v3");
  EXPECT_NE(app_->Scans, scansBefore);
  // The window knows which refresh brought the manifest in force.
  const AppSnapshot snap = app_->snapshot();
  EXPECT_EQ(snap.RefreshesStarted, 2u);
  EXPECT_EQ(snap.ManifestRefresh, 2u);
}

// A manifest whose connection goes quiet in the middle fails the refresh
// after the stall limit with a message that says so, instead of hanging.
TEST_F(RefreshTest, QuietConnectionFailsWithAClearMessage) {
  auto env = std::make_shared<test::FaultEnv>();
  env->adjustTransport = [](http::TransportOptions& o) {
    o.stallLimit = std::chrono::milliseconds(300);
  };
  App app(dir_.path(), env);
  const std::string address = server_->url("/quiet/5000/100");
  app.Config.ManifestURL = address;
  // Without the stall limit only this deadline would end the refresh.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), std::chrono::seconds(20));
  auto done = app.refresh(ctx);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "Invalid manifest: GET " + address + ": no data from the server for 300 ms");
  EXPECT_FALSE(app.Manifest);
}

TEST_F(RefreshTest, RescansThePackagesOfTheFilteredManifest) {
  serve("/p/manifest-v3.json", 200, manifestWithPackages());
  test::TempDir game;
  game.write("AMS2.exe", "");
  app_->Config.AMS2Path = game.path();
  ASSERT_FALSE(app_->snapshot().AMS2Ready);
  ASSERT_TRUE(refreshFrom("/p/manifest-v3.json"));
  // The refresh looked at the game folder for the window.
  EXPECT_TRUE(app_->snapshot().AMS2Ready);
  // One result per package of the published manifest; last year's package
  // was filtered out before the scan.
  EXPECT_EQ(app_->Scans->size(), 1u);
  EXPECT_TRUE(app_->Scans->contains("current"));
}

// Kept parts of archive versions the new manifest does not list are
// removed; the rest of the store stays. Last year's championship is hidden,
// yet the league still lists it: its downloads stay, and CLEAN UP keeps
// them too.
TEST_F(RefreshTest, RemovesKeptPartsOfVersionsNoLongerListed) {
  const std::vector<std::string> listed = {"Downloads/current@1.zip.part",
                                           "Downloads/current@1.zip.resume",
                                           "Downloads/current@1.zip",
                                           "Downloads/lastyear@1.zip",
                                           "Downloads/lastyear@1.zip.part",
                                           "Downloads/lastyear@1.zip.resume",
                                           "Downloads/notes.part",
                                           "Downloads/other-1-files/a.part",
                                           ".download-state/current@1.zip.resume"};
  // A part under the older naming cannot be told from another package's.
  // Records go from the state folder as from where the client before kept
  // them.
  const std::vector<std::string> stale = {
      "Downloads/current@0.9.zip.part", "Downloads/current-1.zip.part",
      ".download-state/current@0.9.zip.resume", "Downloads/current@0.8.zip.resume"};
  for (const auto& rel : listed) dir_.write(rel, "x");
  for (const auto& rel : stale) dir_.write(rel, "x");
  serve("/s/manifest-v3.json", 200, manifestWithPackages());
  ASSERT_TRUE(refreshFrom("/s/manifest-v3.json"));
  for (const auto& rel : listed) EXPECT_TRUE(test::exists(dir_ / rel)) << rel;
  for (const auto& rel : stale) EXPECT_FALSE(test::exists(dir_ / rel)) << rel;

  ASSERT_TRUE(app_->cleanUp(Context::background()));
  for (const auto& rel : {"Downloads/current@1.zip", "Downloads/lastyear@1.zip"})
    EXPECT_TRUE(test::exists(dir_ / rel)) << rel;
  EXPECT_FALSE(test::exists(dir_ / "Downloads/other-1-files/a.part"));
}

TEST_F(RefreshTest, OtherFailuresEndTheRefreshAndKeepThePreviousState) {
  serve("/good/manifest-v3.json", 200, manifestText("good"));
  ASSERT_TRUE(refreshFrom("/good/manifest-v3.json"));
  auto manifest = app_->Manifest;
  auto scans = app_->Scans;
  app_->Error = "kept";

  serve("/c/manifest-v3.json", 500, "");
  serve("/c/manifest-v2.json", 200, manifestText("c2"));
  serve("/d/manifest-v3.json", 200, R"({"format": 2, "client": {}, "championships": []})");
  serve("/d/manifest-v2.json", 200, manifestText("d2"));
  struct Case {
    std::string path;
    std::string error;
    std::vector<std::string> asked;
  };
  for (const Case& c : {
           Case{"/c/manifest-v3.json", "Update server HTTP 500", {"/c/manifest-v3.json"}},
           Case{"/d/manifest-v3.json",
                "Invalid manifest: Unsupported manifest format (expected format: 1)",
                {"/d/manifest-v3.json"}},
           Case{"/e/other.json", "Update server HTTP 404", {"/e/other.json"}},
           Case{"/f/manifest-v2.json",
                "Update server HTTP 404",
                {"/f/manifest-v3.json", "/f/manifest-v2.json"}},
       }) {
    SCOPED_TRACE(c.path);
    auto s = refreshFrom(c.path);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.error);
    auto log = asked();
    std::vector<std::string> mine;
    for (const auto& p : log) {
      if (p.starts_with(c.path.substr(0, 3))) mine.push_back(p);
    }
    EXPECT_EQ(mine, c.asked);
  }
  EXPECT_EQ(app_->Manifest, manifest);
  EXPECT_EQ(app_->Scans, scans);
  // The refresh records its own failure as the refresh error.
  EXPECT_EQ(app_->Error, "Update server HTTP 404");
}

TEST_F(RefreshTest, AddressRulesComeFirst) {
  struct Case {
    std::string url;
    std::string error;
  };
  for (const Case& c : {Case{"", "Configure manifest URL in Configuration"},
                        Case{"http://example.com/manifest-v3.json",
                             "Use HTTPS URL (HTTP is allowed only for local testing)"},
                        Case{"https://user@example.com/m.json", "Invalid URL"}}) {
    app_->Config.ManifestURL = c.url;
    auto s = app_->refresh(Context::background());
    ASSERT_FALSE(s) << c.url;
    EXPECT_EQ(s.error().text(), c.error);
    EXPECT_EQ(app_->Error, c.error);
  }
  EXPECT_FALSE(app_->Manifest);
}

// A new manifest is published before the game folder is scanned for it:
// meanwhile the packages it describes as before keep their results, and a
// package whose new version kept its id counts as not scanned, not as the
// old version's result.
TEST_F(RefreshTest, UntilTheRescanEndsOnlyResultsThatStillHoldAreShown) {
  test::GameDir game;
  game.put("UserData/same.dds", test::kBaseA);
  game.put("UserData/new.dds", test::kBaseA);
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate gate;
  App app(dir_.path(), env);
  app.Config.AMS2Path = game.path();
  auto manifest = [](const char* newDigest) {
    const auto pkg = [](const char* id, const char* rel, const char* digest) {
      return formatText(
          R"({"id": "%s", "name": "%s", "kind": "skinpack", "version": "1", "installMode": "copy",
              "url": "https://example.com/%s.zip", "archiveSha256": "%s",
              "files": [{"path": "%s", "sha256": "%s"}]})",
          id, id, id, std::string(64, 'a').c_str(), rel, digest);
    };
    return formatText(R"({"format": 1, "client": {}, "championships": [
                           {"id": "c", "name": "Cup", "packages": [%s, %s]}]})",
                      pkg("same", "UserData/same.dds", test::kBaseADigest).c_str(),
                      pkg("changed", "UserData/new.dds", newDigest).c_str());
  };
  serve("/v1/manifest-v3.json", 200, manifest(test::kBaseADigest));
  serve("/v2/manifest-v3.json", 200, manifest(test::kBaseBDigest));
  app.Config.ManifestURL = url("/v1/manifest-v3.json");
  ASSERT_TRUE(app.refresh(Context::background()));
  ASSERT_EQ(app.snapshot().Scans.at("changed").Status, "ok");

  env->onRead = [&](const std::string&) { gate.pass(); };
  app.Config.ManifestURL = url("/v2/manifest-v3.json");
  Status second = ok();
  std::thread refreshing([&] { second = app.refresh(Context::background()); });
  ASSERT_TRUE(gate.waitReached());  // published, and scanning
  const AppSnapshot during = app.snapshot();
  ASSERT_TRUE(during.Manifest);
  EXPECT_EQ(during.Scans.at("same").Status, "ok");
  EXPECT_FALSE(during.Scans.contains("changed"));
  gate.open();
  refreshing.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(app.snapshot().Scans.at("changed").Status, "outdated");
}

// A package whose own description stays while the package it overwrote is
// corrected keeps no "conflict" from before the refresh: until the rescan
// ends it counts as not scanned.
TEST_F(RefreshTest, AConflictCorrectedElsewhereIsNotCarriedOver) {
  test::GameDir game;
  game.put("UserData/same.dds", test::kBaseA);
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate gate;
  App app(dir_.path(), env);
  app.Config.AMS2Path = game.path();
  auto manifest = [](const char* otherPath) {
    const auto pkg = [](const char* id, const char* rel, const char* digest) {
      return formatText(
          R"({"id": "%s", "name": "%s", "kind": "skinpack", "version": "1", "installMode": "copy",
              "url": "https://example.com/%s.zip", "archiveSha256": "%s",
              "files": [{"path": "%s", "sha256": "%s"}]})",
          id, id, id, std::string(64, 'a').c_str(), rel, digest);
    };
    return formatText(R"({"format": 1, "client": {}, "championships": [
                           {"id": "c", "name": "Cup", "packages": [%s, %s]}]})",
                      pkg("same", "UserData/same.dds", test::kBaseADigest).c_str(),
                      pkg("other", otherPath, test::kBaseBDigest).c_str());
  };
  serve("/v1/manifest-v3.json", 200, manifest("UserData/SAME.dds"));
  serve("/v2/manifest-v3.json", 200, manifest("UserData/other.dds"));
  app.Config.ManifestURL = url("/v1/manifest-v3.json");
  ASSERT_TRUE(app.refresh(Context::background()));
  ASSERT_EQ(app.snapshot().Scans.at("same").Status, "conflict");

  env->onRead = [&](const std::string&) { gate.pass(); };
  app.Config.ManifestURL = url("/v2/manifest-v3.json");
  Status second = ok();
  std::thread refreshing([&] { second = app.refresh(Context::background()); });
  ASSERT_TRUE(gate.waitReached());  // published, and scanning
  EXPECT_FALSE(app.snapshot().Scans.contains("same"));
  gate.open();
  refreshing.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(app.snapshot().Scans.at("same").Status, "ok");
  EXPECT_EQ(app.snapshot().Scans.at("same").Conflict, "");
}

// A refresh that fails leaves the manifest in force, and the rescan of the
// refresh that published it goes on to its end: the packages are scanned.
TEST_F(RefreshTest, AFailedRefreshLeavesTheRescanBeforeItRunning) {
  test::GameDir game;
  game.put("UserData/current.txt", "x");
  auto env = std::make_shared<test::FaultEnv>();
  test::Gate gate;
  App app(dir_.path(), env);
  app.Config.AMS2Path = game.path();
  serve("/r/manifest-v3.json", 200, manifestWithPackages());
  app.Config.ManifestURL = url("/r/manifest-v3.json");
  env->onRead = [&](const std::string&) { gate.pass(); };
  Status first = ok();
  std::thread refreshing([&] { first = app.refresh(Context::background()); });
  ASSERT_TRUE(gate.waitReached());  // published, and scanning
  serve("/r/manifest-v3.json", 500, "");
  EXPECT_EQ(app.refresh(Context::background()).error().text(), "Update server HTTP 500");
  gate.open();
  refreshing.join();
  EXPECT_TRUE(first);
  const AppSnapshot s = app.snapshot();
  ASSERT_TRUE(s.Scans.contains("current"));
  EXPECT_EQ(s.Scans.at("current").Status, "outdated");
  EXPECT_EQ(s.Error, "Update server HTTP 500");
}

// Refreshes that overlap: the start-up check still waits on the old
// league's address (the server answers when told) while the driver has
// moved on. Only the newest refresh, of the address configured now, may
// publish a manifest or an error, and the old league's manifest never
// clears out the new league's kept downloads.
TEST_F(RefreshTest, AnOlderRefreshNeverPublishesOverANewerOne) {
  struct Case {
    const char* label;
    int oldStatus;    // what the old address answers once let go
    bool newRefresh;  // the driver refreshes the new address meanwhile
  };
  for (const Case& c : {Case{"a newer refresh cancels the old one", 200, true},
                        Case{"a failure of the old one is not shown", 500, true},
                        Case{"a saved address alone retires the old one", 500, false},
                        Case{"so does it for the old manifest", 200, false}}) {
    SCOPED_TRACE(c.label);
    const std::string tag = std::to_string(c.oldStatus) + (c.newRefresh ? "r" : "s");
    const std::string oldPath = "/old" + tag + "/manifest-v3.json";
    serve(oldPath, c.oldStatus, manifestText("old"));
    serve("/new" + tag + "/manifest-v3.json", 200, manifestWithPackages());
    test::holdRoute(prefix_ + oldPath);
    {
      std::unique_lock lock(app_->mu);
      app_->Manifest.reset();
      app_->Error.clear();
      app_->Config.ManifestURL = url(oldPath);
    }
    // The new league's kept part of a download it lists.
    dir_.write("Downloads/current@1.zip.part", "kept");
    Status first = ok();
    std::thread startup([&] { first = app_->refresh(Context::background()); });
    ASSERT_TRUE(test::waitHeld(prefix_ + oldPath));

    if (c.newRefresh) {
      ASSERT_TRUE(refreshFrom("/new" + tag + "/manifest-v3.json"));
    } else {
      std::unique_lock lock(app_->mu);
      app_->Config.ManifestURL = url("/new" + tag + "/manifest-v3.json");
    }
    const auto published = app_->Manifest;
    test::releaseRoute(prefix_ + oldPath);
    startup.join();
    EXPECT_FALSE(first);
    EXPECT_EQ(app_->Manifest, published);
    EXPECT_EQ(app_->Error, "");
    EXPECT_TRUE(test::exists(dir_ / "Downloads/current@1.zip.part"));
  }
}

}  // namespace
}  // namespace krv
