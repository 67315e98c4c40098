#include <windows.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "install.h"
#include "payload.h"
#include "platform/host.h"
#include "platform/win32_text.h"
#include "update.h"
#include "win_files.h"

namespace krv::setup {
namespace {

UpdateStepHook gHook = nullptr;

bool stopAfter(UpdateStep step) { return gHook != nullptr && gHook(step); }

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KRVClient";
constexpr const wchar_t* kRunOnceKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// "!": Windows deletes the value only once the command has ended, so a
// check cut short by a sign-out runs again at the next sign-in.
constexpr const wchar_t* kTrialCheckValue = L"!KRVClientTrialCheck";

// An open process handle, closed on destruction.
struct ProcessHandle {
  HANDLE h = nullptr;
  ProcessHandle() = default;
  explicit ProcessHandle(HANDLE handle) : h(handle) {}
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() {
    if (h != nullptr) CloseHandle(h);
  }
};

// Starts the installed client (working folder: the installation folder),
// giving its process handle.
Result<HANDLE> startClient(const UpdateFiles& f, bool updateCheck) {
  const std::wstring exe = win::wide(f.client);
  std::wstring cmd = L"\"" + exe + L"\"";
  if (updateCheck) cmd += L" -update-check";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      win::wide(f.dir).c_str(), &si, &pi)) {
    return fail(winError("start", f.client, GetLastError()));
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// A rename over a program that has just ended: Windows may hold its file a
// moment longer, so a refused rename is tried again for a few seconds.
Status replaceSoon(const std::string& from, const std::string& to) {
  Status st;
  for (int i = 0; i < 50; ++i) {
    st = replaceFile(from, to);
    if (st) return st;
    Sleep(100);
  }
  return st;
}

// Until the trial record is gone (the new client is good), the process has
// ended with the record still there, or the time is up.
// Only a record surely gone counts: one that cannot be looked at for a
// moment (the folder out of reach, access refused) is still there.
bool watchTrial(HANDLE process, const UpdateFiles& f, std::chrono::milliseconds limit) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    if (recordState(f.trial) == RecordState::Gone) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(100, end - now));
    const DWORD waited = WaitForSingleObject(process, slice);
    if (waited == WAIT_OBJECT_0) return recordState(f.trial) == RecordState::Gone;
    if (waited == WAIT_FAILED) Sleep(slice);
  }
}

// A small file's bytes.
Result<std::string> readSmall(const std::string& path) {
  auto in = WinFile::openRead(path);
  if (!in) return fail(in.error());
  std::string out;
  char buf[4096];
  for (;;) {
    auto got = in->read(buf, sizeof buf);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    out.append(buf, *got);
    if (out.size() > 65536) return fail(path + " is larger than a record");
  }
  return out;
}

// The running setup's own file.
std::string ownPath() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return win::narrow(self);
}

// The setup kept in the installation folder and the run-once entry that
// starts it with --trial-check.
Status keepChecker(const UpdateFiles& f) {
  const auto wrap = [](const Error& e) { return fail(Error::wrap("keeping the trial check", e)); };
  DeleteFileW(win::wide(f.checkerTmp).c_str());
  Status st = copyFile(ownPath(), f.checkerTmp);
  if (st) st = flushFile(f.checkerTmp);
  if (st) st = replaceFile(f.checkerTmp, f.checker);
  if (!st) {
    DeleteFileW(win::wide(f.checkerTmp).c_str());
    return wrap(st.error());
  }
  HKEY key;
  LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, kRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr);
  if (r != ERROR_SUCCESS) return wrap(winError("open", "the run-once entries", r));
  const std::wstring cmd = L"\"" + win::wide(f.checker) + L"\" --trial-check";
  r = RegSetValueExW(key, kTrialCheckValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(cmd.c_str()),
                     static_cast<DWORD>((cmd.size() + 1) * sizeof(wchar_t)));
  RegFlushKey(key);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return wrap(winError("set", "the run-once entry", r));
  return {};
}

// The version the installed client names, or `fallback`.
std::string installedVersion(const UpdateFiles& f, std::string_view fallback) {
  auto v = programVersion(f.client);
  return v ? *v : std::string(fallback);
}

}  // namespace

