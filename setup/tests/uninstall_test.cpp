// Removing the client: shortcuts and entry first, then the client's files,
// then the delayed removal of the uninstaller; the data stays.
#include <windows.h>

#include "install.h"
#include "platform/win32_text.h"
#include "setup_env.h"
#include "win_files.h"

namespace krv::setup {
namespace {

class SetupUninstall : public SetupEnv {
 protected:
  std::string file(const char* name) const { return joinPath({dir, name}); }
  void SetUp() override {
    SetupEnv::SetUp();
    ASSERT_TRUE(makeDirs(dir));
    writeFile(file("KRV-Client.exe"), "client");
    writeFile(file("Uninstall-KRV-Client.exe"), "uninstaller");
    writeFile(file("Odinstalovat-KRV-Client.cmd"), "@echo off");
    // An update's files: the kept previous client and its records.
    writeFile(file("KRV-Client.previous.exe"), "previous client");
    writeFile(file("KRV-Client.wentback"), "{}");
    // What an update ended on the way leaves, and its trial check.
    for (const char* name :
         {"KRV-Client.previous.exe.tmp", "KRV-Client.trial.tmp", "KRV-Client.wentback.tmp",
          "KRV-Client.trialcheck.exe", "KRV-Client.trialcheck.exe.tmp"}) {
      writeFile(file(name), "left");
    }
    // No backup, no icon, no second .cmd file: missing files are passed over.
    ASSERT_TRUE(makeDirs(joinPath({lad, "KRV-Client"})));
    writeFile(joinPath({lad, "KRV-Client", "config.json"}), "{}");
  }
};

// Each search starts just past the previous match, so the pieces must follow one another without
// overlapping, and a piece listed twice must occur twice. A failed assertion leaves only this
// helper; the calling test goes on and is still marked as failed.
void expectInOrder(const std::string& text, const std::vector<std::string>& needles) {
  std::size_t at = 0;
  for (const auto& n : needles) {
    std::size_t found = text.find(n, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << n << "\n" << text;
    at = found + n.size();
  }
}

TEST_F(SetupUninstall, RemovesClientFilesAndLeavesTheRestToTheDelayedRemoval) {
  auto st = uninstallClient();
  ASSERT_TRUE(st) << st.error().text();
  for (const char* gone :
       {"KRV-Client.exe", "Odinstalovat-KRV-Client.cmd", "KRV-Client.previous.exe",
        "KRV-Client.wentback", "KRV-Client.previous.exe.tmp", "KRV-Client.trial.tmp",
        "KRV-Client.wentback.tmp", "KRV-Client.trialcheck.exe", "KRV-Client.trialcheck.exe.tmp"}) {
    EXPECT_FALSE(exists(file(gone))) << gone;
  }
  EXPECT_EQ(readFile(file("Uninstall-KRV-Client.exe")), "uninstaller");
  EXPECT_EQ(readFile(joinPath({lad, "KRV-Client", "config.json"})), "{}");

  for (int i = 0; i < 200 && runs().size() < 2; ++i) Sleep(50);
  auto got = runs();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].info["stdhandles"], "yes");  // unregistration, waited for
  expectInOrder(
      got[0].script,
      {
          "$ErrorActionPreference = 'Stop'",
          "(Join-Path $desktop 'KRV Client.lnk'), (Join-Path $group 'KRV Client.lnk'), "
          "(Join-Path $programs 'KRV Client.lnk')",
          "if (Test-Path -LiteralPath $link) { Remove-Item -LiteralPath $link -Force }",
          "try {",
          "Get-ChildItem -LiteralPath $group -Force | Select-Object -First 1",
          "Remove-Item -LiteralPath $group -Force",
          "} catch { }",
          "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KRVClient'",
          "if (Test-Path -LiteralPath $key) { Remove-Item -LiteralPath $key -Recurse -Force }",
      });
  EXPECT_EQ(got[1].info["stdhandles"], "no");  // delayed removal, detached
  EXPECT_EQ(got[1].info["show"], "0");
  expectInOrder(got[1].script, {
                                   "Start-Sleep -Seconds 2",
                                   "Join-Path $env:LOCALAPPDATA 'Programs\\Korvane\\KRV Client'",
                                   "'Uninstall-KRV-Client.exe'",
                                   "$attempt -lt 10",
                                   "Remove-Item -LiteralPath $uninstaller -Force",
                                   "Start-Sleep -Seconds 1",
                                   "foreach ($folder in @($root, (Join-Path $env:LOCALAPPDATA "
                                   "'Programs\\Korvane')))",
                                   "Get-ChildItem -LiteralPath $folder -Force",
                                   "Select-Object -First 1",
                                   "Remove-Item -LiteralPath $folder -Force",
                               });
  EXPECT_EQ(got[1].script.find("-Recurse"), std::string::npos);
}

TEST_F(SetupUninstall, RunningClientStopsTheRemoval) {
  writeFile(file("KRV-Client.backup.exe"), "backup");
  HANDLE running = CreateFileW(win::wide(file("KRV-Client.exe")).c_str(), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  auto st = uninstallClient();
  CloseHandle(running);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("close KRV Client and retry: remove " +
                                            file("KRV-Client.exe") + ": "))
      << st.error().text();
  EXPECT_TRUE(exists(file("KRV-Client.backup.exe")));  // later files are not tried
  EXPECT_EQ(runs().size(), 1u);                        // the entry is already gone
  // Once the client has ended, a second pass completes.
  ASSERT_TRUE(uninstallClient());
  EXPECT_FALSE(exists(file("KRV-Client.exe")));
  EXPECT_FALSE(exists(file("KRV-Client.backup.exe")));
  // The detached removal writes its record into this test's folder: let it
  // finish before the folder goes.
  for (int i = 0; i < 200 && runs().size() < 3; ++i) Sleep(50);
  EXPECT_EQ(runs().size(), 3u);
}

TEST_F(SetupUninstall, FailingUnregistrationTouchesNoFile) {
  setEnv("FAKE_PS_EXIT", "5");
  setEnv("FAKE_PS_OUTPUT", "Remove-Item : denied\r\n");
  auto st = uninstallClient();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Windows shortcut setup: exit status 5; Remove-Item : denied");
  EXPECT_EQ(readFile(file("KRV-Client.exe")), "client");
  EXPECT_EQ(runs().size(), 1u);
}

// The variable is checked before any script is run, hence no recorded run at all.
TEST_F(SetupUninstall, RefusesWithoutLocalAppData) {
  setEnv("LOCALAPPDATA", nullptr);
  auto st = uninstallClient();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Windows LOCALAPPDATA was not available");
  EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace krv::setup
