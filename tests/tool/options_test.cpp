/*
 * Checks how parseOptions turns arguments into options, an outcome kind and diagnostics, and fixes
 * the listing of usageText word for word. One table covers the syntax, with the outcome and the
 * stored values it should give. A second one covers mistakes on a driver's command line, where the
 * diagnostics are compared in full.
 */
#include "tool/options.h"

#include <gtest/gtest.h>

#include "base/version.h"

namespace krv {
namespace {

using Kind = OptionsOutcome::Kind;

TEST(Options, Syntax) {
  // A row pairs arguments with the outcome they should give. One or two dashes mean the same, and
  // a value may follow an equals sign or be the next argument. Only the first equals sign splits,
  // so -id=a=b gives the id a=b. Parsing stops at the first mistake or help request: -bogus before
  // -h is malformed, while -make-package a.zip before --help still leaves a.zip in the options.
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    // kind2 is what options.kind should hold, the package kind; the plain name is taken by the
    // outcome kind. Rows that do not give -kind expect skinpack, the default.
    std::string makePackage, id, kind2, output;
    std::string diagnosticStart;
  } cases[] = {
      {{}, Kind::Run, "", "", "skinpack", "", ""},
      {{"-make-package", "a.zip", "-id=x1"}, Kind::Run, "a.zip", "x1", "skinpack", "", ""},
      {{"--make-package=a.zip", "--kind", "mod"}, Kind::Run, "a.zip", "", "mod", "", ""},
      {{"-output=", "-id", "-x"}, Kind::Run, "", "-x", "skinpack", "", ""},  // a value may look
                                                                             // like a flag
      {{"-id=a=b"}, Kind::Run, "", "a=b", "skinpack", "", ""},
      {{"stray", "-bogus"}, Kind::Run, "", "", "skinpack", "", ""},  // options end at the first
                                                                     // plain argument
      {{"--", "-bogus"}, Kind::Run, "", "", "skinpack", "", ""},
      {{"-h"}, Kind::Help, "", "", "skinpack", "", "Usage of prog:"},
      {{"-make-package", "a.zip", "--help"},
       Kind::Help,
       "a.zip",
       "",
       "skinpack",
       "",
       "Usage of prog:"},
      {{"-bogus"},
       Kind::Malformed,
       "",
       "",
       "skinpack",
       "",
       "flag provided but not defined: -bogus\nUsage of prog:"},
      {{"-id"}, Kind::Malformed, "", "", "skinpack", "", "flag needs an argument: -id\n"},
      {{"---id=1"}, Kind::Malformed, "", "", "skinpack", "", "bad flag syntax: ---id=1\n"},
      {{"-=x"}, Kind::Malformed, "", "", "skinpack", "", "bad flag syntax: -=x\n"},
      {{"-bogus", "-h"}, Kind::Malformed, "", "", "skinpack", "", "flag provided but not defined"},
      // The administrators' commands are told in one line, as the drivers' are.
      {{"-make-package", "a.zip", "-idd", "x"},
       Kind::Malformed,
       "",
       "",
       "skinpack",
       "",
       "flag provided but not defined: -idd (-h lists the options)\n"},
      {{"-check"}, Kind::Malformed, "", "", "skinpack", "", "flag needs an argument: -check (-h"},
  };
  for (const auto& c : cases) {
    // The arguments joined with spaces, so that a failed check names its row.
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    OptionsOutcome out = parseOptions(c.args, "prog");
    EXPECT_EQ(out.kind, c.kind) << label;
    // Running and showing help both exit with 0; only a malformed command line exits with 2.
    EXPECT_EQ(out.exitStatus(), c.kind == Kind::Malformed ? 2 : 0) << label;
    if (c.kind == Kind::Malformed) continue;
    EXPECT_EQ(out.options.makePackage, c.makePackage) << label;
    EXPECT_EQ(out.options.id, c.id) << label;
    EXPECT_EQ(out.options.kind, c.kind2) << label;
    EXPECT_TRUE(out.diagnostics.starts_with(c.diagnosticStart)) << label << "\n" << out.diagnostics;
  }
  // One line, without the listing after it.
  EXPECT_EQ(parseOptions({"-make-folder", "d", "-idd"}, "prog").diagnostics,
            "flag provided but not defined: -idd (-h lists the options)\n");
}

// The whole text is compared, so adding, renaming or rewording an option needs the same change
// here. Options are listed alphabetically. The word after a name tells how it takes its value:
// "string" for one value, "value" for the repeatable -championship and -next-key, and nothing for
// a switch.
TEST(Options, UsageListsEveryOptionWithHelpAndDefaults) {
  // The program name appears only in the heading. The last line is built from KRV_VERSION_TEXT, so
  // a new version number does not break the comparison.
  const std::string usage = usageText("krv-client");
  const std::string expected =
      "Usage of krv-client:\n"
      "  -base string\n    \twith -make-package or -make-folder: the id of the package this one "
      "updates\n"
      "  -championship value\n    \twith -status, -sync or -verify: only this championship (by "
      "id; repeatable); with -into: the championship to put the package into\n"
      "  -check string\n    \treport every problem of a manifest (a file or an address) with its "
      "place\n"
      "  -check-server string\n    \tfetch what drivers will fetch for every package of a "
      "manifest and report\n"
      "  -data string\n    \twith -status, -sync, -verify, -restore, -remove, -set-manifest, "
      "-set-game, -self-update or -update-check: the data folder (config.json, Downloads, "
      "Backups)\n"
      "  -deep\n    \twith -check-server: fetch whole archives and files and check their "
      "SHA-256\n"
      "  -dry-run\n    \twith -sync: show the plan and change nothing (exit 0 nothing to do, "
      "10 else)\n"
      "  -expires string\n    \twith -sign: days until the statement expires (default 30)\n"
      "  -id string\n    \tUnikátní ID balíčku\n"
      "  -into string\n    \twith -make-package or -make-folder: insert the package into this "
      "manifest file\n"
      "  -json\n    \twith -status, -verify, -check or -check-server: one JSON document on "
      "standard output\n"
      "  -key string\n    \twith -sign: the signing key file that -keygen wrote; with "
      "-set-manifest: the league's key (krv-p256:...) to trust for the address\n"
      "  -keygen string\n    \twrite a new league signing key to the file; print its public key "
      "(admin)\n"
      "  -kind string\n    \tskinpack/mod/patch/other (default \"skinpack\")\n"
      "  -make-folder string\n    \tVytvor JSON popis adresare pro FTP/HTTPS bez ZIP\n"
      "  -make-package string\n    \tVytvoř JSON popis ZIP balíčku (admin)\n"
      "  -mode string\n    \tcopy nebo manual (default \"copy\")\n"
      "  -name string\n    \tNázev balíčku\n"
      "  -next-key value\n    \twith -sign: a public key that may sign the next statements "
      "(repeatable)\n"
      "  -output string\n    \tUlozit package.json primo jako UTF-8 bez BOM (PowerShell bez "
      "presmerovani)\n"
      "  -release string\n    \twith -sign: a client release record (release.json) to put into "
      "the statement\n"
      "  -remove string\n    \tput back what every recorded install of the package replaced "
      "(REMOVE)\n"
      "  -restore string\n    \tundo the package's last recorded install (RESTORE PREVIOUS)\n"
      "  -self-update\n    \tupdate KRV Client to the newer release the league signed (exit 10: "
      "newer)\n"
      "  -sequence string\n    \twith -sign: the statement's sequence (default: one more than "
      "the last)\n"
      "  -set-game string\n    \tsave the game folder in config.json (as SAVE SETTINGS does)\n"
      "  -set-manifest string\n    \tsave the league's manifest address in config.json (as SAVE "
      "SETTINGS does)\n"
      "  -sign string\n    \twrite MANIFEST.sig, the league's signed statement of the manifest "
      "(admin)\n"
      "  -status\n    \tshow every package's state in the game folder (exit 0 all ok, 10 action "
      "needed)\n"
      "  -sync\n    \tdownload and install what the game folder needs (UPDATE ALL)\n"
      "  -update-check\n    \tstart as the setup starts a new client after -self-update\n"
      "  -url string\n    \tHTTPS URL ZIP souboru\n"
      "  -verify\n    \thash every listed file again and name the files that differ\n"
      "  -version string\n    \tVerze\n"
      "  -yes\n    \twith -sync, -restore, -remove or -self-update: go ahead without asking\n"
      "KRV Client " KRV_VERSION_TEXT "\n";
  EXPECT_EQ(usage, expected);
}

// Switches take no value of their own; a list collects every value; the
// given options are recorded in order; a mistake on a driver's command line
// is one line.
TEST(Options, SwitchesListsAndDriverDiagnostics) {
  // Mixes the accepted forms in one line: two dashes, a value as the next argument, a value after
  // an equals sign, a switch with an explicit value, and a plain argument that ends the options.
  auto run = parseOptions({"--sync", "-championship", "a", "-championship=b", "-yes", "-json=false",
                           "-data", "d", "left", "-x"},
                          "prog");
  ASSERT_EQ(run.kind, Kind::Run);
  EXPECT_TRUE(run.options.sync);
  EXPECT_TRUE(run.options.yes);
  // A switch can be turned off explicitly: -json=false is accepted and leaves the option false.
  EXPECT_FALSE(run.options.json);
  // Repeating the option appends instead of replacing, and both ways of writing the value land in
  // the same list in command-line order.
  EXPECT_EQ(run.options.championships, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(run.options.data, "d");
  // Names are recorded without dashes, once per use, so championship is there twice. json is there
  // too although its value is false: the list tells what was typed, not what is switched on, and a
  // check for options that do not belong to a command can rely on that.
  EXPECT_EQ(run.options.given, (std::vector<std::string>{"sync", "championship", "championship",
                                                         "yes", "json", "data"}));
  // The first plain argument and what follows it are kept as they are, so -x is not reported as an
  // undefined flag.
  EXPECT_EQ(run.options.rest, (std::vector<std::string>{"left", "-x"}));

  // A switch does not swallow the next argument.
  auto status = parseOptions({"-status", "-json"}, "prog");
  EXPECT_TRUE(status.options.status && status.options.json);
  // The double dash ends the options and is itself dropped; -status after it is a plain argument
  // and selects nothing.
  EXPECT_TRUE(parseOptions({"--", "-status"}, "prog").options.rest ==
              std::vector<std::string>{"-status"});

  // The short form is chosen from the whole command line, not just from the part parsed before the
  // mistake. In the last row -json=maybe fails first and -verify comes after it, yet the
  // diagnostic is still one line.
  struct Case {
    std::vector<std::string> args;
    std::string diagnostics;
  } bad[] = {
      {{"-status", "-bogus"}, "flag provided but not defined: -bogus (-h lists the options)\n"},
      {{"-sync", "-championship"},
       "flag needs an argument: -championship (-h lists the options)\n"},
      {{"-json=maybe", "-verify"},
       "invalid boolean value \"maybe\" for -json (-h lists the options)\n"},
  };
  for (const auto& c : bad) {
    auto out = parseOptions(c.args, "prog");
    EXPECT_EQ(out.kind, Kind::Malformed) << c.diagnostics;
    // Compared for equality and not by its start, so a usage listing after the line would fail
    // here.
    EXPECT_EQ(out.diagnostics, c.diagnostics);
  }
  // Without a driver's command the listing follows, as it always has.
  EXPECT_TRUE(
      parseOptions({"-yes=1"}, "prog")
          .diagnostics.starts_with("invalid boolean value \"1\" for -yes\nUsage of prog:\n"));
}

}  // namespace
}  // namespace krv
