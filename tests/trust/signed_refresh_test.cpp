// Refreshes of a league that signs its manifest: what is accepted, what is
// refused, and that a refused one leaves everything as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/app/app.h"
#include "core/app/read_only_env.h"
#include "core/jobs/self_update.h"
#include "core/jobs/snapshot.h"
#include "core/net/http_client.h"
#include "core/trust/league_trust.h"
#include "core/trust/statement_check.h"
#include "core/trust/trust_state.h"
#include "platform/fs.h"
#include "support/manifest_server.h"
#include "support/temp_dir.h"
#include "trust/signing_support.h"

namespace krv {
namespace {

using test::makeKey;
using test::manifestText;
using test::signStatement;
using test::StatementSpec;
using test::TestKey;

class SignedRefreshTest : public test::ManifestServerTest {
 protected:
  void SetUp() override {
    ManifestServerTest::SetUp();
    if (!server_) return;
    game_.write("AMS2.exe", "");
    app_ = std::make_unique<App>(data_.path());
    app_->Config.AMS2Path = game_.path();
    app_->Config.ManifestURL = url("/l/manifest-v3.json");
  }
  // Serves a manifest and its statement (none when empty: a 404).
  void publish(const std::string& manifest, const std::string& statement) {
    serve("/l/manifest-v3.json", 200, manifest);
    if (statement.size() > 16 * 1024 || stored_) {
      // Too long for a route's query: served as a stored blob, which the
      // server answers from then on in place of the route.
      stored_ = true;
      const std::string blob = prefix_ + "-statement";
      test::putBlob(blob, statement);
      test::Resource r;
      r.blob = blob;
      test::setResource(prefix_ + "/l/manifest-v3.json.sig", r);
      return;
    }
    serve("/l/manifest-v3.json.sig", statement.empty() ? 404 : 200, statement);
  }
  Status refresh() { return app_->refresh(Context::background()); }
  std::string statePath() const { return data_ / kTrustStateName; }
  std::string state() const {
    return test::exists(statePath()) ? test::readAll(statePath()) : std::string("(none)");
  }
  TrustCheck check() { return TrustCheck{app_->env(), data_.path(), app_->Config.ManifestURL, {}}; }
  Result<std::vector<std::string>> inForce() {
    return keysInForce(app_->env(), data_.path(), app_->Config, app_->Config.ManifestURL);
  }

