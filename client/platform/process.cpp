/*
 * Builds a Windows command line by quoting the program and each argument alike, then joining them
 * with spaces.
 */
#include "platform/process.h"

namespace krv::process {

std::string quoteWindowsArg(const std::string& arg) {
  // An empty argument still needs its pair of quotes, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Backslashes before the closing quote are doubled.
      out.append(backslashes * 2, '\\');
      break;
    }
    // Backslashes before a quote are doubled, plus one to escape it: a\"b becomes "a\\\"b".
    if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += arg[i];
    }
  }
  out += '"';
  return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quoteWindowsArg(program);
  for (const auto& a : args) {
    line += ' ';
    line += quoteWindowsArg(a);
  }
  return line;
}

}  // namespace krv::process
