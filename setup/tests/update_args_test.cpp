// The update mode's command line and the records it leaves for the client.
#include <gtest/gtest.h>

#include "update.h"

namespace krv::setup {
namespace {

TEST(SetupUpdateArgs, TakesTheHandoverCommandLine) {
  auto plain = parseUpdateArgs({"--update", "--wait", "4242"});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->pid, 4242u);
  EXPECT_FALSE(plain->startCommand);
  auto command = parseUpdateArgs({"--start-command", "--update", "--wait", "7"});
  ASSERT_TRUE(command) << command.error().text();
  EXPECT_EQ(command->pid, 7u);
  EXPECT_TRUE(command->startCommand);
  EXPECT_TRUE(wantsUpdate({"x", "--update"}));
  EXPECT_FALSE(wantsUpdate({"--uninstall"}));
}

TEST(SetupUpdateArgs, RefusesWhatIsNotTheHandover) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--update"}, "--update needs --wait PID"},
      {{"--update", "--wait"}, "--wait needs the process id of KRV Client"},
      {{"--update", "--wait", "12x"}, "--wait takes a process id, not \"12x\""},
      {{"--update", "--wait", "0"}, "--wait takes a process id, not \"0\""},
      {{"--update", "--wait", "-1"}, "--wait takes a process id, not \"-1\""},
      {{"--update", "--wait", "1", "--wait", "2"}, "unknown argument \"--wait\" for --update"},
      {{"--update", "--wait", "1", "--uninstall"}, "unknown argument \"--uninstall\" for --update"},
      {{"--wait", "1"}, "--update missing"},
  };
  for (const auto& c : cases) {
    auto r = parseUpdateArgs(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(SetupUpdateRecords, NameTheVersionsAsTheClientReadsThem) {
  EXPECT_EQ(trialRecord("2.4.1", "2.4.0"), R"({"version":"2.4.1","previous":"2.4.0"})");
  EXPECT_EQ(wentBackRecord("2.4.1", "2.4.0"), R"({"failed":"2.4.1","version":"2.4.0"})");
  EXPECT_EQ(trialRecord("1\"2", "a\\b"), R"({"version":"1\"2","previous":"a\\b"})");
}

TEST(SetupUpdateRecords, ATrialRecordIsReadBackAsWritten) {
  for (const auto& [version, previous] : {std::pair{"2.4.1", "2.4.0"}, std::pair{"1\"2", "a\\b"}}) {
    auto r = parseTrialRecord(trialRecord(version, previous));
    ASSERT_TRUE(r) << version;
    EXPECT_EQ(r->version, version);
    EXPECT_EQ(r->previous, previous);
  }
  for (const char* bad :
       {"", "{}", R"({"version":"2.4.1"})", R"({"version":"","previous":"1"})",
        R"({"version":"2.4.1","previous":"2.4.0"} )", R"({"version":"2\x","previous":"2.4.0"})",
        R"({"version":"2.4.1","previous":"2.4.0)"}) {
    EXPECT_FALSE(parseTrialRecord(bad)) << bad;
  }
  EXPECT_TRUE(wantsTrialCheck({"--trial-check"}));
  EXPECT_FALSE(wantsTrialCheck({"--update"}));
}

}  // namespace
}  // namespace krv::setup
