// Installing the embedded client into a test LOCALAPPDATA.
#include <windows.h>

#include "install.h"

#include <regex>

#include "base/version.h"
#include "payload.h"
#include "platform/host.h"
#include "platform/win32_text.h"
#include "setup_env.h"
#include "win_files.h"

namespace krv::setup {
namespace {

// Names the files that an installation may leave in dir, the folder SetupEnv works out but does
// not create. A test that needs files there beforehand must call makeDirs(dir) first.
class SetupInstall : public SetupEnv {
 protected:
  std::string file(const char* name) const { return joinPath({dir, name}); }
  std::string client() const { return file("KRV-Client.exe"); }
  std::string backup() const { return file("KRV-Client.backup.exe"); }
  std::string tmp() const { return file("KRV-Client-new.exe.tmp"); }
  std::string uninstaller() const { return file("Uninstall-KRV-Client.exe"); }
  static std::string builtClient() { return readFile(built("KRV-Client.exe")); }
};

// Opens a file so that it can be neither deleted nor written, as Windows
// holds a running program's executable.
struct Locked {
  HANDLE h;
  explicit Locked(const std::string& path)
      : h(CreateFileW(win::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, 0, nullptr)) {}
  ~Locked() { CloseHandle(h); }
};

// Each needle must occur after the previous one.
void expectInOrder(const std::string& text, const std::vector<std::string>& needles) {
  std::size_t at = 0;
  for (const auto& n : needles) {
    std::size_t found = text.find(n, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << n << "\n" << text;
    at = found + n.size();
  }
}

void expectRegistrationScript(const std::string& s) {
  const std::string key =
      "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KRVClient";
  expectInOrder(s, {
                       "$version = '" KRV_VERSION_TEXT "'",
                       "$ErrorActionPreference = 'Stop'",
                       "$root = Join-Path $env:LOCALAPPDATA 'Programs\\Korvane\\KRV Client'",
                       "$client = Join-Path $root 'KRV-Client.exe'",
                       "$uninstaller = Join-Path $root 'Uninstall-KRV-Client.exe'",
                       "$key = '" + key + "'",
                       "New-Item -Path $key -Force",
                   });
  // The eight values, in order, each typed and forced.
  const char* values[][3] = {
      {"DisplayName", "String", "'KRV Client - Korvane'"},
      {"DisplayVersion", "String", "$version"},
      {"Publisher", "String", "'Korvane'"},
      {"DisplayIcon", "String", "\"$client,0\""},
      {"UninstallString", "String", "('\"' + $uninstaller + '\" --uninstall')"},
      {"InstallLocation", "String", "$root"},
      {"NoModify", "DWord", "1"},
      {"NoRepair", "DWord", "1"},
  };
  // The first row, for example, becomes: New-ItemProperty -Path $key -Name 'DisplayName'
  // -PropertyType String -Value 'KRV Client - Korvane' -Force.
  std::vector<std::string> lines;
  for (auto& v : values) {
    lines.push_back(std::string("New-ItemProperty -Path $key -Name '") + v[0] + "' -PropertyType " +
                    v[1] + " -Value " + v[2] + " -Force");
  }
  // Searching from the key's creation onwards proves that no value is set before its key exists.
  expectInOrder(s.substr(s.find("New-Item -Path $key -Force")), lines);
  // Shortcuts are the setup's own work, after this script.
  EXPECT_EQ(s.find("WScript.Shell"), std::string::npos);
  EXPECT_EQ(s.find(".lnk"), std::string::npos);
}

TEST_F(SetupInstall, FirstInstallationUnpacksTheBuiltClientAndRegisters) {
  auto st = install();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readFile(client()), builtClient());
  EXPECT_EQ(readFile(uninstaller()), readFile(host::executablePath()));
  EXPECT_FALSE(exists(backup()));
  EXPECT_FALSE(exists(tmp()));
  auto got = runs();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info["localappdata"], lad);
  EXPECT_EQ(got[0].info["stdhandles"], "yes");
  EXPECT_EQ(got[0].info["guarded"], "yes");
  expectRegistrationScript(got[0].script);
}

// The installed client replaces the older backup, so there is one backup however often the setup
// runs. A leftover temporary file that can be deleted does not stop the installation.
TEST_F(SetupInstall, SecondInstallationKeepsOneBackupAndRemovesOldCmdFiles) {
  ASSERT_TRUE(makeDirs(dir));
  writeFile(client(), "previous client");
  writeFile(backup(), "older backup");
  writeFile(file("Odinstalovat-KRV-Client.cmd"), "@echo off");
  writeFile(file("Obnovit-Predchozi-Klient.cmd"), "@echo off");
  writeFile(tmp(), "left over from an interrupted run");
  auto st = install();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readFile(backup()), "previous client");
  EXPECT_EQ(readFile(client()), builtClient());
  EXPECT_FALSE(exists(tmp()));
  EXPECT_FALSE(exists(file("Odinstalovat-KRV-Client.cmd")));
  EXPECT_FALSE(exists(file("Obnovit-Predchozi-Klient.cmd")));
  // Installing again over the now idle client backs the installed one up.
  ASSERT_TRUE(install());
  // After the second run the backup is the client that the first run unpacked, and "previous
  // client" is gone.
  EXPECT_EQ(readFile(backup()), builtClient());
  auto got = runs();
  ASSERT_EQ(got.size(), 2u);
  // The registration script does not depend on what was installed before, and its -Force switches
  // let it run over an existing key.
  EXPECT_EQ(got[1].script, got[0].script);
}