void setUpdateStepHook(UpdateStepHook hook) { gHook = hook; }

Result<UpdateLock> UpdateLock::take(const std::string& dir, std::chrono::milliseconds wait) {
  // One name per folder, however it is spelt: the cleaned path in capitals,
  // hashed (FNV-1a), as a mutex name holds no backslash.
  std::wstring path = win::wide(cleanPath(dir));
  CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  std::uint64_t h = 14695981039346656037ull;
  for (wchar_t c : path) {
    h = (h ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t name[64];
  swprintf(name, 64, L"Local\\KRVClient-Update-%016llx", static_cast<unsigned long long>(h));
  HANDLE m = CreateMutexW(nullptr, FALSE, name);
  if (m == nullptr) return fail(winError("create", "the update lock", GetLastError()));
  const DWORD got = WaitForSingleObject(m, static_cast<DWORD>(wait.count()));
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    CloseHandle(m);
    return fail("Another update of KRV Client is under way");
  }
  return UpdateLock(m);
}

UpdateLock::~UpdateLock() {
  if (h_ == nullptr) return;
  ReleaseMutex(h_);
  CloseHandle(h_);
}

RecordState recordState(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(win::wide(path).c_str(), GetFileExInfoStandard, &data)) {
    return RecordState::Present;
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND ? RecordState::Gone : RecordState::Unknown;
}

std::string trialCheckEntry() {
  wchar_t buf[4096];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunOnceKey, kTrialCheckValue, RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS) {
    return "";
  }
  return win::narrow(buf);
}

void removeTrialCheckEntry() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunOnceKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  RegDeleteValueW(key, kTrialCheckValue);
  RegFlushKey(key);
  RegCloseKey(key);
}

Result<std::string> programVersion(const std::string& exe) {
  const std::wstring path = win::wide(exe);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return fail(winError("read the version of", exe, GetLastError()));
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
    return fail(winError("read the version of", exe, GetLastError()));
  }
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* tr = nullptr;
  UINT trSize = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr),
                      &trSize) ||
      trSize < sizeof(Translation)) {
    return fail(exe + " names no version");
  }
  wchar_t query[64];
  swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", tr->language, tr->codePage);
  wchar_t* text = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&text), &len) || len == 0) {
    return fail(exe + " names no version");
  }
  std::wstring value(text, len);
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  if (value.empty()) return fail(exe + " names no version");
  return win::narrow(value);
}

Status setDisplayVersion(std::string_view version) {
  HKEY key;
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_SET_VALUE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  if (opened != ERROR_SUCCESS) {
    return fail(winError("open", "the installed-applications entry", opened));
  }
  const std::wstring value = win::wide(version);
  const LSTATUS set = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegFlushKey(key);
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) {
    return fail(winError("set DisplayVersion of", "the installed-applications entry", set));
  }
  return {};
}

Status settleDisplayVersion(const UpdateFiles& f, std::string_view fallback) {
  return setDisplayVersion(installedVersion(f, fallback));
}