  bool stored_ = false;
  test::TempDir data_;
  test::TempDir game_;
  std::unique_ptr<App> app_;
};

TEST_F(SignedRefreshTest, AnUnsignedLeagueWorksAsBeforeAndPinsNothing) {
  publish(manifestText("plain"), "");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(app_->Manifest->Updated, "plain");
  EXPECT_FALSE(app_->snapshot().Signing.Signed);
  EXPECT_FALSE(test::exists(statePath()));
  EXPECT_EQ(asked(), (std::vector<std::string>{"/l/manifest-v3.json", "/l/manifest-v3.json.sig"}));
}

TEST_F(SignedRefreshTest, TheFirstStatementPinsItsKeyAndSaysSoOnce) {
  auto k1 = makeKey();
  const std::string m = manifestText("first");
  publish(m, signStatement(m, k1, {.sequence = 5}));
  ASSERT_TRUE(refresh());
  LeagueSigning s = app_->snapshot().Signing;
  EXPECT_TRUE(s.Signed);
  EXPECT_EQ(s.KeyID, k1.id());
  EXPECT_EQ(s.Notice, "Trusting the league key " + k1.id() + " for " + app_->Config.ManifestURL +
                          ": first seen now");
  auto saved = loadTrustState(app_->env(), data_.path());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->Leagues.size(), 1u);
  EXPECT_EQ(saved->Leagues[0].Keys, std::vector<std::string>{k1.text()});
  EXPECT_EQ(saved->Leagues[0].Sequence, 5);
  // The same publication again is fine, and is not news.
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(app_->snapshot().Signing.Notice.empty());
}

// An App whose Env only looks (the dry run) checks a signed league
// against the state as it reads it: it takes the lock of nothing, records
// nothing, and says what it would have recorded; a statement the state
// refuses is refused all the same.
TEST_F(SignedRefreshTest, ALookingRunChecksAgainstTheStateAndRecordsNothing) {
  auto k1 = makeKey();
  const auto looking = [&] {
    auto app = std::make_unique<App>(data_.path(), readOnlyEnv(realEnv()));
    app->Config = app_->Config;
    return app;
  };
  const std::string first = manifestText("first");
  publish(first, signStatement(first, k1, {.sequence = 5}));
  auto app = looking();
  ASSERT_TRUE(app->refresh(Context::background()));
  EXPECT_TRUE(app->snapshot().Signing.Signed);
  EXPECT_EQ(app->snapshot().Signing.Notice,
            "Trusting the league key " + k1.id() + " for " + app_->Config.ManifestURL +
                ": first seen now (not recorded: nothing is written in a dry run)");
  EXPECT_EQ(fs::listDir(data_.path()).value_or(std::vector<std::string>{"?"}),
            std::vector<std::string>{});

  ASSERT_TRUE(refresh());  // a writing run pins the key at 5
  ASSERT_TRUE(app_->snapshot().Signing.Notice.starts_with("Trusting"));
  const std::string pinned = state();
  const auto names = fs::listDir(data_.path()).value_or(std::vector<std::string>{"?"});
  const std::string newer = manifestText("newer");
  const std::string older = manifestText("older");
  struct Case {
    std::string manifest, statement, notice, error;
  };
  const std::vector<Case> cases = {
      {first, signStatement(first, k1, {.sequence = 5}), "", ""},
      {newer, signStatement(newer, k1, {.sequence = 6}),
       "Accepted the league's signed manifest of sequence 6 (not recorded: nothing is written in "
       "a dry run)",
       ""},
      {older, signStatement(older, k1, {.sequence = 4}), "", "older than the one already seen"},
      {newer, signStatement(newer, makeKey(), {.sequence = 7}), "", "key"},
  };
  for (const Case& c : cases) {
    publish(c.manifest, c.statement);
    app = looking();
    auto got = app->refresh(Context::background());
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(app->snapshot().Signing.Notice, c.notice);
    } else {
      ASSERT_FALSE(got) << c.error;
      EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    }
    EXPECT_EQ(state(), pinned);
    EXPECT_EQ(fs::listDir(data_.path()).value_or(std::vector<std::string>{"?"}), names);
  }
}

// A statement whose key it pins itself proves nothing about its release:
// only a key trusted before it came (pinned by an earlier refresh, or
// configured) lets the client take a setup from it.
TEST_F(SignedRefreshTest, AReleaseIsTakenOnlyUnderAKeyTrustedBeforeTheStatement) {
  auto k1 = makeKey();
  const ReleaseRecord release{"999.0", "https://league.example/setup.exe", 4096,
                              std::string(64, 'a'), ""};
  const std::string m = manifestText("with a release");
  publish(m, signStatement(m, k1, {.sequence = 5, .release = release}));
  ASSERT_TRUE(refresh());
  LeagueSigning first = app_->snapshot().Signing;
  EXPECT_TRUE(first.Signed);
  EXPECT_FALSE(first.KeyTrustedBefore);
  EXPECT_EQ(offeredRelease(first, "1.0.0"), std::nullopt);
  // The same statement again, under the key the first refresh pinned.
  ASSERT_TRUE(refresh());
  LeagueSigning again = app_->snapshot().Signing;
  EXPECT_TRUE(again.KeyTrustedBefore);
  EXPECT_EQ(offeredRelease(again, "1.0.0"), release);

  // A key configured before the first refresh is trusted before it.
  test::TempDir otherData;
  App configured(otherData.path());
  configured.Config = app_->Config;
  ASSERT_TRUE(setLeagueKey(configured.Config, configured.Config.ManifestURL, k1.text()));
  ASSERT_TRUE(configured.refresh(Context::background()));
  EXPECT_EQ(offeredRelease(configured.snapshot().Signing, "1.0.0"), release);
}

