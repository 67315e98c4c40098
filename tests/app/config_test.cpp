/*
 * Pins down how the settings travel between config.json, the Config value and a running App. The
 * first tests work on text alone, through decodeConfig and encodeConfig; the later ones put files
 * into a temporary folder and go through saveConfig, storeWindowPlace, readConfigFile and newApp.
 * Two rules run through them: damage to one member costs that member, while text that is no
 * complete JSON object costs all settings, and reading leaves the file as it was. Two short tests
 * at the end cover the App's job and error state and the replacing rename.
 */
#include <gtest/gtest.h>

#include "core/app/app.h"
#include "core/jobs/start.h"
#include "platform/fs.h"
#include "support/env_override.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

// Whole Config values are compared, so a case also fails when a setting it does not mention has
// moved from its default. The wrong type in "autoCheck": "no" loses only that member and the path
// beside it applies, but the text cut off at "fal" loses even the complete path before it.
TEST(Config, DecodeRules) {
  const Config defaults;
  struct Case {
    const char* label;
    // A std::string rather than a C string, because the garbage case starts with a NUL and needs
    // its explicit length of 4.
    std::string text;
    // Given in the order game folder, manifest URL, automatic check; the members after these keep
    // their defaults.
    Config want;
  } cases[] = {
      {"empty manifest URL is kept", R"({"manifestUrl": ""})", {"", "", true}},
      {"only autoCheck", R"({"autoCheck": false})", {"", defaults.ManifestURL, false}},
      {"wrong type keeps its default, others apply",
       R"({"ams2Path": "D:\\AMS2", "autoCheck": "no", "manifestUrl": "https://x.test/m.json"})",
       {"D:\\AMS2", "https://x.test/m.json", true}},
      {"keys without regard to case, others ignored",
       R"({"AMS2PATH": "C:\\G", "ManifestURL": "https://a.test/", "AUTOCHECK": false, "extra": [1]})",
       {"C:\\G", "https://a.test/", false}},
      {"null keeps the default",
       R"({"ams2Path": null, "autoCheck": null})",
       {"", defaults.ManifestURL, true}},
      {"later duplicate wins",
       R"({"ams2Path": "a", "Ams2Path": "b"})",
       {"b", defaults.ManifestURL, true}},
      {"truncated file gives all defaults", R"({"ams2Path": "C:\\G", "autoCheck": fal)", defaults},
      {"not an object", R"(["ams2Path"])", defaults},
      {"empty file", "", defaults},
      {"binary garbage", std::string("\x00\xff{\"", 4), defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"autoCheck\": false}", {"", defaults.ManifestURL, false}},
      // A path saved in a legacy code page: the byte reads as U+FFFD, and
      // the other keys still apply.
      {"invalid UTF-8 in a string",
       "{\"ams2Path\": \"D:\\\\Hry\\\\\x8Aumava\", \"autoCheck\": false,"
       " \"manifestUrl\": \"https://x.test/m.json\"}",
       {"D:\\Hry\\\xEF\xBF\xBDumava", "https://x.test/m.json", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeConfig(c.text), c.want) << c.label;
  }
}

TEST(Config, EncodeIsByteExact) {
  Config c{"C:\\Games\\AMS2 <new> & \"old\"",
           "https://www.korvane.cz/media/krv-updates/manifest-v3.json", false};
  EXPECT_EQ(encodeConfig(c),
            "{\n"
            "  \"ams2Path\": \"C:\\\\Games\\\\AMS2 \\u003cnew\\u003e \\u0026 \\\"old\\\"\",\n"
            "  \"manifestUrl\": \"https://www.korvane.cz/media/krv-updates/manifest-v3.json\",\n"
            "  \"autoCheck\": false,\n"
            "  \"keepBackups\": 3\n"
            "}");
  EXPECT_EQ(decodeConfig(encodeConfig(c)), c);
  // The backups kept: at least one, whatever the file says.
  EXPECT_EQ(decodeConfig(R"({"keepBackups": 0})").KeepBackups, kKeepBackupsMin);
  EXPECT_EQ(decodeConfig(R"({"keepBackups": 7})").KeepBackups, 7);
  // Digits in a string are a wrong type and are not parsed, so this gives the default and not 7.
  EXPECT_EQ(decodeConfig(R"({"keepBackups": "7"})").KeepBackups, kKeepBackupsDefault);
}

// The league keys trusted per address: an address named in the file
// replaces its default, an entry of another shape is left out, and what is
// written reads back the same.
TEST(Config, TrustedKeysReadPerAddressAndRoundTrip) {
  // Three shapes, three outcomes. The first address keeps its one usable key and drops the number
  // and the empty string. The second has a bare string instead of a list and is left out
  // altogether. The third has an empty list and stays as an address with no keys, which is not the
  // same as an absent one.
  const Config config = decodeConfig(
      R"({"trustedKeys": {"https://a.example/manifest-v3.json": ["krv-p256:K1", 7, ""],
                          "https://b.example/manifest.json": "krv-p256:K2",
                          "https://c.example/manifest.json": []}})");
  TrustedKeys want;
  want["https://a.example/manifest-v3.json"] = {"krv-p256:K1"};
  want["https://c.example/manifest.json"] = {};
  EXPECT_EQ(config.TrustedKeys, want);
  EXPECT_EQ(decodeConfig(encodeConfig(config)), config);
  // A list where the object belongs counts as a wrong type for the whole member, so no address is
  // read.
  EXPECT_TRUE(decodeConfig(R"({"trustedKeys": ["krv-p256:K1"]})").TrustedKeys.empty());
}