Status replaceInstalled(const UpdateFiles& f, std::string_view oldVersion,
                        std::string_view newVersion, bool* replaced) {
  const auto stopped = [] { return Status(fail("stopped")); };
  if (replaced != nullptr) *replaced = false;
  // A leftover of an earlier run that was ended goes first, and so does the
  // went-back record of an earlier update: the client that started this
  // one has read it.
  DeleteFileW(win::wide(f.previousTmp).c_str());
  DeleteFileW(win::wide(f.next).c_str());
  DeleteFileW(win::wide(f.wentBack).c_str());
  DeleteFileW(win::wide(f.wentBack + ".tmp").c_str());
  if (auto st = keepChecker(f); !st) return st;
  if (stopAfter(UpdateStep::KeepChecker)) return stopped();
  if (auto st = copyFile(f.client, f.previousTmp); !st) {
    return fail(Error::wrap("keeping the previous client", st.error()));
  }
  if (auto st = flushFile(f.previousTmp); !st) {
    return fail(Error::wrap("keeping the previous client", st.error()));
  }
  if (stopAfter(UpdateStep::CopyPrevious)) return stopped();
  if (auto st = replaceFile(f.previousTmp, f.previous); !st) {
    return fail(Error::wrap("keeping the previous client", st.error()));
  }
  if (stopAfter(UpdateStep::KeepPrevious)) return stopped();
  if (auto st = decodePayload(f.next); !st) return st;
  if (auto st = flushFile(f.next); !st) return st;
  if (stopAfter(UpdateStep::WriteNext)) return stopped();
  if (auto st = writeFileDurably(f.trial, trialRecord(newVersion, oldVersion)); !st) return st;
  if (stopAfter(UpdateStep::WriteTrial)) return stopped();
  if (auto st = replaceFile(f.next, f.client); !st) {
    return fail(Error::wrap("installing client executable", st.error()));
  }
  if (replaced != nullptr) *replaced = true;
  if (stopAfter(UpdateStep::Replace)) return stopped();
  if (auto st = setDisplayVersion(newVersion); !st) return st;
  if (stopAfter(UpdateStep::SetVersion)) return stopped();
  return {};
}

Status goBack(const UpdateFiles& f, std::string_view failedVersion, std::string_view oldVersion) {
  // A copy, so that the previous client stays for a later way back; the
  // temporary copy is then renamed over the client in one step.
  DeleteFileW(win::wide(f.previousTmp).c_str());
  Status st = copyFile(f.previous, f.previousTmp);
  if (st) st = flushFile(f.previousTmp);
  if (st) st = replaceSoon(f.previousTmp, f.client);
  if (!st) {
    // The new client stays with its record and the trial check's entry,
    // which goes back at the next sign-in.
    DeleteFileW(win::wide(f.previousTmp).c_str());
    return fail(Error::wrap("putting the previous client back", st.error()));
  }
  Status first;
  const auto note = [&first](Status s) {
    if (first && !s) first = std::move(s);
  };
  note(settleDisplayVersion(f, oldVersion));
  if (auto rm = removeFile(f.trial); rm || rm.error().notFound()) {
    removeTrialCheckEntry();
  } else {
    note(std::move(rm));
  }
  note(writeFileDurably(f.wentBack, wentBackRecord(failedVersion, oldVersion)));
  if (auto old = startClient(f, false); old) {
    CloseHandle(*old);
  } else {
    note(fail(old.error()));
  }
  return first;
}