// Once the league's key is pinned at sequence 42, every hostile answer of
// its host fails the refresh with its own line and changes nothing: the
// manifest in force and the trust state stay as they were.
TEST_F(SignedRefreshTest, HostileAnswersLeaveEverythingAsItWas) {
  auto k1 = makeKey();
  auto k2 = makeKey();
  const std::string good = manifestText("good");
  const std::string goodSig = signStatement(good, k1, {.sequence = 42});
  const std::string older = manifestText("older");
  const std::string olderSig = signStatement(older, k1, {.sequence = 41});
  std::string tampered = good;
  tampered[tampered.find("good")] = 'G';
  const std::string other = manifestText("other");

  struct Case {
    const char* what;
    std::string manifest;
    std::string statement;
    std::string error;  // the beginning of the message
  };
  const std::vector<Case> cases = {
      {"signed by the wrong key", other, signStatement(other, k2, {.sequence = 43}),
       "The league's manifest is signed by a key this client does not trust"},
      {"a forged signature under the pinned key's name", other,
       signStatement(other, k1, {.sequence = 43, .signer = &k2}),
       "The league's signature does not match its manifest"},
      {"one byte of the manifest changed", tampered, goodSig,
       "The league's signature does not match its manifest"},
      {"a statement for another manifest", other, goodSig,
       "The league's signature does not match its manifest"},
      {"an older signed pair served again", older, olderSig,
       "The league's manifest is older than the one already seen (sequence 41 < 42)"},
      {"the same sequence with another digest", other, signStatement(other, k1, {.sequence = 42}),
       "The league's manifest has the sequence of the one already seen (42) but other content"},
      {"expired", other,
       signStatement(other, k1, {.sequence = 43, .expiresIn = -std::chrono::hours(48)}),
       "The league's manifest expired on "},
      {"a truncated statement", other, signStatement(other, k1, {.sequence = 43}).substr(0, 200),
       "The league's signature file is not valid: "},
      {"a rotation signed by an untrusted key", other,
       signStatement(other, k2, {.sequence = 43, .nextKeys = {k2.text()}}),
       "The league's manifest is signed by a key this client does not trust"},
      {"the statement missing", other, "",
       "The league's manifest is not signed (manifest-v3.json.sig: Update server HTTP 404), but "
       "this client trusts the key " +
           k1.id() + " for it"},
      // Last: the server answers it as a stored blob from here on.
      {"an oversized statement", other,
       signStatement(other, k1, {.sequence = 43}) + std::string(70'000, ' '),
       "The league's signature file is larger than 64 KiB"},
  };

  publish(good, goodSig);
  ASSERT_TRUE(refresh());
  const auto inForce = app_->Manifest;
  const std::string stateBefore = state();
  for (const Case& c : cases) {
    publish(c.manifest, c.statement);
    auto done = refresh();
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().text().starts_with(c.error)) << c.what << ": " << done.error().text();
    EXPECT_EQ(app_->snapshot().Error, done.error().text()) << c.what;
    EXPECT_EQ(app_->Manifest, inForce) << c.what;
    EXPECT_EQ(app_->snapshot().Signing.KeyID, k1.id()) << c.what;
    EXPECT_EQ(state(), stateBefore) << c.what;
  }
  // The genuine publication is still taken.
  publish(good, goodSig);
  EXPECT_TRUE(refresh());
}

TEST_F(SignedRefreshTest, RotationAdoptsTheNextKeysAndTheSequenceGoesOn) {
  auto k1 = makeKey();
  auto k2 = makeKey();
  const std::string m1 = manifestText("one");
  publish(m1, signStatement(m1, k1, {.sequence = 1, .nextKeys = {k2.text()}}));
  ASSERT_TRUE(refresh());
  auto keys = keysInForce(app_->env(), data_.path(), app_->Config, app_->Config.ManifestURL);
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector<std::string>{k2.text()});

  // The retired key signs no more, whatever the sequence.
  const std::string m2 = manifestText("two");
  publish(m2, signStatement(m2, k1, {.sequence = 2}));
  ASSERT_FALSE(refresh());
  publish(m2, signStatement(m2, k2, {.sequence = 2}));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(app_->snapshot().Signing.KeyID, k2.id());
  // The sequence is the league's, not the key's.
  const std::string m3 = manifestText("three");
  publish(m3, signStatement(m3, k2, {.sequence = 1}));
  auto replay = refresh();
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().text(),
            "The league's manifest is older than the one already seen (sequence 1 < 2)");
}

