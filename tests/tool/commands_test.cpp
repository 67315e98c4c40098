/*
 * Runs a table of argument lists through parseOptions and then chooseCommand, the two steps that
 * turn a command line into one command. Parsing has to succeed for each row, so a refusal in the
 * table is one that chooseCommand makes: two commands at once, an option that does not go with the
 * command, a stray argument or bad encoding. An accepted row is checked by its command, a refused
 * one by the full text of its error.
 */
#include "tool/commands.h"

#include <gtest/gtest.h>

namespace krv {
namespace {

// What the command line asks for, and every refusal that needs no network.
TEST(Commands, Choice) {
  struct Case {
    std::vector<std::string> args;
    // Compared only when the row is accepted. In a refused row it is filler: -remove with -json
    // names Remove here but yields no command.
    CommandKind kind;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {{}, CommandKind::Window, ""},
      {{"-id", "x"}, CommandKind::Window, ""},  // the window ignores the tool's options
      {{"-make-folder", "d", "-id", "x", "-output", "o"}, CommandKind::Descriptor, ""},
      {{"-status"}, CommandKind::StatusReport, ""},
      {{"-status", "-json", "-championship", "a", "-championship", "b", "-data", "d"},
       CommandKind::StatusReport,
       ""},
      {{"--verify", "--json"}, CommandKind::Verify, ""},
      {{"-sync", "-yes", "-championship=a"}, CommandKind::Sync, ""},
      {{"-status=false", "-sync"}, CommandKind::Sync, ""},
      {{"-status", "-sync"},
       CommandKind::StatusReport,
       "one command at a time: -status and -sync were both given"},
      {{"-make-folder", "d", "-verify"},
       CommandKind::StatusReport,
       "one command at a time: -make-folder and -verify were both given"},
      {{"-sync", "-json"}, CommandKind::StatusReport, "-json does not go with -sync"},
      {{"-status", "-yes"}, CommandKind::StatusReport, "-yes does not go with -status"},
      {{"-restore", "gt3-skins", "-yes", "-data", "d"}, CommandKind::Restore, ""},
      {{"-remove", "gt3-skins"}, CommandKind::Remove, ""},
      {{"-remove", "gt3-skins", "-json"}, CommandKind::Remove, "-json does not go with -remove"},
      {{"-restore", "a", "-remove", "b"},
       CommandKind::Restore,
       "one command at a time: -restore and -remove were both given"},
      {{"-status", "-id", "x"}, CommandKind::StatusReport, "-id does not go with -status"},
      {{"-make-package", "a.zip", "-yes"},
       CommandKind::StatusReport,
       "-yes does not go with -make-package"},
      {{"-json"},
       CommandKind::StatusReport,
       "-json goes with -status, -verify, -check or -check-server"},
      {{"-yes"},
       CommandKind::StatusReport,
       "-yes goes with -sync, -restore, -remove or -self-update"},
      {{"-championship", "a"},
       CommandKind::StatusReport,
       "-championship goes with -make-package, -status, -sync or -verify"},
      {{"-status", "extra"}, CommandKind::StatusReport, "unexpected argument: \"extra\""},
      {{"-status", "-data", "caf\xE9"},
       CommandKind::StatusReport,
       "argument is not valid UTF-8: \"caf\\xe9\""},
      {{"-set-manifest", "https://a.test/m.json", "-key", "k", "-data", "d"},
       CommandKind::SetManifest,
       ""},
      {{"-set-game", ""}, CommandKind::SetGame, ""},  // an empty folder is a value
      {{"-set-game", "g", "-key", "k"}, CommandKind::SetGame, "-key does not go with -set-game"},
      {{"-set-game", "g", "-set-manifest", "u"},
       CommandKind::SetGame,
       "one command at a time: -set-manifest and -set-game were both given"},
      {{"-set-game", "g", "extra"}, CommandKind::SetGame, "unexpected argument: \"extra\""},
      {{"-key", "k"}, CommandKind::StatusReport, "-key goes with -set-manifest or -sign"},
      // The tool takes paths in any encoding, as it always has.
      {{"-make-package", "caf\xE9.zip"}, CommandKind::Descriptor, ""},
  };
  for (const auto& c : cases) {
    // The rows share the same checks, so the joined arguments tell which one failed. The row
    // without arguments has an empty label.
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    auto parsed = parseOptions(c.args, "prog");
    // A failed ASSERT ends the whole test, so the rows after it are not tried.
    ASSERT_EQ(parsed.kind, OptionsOutcome::Kind::Run) << label;
    // Encoding is judged here and depends on the command: the byte 0xE9 gets through parsing, then
    // -status refuses it and -make-package takes it.
    auto chosen = chooseCommand(parsed.options, c.args);
    if (c.refusal.empty()) {
      ASSERT_TRUE(chosen) << label << chosen.error().text();
      EXPECT_EQ(*chosen, c.kind) << label;
    } else {
      ASSERT_FALSE(chosen) << label;
      // The order of the names in a clash is fixed by the tool, not by the command line: -set-game
      // given before -set-manifest is still reported as "-set-manifest and -set-game".
      EXPECT_EQ(chosen.error().text(), c.refusal) << label;
    }
  }
}

}  // namespace
}  // namespace krv
