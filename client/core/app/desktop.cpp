#include "core/app/desktop.h"

#include "base/text.h"
#include "platform/fs.h"

namespace krv {

bool gameRunning(Env& env) {
  auto programs = env.runningPrograms();
  if (!programs) return false;
  for (const std::string& name : *programs) {
    const std::string lower = toLowerAscii(name);
    if (lower == "ams2.exe" || lower == "ams2avx.exe") return true;
  }
  return false;
}

Status revealFile(Env& env, const std::string& path) {
  return env.start("explorer.exe", {"/select,", fs::clean(path)}, {});
}

Status revealFolder(Env& env, const std::string& path) {
  return env.start("explorer.exe", {fs::clean(path)}, {});
}

}  // namespace krv
