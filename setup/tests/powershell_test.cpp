// Handing scripts to powershell.exe: the four arguments, the hidden window,
// the guarded form of the script, waiting with combined output, and starting
// without waiting.
#include <windows.h>

#include "powershell.h"

#include "platform/win32_text.h"
#include "ps_encoded.h"
#include "setup_env.h"
#include "shell_scripts.h"
#include "win_files.h"

namespace krv::setup {
namespace {

using SetupPowerShell = SetupEnv;

TEST_F(SetupPowerShell, WaitingRunGetsFourArgumentsHiddenAndTheExactScript) {
  // The text has characters of two, three and four UTF-16 bytes' worth of trouble in one place:
  // accented letters, and an emoji that needs a surrogate pair.
  const std::string script = "Write-Output 'Ahoj \xc4\x8d\xc3\xa1u \xf0\x9f\x98\x80'\n$x = 1\n";
  ASSERT_TRUE(runPowerShell(script, true));
  auto got = runs();
  ASSERT_EQ(got.size(), 1u);
  // The script travels only in its encoded, guarded form, so quotes and line breaks in it never
  // meet command-line parsing.
  EXPECT_EQ(got[0].args,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-EncodedCommand",
                                      psEncoded(guardedScript(script))}));
  EXPECT_EQ(got[0].script, guardedScript(script));
  EXPECT_EQ(got[0].info["guarded"], "yes");
  EXPECT_EQ(got[0].info["showwindow"], "yes");
  EXPECT_EQ(got[0].info["show"], "0");  // SW_HIDE
  EXPECT_EQ(got[0].info["stdhandles"], "yes");
}

// Standard output and standard error end up in one text. White space goes only from its two ends,
// so the line break between the two messages stays.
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
  // The exit status of 9 must not turn into an error, because the call has returned before the
  // process ends.
  setEnv("FAKE_PS_EXIT", "9");
  ASSERT_TRUE(runPowerShell("Start-Sleep -Seconds 2", false));
  // With the gate still closed there can be no finished record, so an empty list shows that the
  // call came back early.
  EXPECT_TRUE(runs().empty());
  writeFile(gate, "");
  // Polls for up to 200 times 50 ms, about ten seconds, and stops at the first finished record.
  for (int i = 0; i < 200 && runs().empty(); ++i) Sleep(50);
  auto got = runs();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info["gate"], "opened");
  EXPECT_EQ(got[0].info["show"], "0");
  // Nobody waits to read the output, so a detached run gets no standard handles.
  EXPECT_EQ(got[0].info["stdhandles"], "no");
  EXPECT_EQ(got[0].script, guardedScript("Start-Sleep -Seconds 2"));
}

// The stand-in's own check of the guarded form, run on it directly: a script
// that could let PowerShell write its error in CLIXML is refused.
TEST_F(SetupPowerShell, StandInRefusesScriptsThatDoNotCatchTheirFailures) {
  const std::string exe = joinPath({fakebin, "powershell.exe"});
  auto run = [&](const std::string& script) {
    std::wstring cmd =
        L"\"" + win::wide(exe) + L"\" -EncodedCommand " + win::wide(psEncoded(script));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
      return -1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
  };
  const std::string body = "$ErrorActionPreference = 'Stop'\nRemove-Item -LiteralPath 'x'\n";
  EXPECT_EQ(run(guardedScript(body)), 0);
  std::string noEncoding = guardedScript(body);
  noEncoding.erase(
      noEncoding.find("  [Console]::OutputEncoding"),
      noEncoding.find("$ErrorActionPreference") - noEncoding.find("  [Console]::OutputEncoding"));
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"bare script", body},
      {"no UTF-8 output", noEncoding},
      {"body leaving the try block", guardedScript("}\nRemove-Item -LiteralPath 'x'\ntry {\n")},
      {"catch that does not exit",
       guardedScript(body).substr(0, guardedScript(body).find("  exit 1")) + "}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.script), 97) << c.what;
  auto got = runs();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].info["guarded"], "yes");
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].info["guarded"], "no") << i;
}

}  // namespace
}  // namespace krv::setup
