// Refreshes of a league that signs its manifest: what is accepted, what is
// refused, and that a refused one leaves everything as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/app/app.h"
#include "core/jobs/snapshot.h"
#include "core/trust/league_trust.h"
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
  std::vector<std::string> gameFiles() const {
    auto names = fs::listDir(game_.path());
    return names ? *names : std::vector<std::string>{"(unreadable)"};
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

// Once the league's key is pinned at sequence 42, every hostile answer of
// its host fails the refresh with its own line and changes nothing: the
// manifest in force, the trust state and the game folder stay as they were.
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
  const auto filesBefore = gameFiles();
  for (const Case& c : cases) {
    publish(c.manifest, c.statement);
    auto done = refresh();
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().text().starts_with(c.error)) << c.what << ": " << done.error().text();
    EXPECT_EQ(app_->snapshot().Error, done.error().text()) << c.what;
    EXPECT_EQ(app_->Manifest, inForce) << c.what;
    EXPECT_EQ(app_->snapshot().Signing.KeyID, k1.id()) << c.what;
    EXPECT_EQ(state(), stateBefore) << c.what;
    EXPECT_EQ(gameFiles(), filesBefore) << c.what;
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

}  // namespace
}  // namespace krv