// The window's place: a whole, sensible record reads back; any damage gives
// none (the usual place) and leaves the other settings alone.
TEST(Config, WindowPlaceReadsWholeOrNotAtAll) {
  Config placed;
  // The negative left edge is valid: a monitor to the left of the primary one has such
  // coordinates.
  placed.Window = WindowPlace{-1200, 40, 1320, 855, 144, true};
  EXPECT_EQ(decodeConfig(encodeConfig(placed)), placed);

  // The inside of an object without its braces and without "maximized", so that a case can add
  // members after it. The case with the string relies on this: "top" is first 20 and then "20",
  // and the later, unusable one spoils the record instead of falling back to the earlier number.
  const char* good = R"("left": 10, "top": 20, "width": 1190, "height": 790, "dpi": 96)";
  struct Case {
    const char* label;
    std::string window;
  } damaged[] = {
      {"not an object", R"([10, 20, 1190, 790])"},
      {"a member missing", R"({"left": 10, "top": 20, "width": 1190, "height": 790, "dpi": 96})"},
      {"a string for a number", std::string("{") + good + R"(, "maximized": false, "top": "20"})"},
      {"a fraction", R"({"left": 10.5, "top": 20, "width": 1190, "height": 790, "dpi": 96,
                         "maximized": false})"},
      {"zero width", R"({"left": 10, "top": 20, "width": 0, "height": 790, "dpi": 96,
                         "maximized": false})"},
      {"far off any screen", R"({"left": 99999999, "top": 20, "width": 1190, "height": 790,
                                 "dpi": 96, "maximized": false})"},
      {"a scale Windows has not", R"({"left": 10, "top": 20, "width": 1190, "height": 790,
                                      "dpi": 20, "maximized": false})"},
      {"maximized not a bool", std::string("{") + good + R"(, "maximized": 1})"},
  };
  for (const auto& c : damaged) {
    // The damaged record stands between two good settings, both different from their defaults
    // (true and 3), so decoding must have gone on past it for both checks to hold.
    const Config got =
        decodeConfig(R"({"autoCheck": false, "window": )" + c.window + R"(, "keepBackups": 5})");
    EXPECT_FALSE(got.Window) << c.label;
    EXPECT_FALSE(got.AutoCheck) << c.label;
    EXPECT_EQ(got.KeepBackups, 5) << c.label;
  }
}