TEST_F(SignedRefreshTest, AConfiguredKeyIsTrustedFromTheFirstRefresh) {
  auto k1 = makeKey();
  auto k2 = makeKey();
  ASSERT_TRUE(setLeagueKey(app_->Config, app_->Config.ManifestURL, k1.text()));
  const std::string m = manifestText("m");
  publish(m, signStatement(m, k2));
  auto done = refresh();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "The league's manifest is signed by a key this client does not trust");
  // Nor may a configured league stop signing.
  publish(m, "");
  EXPECT_FALSE(refresh());
  publish(m, signStatement(m, k1));
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(app_->snapshot().Signing.Notice.empty());  // nothing was pinned on first use

  // A key the driver pastes later replaces the one in force.
  ASSERT_TRUE(setLeagueKey(app_->Config, app_->Config.ManifestURL, k2.text()));
  const std::string m2 = manifestText("m2");
  publish(m2, signStatement(m2, k2, {.sequence = 2}));
  EXPECT_TRUE(refresh());
  EXPECT_FALSE(setLeagueKey(app_->Config, app_->Config.ManifestURL, "krv-p256:AAAA"));
}

// Another client deciding on the state (the window beside a command line)
// holds its lock: this one waits for it instead of writing over it.
TEST_F(SignedRefreshTest, WaitsForAnotherClientHoldingTheState) {
  auto k1 = makeKey();
  const std::string m = manifestText("m");
  publish(m, signStatement(m, k1));
  ASSERT_TRUE(refresh());
  const std::string m2 = manifestText("m2");
  publish(m2, signStatement(m2, k1, {.sequence = 2}));
  auto held = app_->env().lockFile(data_ / kTrustStateLockName);
  ASSERT_TRUE(held);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)(*held)->close();
  });
  const auto start = std::chrono::steady_clock::now();
  auto done = refresh();
  const auto took = std::chrono::steady_clock::now() - start;
  other.join();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_EQ(app_->snapshot().Signing.Sequence, 2);
}

TEST_F(SignedRefreshTest, ADamagedStateFileFailsClosedAndNamesItself) {
  auto k1 = makeKey();
  const std::string m = manifestText("m");
  publish(m, signStatement(m, k1));
  ASSERT_TRUE(refresh());
  const auto inForce = app_->Manifest;
  for (const std::string& damage :
       {std::string("{\"format\": 1, \"leagues\": [{"),
        std::string("{\"format\": 1, \"leagues\": [{\"address\": 3}]}"), std::string("")}) {
    data_.write(kTrustStateName, damage);
    // Even a league that would not sign is not taken unsigned now.
    publish(m, "");
    auto done = refresh();
    ASSERT_FALSE(done) << damage;
    EXPECT_TRUE(
        done.error().text().starts_with("The league trust state " + statePath() + " is damaged ("))
        << done.error().text();
    EXPECT_TRUE(done.error().text().ends_with(
        "): delete that file to trust each league's key anew at the next refresh"));
    EXPECT_EQ(app_->Manifest, inForce);
    EXPECT_EQ(test::readAll(statePath()), damage);
  }
  // Deleting it is the reset: the next statement is pinned on first use.
  ASSERT_TRUE(fs::removeFile(statePath()));
  publish(m, signStatement(m, k1));
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(app_->snapshot().Signing.Notice.empty());
}

