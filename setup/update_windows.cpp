#include <windows.h>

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
bool watchTrial(HANDLE process, const UpdateFiles& f, std::chrono::milliseconds limit) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    if (!statOK(f.trial)) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(100, end - now));
    if (WaitForSingleObject(process, slice) == WAIT_OBJECT_0) return !statOK(f.trial);
  }
}

}  // namespace

void setUpdateStepHook(UpdateStepHook hook) { gHook = hook; }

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

Status replaceInstalled(const UpdateFiles& f, std::string_view oldVersion,
                        std::string_view newVersion, bool* replaced) {
  const auto stopped = [] { return Status(fail("stopped")); };
  if (replaced != nullptr) *replaced = false;
  // A leftover of an earlier run that was ended goes first.
  DeleteFileW(win::wide(f.previousTmp).c_str());
  DeleteFileW(win::wide(f.next).c_str());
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
    DeleteFileW(win::wide(f.previousTmp).c_str());
    return fail(Error::wrap("putting the previous client back", st.error()));
  }
  if (auto v = setDisplayVersion(oldVersion); !v) return v;
  if (auto rm = removeFile(f.trial); !rm && !rm.error().notFound()) return rm;
  if (auto w = writeFileDurably(f.wentBack, wentBackRecord(failedVersion, oldVersion)); !w) {
    return w;
  }
  auto old = startClient(f, false);
  if (!old) return fail(old.error());
  CloseHandle(*old);
  return {};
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
  if (!statOK(joinPath({installDir(), "KRV-Client.exe"}))) {
    return fail("KRV Client is not installed for this account" + notInstalled);
  }
  const UpdateFiles f(installDir());
  auto oldVersion = programVersion(f.client);
  if (!oldVersion) return fail(oldVersion.error().text() + notInstalled);

  bool replaced = false;
  if (auto st = replaceInstalled(f, *oldVersion, newVersion, &replaced); !st) {
    if (replaced) {
      // The new client was in place already: the previous one goes back.
      (void)goBack(f, newVersion, *oldVersion);
      return fail(st.error().text() + notInstalled);
    }
    // Still the previous client under its own name: the new files go.
    DeleteFileW(win::wide(f.next).c_str());
    DeleteFileW(win::wide(f.trial).c_str());
    DeleteFileW(win::wide(f.previousTmp).c_str());
    (void)setDisplayVersion(*oldVersion);
    return fail(st.error().text() + notInstalled);
  }

  if (tryNewClient(f, req.startCommand, times.trial)) return TrialOutcome::Good;
  if (auto st = goBack(f, newVersion, *oldVersion); !st) {
    return fail("The update to " + newVersion + " did not start, and going back to " + *oldVersion +
                " failed: " + st.error().text());
  }
  return TrialOutcome::WentBack;
}

}  // namespace krv::setup