// The window's place goes into config.json as the file stands: settings
// another window saved since this start stay, a file without settings is
// not written over, and without a file the defaults go with the place.
TEST(Config, StoreWindowPlaceKeepsTheSettingsOnDisk) {
  const WindowPlace place{300, 200, 1000, 700, 120, false};
  {
    test::TempDir tmp;
    App app(tmp.path());
    // Memory and disk differ on purpose. A store that wrote the App's own settings would put
    // C:\Old over the folder on file.
    app.Config.AMS2Path = "C:\\Old";
    const Config other{"D:\\Games\\AMS2", "https://other.test/m.json", false, 7};
    tmp.write("config.json", encodeConfig(other));
    ASSERT_TRUE(app.storeWindowPlace(place));
    Config want = other;
    want.Window = place;
    EXPECT_EQ(decodeConfig(test::readAll(tmp / "config.json")), want);
    EXPECT_EQ(app.Config.Window, place);
    // The place is taken into memory, but the settings found on disk are not: this App goes on
    // with the folder it had.
    EXPECT_EQ(app.Config.AMS2Path, "C:\\Old");
  }
  {
    test::TempDir tmp;
    // Being a raw string, this has a single backslash before the A, an escape JSON does not know,
    // besides the cut-off "fal".
    const std::string broken = R"({"ams2Path": "D:\AMS2", "autoCheck": fal)";
    tmp.write("config.json", broken);
    App app(tmp.path());
    EXPECT_FALSE(app.storeWindowPlace(place));
    EXPECT_EQ(test::readAll(tmp / "config.json"), broken);
  }
  {
    test::TempDir tmp;
    // The folder does not exist yet, so the store has to create it as well.
    App app(tmp / "data");
    app.Config.AMS2Path = "C:\\Detected";
    ASSERT_TRUE(app.storeWindowPlace(place));
    // The detected folder is missing from what is expected: a folder known only in memory must not
    // become a saved setting by closing the window.
    Config want;
    want.Window = place;
    EXPECT_EQ(decodeConfig(test::readAll(tmp / "data/config.json")), want);
    EXPECT_FALSE(test::exists(tmp / "data/config.json.tmp"));
  }
}

// Closing the window changes its "window" member alone: a key this version
// does not know, a value of the wrong type, the escapes and the spacing of
// the driver's own edits all stay as they were written.
TEST(Config, StoreWindowPlaceChangesOnlyTheWindowMember) {
  const WindowPlace place{-1200, 40, 1320, 855, 144, true};
  // Indented as a member of the top-level object, its own members at four spaces and its closing
  // brace at two. The text around it keeps whatever layout it had.
  const std::string value = R"({
    "left": -1200,
    "top": 40,
    "width": 1320,
    "height": 855,
    "dpi": 144,
    "maximized": true
  })";
  const std::string kept = R"({ "ams2Path": "D:\\Games\u002fAMS2",
  "autoCheck": "yes",  "leagueTheme": {"colour": [255, 0, 0]},
  "keepBackups": 3.0)";
  // A missing member is added after the last one, with the comma that needs, and the line break
  // before the closing brace stays. With both "Window" and "window" present, the later one is
  // replaced where it stands and the earlier is left alone. An empty object loses the blank
  // between its braces.
  struct Case {
    const char* label;
    std::string before, after;
  } cases[] = {
      {"no place yet", kept + "\n}\n", kept + ",\n  \"window\": " + value + "\n}\n"},
      {"a place among the others",
       kept + ",\n  \"Window\": {\"left\": 1},\n  \"window\": [1, 2], \"zoom\": 2}",
       kept + ",\n  \"Window\": {\"left\": 1},\n  \"window\": " + value + ", \"zoom\": 2}"},
      {"an empty object", "{ }", "{\n  \"window\": " + value + "\n}"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    tmp.write("config.json", c.before);
    App app(tmp.path());
    ASSERT_TRUE(app.storeWindowPlace(place)) << c.label;
    const std::string after = test::readAll(tmp / "config.json");
    EXPECT_EQ(after, c.after) << c.label;
    // Holds for the case with two spellings too, because the later duplicate wins when decoding.
    EXPECT_EQ(decodeConfig(after).Window, place) << c.label;
    // The next close finds its own member and changes it in place.
    const WindowPlace next{10, 20, 900, 600, 96, false};
    ASSERT_TRUE(app.storeWindowPlace(next)) << c.label;
    std::string want = c.after;
    // The second expected text is the first with only the value exchanged, so a second member or
    // any shift in the spacing around it would show.
    want.replace(want.find(value), value.size(), R"({
    "left": 10,
    "top": 20,
    "width": 900,
    "height": 600,
    "dpi": 96,
    "maximized": false
  })");
    EXPECT_EQ(test::readAll(tmp / "config.json"), want) << c.label;
  }
}

