// krv-setup: installs the KRV Client for the current account, or, started
// with "--uninstall" (as the installed-applications entry does), removes it.
// Started by a running client with "--update --wait PID [--start-command]",
// it replaces that client quietly; with "--trial-check" (the run-once entry
// an update leaves) it finishes a trial that no setup watches (update.h).
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "install.h"
#include "platform/win32_dpi.h"
#include "update.h"
#include "window.h"

namespace {

// Exit status 0: updated; 1: not updated (a message box told why); 2: the
// new client did not start and the previous one is back.
int update(const std::vector<std::string>& args) {
  using krv::setup::winText;
  auto req = krv::setup::parseUpdateArgs(args);
  if (!req) {
    winText("KRV Client Setup", req.error().text(), MB_ICONERROR);
    return 1;
  }
  auto outcome = krv::setup::runUpdate(*req);
  if (!outcome) {
    winText("KRV Client Setup", outcome.error().text(), MB_ICONERROR);
    return 1;
  }
  return *outcome == krv::setup::TrialOutcome::Good ? 0 : 2;
}

// Exit status 0: nothing was left on trial, or the client on trial proved
// itself; 1: the check failed (a message box told why); 2: the client on
// trial did not start and the previous one is back.
int trialCheck() {
  auto outcome = krv::setup::checkTrial();
  if (!outcome) {
    krv::setup::winText("KRV Client Setup", outcome.error().text(), MB_ICONERROR);
    return 1;
  }
  return *outcome == krv::setup::TrialOutcome::WentBack ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool uninstall = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uninstall") == 0) uninstall = true;
  }
  using krv::setup::winText;
  // The window and the message boxes are drawn at the monitor's scale.
  krv::win::becomeDpiAware();
  if (const std::vector<std::string> args(argv + 1, argv + argc); krv::setup::wantsUpdate(args)) {
    return update(args);
  }
  if (const std::vector<std::string> args(argv + 1, argv + argc);
      krv::setup::wantsTrialCheck(args)) {
    return trialCheck();
  }
  if (!uninstall) {
    if (auto st = krv::setup::showSetup(); !st) {
      winText("KRV Client Setup", st.error().text(), MB_ICONERROR);
    }
    return 0;
  }
  if (winText("Uninstall KRV Client",
              "Remove KRV Client from this PC?\n\nGame files, downloaded packages and existing "
              "settings will be preserved.",
              MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return 0;
  }
  if (auto st = krv::setup::uninstallClient(); !st) {
    winText("KRV Client Uninstall", "Uninstall failed:\n" + st.error().text(), MB_ICONERROR);
  } else {
    winText("KRV Client Uninstall",
            "KRV Client has been removed. Your AMS2 files and settings remain untouched.",
            MB_ICONINFORMATION);
  }
  return 0;
}