// The statement that handed over to the next keys is still what the host
// serves until the next publication: each refresh takes it again, on first
// use as after a configured key.
TEST_F(SignedRefreshTest, ARotationStatementIsTakenAgainUntilTheNextPublication) {
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "a configured key" : "first use");
    if (test::exists(statePath())) {
      ASSERT_TRUE(fs::removeFile(statePath()));
    }
    app_->Config.TrustedKeys.clear();
    auto k1 = makeKey();
    auto k2 = makeKey();
    if (configured) {
      ASSERT_TRUE(setLeagueKey(app_->Config, app_->Config.ManifestURL, k1.text()));
    }
    const std::string m = manifestText("rotation");
    publish(m, signStatement(m, k1, {.sequence = 7, .nextKeys = {k2.text()}}));
    ASSERT_TRUE(refresh());
    ASSERT_EQ(*inForce(), std::vector<std::string>{k2.text()});
    for (int again = 0; again < 2; ++again) {
      auto done = refresh();
      ASSERT_TRUE(done) << done.error().text();
      EXPECT_EQ(app_->snapshot().Signing.KeyID, k1.id());
    }
    EXPECT_EQ(*inForce(), std::vector<std::string>{k2.text()});
    // Another statement of the retired key at that sequence is not the one
    // accepted, and the next publication is k2's.
    publish(m, signStatement(m, k1, {.sequence = 7}));
    EXPECT_FALSE(refresh());
    const std::string m2 = manifestText("after");
    publish(m2, signStatement(m2, k2, {.sequence = 8}));
    EXPECT_TRUE(refresh());
  }
}

// At the sequence seen, only the very statement accepted there is taken:
// an earlier statement of that sequence for the same manifest (other keys
// named, another expiry) would bring back a key the league dropped.
TEST_F(SignedRefreshTest, TheSameSequenceTakesOnlyTheStatementAccepted) {
  auto k1 = makeKey();
  auto k2 = makeKey();
  const std::string m = manifestText("m");
  const std::string both =
      signStatement(m, k1, {.sequence = 5, .nextKeys = {k1.text(), k2.text()}});
  const std::string dropped = signStatement(m, k1, {.sequence = 5, .nextKeys = {k2.text()}});
  publish(m, dropped);
  ASSERT_TRUE(refresh());
  const std::string before = state();
  for (const std::string& replay :
       {both, signStatement(m, k2, {.sequence = 5, .expiresIn = std::chrono::hours(24 * 300)})}) {
    publish(m, replay);
    auto done = refresh();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(),
              "The league's manifest has the sequence of the one already seen (5) but other "
              "content");
    EXPECT_EQ(state(), before);
  }
  EXPECT_EQ(*inForce(), std::vector<std::string>{k2.text()});
}

// The fallback names are one league: the pin and the configured keys hold
// whichever of them the address names, and however its host is written.
TEST_F(SignedRefreshTest, TrustBelongsToTheLeagueNotToTheAddressText) {
  EXPECT_EQ(leagueAddress("HTTPS://Www.Korvane.CZ:443/media/krv-updates/manifest.json?x=1#f"),
            "https://www.korvane.cz/media/krv-updates/");
  EXPECT_EQ(leagueAddress("https://www.korvane.cz/media/krv-updates/manifest-v3.json"),
            "https://www.korvane.cz/media/krv-updates/");
  EXPECT_EQ(leagueAddress("http://h:8080/a/manifest.json"), "http://h:8080/a/");
  EXPECT_EQ(leagueAddress("http://[::1]:80/a/b/manifest.json"), "http://[::1]/a/b/");
  EXPECT_NE(leagueAddress("https://h/a/manifest.json"), leagueAddress("https://h/b/manifest.json"));

  // The build's key is the default league's under each of its names.
  Config config;
  const std::string built = makeKey().text();
  for (const char* name : {"manifest-v3.json", "manifest.json", "manifest-v2.json"}) {
    EXPECT_EQ(configuredKeys(
                  config, std::string("https://WWW.korvane.cz/media/krv-updates/") + name, built),
              std::vector<std::string>{built})
        << name;
  }
  EXPECT_TRUE(configuredKeys(config, "https://other.example/manifest.json", built).empty());

  auto k1 = makeKey();
  auto k2 = makeKey();
  const std::string m = manifestText("m");
  publish(m, signStatement(m, k1, {.sequence = 3}));
  ASSERT_TRUE(refresh());
  // manifest.json of the same folder: the client asks for manifest-v3.json
  // first, and the key pinned for it holds.
  app_->Config.ManifestURL = url("/l/manifest.json");
  const std::string other = manifestText("other");
  publish(other, signStatement(other, k2, {.sequence = 4}));
  auto done = refresh();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), kUntrustedKey);
  publish(other, "");
  EXPECT_FALSE(refresh());

  // A state written under the full address (as before) counts for the league.
  const std::string full = url("/l/manifest-v3.json");
  data_.write(kTrustStateName, "{\"format\": 1, \"leagues\": [{\"address\": \"" + full +
                                   "\", \"keys\": [\"" + k1.text() +
                                   "\"], \"configured\": [], \"sequence\": 9, \"sha256\": \"\"}]}");
  publish(other, signStatement(other, k1, {.sequence = 8}));
  done = refresh();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "The league's manifest is older than the one already seen (sequence 8 < 9)");
  EXPECT_EQ(*inForce(), std::vector<std::string>{k1.text()});
}

