/*
 * Turns a command line into one exit status. The options are parsed, a single command is chosen
 * from them, and the switch hands control either to the matching callback in EntryServices or
 * directly to runKeygen and runSign. Only the window command leaves the switch: it loads the App,
 * prepares it and then stays in runWindow. A callback that was not supplied is answered with a
 * message and a nonzero status, because calling an empty std::function throws.
 */
#include "tool/entry.h"

#include "core/jobs/self_update.h"
#include "core/jobs/start.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "tool/signing_tool.h"

namespace krv {

namespace {

void write(std::FILE* f, std::string_view text) {
  // The length is passed explicitly because a string_view need not end in a null byte.
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

int runEntry(const std::vector<std::string>& args, std::string_view programName,
             const EntryServices& services, std::FILE* out, std::FILE* err) {
  OptionsOutcome parsed = parseOptions(args, programName);
  // Any outcome but Run ends here, with the status that the parser's outcome gives.
  if (parsed.kind != OptionsOutcome::Kind::Run) {
    write(err, parsed.diagnostics);
    return parsed.exitStatus();
  }
  const Options& opts = parsed.options;
  auto command = chooseCommand(opts, args);
  if (!command) {
    write(err, command.error().text() + "\n");
    return 2;
  }
  switch (*command) {
    case CommandKind::Descriptor:
      // The descriptor tool never touches the data folder or opens a window.
      if (!services.describePackage) {
        write(err, "CHYBA: package descriptions are not available in this build\n");
        return 1;
      }
      return services.describePackage(opts, out, err);
    case CommandKind::StatusReport:
    case CommandKind::Sync:
    case CommandKind::Verify:
    case CommandKind::Restore:
    case CommandKind::Remove:
    case CommandKind::SetManifest:
    case CommandKind::SetGame:
    case CommandKind::SelfUpdate:
    case CommandKind::UpdateCheck:
      if (!services.runCommand) {
        write(err, "the drivers' commands are not available in this build\n");
        return 1;
      }
      // Unlike the other callbacks, this one gets neither `out` nor `err`, so redirecting those
      // does not redirect the commands' output.
      return services.runCommand(*command, opts);
    case CommandKind::Check:
    case CommandKind::CheckServer:
      if (!services.runCheck) {
        write(err, "the manifest checks are not available in this build\n");
        return 1;
      }
      return services.runCheck(*command, opts, out, err);
    case CommandKind::Keygen:
      return runKeygen(opts, out, err);
    case CommandKind::Sign:
      return runSign(opts, out, err);
    case CommandKind::Window:
      if (!services.runWindow) {
        write(err, "no command given, and this build has no window\n" + usageText(programName));
        // Status 2 rather than 1: without a window, a missing command is a usage error.
        return 2;
      }
      break;
  }
  // An interrupted install is undone as a job that the window shows from
  // its first paint on.
  auto app = loadApp(appDataPath());
  // The setup of an update that has ended is no longer needed.
  sweepUpdateFolder(app->env(), app->dataDir, fs::dirName(host::executablePath()));
  startRecovery(*app);
  if (!services.runWindow(*app)) {
    write(err, "Failed to start native Windows window\n");
    return 1;
  }
  return 0;
}

}  // namespace krv
