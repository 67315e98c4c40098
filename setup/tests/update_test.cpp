// The update mode against a test LOCALAPPDATA: the replacing step by step,
// a setup ended between any two steps, the way back, and the refusals.
#include <windows.h>

#include "update.h"

#include <thread>

#include "base/version.h"
#include "install.h"
#include "payload.h"
#include "platform/win32_text.h"
#include "setup_env.h"
#include "win_files.h"

namespace krv::setup {
namespace {

constexpr const wchar_t* kKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KRVClient";

// The registry value read back; "" when absent.
std::string displayVersion() {
  wchar_t buf[256];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"DisplayVersion", RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS) {
    return "";
  }
  return win::narrow(buf);
}

class SetupUpdate : public SetupEnv {
 protected:
  void SetUp() override {
    SetupEnv::SetUp();
    setUpdateStepHook(nullptr);
    removeTrialCheckEntry();
    savedVersion_ = displayVersion();
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(setDisplayVersion("1.5.0"));
    ASSERT_TRUE(makeDirs(dir));
    // The installed client: the stand-in built at 1.5.0, which logs its starts.
    oldBytes = readFile(built("krv-update-client-old.exe"));
    ASSERT_FALSE(oldBytes.empty());
    writeFile(f().client, oldBytes);
    newBytes = readFile(built("KRV-Client.exe"));
    setEnv("KRV_UPDATE_CLIENT_LOG", joinPath({root, "client.log"}).c_str());
    setEnv("KRV_UPDATE_CLIENT_FAIL", nullptr);
  }
  void TearDown() override {
    setUpdateStepHook(nullptr);
    removeTrialCheckEntry();
    if (savedVersion_.empty()) {
      RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    } else {
      (void)setDisplayVersion(savedVersion_);
    }
    SetupEnv::TearDown();
  }
  UpdateFiles f() const { return UpdateFiles(dir); }
  // Which client a file holds whole: "old", "new", or neither.
  std::string which(const std::string& path) const {
    const std::string bytes = readFile(path);
    if (bytes == oldBytes) return "old";
    if (bytes == newBytes) return "new";
    return "neither (" + std::to_string(bytes.size()) + " bytes)";
  }
  // Runs the installed client with -help (both clients end at once with
  // status 0); -1 when it could not be started or did not end in 30 s.
  int runInstalled() const {
    const std::wstring exe = win::wide(f().client);
    std::wstring cmd = L"\"" + exe + L"\" -help";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
      return -1;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 30'000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(pi.hProcess, &code);
    } else {
      TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
  }
  std::string clientLog() const { return readFile(joinPath({root, "client.log"})); }
  // Whether the log gets a line holding the text within 20 s.
  bool logGets(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (clientLog().find(text) != std::string::npos) return true;
      Sleep(100);
    }
    return false;
  }

