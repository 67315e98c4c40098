/*
 * Asks the process list and starts the file viewer through the Env it is given, so a substitute
 * Env controls both.
 */
#include "core/app/desktop.h"

#include "base/text.h"
#include "platform/fs.h"
#include "platform/host.h"

namespace krv {

bool gameRunning(Env& env) {
  auto programs = env.runningPrograms();
  if (!programs) return false;
  for (const std::string& name : *programs) {
    // Just this lowered copy is compared, so the names in the test below must stay in lower case.
    const std::string lower = toLowerAscii(name);
    if (lower == "ams2.exe" || lower == "ams2avx.exe") return true;
  }
  return false;
}

Status revealFile(Env& env, const std::string& path) {
  const host::RevealCommand shown = host::revealCommand(fs::clean(path), true);
  return env.start(shown.program, shown.args, {});
}

Status revealFolder(Env& env, const std::string& path) {
  const host::RevealCommand shown = host::revealCommand(fs::clean(path), false);
  return env.start(shown.program, shown.args, {});
}

}  // namespace krv
