/*
 * Runs runEntry with fake services and checks the exit status, the text on both output streams and
 * which service was called. The helper run builds the services, hands over two temporary files as
 * the streams and collects what happened in an EntryRun. The test then compares these records for
 * command lines that lead to the window, a package description, a driver's command, the help or a
 * refusal.
 */
#include "tool/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/version.h"
#include "platform/fs.h"
#include "support/env_override.h"
#include "support/temp_dir.h"

namespace krv {
namespace {

// Rewinds first, because the stream was just written and C wants a repositioning between writing
// and reading. The file stays open, so the caller still has to close it.
std::string drain(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

struct EntryRun {
  int status = -1;
  std::string out, err;
  int windows = 0, descriptors = 0;
  std::vector<CommandKind> commands;
};

// windowOpens: none for a build without a window.
EntryRun run(const std::vector<std::string>& args, std::optional<bool> windowOpens) {
  EntryRun r;
  EntryServices services;
  // Without a value runWindow stays unset, which is how runEntry sees a build that has no window;
  // false instead means a window that fails to open.
  if (windowOpens) {
    services.runWindow = [&r, opens = *windowOpens](App&) {
      ++r.windows;
      return opens;
    };
  }
  services.describePackage = [&](const Options& o, std::FILE* out, std::FILE*) {
    ++r.descriptors;
    // The text shows which option reached the service: with both make options given, makeFolder is
    // set and "folder" is written.
    std::fputs(o.makeFolder.empty() ? "package\n" : "folder\n", out);
    return 0;
  };
  services.runCommand = [&](CommandKind kind, const Options&) {
    r.commands.push_back(kind);
    // 10 differs from the 0, 1 and 2 expected elsewhere, so finding it in the exit status shows
    // the command's own result was passed on.
    return 10;
  };
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  r.status = runEntry(args, "krv-client", services, out, err);
  // A tmpfile is deleted when it is closed, so the text has to be read out before fclose.
  r.out = drain(out);
  r.err = drain(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

TEST(Entry, HandOver) {
  test::TempDir tmp;
  // The data folder would be below these; nothing may appear there.
  test::EnvOverride appdata("APPDATA", tmp / "cfg");
  test::EnvOverride xdg("XDG_CONFIG_HOME", tmp / "cfg");

  auto tool = run({"-make-package", "a.zip", "-make-folder", "dir"}, true);
  EXPECT_EQ(tool.status, 0);
  EXPECT_EQ(tool.descriptors, 1);
  EXPECT_EQ(tool.windows, 0);
  EXPECT_EQ(tool.out, "folder\n");

  auto window = run({}, true);
  EXPECT_EQ(window.status, 0);
  EXPECT_EQ(window.windows, 1);
  EXPECT_EQ(window.err, "");

  auto noWindow = run({}, false);
  EXPECT_EQ(noWindow.status, 1);
  EXPECT_EQ(noWindow.err, "Failed to start native Windows window\n");

  // Without a window, no command is a usage mistake.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-id", "x"}}) {
    auto none = run(args, std::nullopt);
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(
        none.err.starts_with("no command given, and this build has no window\n"
                             "Usage of krv-client:\n"))
        << none.err;
    EXPECT_TRUE(none.err.ends_with("KRV Client " KRV_VERSION_TEXT "\n")) << none.err;
  }
  EXPECT_EQ(run({"-status"}, std::nullopt).commands, std::vector{CommandKind::StatusReport});

  // Help wins although a complete -make-package comes before it: the listing goes to the error
  // stream and no service runs.
  auto help = run({"-make-package", "a.zip", "-h"}, true);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.descriptors + help.windows, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of krv-client:\n"));

  auto bad = run({"-nope"}, true);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.descriptors + bad.windows, 0);

  // A driver's command is handed over with its status; a refusal runs nothing.
  auto status = run({"-status", "-json"}, true);
  EXPECT_EQ(status.status, 10);
  EXPECT_EQ(status.commands, std::vector<CommandKind>{CommandKind::StatusReport});
  EXPECT_EQ(status.windows + status.descriptors, 0);

  for (const auto& args : std::vector<std::vector<std::string>>{{"-status", "-verify"},
                                                                {"-sync", "-bogus"},
                                                                {"-json"},
                                                                {"-make-package", "a", "-sync"}}) {
    auto refused = run(args, true);
    EXPECT_EQ(refused.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(refused.windows + refused.descriptors + refused.commands.size(), 0u);
    // Exactly one newline means a one-line refusal without the usage listing.
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  }

  // Stands last so that it covers the runs above: none of them may create the data folder.
  EXPECT_FALSE(test::exists(tmp / "cfg"));
}

}  // namespace
}  // namespace krv
