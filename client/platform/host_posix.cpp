/*
 * Answers the host questions from the C environment, the /proc file system and the C library's
 * clock, keeping no state between calls.
 */
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/fs.h"
#include "platform/host.h"

namespace krv::host {

std::optional<std::string> get(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> userConfigDir() {
  // An empty variable counts as unset and falls through to $HOME, but a relative path is an error,
  // not a fallback.
  if (auto xdg = get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    if (!fs::isAbsolute(*xdg)) return fail("path in $XDG_CONFIG_HOME is relative");
    return *xdg;
  }
  auto home = get("HOME");
  if (!home || home->empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return fs::join({*home, ".config"});
}

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Empty when the link cannot be read, for instance where /proc is not mounted.
  return ec ? std::string() : p.string();
}

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// POSIX streams translate no line feeds, so nothing needs switching.
void prepareStdio() {}

RevealCommand revealCommand(const std::string& path, bool select) {
  return {"xdg-open", {select ? fs::dirName(path) : path}};
}

LocalTime localNow() {
  std::time_t t = std::time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: 125 and 0 become 2025 and 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace krv::host
