/*
 * Checks how command line arguments become options, and what the usage text says, without starting
 * the program. Lists of arguments go through parseOptions under the program name "prog", and the
 * outcome is compared by kind, exit status and, unless it is malformed, the parsed values. The
 * usage text is compared as a whole with a literal copy.
 */
#include "tool/options.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

using Kind = OptionsOutcome::Kind;

// One dash or two mean the same, and a value follows "=" or is the next argument. Only the first
// "=" splits, so -id=a=b gives "a=b". "-output=" is complete with its empty value and does not
// swallow the -id behind it. Parsing stops at the first problem: in -bogus -h the help is not
// reached.
TEST(Options, Syntax) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    // kind2 is the expected value of the -kind option, as the name kind is taken by the outcome.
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
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    OptionsOutcome out = parseOptions(c.args, "prog");
    EXPECT_EQ(out.kind, c.kind) << label;
    // Asking for help is no error and ends with 0 like a run; 2 is for malformed arguments.
    EXPECT_EQ(out.exitStatus(), c.kind == Kind::Malformed ? 2 : 0) << label;
    if (c.kind == Kind::Malformed) continue;
    EXPECT_EQ(out.options.makePackage, c.makePackage) << label;
    EXPECT_EQ(out.options.id, c.id) << label;
    EXPECT_EQ(out.options.kind, c.kind2) << label;
    // An empty start matches whatever the diagnostics hold, so the Run rows demand nothing of
    // them.
    EXPECT_TRUE(out.diagnostics.starts_with(c.diagnosticStart)) << label << "\n" << out.diagnostics;
  }
}

TEST(Options, UsageListsAllNineWithHelpAndDefaults) {
  const std::string usage = usageText("krv-client");
  const std::string expected =
      "Usage of krv-client:\n"
      "  -id string\n    \tUnikátní ID balíčku\n"
      "  -kind string\n    \tskinpack/mod/patch/other (default \"skinpack\")\n"
      "  -make-folder string\n    \tVytvor JSON popis adresare pro FTP/HTTPS bez ZIP\n"
      "  -make-package string\n    \tVytvoř JSON popis ZIP balíčku (admin)\n"
      "  -mode string\n    \tcopy nebo manual (default \"copy\")\n"
      "  -name string\n    \tNázev balíčku\n"
      "  -output string\n    \tUlozit package.json primo jako UTF-8 bez BOM (PowerShell bez "
      "presmerovani)\n"
      "  -url string\n    \tHTTPS URL ZIP souboru\n"
      "  -version string\n    \tVerze\n";
  // Any change to a description, a default or the alphabetical order of the options must be made
  // in the copy above too.
  EXPECT_EQ(usage, expected);
}

}  // namespace
}  // namespace krv