// A league that signs two of its manifest names, each with its own count,
// gives one sequence to two contents: the line says what happened.
TEST_F(SignedRefreshTest, TwoManifestNamesSignedWithOneSequenceAreNamed) {
  auto k1 = makeKey();
  const std::string v3 = manifestText("v3");
  publish(v3, signStatement(v3, k1, {.sequence = 4}));
  ASSERT_TRUE(refresh());
  const std::string v2 = manifestText("v2");
  serve("/l/manifest-v3.json", 404, "");
  serve("/l/manifest-v3.json.sig", 404, "");
  serve("/l/manifest-v2.json", 200, v2);
  serve("/l/manifest-v2.json.sig", 200, signStatement(v2, k1, {.sequence = 4}));
  auto done = refresh();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(),
            "The league's manifest-v2.json has the sequence of the manifest-v3.json already seen "
            "(4) but other content: the league signs more than one manifest file with one "
            "sequence");
}

// While nothing is trusted for the league, a host that answers 200 with a
// page of its own for the missing .sig leaves the league unsigned; a real
// statement that fails its checks still fails.
TEST_F(SignedRefreshTest, APageInPlaceOfAMissingStatementIsNotASignature) {
  const std::string m = manifestText("m");
  auto k1 = makeKey();
  auto k2 = makeKey();
  publish(m, signStatement(m, k1, {.signer = &k2}));
  auto forged = refresh();
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().text(), kSignatureMismatch);
  // Last: the oversized page is served as a stored blob from here on.
  for (const std::string& page :
       {std::string("<!DOCTYPE html><html><body>Not found</body></html>"), std::string("{}"),
        "<html>" + std::string(70'000, 'x') + "</html>"}) {
    publish(m, page);
    auto done = refresh();
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_FALSE(app_->snapshot().Signing.Signed);
    EXPECT_FALSE(test::exists(statePath()));
  }
}

// The first-use notice comes from the state: a refresh that pinned the key
// and was overtaken before publishing leaves it to the next one, once.
TEST_F(SignedRefreshTest, TheFirstUseNoticeSurvivesARefreshThatDidNotPublish) {
  auto k1 = makeKey();
  const std::string m = manifestText("m");
  publish(m, signStatement(m, k1));
  ASSERT_TRUE(admitManifest(check(), *getClient(app_->env()), Context::background(),
                            url("/l/manifest-v3.json"), m));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(app_->snapshot().Signing.Notice, "Trusting the league key " + k1.id() + " for " +
                                                 app_->Config.ManifestURL + ": first seen now");
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(app_->snapshot().Signing.Notice.empty());
  // Another address is not signed by what was found for this one.
  Config other = app_->Config;
  other.ManifestURL = url("/unsigned/manifest-v3.json");
  ASSERT_TRUE(app_->storeConfig(other));
  EXPECT_FALSE(app_->snapshot().Signing.Signed);
}

// A key the driver configures replaces the keys in force and starts the
// count again, so a hostile first use with a huge sequence does not lock
// the league out; pasting the same key again after a rotation counts too.
TEST_F(SignedRefreshTest, AConfiguredKeyResetsTheFloorAndAPasteAlwaysTakesEffect) {
  auto hostile = makeKey();
  auto k1 = makeKey();
  auto k2 = makeKey();
  const std::string m = manifestText("m");
  publish(m, signStatement(m, hostile, {.sequence = 1'000'000'000'000}));
  ASSERT_TRUE(refresh());
  ASSERT_TRUE(setLeagueKey(app_->Config, app_->Config.ManifestURL, k1.text()));
  const std::string m1 = manifestText("m1");
  publish(m1, signStatement(m1, k1, {.sequence = 1, .nextKeys = {k2.text()}}));
  auto done = refresh();
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_EQ(*inForce(), std::vector<std::string>{k2.text()});

  // The same key text pasted again: config.json does not change, the keys
  // in force and the count do.
  ASSERT_TRUE(setLeagueKey(app_->Config, app_->Config.ManifestURL, k1.text()));
  ASSERT_TRUE(
      adoptConfiguredKeys(app_->env(), data_.path(), app_->Config, app_->Config.ManifestURL));
  EXPECT_EQ(*inForce(), std::vector<std::string>{k1.text()});
  const std::string m2 = manifestText("m2");
  publish(m2, signStatement(m2, k1, {.sequence = 1}));
  done = refresh();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(app_->snapshot().Signing.KeyID, k1.id());
}

// The window's refresh takes the league key the command line saved
// meanwhile (-set-manifest URL -key K), not the one it read at its start.
TEST_F(SignedRefreshTest, ARefreshTakesTheKeySavedMeanwhile) {
  auto j = makeKey();
  auto k = makeKey();
  ASSERT_TRUE(setLeagueKey(app_->Config, app_->Config.ManifestURL, j.text()));
  ASSERT_TRUE(app_->storeConfig(app_->Config));
  Config onFile = readConfigFile(app_->env(), data_.path()).config;
  Config withK = onFile;
  ASSERT_TRUE(setLeagueKey(withK, withK.ManifestURL, k.text()));
  ASSERT_TRUE(writeConfigChange(app_->env(), data_.path(), onFile, withK));
  ASSERT_TRUE(adoptConfiguredKeys(app_->env(), data_.path(), withK, withK.ManifestURL));
  const std::string m = manifestText("m");
  publish(m, signStatement(m, k, {.sequence = 1}));
  auto done = refresh();
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*inForce(), std::vector<std::string>{k.text()});
  EXPECT_EQ(app_->Config.TrustedKeys, withK.TrustedKeys);
}

