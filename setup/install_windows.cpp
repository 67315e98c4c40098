#include <windows.h>

#include "install.h"
#include "payload.h"
#include "platform/host.h"
#include "platform/win32_text.h"
#include "powershell.h"
#include "shell_scripts.h"
#include "shortcuts.h"
#include "win_files.h"

namespace krv::setup {
namespace {

// Deletes the temporary client on every way out of install(); after the
// rename there is nothing left to delete and the failed delete is harmless.
class TempGuard {
 public:
  explicit TempGuard(std::string path) : path_(std::move(path)) {}
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  ~TempGuard() { DeleteFileW(win::wide(path_).c_str()); }

 private:
  std::string path_;
};

Status replaceClient(const std::string& dir, const std::string& tmp) {
  const std::string client = joinPath({dir, "KRV-Client.exe"});
  const std::string backup = joinPath({dir, "KRV-Client.backup.exe"});
  if (statOK(client)) {
    if (auto st = copyFile(client, backup); !st) {
      return fail(Error::wrap("backing up previous client", st.error()));
    }
    if (auto st = removeFile(client); !st) {
      return fail(Error::wrap("close the running KRV Client, then retry", st.error()));
    }
  }
  if (auto st = renameFile(tmp, client); !st) {
    if (statOK(backup)) (void)copyFile(backup, client);
    return fail(Error::wrap("installing client executable", st.error()));
  }
  return {};
}

Status installUninstaller(const std::string& dir) {
  // Empty only when GetModuleFileNameW failed, whose error is then still
  // this thread's last.
  const std::string self = host::executablePath();
  if (self.empty()) return fail(winError("find path of", "the setup program", GetLastError()));
  const std::string uninstaller = joinPath({dir, "Uninstall-KRV-Client.exe"});
  // Started from the uninstaller's own place, however its name is spelled:
  // the program is already there, and copying it onto itself would fail.
  if (samePath(self, uninstaller)) return {};
  if (auto st = copyFile(self, uninstaller); !st) {
    return fail(Error::wrap("installing uninstaller", st.error()));
  }
  return {};
}

}  // namespace

std::string installDir() {
  return joinPath({host::get("LOCALAPPDATA").value_or(""), "Programs", "Korvane", "KRV Client"});
}

Status install() {
  if (host::get("LOCALAPPDATA").value_or("").empty()) {
    return fail("Windows LOCALAPPDATA was not available");
  }
  const std::string dir = installDir();
  if (auto st = makeDirs(dir); !st) return st;

  const std::string tmp = joinPath({dir, "KRV-Client-new.exe.tmp"});
  DeleteFileW(win::wide(tmp).c_str());
  if (auto st = decodePayload(tmp); !st) return st;
  TempGuard guard(tmp);

  if (auto st = replaceClient(dir, tmp); !st) return st;
  if (auto st = installUninstaller(dir); !st) return st;
  DeleteFileW(win::wide(joinPath({dir, "Odinstalovat-KRV-Client.cmd"})).c_str());
  DeleteFileW(win::wide(joinPath({dir, "Obnovit-Predchozi-Klient.cmd"})).c_str());
  // The uninstall entry comes before the shortcuts: whatever becomes of
  // them, the program can then be removed from the installed-apps list.
  if (auto st = runPowerShell(registrationScript(), true); !st) {
    return fail(Error::wrap("registering Windows application", st.error()));
  }
  if (auto st = createShortcuts(); !st) {
    return fail(Error::wrap("registering Windows application", st.error()));
  }
  return {};
}

}  // namespace krv::setup
