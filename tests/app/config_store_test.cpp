#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/install/recovery.h"
#include "core/jobs/snapshot.h"
#include "core/jobs/start.h"
#include "platform/fs.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

// A file of a newer client: members this one does not know, values it
// cannot read, and a count beyond its bounds.
constexpr const char* kNewer = R"({"ams2Path": "D:\\G", "manifestUrl": "https://a.test/m.json",
 "keepBackups": 500, "autoCheck": "sometimes", "window": {"w": 1280, "zoom": 1.25e0, "x": null},
 "trustedKeys": {"https://a.test/": ["krv-p256:A"], "odd": 7}, "AutoCheck": "later"})";

TEST(ConfigStore, ChangesOnlyWhatTheDriverChanged) {
  test::TempDir tmp;
  tmp.write("config.json", kNewer);
  auto env = realEnv();
  const Config from = readConfigFile(*env, tmp.path()).config;
  Config to = from;
  to.ManifestURL = "https://b.test/m.json";
  to.TrustedKeys["https://b.test/"] = {"krv-p256:B"};
  auto written = writeConfigChange(*env, tmp.path(), from, to);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->onFile, to);
  EXPECT_EQ(written->unreadableCopy, "");
  EXPECT_EQ(test::readAll(tmp / "config.json"),
            "{\n"
            "  \"ams2Path\": \"D:\\\\G\",\n"
            "  \"manifestUrl\": \"https://b.test/m.json\",\n"
            "  \"keepBackups\": 500,\n"
            "  \"autoCheck\": \"sometimes\",\n"
            "  \"window\": {\n"
            "    \"w\": 1280,\n"
            "    \"zoom\": 1.25e0,\n"
            "    \"x\": null\n"
            "  },\n"
            "  \"trustedKeys\": {\n"
            "    \"https://a.test/\": [\n"
            "      \"krv-p256:A\"\n"
            "    ],\n"
            "    \"odd\": 7,\n"
            "    \"https://b.test/\": [\n"
            "      \"krv-p256:B\"\n"
            "    ]\n"
            "  },\n"
            "  \"AutoCheck\": \"later\"\n"
            "}");

  // A setting written again under another spelling replaces every member
  // that decodes to it; a key cleared for an address takes it out.
  Config next = written->onFile;
  next.AutoCheck = false;
  next.TrustedKeys.erase("https://a.test/");
  written = writeConfigChange(*env, tmp.path(), written->onFile, next);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->onFile, next);
  const std::string text = test::readAll(tmp / "config.json");
  EXPECT_EQ(text.find("sometimes"), std::string::npos) << text;
  EXPECT_EQ(text.find("later"), std::string::npos) << text;
  EXPECT_NE(text.find("\"AutoCheck\": false"), std::string::npos) << text;
  EXPECT_EQ(text.find("krv-p256:A"), std::string::npos) << text;
  EXPECT_NE(text.find("\"odd\": 7"), std::string::npos) << text;
}

