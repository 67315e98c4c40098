// -self-update asks before it hands the client over to a setup: with
// nobody to ask and no -yes it does nothing at all, as -sync.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/jobs/self_update.h"
#include "platform/fs.h"
#include "support/temp_dir.h"
#include "tool/commands.h"
#include "tool/driver.h"

namespace krv {
namespace {

#ifdef _WIN32
// Flushes and rewinds before reading back what the command wrote. The file stays open; the test
// closes it at its end.
std::string contentOf(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

TEST(SelfUpdateCommand, RefusesWithoutATerminalOrYes) {
  test::TempDir data;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  int asked = 0;
  DriverConsole io;
  io.out = out;
  io.err = err;
  io.write = [](std::FILE* f, std::string_view t) { std::fwrite(t.data(), 1, t.size(), f); };
  // Would agree if asked, so a command that wrongly put the question would go ahead; the counter
  // shows that it was never put.
  io.readLine = [&asked]() -> std::optional<std::string> {
    ++asked;
    return "y";
  };
  io.catchInterrupts = [](const char*) {};
  io.countInterrupts = [](bool) {};
  io.interrupts = [] { return 0; };
  // Filled by hand, without the parser. yes keeps its default, so nothing has agreed to the update
  // in advance.
  Options opts;
  opts.selfUpdate = true;
  opts.data = data.path();
  EXPECT_EQ(runDriverCommand(CommandKind::SelfUpdate, opts, io), kExitUsage);
  EXPECT_EQ(contentOf(err),
            "-self-update asks before it changes anything: run it on a terminal, or add -yes\n");
  EXPECT_EQ(contentOf(out), "");
  EXPECT_EQ(asked, 0);
  // The refusal comes before any work on disk, so not even the update folder is created.
  EXPECT_FALSE(test::exists(updateFolder(data.path())));
  std::fclose(out);
  std::fclose(err);
}
#endif

// The rows are well-formed for the parser, which the ASSERT below confirms. Refusing options that
// do not fit together is left to chooseCommand, so false rows fail there and not in parseOptions.
TEST(SelfUpdateCommand, TakesOnlyDataAndYes) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
  };
  const Case cases[] = {
      {{"-self-update"}, true},
      {{"-self-update", "-yes", "-data", "x"}, true},
      {{"-self-update", "-json"}, false},
      {{"-self-update", "-sync"}, false},
      {{"-update-check", "-data", "x"}, true},
      {{"-update-check", "-yes"}, false},
  };
  for (const Case& c : cases) {
    auto parsed = parseOptions(c.args, "krv-client");
    ASSERT_EQ(parsed.kind, OptionsOutcome::Kind::Run);
    auto chosen = chooseCommand(parsed.options, c.args);
    EXPECT_EQ(static_cast<bool>(chosen), c.accepted) << c.args.back();
    // An empty result is a refusal and must not be dereferenced.
    if (chosen) {
      EXPECT_TRUE(*chosen == CommandKind::SelfUpdate || *chosen == CommandKind::UpdateCheck);
    }
  }
}

}  // namespace
}  // namespace krv
