// The client's command-line options, written -name value, -name=value, or
// with a doubled leading dash. Text options take a value; switches take
// none (-name=true and -name=false work too); a list option may be given
// again for each value. Parsing stops at the first argument that is not an
// option, or after "--".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krv {

struct Options {
  // The administrators' package descriptor tool.
  std::string makePackage;
  std::string makeFolder;
  std::string id;
  std::string name;
  std::string kind = "skinpack";
  std::string version;
  std::string mode = "copy";
  std::string url;
  std::string output;
  // -base ID: the description is a linked update of that package; -into
  // MANIFEST (with -championship ID): put it into that manifest.
  std::string base;
  std::string into;
  // The administrators' checks (check_command.h).
  std::string check;
  std::string checkServer;
  bool deep = false;
  // The drivers' commands (driver.h) and what qualifies them.
  bool status = false;
  bool sync = false;
  bool verify = false;
  // -self-update: update the client to the league's signed release;
  // -update-check: the new client's first start after such an update.
  bool selfUpdate = false;
  bool updateCheck = false;
  // -restore ID and -remove ID: undo the package's last recorded install,
  // or all of them.
  std::string restore;
  std::string remove;
  bool json = false;
  bool yes = false;
  // With -sync: the plan alone; nothing is downloaded or written.
  bool dryRun = false;
  std::vector<std::string> championships;
  std::string data;
  // -set-manifest URL (with -key, the league's key for it) and -set-game
  // DIR: the settings SAVE SETTINGS saves.
  std::string setManifest;
  std::string setGame;
  // The administrators' signing commands (signing_tool.h).
  std::string keygen;
  std::string sign;
  std::string key;
  std::string expires;
  std::string sequence;
  std::vector<std::string> nextKeys;
  std::string release;
  // The names of the options given, in command-line order, and the plain
  // arguments after the options.
  std::vector<std::string> given;
  std::vector<std::string> rest;
};

struct OptionsOutcome {
  enum class Kind { Run, Help, Malformed };
  Kind kind = Kind::Run;
  Options options;
  // For Help and Malformed: what goes to standard error (the problem, if
  // any, then the usage listing; for a driver's command line only the
  // problem, on one line).
  std::string diagnostics;
  int exitStatus() const { return kind == Kind::Malformed ? 2 : 0; }
};

OptionsOutcome parseOptions(const std::vector<std::string>& args, std::string_view programName);

// "Usage of <program>:" and every option with its help text and non-empty default.
std::string usageText(std::string_view programName);

}  // namespace krv
