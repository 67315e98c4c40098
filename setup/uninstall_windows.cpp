#include "install.h"
#include "platform/host.h"
#include "powershell.h"
#include "shell_scripts.h"
#include "update.h"
#include "win_files.h"

namespace krv::setup {

// The client's files, in the order they are deleted (from the previous
// client on, an update's, with the temporary names a setup ended on the way
// leaves). The uninstaller itself is still running and goes with the
// delayed removal.
static constexpr const char* kClientFiles[] = {"KRV-Client.exe",
                                               "KRV-Client.backup.exe",
                                               "KRV-Client.ico",
                                               "Odinstalovat-KRV-Client.cmd",
                                               "Obnovit-Predchozi-Klient.cmd",
                                               "KRV-Client.previous.exe",
                                               "KRV-Client.exe.new",
                                               "KRV-Client.trial",
                                               "KRV-Client.wentback",
                                               "KRV-Client.previous.exe.tmp",
                                               "KRV-Client.trial.tmp",
                                               "KRV-Client.wentback.tmp",
                                               "KRV-Client.trialcheck.exe",
                                               "KRV-Client.trialcheck.exe.tmp"};

Status uninstallClient() {
  // Without LOCALAPPDATA the folder would be relative to whatever the working
  // folder is, and files of that name there are not ours to delete.
  if (host::get("LOCALAPPDATA").value_or("").empty()) {
    return fail("Windows LOCALAPPDATA was not available");
  }
  const std::string dir = installDir();
  if (auto st = runPowerShell(unregistrationScript(), true); !st) return st;
  removeTrialCheckEntry();
  for (const char* name : kClientFiles) {
    auto st = removeFile(joinPath({dir, name}));
    if (!st && !st.error().notFound()) {
      return fail(Error::wrap("close KRV Client and retry", st.error()));
    }
  }
  (void)runPowerShell(delayedRemovalScript(), false);
  return {};
}

}  // namespace krv::setup
