// Handing scripts to powershell.exe: the four arguments, the hidden window,
// waiting with combined output, and starting without waiting.
#include <windows.h>

#include "powershell.h"

#include "ps_encoded.h"
#include "setup_env.h"
#include "win_files.h"

namespace krv::setup {
namespace {

using SetupPowerShell = SetupEnv;

TEST_F(SetupPowerShell, WaitingRunGetsFourArgumentsHiddenAndTheExactScript) {
  const std::string script = "Write-Output 'Ahoj \xc4\x8d\xc3\xa1u \xf0\x9f\x98\x80'\n$x = 1\n";
  ASSERT_TRUE(runPowerShell(script, true));
  auto got = runs();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive",
                                                   "-EncodedCommand", psEncoded(script)}));
  EXPECT_EQ(got[0].script, script);
  EXPECT_EQ(got[0].info["showwindow"], "yes");
  EXPECT_EQ(got[0].info["show"], "0");  // SW_HIDE
  EXPECT_EQ(got[0].info["stdhandles"], "yes");
}

TEST_F(SetupPowerShell, FailureCarriesStatusAndTrimmedCombinedOutput) {
  setEnv("FAKE_PS_EXIT", "3");
  setEnv("FAKE_PS_OUTPUT", "\r\n  first line\r\n");
  setEnv("FAKE_PS_ERROR", "New-Item : denied\r\n\r\n");
  auto st = runPowerShell("exit 3", true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "Windows shortcut setup: exit status 3; first line\r\nNew-Item : denied");
}

TEST_F(SetupPowerShell, MissingPowerShellIsAShortcutSetupFailure) {
  setEnv("PATH", (root + ";relative\\dir").c_str());
  auto st = runPowerShell("x", true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("Windows shortcut setup: ")) << st.error().text();
  EXPECT_NE(st.error().text().find("powershell.exe"), std::string::npos);
  EXPECT_TRUE(runs().empty());
}

TEST_F(SetupPowerShell, DetachedRunIsNotWaitedFor) {
  // The stand-in holds until the gate file appears: a waiting start would not
  // return before the gate opens, and the stand-in would report a timeout.
  const std::string gate = joinPath({root, "gate"});
  setEnv("FAKE_PS_GATE", gate.c_str());
  setEnv("FAKE_PS_EXIT", "9");
  ASSERT_TRUE(runPowerShell("Start-Sleep -Seconds 2", false));
  EXPECT_TRUE(runs().empty());
  writeFile(gate, "");
  for (int i = 0; i < 200 && runs().empty(); ++i) Sleep(50);
  auto got = runs();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info["gate"], "opened");
  EXPECT_EQ(got[0].info["show"], "0");
  EXPECT_EQ(got[0].info["stdhandles"], "no");
  EXPECT_EQ(got[0].script, "Start-Sleep -Seconds 2");
}

}  // namespace
}  // namespace krv::setup