bool tryNewClient(const UpdateFiles& f, bool startCommand, std::chrono::milliseconds limit) {
  auto started = startClient(f, startCommand);
  if (!started) return false;
  ProcessHandle client(*started);
  if (watchTrial(client.h, f, limit)) return true;
  TerminateProcess(client.h, 1);
  WaitForSingleObject(client.h, 10'000);
  return false;
}

Result<TrialOutcome> runUpdate(const UpdateRequest& req, const UpdateTimes& times) {
  const std::string newVersion = kPayloadVersion;
  const std::string notInstalled = "; the update to " + newVersion + " was not installed.";
  // The client that started the update ends promptly; one that has ended
  // already cannot be opened, and there is nothing to wait for.
  if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, req.pid); h != nullptr) {
    ProcessHandle running(h);
    const auto ms = static_cast<DWORD>(times.waitForClient.count());
    if (WaitForSingleObject(h, ms) != WAIT_OBJECT_0) {
      return fail("KRV Client did not close" + notInstalled);
    }
  }
  // Without LOCALAPPDATA the folder would be relative to the working folder.
  if (host::get("LOCALAPPDATA").value_or("").empty()) {
    return fail("Windows LOCALAPPDATA was not available" + notInstalled);
  }
  // A setup that is just ending its own trial lets go of the lock at once.
  auto lock = UpdateLock::take(installDir(), times.lockWait);
  if (!lock) return fail(lock.error().text() + notInstalled);
  if (!statOK(joinPath({installDir(), "KRV-Client.exe"}))) {
    return fail("KRV Client is not installed for this account" + notInstalled);
  }
  const UpdateFiles f(installDir());
  auto oldVersion = programVersion(f.client);
  if (!oldVersion) return fail(oldVersion.error().text() + notInstalled);

  // An earlier trial: with the lock free, nobody watches it. While its
  // record names the installed client, that client has not proven itself.
  switch (recordState(f.trial)) {
    case RecordState::Gone:
      break;
    case RecordState::Unknown:
      return fail("Cannot look at " + f.trial + notInstalled);
    case RecordState::Present: {
      auto text = readSmall(f.trial);
      if (!text) return fail(text.error().text() + notInstalled);
      auto record = parseTrialRecord(*text);
      if (record && record->version == *oldVersion) {
        return fail("KRV Client " + *oldVersion +
                    " has not finished its trial since it was installed" + notInstalled);
      }
      // Left by a replacing that did not come to its rename, or a way back
      // that did: the installed client is the kept one.
      if (auto rm = removeFile(f.trial); !rm && !rm.error().notFound()) {
        return fail(rm.error().text() + notInstalled);
      }
      break;
    }
  }

  bool replaced = false;
  if (auto st = replaceInstalled(f, *oldVersion, newVersion, &replaced); !st) {
    if (replaced) {
      // The new client was in place already: the previous one goes back.
      if (auto back = goBack(f, newVersion, *oldVersion); !back) {
        return fail(st.error().text() + notInstalled + " Going back to " + *oldVersion +
                    " failed too: " + back.error().text());
      }
      return fail(st.error().text() + notInstalled);
    }
    // Still the previous client under its own name: the new files go.
    DeleteFileW(win::wide(f.next).c_str());
    DeleteFileW(win::wide(f.trial).c_str());
    DeleteFileW(win::wide(f.previousTmp).c_str());
    removeTrialCheckEntry();
    (void)setDisplayVersion(*oldVersion);
    return fail(st.error().text() + notInstalled);
  }

  if (tryNewClient(f, req.startCommand, times.trial)) {
    removeTrialCheckEntry();
    (void)settleDisplayVersion(f, newVersion);
    return TrialOutcome::Good;
  }
  if (auto st = goBack(f, newVersion, *oldVersion); !st) {
    return fail("The update to " + newVersion + " did not start, and going back to " + *oldVersion +
                " failed: " + st.error().text());
  }
  return TrialOutcome::WentBack;
}

Result<std::optional<TrialOutcome>> checkTrial(const UpdateTimes& times) {
  using Outcome = std::optional<TrialOutcome>;
  if (host::get("LOCALAPPDATA").value_or("").empty()) {
    return fail("Windows LOCALAPPDATA was not available");
  }
  // A setup holding the lock watches the trial itself.
  auto lock = UpdateLock::take(installDir(), std::chrono::milliseconds(0));
  if (!lock) return Outcome();
  const UpdateFiles f(installDir());
  if (!statOK(f.client)) {
    removeTrialCheckEntry();
    return Outcome();
  }
  const RecordState state = recordState(f.trial);
  if (state == RecordState::Unknown) return fail("Cannot look at " + f.trial);
  std::optional<TrialRecord> record;
  if (state == RecordState::Present) {
    auto text = readSmall(f.trial);
    if (!text) return fail(text.error());
    record = parseTrialRecord(*text);
  }
  // A client whose version cannot be read now keeps its record for the
  // next check.
  auto installed = programVersion(f.client);
  if (!installed) return fail(installed.error());
  if (!record || record->version != *installed) {
    // Nothing on trial: a record of another version is a leftover.
    if (state == RecordState::Present) {
      if (auto rm = removeFile(f.trial); !rm && !rm.error().notFound()) return fail(rm.error());
    }
    (void)setDisplayVersion(*installed);
    removeTrialCheckEntry();
    return Outcome();
  }
  if (tryNewClient(f, false, times.trial)) {
    removeTrialCheckEntry();
    (void)setDisplayVersion(*installed);
    return Outcome(TrialOutcome::Good);
  }
  if (auto st = goBack(f, record->version, record->previous); !st) {
    return fail("KRV Client " + record->version + " did not start, and going back to " +
                record->previous + " failed: " + st.error().text());
  }
  return Outcome(TrialOutcome::WentBack);
}

}  // namespace krv::setup
