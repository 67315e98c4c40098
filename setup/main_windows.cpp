// krv-setup: installs the KRV Client for the current account, or, started
// with "--uninstall" (as the installed-applications entry does), removes it.
#include <windows.h>

#include <cstring>

#include "install.h"
#include "platform/win32_dpi.h"
#include "window.h"

int main(int argc, char** argv) {
  bool uninstall = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uninstall") == 0) uninstall = true;
  }
  using krv::setup::winText;
  // The window and the message boxes are drawn at the monitor's scale.
  krv::win::becomeDpiAware();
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