// The backup is copied before the old client is removed, so it exists although the removal fails.
// The failure ends the installation there: the temporary file is cleaned up, and neither the
// uninstaller nor the registration follows.
TEST_F(SetupInstall, RunningClientIsKeptAndReported) {
  ASSERT_TRUE(makeDirs(dir));
  writeFile(client(), "running client");
  Locked running(client());
  auto st = install();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("close the running KRV Client, then retry: remove "))
      << st.error().text();
  EXPECT_EQ(readFile(client()), "running client");
  EXPECT_EQ(readFile(backup()), "running client");
  EXPECT_FALSE(exists(tmp()));
  EXPECT_FALSE(exists(uninstaller()));
  EXPECT_TRUE(runs().empty());
}

// The new client is unpacked to the temporary name before the installed one is touched. When that
// file cannot be created, the client stays as it was and no backup is made.
TEST_F(SetupInstall, UndeletableLeftoverFailsTheExclusiveCreation) {
  ASSERT_TRUE(makeDirs(dir));
  writeFile(client(), "installed client");
  writeFile(tmp(), "held open");
  Locked held(tmp());
  auto st = install();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("create " + tmp() + ": ")) << st.error().text();
  // The file that was already there keeps its content, so the failure path neither overwrites nor
  // truncates it.
  EXPECT_EQ(readFile(tmp()), "held open");
  EXPECT_EQ(readFile(client()), "installed client");
  EXPECT_FALSE(exists(backup()));
  EXPECT_TRUE(runs().empty());
}

// The script's one UTF-8 line (here as a Czech Windows would word it) is the
// error's last part, unchanged; no shortcut is made after a failed entry.
TEST_F(SetupInstall, FailingRegistrationKeepsTheNewClient) {
  // The literals are split where the next letter is a hex digit: without the break, the a after
  // \xbe and the e after \x99 would be read as part of the escape.
  const std::string line =
      "P\xc5\x99\xc3\xadstup k po\xc5\xbe"
      "adovan\xc3\xa9mu kl\xc3\xad\xc4\x8di registru byl odep\xc5\x99"
      "en.";
  setEnv("FAKE_PS_EXIT", "1");
  // The line break is added here but not expected in the error, which shows that the output is
  // trimmed.
  setEnv("FAKE_PS_ERROR", (line + "\r\n").c_str());
  auto st = install();
  ASSERT_FALSE(st);
  // Each layer puts its own prefix in front: first the registration step, then the PowerShell run
  // with its exit status, and last the output.
  EXPECT_EQ(st.error().text(),
            "registering Windows application: Windows shortcut setup: exit status 1; " + line);
  // Registration comes after the files are in place, and its failure does not roll them back.
  EXPECT_EQ(readFile(client()), builtClient());
  EXPECT_TRUE(exists(uninstaller()));
  EXPECT_FALSE(exists(joinPath({desktop, "KRV Client.lnk"})));
}

TEST_F(SetupInstall, NeedsLocalAppData) {
  // An unset variable and an empty one must give the same error. The cast gives both list elements
  // one type, without which the loop's list could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    setEnv("LOCALAPPDATA", value);
    auto st = install();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "Windows LOCALAPPDATA was not available");
  }
  // The refusal comes before any folder is made or any script is run.
  EXPECT_FALSE(exists(joinPath({lad, "Programs"})));
  EXPECT_TRUE(runs().empty());
}

TEST(SetupPaths, SamePathIgnoresLetterCaseAsTheFileSystemDoes) {
  const std::string installed =
      "C:\\Users\\Ji\xc5\x99\xc3\xad\\AppData\\Local\\Programs\\Korvane\\KRV "
      "Client\\Uninstall-KRV-Client.exe";
  // The two equal cases differ in letter case, slash direction and "." or ".." segments. The
  // others differ in an accent, a suffix or the drive, and each of these must keep the paths
  // apart.
  struct Case {
    const char* other;
    bool same;
  } cases[] = {
      {"c:/users/JI\xc5\x98\xc3\x8d/appdata/LOCAL/programs/korvane/krv client/./"
       "UNINSTALL-krv-client.exe",
       true},
      {"C:\\Users\\Ji\xc5\x99\xc3\xad\\AppData\\Local\\Temp\\..\\Programs\\Korvane\\"
       "KRV Client\\Uninstall-KRV-Client.exe",
       true},
      {"C:\\Users\\Jiri\\AppData\\Local\\Programs\\Korvane\\KRV "
       "Client\\Uninstall-KRV-Client.exe",
       false},  // ordinal: no folding of accents
      {"C:\\Users\\Ji\xc5\x99\xc3\xad\\AppData\\Local\\Programs\\Korvane\\KRV "
       "Client\\Uninstall-KRV-Client.exe.bak",
       false},
      {"D:\\Users\\Ji\xc5\x99\xc3\xad\\AppData\\Local\\Programs\\Korvane\\KRV "
       "Client\\Uninstall-KRV-Client.exe",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(samePath(installed, c.other), c.same) << c.other;
  // Greek and Cyrillic capitals match their small letters; sharp s is not "SS".
  EXPECT_TRUE(samePath("C:\\\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91\\\xd0\x96",
                       "c:\\\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1\\\xd0\xb6"));
  // Ordinal comparison matches one character with one character, so a single letter cannot equal
  // two. The literal is split because the e would otherwise extend the hex escape.
  EXPECT_FALSE(
      samePath("C:\\Stra\xc3\x9f"
               "e",
               "C:\\STRASSE"));
}

// installDir() itself does not fail without LOCALAPPDATA: the empty first part drops out and a
// relative path remains. install() has to refuse that case before it uses the path.
TEST_F(SetupInstall, InstallDirFollowsLocalAppData) {
  EXPECT_EQ(installDir(), dir);
  setEnv("LOCALAPPDATA", nullptr);
  EXPECT_EQ(installDir(), "Programs\\Korvane\\KRV Client");
}

}  // namespace
}  // namespace krv::setup
