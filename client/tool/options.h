// The client's command-line options. All nine take a text value, written
// -name value, -name=value, or with a doubled leading dash. Parsing stops
// at the first argument that is not an option, or after "--".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krv {

struct Options {
  std::string makePackage;
  std::string makeFolder;
  std::string id;
  std::string name;
  std::string kind = "skinpack";
  std::string version;
  std::string mode = "copy";
  std::string url;
  std::string output;
};

struct OptionsOutcome {
  enum class Kind { Run, Help, Malformed };
  Kind kind = Kind::Run;
  Options options;
  // For Help and Malformed: what goes to standard error (the problem, if
  // any, then the usage listing).
  std::string diagnostics;
  int exitStatus() const { return kind == Kind::Malformed ? 2 : 0; }
};

OptionsOutcome parseOptions(const std::vector<std::string>& args, std::string_view programName);

// "Usage of <program>:" and every option with its help text and non-empty default.
std::string usageText(std::string_view programName);

}  // namespace krv