  // The run-once entry as a killed setup leaves it.
  static void setTrialCheckEntry(const std::string& cmd) {
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                        0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::wstring w = win::wide(cmd);
    RegSetValueExW(key, L"!KRVClientTrialCheck", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(w.c_str()),
                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  std::string checkCommand() const { return "\"" + f().checker + "\" --trial-check"; }

  std::string oldBytes, newBytes;

 private:
  std::string savedVersion_;
};

TEST_F(SetupUpdate, ReadsTheInstalledClientsVersion) {
  auto v = programVersion(f().client);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, "1.5.0");
  auto real = programVersion(built("KRV-Client.exe"));
  ASSERT_TRUE(real) << real.error().text();
  EXPECT_EQ(*real, KRV_VERSION_TEXT);
  writeFile(joinPath({root, "plain.exe"}), "no resources");
  EXPECT_FALSE(programVersion(joinPath({root, "plain.exe"})));
}

TEST_F(SetupUpdate, ReplacesKeepingThePreviousAndTouchingNothingElse) {
  writeFile(joinPath({dir, "Uninstall-KRV-Client.exe"}), "uninstaller");
  // Leftovers of an earlier run that was ended.
  writeFile(f().next, "half a client");
  writeFile(f().previousTmp, "half a copy");
  // The went-back record of an earlier update that failed.
  writeFile(f().wentBack, wentBackRecord("1.4.9", "1.5.0"));
  ASSERT_TRUE(replaceInstalled(f(), "1.5.0", kPayloadVersion));
  EXPECT_FALSE(exists(f().wentBack));
  // The trial check is kept: this setup, started at the next sign-in.
  EXPECT_EQ(readFile(f().checker), readFile(built("krv-setup-tests.exe")));
  EXPECT_EQ(trialCheckEntry(), checkCommand());
  EXPECT_EQ(which(f().client), "new");
  EXPECT_EQ(which(f().previous), "old");
  EXPECT_EQ(readFile(f().trial), trialRecord(kPayloadVersion, "1.5.0"));
  EXPECT_FALSE(exists(f().next));
  EXPECT_FALSE(exists(f().previousTmp));
  EXPECT_FALSE(exists(f().trial + ".tmp"));
  EXPECT_EQ(readFile(joinPath({dir, "Uninstall-KRV-Client.exe"})), "uninstaller");
  EXPECT_EQ(displayVersion(), kPayloadVersion);
  EXPECT_TRUE(runs().empty());  // no script: the shortcuts and the entry stay as they are
}

int gStopAt = -1;
bool stopAtGiven(UpdateStep step) { return static_cast<int>(step) == gStopAt; }

TEST_F(SetupUpdate, EndedAfterAnyStepLeavesAWholeClientAndTheNextRunWorks) {
  for (int step = 0; step < kUpdateSteps; ++step) {
    SCOPED_TRACE("ended after step " + std::to_string(step));
    writeFile(f().client, oldBytes);
    DeleteFileW(win::wide(f().trial).c_str());
    ASSERT_TRUE(setDisplayVersion("1.5.0"));
    gStopAt = step;
    setUpdateStepHook(stopAtGiven);
    EXPECT_FALSE(replaceInstalled(f(), "1.5.0", kPayloadVersion));
    const bool replaced = step >= static_cast<int>(UpdateStep::Replace);
    EXPECT_EQ(which(f().client), replaced ? "new" : "old");
    EXPECT_EQ(runInstalled(), 0);
    // Whatever the moment, the next sign-in checks the trial.
    EXPECT_EQ(trialCheckEntry(), checkCommand());
    // The trial record is there exactly when the new client is: the old one
    // leaves a record naming another version alone.
    if (replaced) {
      EXPECT_EQ(readFile(f().trial), trialRecord(kPayloadVersion, "1.5.0"));
    }
    setUpdateStepHook(nullptr);
    if (!replaced) {
      ASSERT_TRUE(replaceInstalled(f(), "1.5.0", kPayloadVersion));
      EXPECT_EQ(which(f().client), "new");
      EXPECT_EQ(which(f().previous), "old");
      EXPECT_FALSE(exists(f().next));
      EXPECT_EQ(displayVersion(), kPayloadVersion);
    }
  }
}

TEST_F(SetupUpdate, GoingBackPutsThePreviousClientBackAndStartsIt) {
  ASSERT_TRUE(replaceInstalled(f(), "1.5.0", kPayloadVersion));
  ASSERT_TRUE(goBack(f(), kPayloadVersion, "1.5.0"));
  EXPECT_EQ(which(f().client), "old");
  EXPECT_EQ(which(f().previous), "old");
  EXPECT_FALSE(exists(f().trial));
  EXPECT_EQ(displayVersion(), "1.5.0");
  // The old client, started with no arguments, finds the record naming it.
  EXPECT_TRUE(logGets("started 1.5.0\nwentback " + wentBackRecord(kPayloadVersion, "1.5.0")))
      << clientLog();
}

TEST_F(SetupUpdate, AWayBackThatMeetsAFailureStillMakesItsOtherSteps) {
  ASSERT_TRUE(replaceInstalled(f(), "1.5.0", kPayloadVersion));
  // The went-back record cannot be written (a folder holds its temporary name).
  ASSERT_TRUE(makeDirs(f().wentBack + ".tmp"));
  EXPECT_FALSE(goBack(f(), kPayloadVersion, "1.5.0"));
  EXPECT_EQ(which(f().client), "old");
  EXPECT_FALSE(exists(f().trial));
  EXPECT_EQ(displayVersion(), "1.5.0");
  EXPECT_EQ(trialCheckEntry(), "");
  EXPECT_TRUE(logGets("started 1.5.0")) << clientLog();
}

TEST_F(SetupUpdate, OnlyARecordSurelyGoneCountsAsGone) {
  writeFile(f().trial, "{}");
  EXPECT_EQ(recordState(f().trial), RecordState::Present);
  EXPECT_EQ(recordState(f().wentBack), RecordState::Gone);
  // Its folder out of reach: the record may well be there.
  EXPECT_EQ(recordState(joinPath({root, "gone", "KRV-Client.trial"})), RecordState::Unknown);
  EXPECT_EQ(recordState(joinPath({dir, "KRV-Client.trial", "x"})), RecordState::Unknown);
}

// A second setup while one holds the installation's lock, or while the
// installed client has not finished its trial, changes nothing.
TEST_F(SetupUpdate, NoUpdateOverAnOpenTrial) {
  const std::string notInstalled =
      std::string("; the update to ") + kPayloadVersion + " was not installed.";
  UpdateRequest req;
  req.pid = 0x7ffffff0;
  const UpdateTimes quick{std::chrono::milliseconds(100), std::chrono::seconds(1),
                          std::chrono::milliseconds(300)};
  {
    // The lock held by another thread (a mutex lets its own thread in again).
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
      auto lock = UpdateLock::take(dir, std::chrono::milliseconds(0));
      if (lock) SetEvent(held);
      WaitForSingleObject(release, 10'000);
    });
    ASSERT_EQ(WaitForSingleObject(held, 5'000), WAIT_OBJECT_0);
    auto r = runUpdate(req, quick);
    SetEvent(release);
    holder.join();
    CloseHandle(release);
    CloseHandle(held);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Another update of KRV Client is under way" + notInstalled);
    EXPECT_EQ(which(f().client), "old");
    EXPECT_FALSE(exists(f().previous));
    EXPECT_EQ(trialCheckEntry(), "");
  }
  // The new client on trial, its setup ended: the kept previous is the good one.
  writeFile(f().client, readFile(built("krv-update-client-new.exe")));
  writeFile(f().previous, oldBytes);
  writeFile(f().trial, trialRecord("1.6.0", "1.5.0"));
  auto r = runUpdate(req, quick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "KRV Client 1.6.0 has not finished its trial since it was installed" + notInstalled);
  EXPECT_EQ(which(f().previous), "old");
  EXPECT_EQ(readFile(f().trial), trialRecord("1.6.0", "1.5.0"));
  EXPECT_EQ(readFile(f().client), readFile(built("krv-update-client-new.exe")));
}

TEST_F(SetupUpdate, TheTrialCheckFinishesATrialNobodyWatches) {
  const std::string newClient = readFile(built("krv-update-client-new.exe"));
  const std::string record = trialRecord("1.6.0", "1.5.0");
  struct Case {
    const char* what;
    bool newInstalled;  // the client on trial in place (else the old one)
    bool withRecord;
    bool fails;  // the client on trial exits at once
    bool lockHeld;
    std::optional<TrialOutcome> outcome;
    const char* client;   // "old" or "new" afterwards
    const char* version;  // DisplayVersion afterwards
    const char* log;
  } cases[] = {
      {"unclaimed, the client fails", true, true, true, false, TrialOutcome::WentBack, "old",
       "1.5.0",
       "started 1.6.0\nexit 3\nstarted 1.5.0\nwentback "
       "{\"failed\":\"1.6.0\",\"version\":\"1.5.0\"}\n"},
      {"unclaimed, the client marks itself", true, true, false, false, TrialOutcome::Good, "new",
       "1.6.0", "started 1.6.0\nmarked good\n"},
      {"ended before the rename", false, true, false, false, std::nullopt, "old", "1.5.0", ""},
      {"marked good by hand, ended before DisplayVersion", true, false, false, false, std::nullopt,
       "new", "1.6.0", ""},
      {"a setup watches", true, true, false, true, std::nullopt, "new", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(win::wide(joinPath({root, "client.log"})).c_str());
    DeleteFileW(win::wide(f().wentBack).c_str());
    writeFile(f().client, c.newInstalled ? newClient : oldBytes);
    writeFile(f().previous, oldBytes);
    if (c.withRecord) {
      writeFile(f().trial, record);
    } else {
      DeleteFileW(win::wide(f().trial).c_str());
    }
    // DisplayVersion names the other client than the installed one.
    ASSERT_TRUE(setDisplayVersion(c.newInstalled ? "1.5.0" : "1.6.0"));
    setTrialCheckEntry(checkCommand());
    setEnv("KRV_UPDATE_CLIENT_FAIL", c.fails ? "1.6.0" : nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder;
    if (c.lockHeld) {
      holder = std::thread([&] {
        auto lock = UpdateLock::take(dir, std::chrono::milliseconds(0));
        if (lock) SetEvent(held);
        WaitForSingleObject(release, 10'000);
      });
      ASSERT_EQ(WaitForSingleObject(held, 5'000), WAIT_OBJECT_0);
    }
    auto r = checkTrial({std::chrono::milliseconds(100), std::chrono::seconds(3)});
    SetEvent(release);
    if (holder.joinable()) holder.join();
    CloseHandle(release);
    CloseHandle(held);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.outcome);
    EXPECT_TRUE(readFile(f().client) == (c.client == std::string("old") ? oldBytes : newClient));
    if (c.lockHeld) {
      EXPECT_EQ(readFile(f().trial), record);
      EXPECT_EQ(trialCheckEntry(), checkCommand());
      EXPECT_EQ(displayVersion(), "1.5.0");
      continue;
    }
    EXPECT_FALSE(exists(f().trial));
    EXPECT_EQ(trialCheckEntry(), "");
    EXPECT_EQ(displayVersion(), c.version);
    EXPECT_EQ(which(f().previous), "old");
    if (c.outcome == TrialOutcome::WentBack) {
      EXPECT_TRUE(logGets(c.log)) << clientLog();
    } else {
      EXPECT_EQ(clientLog(), c.log);
    }
  }
}

TEST_F(SetupUpdate, TheNewClientsTrialEndsGoodOnlyWhenItDeletesTheRecord) {
  // The stand-in at 1.6.0 in place of the new client, on trial.
  writeFile(f().client, readFile(built("krv-update-client-new.exe")));
  struct Case {
    const char* what;
    const char* failVar;  // the variable that names 1.6.0, if any
    bool startCommand;
    bool good;
    const char* started;
  } cases[] = {
      {"marks itself", nullptr, false, true, "started 1.6.0\nmarked good\n"},
      {"marks itself after -update-check", nullptr, true, true,
       "started 1.6.0 -update-check\nmarked good\n"},
      {"exits at once", "KRV_UPDATE_CLIENT_FAIL", false, false, "started 1.6.0\nexit 3\n"},
      {"hangs", "KRV_UPDATE_CLIENT_HANG", false, false, "started 1.6.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(win::wide(joinPath({root, "client.log"})).c_str());
    writeFile(f().trial, trialRecord("1.6.0", "1.5.0"));
    setEnv("KRV_UPDATE_CLIENT_FAIL", nullptr);
    setEnv("KRV_UPDATE_CLIENT_HANG", nullptr);
    if (c.failVar != nullptr) setEnv(c.failVar, "1.6.0");
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(tryNewClient(f(), c.startCommand, std::chrono::seconds(3)), c.good);
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_EQ(exists(f().trial), !c.good);
    EXPECT_EQ(clientLog(), c.started);
    // Only the hanging client is waited for to the end of the limit.
    if (std::string(c.what) == "hangs") {
      EXPECT_GE(took, 3000u);
    } else {
      EXPECT_LT(took, 3000u);
    }
  }
  // A trial record naming another version is left alone: no mark, and the
  // client's end is the end of the trial.
  setEnv("KRV_UPDATE_CLIENT_HANG", nullptr);
  writeFile(f().trial, trialRecord("1.7.0", "1.6.0"));
  EXPECT_FALSE(tryNewClient(f(), false, std::chrono::seconds(3)));
  EXPECT_EQ(readFile(f().trial), trialRecord("1.7.0", "1.6.0"));
}

// A started program; its handle is closed on destruction.
struct Child {
  PROCESS_INFORMATION pi{};
  bool started = false;
  explicit Child(const std::string& exe, const std::wstring& args = L"") {
    std::wstring cmd = L"\"" + win::wide(exe) + L"\"" + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    started = CreateProcessW(win::wide(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &si, &pi) != 0;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!started) return;
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // The exit status, or -1 when it has not ended within 60 s.
  int wait() const {
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 60'000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(pi.hProcess, &code);
    }
    return static_cast<int>(code);
  }
};

// The whole update as the client starts it: the test setup at 1.6.0 (its
// payload the stand-in client at 1.6.0) over the stand-in at 1.5.0, waiting
// for a running client that ends only after the setup has started.
TEST_F(SetupUpdate, TheSetupWaitsReplacesAndKeepsOrGoesBack) {
  const std::string newBytes16 = readFile(built("krv-update-client-new.exe"));
  struct Case {
    const char* what;
    bool startCommand;
    bool fail;
    int status;
    const char* log;
  } cases[] = {
      {"the new client marks itself", false, false, 0, "started 1.6.0\nmarked good\n"},
      {"from the command line", true, false, 0, "started 1.6.0 -update-check\nmarked good\n"},
      {"the new client exits at once", false, true, 2,
       "started 1.6.0\nexit 3\nstarted 1.5.0\nwentback "
       "{\"failed\":\"1.6.0\",\"version\":\"1.5.0\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(f().client, oldBytes);
    ASSERT_TRUE(setDisplayVersion("1.5.0"));
    DeleteFileW(win::wide(joinPath({root, "client.log"})).c_str());
    // The client that hands over, still running when the setup starts.
    setEnv("KRV_UPDATE_CLIENT_LOG", nullptr);
    setEnv("KRV_UPDATE_CLIENT_HANG", "1.5.0");
    Child running(built("krv-update-client-old.exe"));
    ASSERT_TRUE(running.started);
    setEnv("KRV_UPDATE_CLIENT_HANG", nullptr);
    setEnv("KRV_UPDATE_CLIENT_LOG", joinPath({root, "client.log"}).c_str());
    setEnv("KRV_UPDATE_CLIENT_FAIL", c.fail ? "1.6.0" : nullptr);
    std::wstring args = L" --update --wait " + std::to_wstring(running.pi.dwProcessId);
    if (c.startCommand) args += L" --start-command";
    Child setup(built("krv-setup-update-new.exe"), args);
    ASSERT_TRUE(setup.started);
    Sleep(500);
    EXPECT_EQ(which(f().client), "old");  // nothing replaced while the client runs
    EXPECT_EQ(WaitForSingleObject(setup.pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(running.pi.hProcess, 0);
    EXPECT_EQ(setup.wait(), c.status);
    if (c.fail) {
      EXPECT_EQ(which(f().client), "old");
      EXPECT_EQ(displayVersion(), "1.5.0");
      EXPECT_TRUE(logGets(c.log)) << clientLog();
    } else {
      EXPECT_EQ(readFile(f().client), newBytes16);
      EXPECT_EQ(displayVersion(), "1.6.0");
      EXPECT_EQ(clientLog(), c.log);
    }
    EXPECT_EQ(which(f().previous), "old");
    EXPECT_FALSE(exists(f().trial));
  }
}

TEST_F(SetupUpdate, AFailedStepBeforeTheRenameLeavesTheInstalledClient) {
  // The trial record cannot be written (a folder holds its temporary name).
  // The kept previous client of an earlier update has been replaced by the
  // copy of this one by then, which is the one installed still. A trial
  // record naming another version, left by a replacing ended before its
  // rename, does not hold the update up.
  writeFile(f().previous, "older client");
  writeFile(f().trial, trialRecord("1.5.9", "1.5.0"));
  ASSERT_TRUE(makeDirs(f().trial + ".tmp"));
  UpdateRequest req;
  req.pid = 0x7ffffff0;
  auto r = runUpdate(req, {std::chrono::milliseconds(100), std::chrono::seconds(1)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().ends_with(std::string("; the update to ") + kPayloadVersion +
                                         " was not installed."))
      << r.error().text();
  EXPECT_EQ(which(f().client), "old");
  EXPECT_EQ(which(f().previous), "old");  // the kept copy of this client
  EXPECT_FALSE(exists(f().next));
  EXPECT_FALSE(exists(f().trial));
  EXPECT_FALSE(exists(f().wentBack));
  EXPECT_EQ(displayVersion(), "1.5.0");
  EXPECT_EQ(trialCheckEntry(), "");
}

TEST_F(SetupUpdate, RefusesWithoutChangingAnything) {
  const std::string notInstalled =
      std::string("; the update to ") + kPayloadVersion + " was not installed.";
  UpdateRequest req;
  req.pid = GetCurrentProcessId();  // still running: the wait ends unfinished
  auto waited = runUpdate(req, {std::chrono::milliseconds(300), std::chrono::seconds(1)});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), "KRV Client did not close" + notInstalled);

  DeleteFileW(win::wide(f().client).c_str());
  req.pid = 0x7ffffff0;
  auto missing = runUpdate(req, {std::chrono::milliseconds(100), std::chrono::seconds(1)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "KRV Client is not installed for this account" + notInstalled);

  writeFile(f().client, oldBytes);
  setEnv("LOCALAPPDATA", "");
  auto noFolder = runUpdate(req, {std::chrono::milliseconds(100), std::chrono::seconds(1)});
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().text(), "Windows LOCALAPPDATA was not available" + notInstalled);

  for (const std::string& p : {f().previous, f().next, f().trial, f().wentBack}) {
    EXPECT_FALSE(exists(p)) << p;
  }
  EXPECT_EQ(displayVersion(), "1.5.0");
}

}  // namespace
}  // namespace krv::setup