TEST(Config, SaveWritesFolderAndFileAndReadsBack) {
  test::TempDir tmp;
  // Neither of the two folder levels exists, so the save must create both.
  const std::string dataDir = tmp / "Korvane/KRVClient";
  App app(dataDir);
  app.Config = {"D:\\SteamLibrary\\steamapps\\common\\Automobilista 2", "https://l.test/m.json",
                false};
  ASSERT_TRUE(app.saveConfig());
  const std::string saved = test::readAll(fs::join({dataDir, "config.json"}));
  // With no earlier file there is nothing to preserve, so the saved text is exactly the encoder's.
  EXPECT_EQ(saved, encodeConfig(app.Config));
  EXPECT_FALSE(test::exists(fs::join({dataDir, "config.json.tmp"})));
  EXPECT_EQ(newApp(dataDir)->Config, app.Config);
}

TEST(Config, FailedSaveKeepsPreviousFile) {
  test::TempDir tmp;
  const std::string dataDir = tmp.path();
  const std::string previous = tmp.write("config.json", R"({"ams2Path": "old"})");
  App app(dataDir);
  app.Config.AMS2Path = "new";

  // A folder standing where the settings lock goes.
  ASSERT_TRUE(fs::makeDirs(tmp / "config.json.lock", 0700));
  // Without the lock the save fails; it does not go on to write unlocked.
  auto saved = app.saveConfig();
  EXPECT_FALSE(saved);
  EXPECT_EQ(test::readAll(previous), R"({"ams2Path": "old"})");
  ASSERT_TRUE(fs::removeDir(tmp / "config.json.lock"));

  // A data folder that cannot be created (a file is in the way).
  tmp.write("blocker", "x");
  // The parent of this data folder is a regular file, so the failure comes from making the folder,
  // before there is any config.json to protect.
  App blocked(tmp / "blocker/KRVClient");
  EXPECT_FALSE(blocked.saveConfig());
}

TEST(Config, NewAppReadsWithoutWriting) {
  test::TempDir tmp;
  // Both Program Files variables are taken away before newApp runs, so that a game installed on
  // the test machine cannot be detected and change the outcome.
  test::EnvOverride pf86("ProgramFiles(x86)", std::nullopt);
  test::EnvOverride pf("ProgramFiles", std::nullopt);

  // First start: defaults, and nothing written.
  auto fresh = newApp(tmp.path());
  EXPECT_EQ(fresh->Config.ManifestURL, kDefaultManifestURL);
  EXPECT_TRUE(fresh->Config.AutoCheck);
  EXPECT_FALSE(test::exists(tmp / "config.json"));
  EXPECT_TRUE(fresh->Scans->empty());
  EXPECT_FALSE(fresh->Manifest);

  // A hostile file is never rewritten by reading it.
  const std::string hostile = "{\"ams2Path\": \"\\u0000\", \"autoCheck\": [[[[";
  const std::string path = tmp.write("config.json", hostile);
  auto app = newApp(tmp.path());
  EXPECT_EQ(app->Config.ManifestURL, kDefaultManifestURL);
  EXPECT_EQ(test::readAll(path), hostile);
}

// What is told of a config.json that could not be read: where and why, on
// the first line that went wrong; nothing for a readable or absent one.
TEST(Config, UnreadableFileIsToldWithItsLine) {
  struct Case {
    const char* label;
    std::string text;
    std::string problem;
  } cases[] = {
      {"trailing comma", "{\n  \"ams2Path\": \"D:\\\\G\",\n  \"autoCheck\": false,\n}",
       "line 4: unexpected '}'; expected string literal"},
      {"cut off", "{\n  \"ams2Path\": \"D:\\\\G\",\n  \"autoCheck\": ",
       "line 3: unexpected end of JSON input"},
      {"empty file", "", "line 1: unexpected end of JSON input"},
      {"not an object", "\n\n[\"ams2Path\"]", "line 3: not a JSON object"},
      {"two objects", "{}\n{}", "line 2: unexpected '{'; expected end of input"},
      {"wrong types are no read failure", R"({"autoCheck": "no", "keepBackups": "x"})", ""},
      {"readable", R"({"autoCheck": false})", ""},
  };
  for (const auto& c : cases) {
    std::string problem;
    const Config got = decodeConfig(c.text, &problem);
    EXPECT_EQ(problem, c.problem) << c.label;
    // A reported problem goes with the defaults throughout. In the trailing comma case the folder
    // and the false for autoCheck were well formed and are still dropped.
    if (!c.problem.empty()) {
      EXPECT_EQ(got, Config{}) << c.label;
    }
  }

  test::TempDir tmp;
  auto env = realEnv();
  EXPECT_EQ(readConfigFile(*env, tmp / "none").problem, "");  // the first start
  // The letters alone are 1,048,576 bytes, exactly 1 MiB, and the member around them takes the
  // file over it. The text is otherwise valid JSON, so its size is the only reason to refuse it.
  tmp.write("big/config.json", "{\"ams2Path\": \"" + std::string(1 << 20, 'a') + "\"}");
  EXPECT_EQ(readConfigFile(*env, tmp / "big").problem, "larger than 1 MiB");
  EXPECT_EQ(configProblemText("line 4: unexpected '}'"),
            "config.json could not be read (line 4: unexpected '}'); using the defaults");
}

