/*
 * Fills one EntryServices table with the window, package, command and check functions, then hands
 * it to runEntry with the arguments and the standard streams; what runEntry returns becomes the
 * exit status.
 */
#include <cstdio>

#include "platform/host.h"
#include "tool/check_command.h"
#include "tool/descriptor.h"
#include "tool/driver.h"
#include "tool/entry.h"
#include "ui/native_client.h"

int main(int argc, char** argv) {
#ifdef KRV_TEST_EXIT_AT_START
  // A client whose start always fails (tests of the setup's going back).
  (void)argc;
  (void)argv;
  return 3;
#else
  krv::host::prepareStdio();
  krv::EntryServices services;
  // Stays unset in a build without a window system, where hasNativeWindow() returns false.
  if (krv::hasNativeWindow()) services.runWindow = krv::runNativeClient;
  services.describePackage = krv::runDescriptorTool;
  services.runCommand = [](krv::CommandKind kind, const krv::Options& opts) {
    krv::DriverConsole console = krv::systemConsole();
    return krv::runDriverCommand(kind, opts, console);
  };
  services.runCheck = krv::runCheckCommand;
  return krv::runEntry(krv::host::arguments(argc, argv), argc > 0 ? argv[0] : "krv-client",
                       services, stdout, stderr);
#endif
}