// The window's save (and its PASTE KEY) writes what the page changed, over
// what the command line saved meanwhile, and takes that up; so does each
// refresh, without a save.
TEST(ConfigStore, TheWindowTakesUpWhatAnotherWriterSaved) {
  test::TempDir tmp;
  tmp.write("config.json", R"({"ams2Path": "D:\\G", "manifestUrl": "https://a.test/m.json"})");
  auto env = realEnv();
  auto app = loadApp(tmp.path(), env);
  const Config shown = app->Config;

  // -set-manifest URL -key K from the command line.
  Config cli = readConfigFile(*env, tmp.path()).config;
  Config changed = cli;
  changed.ManifestURL = "https://b.test/m.json";
  changed.TrustedKeys["https://b.test/m.json"] = {"krv-p256:K"};
  ASSERT_TRUE(writeConfigChange(*env, tmp.path(), cli, changed));

  // SAVE SETTINGS with the automatic check turned off on the page.
  Config page = shown;
  page.AutoCheck = false;
  ASSERT_TRUE(app->storeConfig(page));
  Config want = changed;
  want.AutoCheck = false;
  EXPECT_EQ(readConfigFile(*env, tmp.path()).config, want);
  EXPECT_EQ(app->Config, want);

  // Another change on file, then a refresh's look at it: the game folder
  // detected in memory stays while the file names none.
  auto detected = loadApp(tmp.path(), env);
  detected->Config.AMS2Path = "/detected";
  detected->ConfigOnFile.AMS2Path = "";
  Config onFile = readConfigFile(*env, tmp.path()).config;
  Config later = onFile;
  later.AMS2Path = "";
  later.KeepBackups = 7;
  ASSERT_TRUE(writeConfigChange(*env, tmp.path(), onFile, later));
  detected->reloadConfig();
  EXPECT_EQ(detected->Config.KeepBackups, 7);
  EXPECT_EQ(detected->Config.AMS2Path, "/detected");
  EXPECT_EQ(detected->Config.ManifestURL, "https://b.test/m.json");
  EXPECT_EQ(detected->Config.TrustedKeys, want.TrustedKeys);
}

// Two writers at once, each changing its own settings: the lock from read
// to rename keeps every change.
TEST(ConfigStore, WritersAtOnceLoseNothing) {
  test::TempDir tmp;
  auto env = realEnv();
  constexpr int kEach = 25;
  auto writer = [&](int who) {
    for (int i = 0; i < kEach; ++i) {
      Config to;
      to.TrustedKeys["https://w" + std::to_string(who) + "-" + std::to_string(i) + "/"] = {"k"};
      ASSERT_TRUE(writeConfigChange(*env, tmp.path(), Config{}, to));
    }
  };
  std::thread a(writer, 1);
  std::thread b(writer, 2);
  a.join();
  b.join();
  EXPECT_EQ(readConfigFile(*env, tmp.path()).config.TrustedKeys.size(), 2u * kEach);
}

// Each save has a temporary file of its own; one a killed writer left goes
// at a start, but not while a writer holds the settings lock.
TEST(ConfigStore, TemporaryFilesOfTheirOwnSweptOnlyWhenStale) {
  test::TempDir tmp;
  auto env = realEnv();
  ASSERT_TRUE(fs::makeDirs(tmp / "config.json.tmp", 0700));
  Config to;
  to.AutoCheck = false;
  ASSERT_TRUE(writeConfigChange(*env, tmp.path(), Config{}, to));
  EXPECT_FALSE(readConfigFile(*env, tmp.path()).config.AutoCheck);
  ASSERT_TRUE(fs::removeDir(tmp / "config.json.tmp"));

  const std::string left = tmp.write("config.json.tmp", "{");
  const std::string own = tmp.write("config-123.tmp", "{");
  {
    auto held = SettingsLock::acquire(*env, tmp.path());
    ASSERT_TRUE(held) << held.error().text();
    sweepAtStart(*env, tmp.path());
    (void)recoverAtStart(*env, tmp.path(), {});
    EXPECT_TRUE(test::exists(left));
    EXPECT_TRUE(test::exists(own));
  }
  sweepAtStart(*env, tmp.path());
  EXPECT_FALSE(test::exists(left));
  EXPECT_FALSE(test::exists(own));
}

// Held by another program for a moment (a scanner on Windows): read all
// the same, not taken for unreadable.
TEST(ConfigStore, AFileHeldForAMomentIsReadAgain) {
  test::TempDir tmp;
  tmp.write("config.json", R"({"keepBackups": 9})");
  test::FaultEnv env;
  env.failOn(test::Op::Open, "config.json", Error("sharing violation", ErrorKind::Locked), 3);
  ConfigFile file = readConfigFile(env, tmp.path());
  EXPECT_EQ(file.problem, "");
  EXPECT_EQ(file.config.KeepBackups, 9);
  EXPECT_EQ(env.count(test::Op::Open), 4);
}

// A save over a config.json that could not be read keeps that file beside
// it, writes the driver's change on the defaults, and says so.
TEST(ConfigStore, AnUnreadableFileIsKeptAsideWhenTheWindowSaves) {
  test::TempDir tmp;
  const std::string broken = "{\"keepBackups\": 40, \"manifestUrl\": \"https://a.test/m\",}";
  tmp.write("config.json", broken);
  auto env = realEnv();
  auto app = loadApp(tmp.path(), env);
  ASSERT_NE(app->ConfigProblem, "");
  Config page = app->Config;
  page.AMS2Path = "D:\\G";
  ASSERT_TRUE(app->storeConfig(page));
  EXPECT_EQ(test::readAll(tmp / "config.json.unreadable"), broken);
  ConfigFile now = readConfigFile(*env, tmp.path());
  EXPECT_EQ(now.problem, "");
  Config want;
  want.AMS2Path = "D:\\G";
  EXPECT_EQ(now.config, want);
  EXPECT_EQ(app->ConfigProblem, "");
  EXPECT_EQ(app->snapshot().ConfigReplaced,
            "The config.json that could not be read was replaced; it is kept as "
            "config.json.unreadable");
  // The next save has nothing of the kind to tell.
  page.AutoCheck = false;
  ASSERT_TRUE(app->storeConfig(page));
  EXPECT_EQ(app->snapshot().ConfigReplaced, "");
}

}  // namespace
}  // namespace krv