// The start tells of it as a notice that stands, and never rewrites the file.
TEST(Config, UnreadableFileStandsInTheStartNotice) {
  test::TempDir tmp;
  test::EnvOverride pf86("ProgramFiles(x86)", std::nullopt);
  test::EnvOverride pf("ProgramFiles", std::nullopt);
  const std::string broken = "{\"autoCheck\": false,}";
  const std::string path = tmp.write("config.json", broken);
  auto app = newApp(tmp.path());
  // The file says false, so true shows that the default is in use.
  EXPECT_TRUE(app->Config.AutoCheck);
  const std::string told =
      "config.json could not be read (line 1: unexpected '}'; expected string literal); using "
      "the defaults";
  EXPECT_EQ(app->ConfigProblem, told);
  // The same sentence is kept twice, as the state of the file and as the notice of this start,
  // which is marked as a failure.
  EXPECT_EQ(app->Notice, told);
  EXPECT_TRUE(app->NoticeFailed);
  EXPECT_EQ(test::readAll(path), broken);

  // Once the file is readable, a new start has nothing left over from the one before.
  tmp.write("config.json", "{\"autoCheck\": false}");
  auto fixed = newApp(tmp.path());
  EXPECT_EQ(fixed->Notice, "");
  EXPECT_FALSE(fixed->NoticeFailed);
}

TEST(Config, DetectedFolderOnlyInMemory) {
  test::TempDir tmp;
  const std::string game = tmp / "pf/Steam/steamapps/common/Automobilista 2";
  // An empty file is enough: the folder is recognised by the name of the program in it, not by its
  // content.
  tmp.write("pf/Steam/steamapps/common/Automobilista 2/AMS2AVX.exe", "");
  test::EnvOverride pf86("ProgramFiles(x86)", std::nullopt);
  test::EnvOverride pf("ProgramFiles", tmp / "pf");
  tmp.write("data/config.json", R"({"autoCheck": false})");

  auto app = newApp(tmp / "data");
  // Cleaned before comparing, because the path above is put together with forward slashes and
  // detection may give the host's separators.
  EXPECT_EQ(app->Config.AMS2Path, fs::clean(game));
  EXPECT_FALSE(app->Config.AutoCheck);
  // The file still names no folder, so the detected one lives in this App alone.
  EXPECT_EQ(test::readAll(tmp / "data/config.json"), R"({"autoCheck": false})");
}

TEST(AppState, UpdateJobAndSetError) {
  App app("unused");
  app.Job = {true, "pkg", Stage::Download, 0, "Starting...", "", false};
  // Stage, text and progress change; the running flag, the package and the remaining members stay
  // as they were. The call takes the text before the number, while Job holds the number first.
  app.updateJob(Stage::Verify, "Checking", 42);
  EXPECT_EQ(app.Job, (Job{true, "pkg", Stage::Verify, 42, "Checking", "", false}));

  app.setError(Error("Update server HTTP 500"));
  EXPECT_EQ(app.Error, "Update server HTTP 500");
  // No error clears the text, so an empty string stands for none.
  app.setError(std::nullopt);
  EXPECT_EQ(app.Error, "");
}

TEST(ReplaceFile, ReplacesAndFailureKeepsDestination) {
  test::TempDir tmp;
  const std::string dst = tmp.write("dst", "old");
  const std::string src = tmp.write("src", "new");
  ASSERT_TRUE(replaceFile(*realEnv(), src, dst));
  EXPECT_EQ(test::readAll(dst), "new");
  // The source is gone because it was moved, not copied.
  EXPECT_FALSE(test::exists(src));

  // A missing source is told as not found, and the destination is still there afterwards, so it is
  // not removed ahead of the rename.
  auto missing = replaceFile(*realEnv(), tmp / "absent", dst);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notFound());
  EXPECT_EQ(test::readAll(dst), "new");
}

}  // namespace
}  // namespace krv