// The key in force configured again (-set-manifest URL -key K once more)
// keeps the count: an older statement signed by it stays refused.
TEST_F(SignedRefreshTest, TheKeyInForceConfiguredAgainKeepsTheCount) {
  auto k1 = makeKey();
  ASSERT_TRUE(setLeagueKey(app_->Config, app_->Config.ManifestURL, k1.text()));
  const std::string older = manifestText("older");
  const std::string newer = manifestText("newer");
  publish(newer, signStatement(newer, k1, {.sequence = 5}));
  auto done = refresh();
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_TRUE(
      adoptConfiguredKeys(app_->env(), data_.path(), app_->Config, app_->Config.ManifestURL));
  EXPECT_EQ(*inForce(), std::vector<std::string>{k1.text()});
  publish(older, signStatement(older, k1, {.sequence = 3}));
  EXPECT_FALSE(refresh());
}

// A trust state that cannot be read now is not called damaged, and no
// one is told to delete it.
TEST_F(SignedRefreshTest, AnUnreadableStateIsNotCalledDamaged) {
  ASSERT_TRUE(fs::makeDirs(statePath(), 0700));
  auto k1 = makeKey();
  const std::string m = manifestText("m");
  publish(m, signStatement(m, k1));
  auto done = refresh();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text().starts_with("The league trust state " + statePath() +
                                              " cannot be read now ("))
      << done.error().text();
  EXPECT_EQ(done.error().text().find("delete"), std::string::npos);
}

// A refresh that ends while another client holds the state stops waiting.
TEST_F(SignedRefreshTest, TheWaitForTheStateLockEndsWithTheRefresh) {
  auto k1 = makeKey();
  const std::string m = manifestText("m");
  publish(m, signStatement(m, k1));
  auto held = app_->env().lockFile(data_ / kTrustStateLockName);
  ASSERT_TRUE(held);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto done = app_->refresh(ctx);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_FALSE(done);
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_FALSE(test::exists(statePath()));
}

}  // namespace
}  // namespace krv
