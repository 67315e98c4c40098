/*
 * Settles which command the parsed options ask for, or refuses the combination with a single
 * message. A constant table gives each command its option, a test on the options and the other
 * options it accepts. chooseCommand searches the table for the one command that answers, falls
 * back to a separate entry for the window, then holds every given option against the chosen entry.
 * The look-ups that name a command or list the takers of an option read the same table, so what a
 * refusal suggests follows from what the rows accept.
 */
#include "tool/commands.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/utf8.h"

namespace krv {

namespace {

// One row of the table: chooseCommand calls `given` to learn whether the command was asked for,
// then reads `takes` to accept or refuse the remaining options.
struct CommandDef {
  CommandKind kind;
  // The option that names the command; "" for the window.
  std::string_view option;
  // Whether the options name this command.
  bool (*given)(const Options&);
  // The other options that go with it.
  std::vector<std::string_view> takes;
  // When true, chooseCommand also refuses leftover arguments and arguments that are not valid
  // UTF-8.
  bool driver = false;
};

const std::vector<std::string_view> kDescriptorOptions = {
    "make-package", "make-folder", "id", "name", "kind", "version", "mode", "url", "output"};
// The window's entry uses the shorter list above, so -base without a descriptor command is
// refused, while -id is ignored.
const std::vector<std::string_view> kDescriptorAndManifestOptions = {
    "make-package", "make-folder", "id",     "name", "kind", "version",
    "mode",         "url",         "output", "base", "into", "championship"};

// The size must equal the number of rows: a larger one would leave a zeroed row whose null `given`
// the loops would call. The option lists must stay above the table, because they are copied into
// it and objects in one file are initialised in order of definition.
const std::array<CommandDef, 14> kCommands = {{
    {CommandKind::Descriptor, "make-package",
     [](const Options& o) { return !o.makePackage.empty() || !o.makeFolder.empty(); },
     kDescriptorAndManifestOptions},
    {CommandKind::StatusReport,
     "status",
     [](const Options& o) { return o.status; },
     {"championship", "data", "json"},
     true},
    {CommandKind::Sync,
     "sync",
     [](const Options& o) { return o.sync; },
     {"championship", "data", "yes", "dry-run"},
     true},
    {CommandKind::Verify,
     "verify",
     [](const Options& o) { return o.verify; },
     {"championship", "data", "json"},
     true},
    {CommandKind::Restore,
     "restore",
     [](const Options& o) { return !o.restore.empty(); },
     {"data", "yes"},
     true},
    {CommandKind::Remove,
     "remove",
     [](const Options& o) { return !o.remove.empty(); },
     {"data", "yes"},
     true},
    // An empty value is a value: the game folder is then detected at each
    // start, and an empty address is refused as SAVE SETTINGS refuses it.
    {CommandKind::SetManifest,
     "set-manifest",
     [](const Options& o) { return std::ranges::find(o.given, "set-manifest") != o.given.end(); },
     {"data", "key"},
     true},
    {CommandKind::SetGame,
     "set-game",
     [](const Options& o) { return std::ranges::find(o.given, "set-game") != o.given.end(); },
     {"data"},
     true},
    {CommandKind::Check, "check", [](const Options& o) { return !o.check.empty(); }, {"json"}},
    {CommandKind::CheckServer,
     "check-server",
     [](const Options& o) { return !o.checkServer.empty(); },
     {"json", "deep"}},
    {CommandKind::Keygen, "keygen", [](const Options& o) { return !o.keygen.empty(); }, {}},
    {CommandKind::Sign,
     "sign",
     [](const Options& o) { return !o.sign.empty(); },
     {"key", "expires", "next-key", "sequence", "release"}},
    {CommandKind::SelfUpdate,
     "self-update",
     [](const Options& o) { return o.selfUpdate; },
     {"data", "yes"},
     true},
    {CommandKind::UpdateCheck,
     "update-check",
     [](const Options& o) { return o.updateCheck; },
     {"data"},
     true},
}};

// The window ignores the descriptor tool's options, as it always has.
const CommandDef kWindow{CommandKind::Window, "", nullptr, kDescriptorOptions};

bool takes(const CommandDef& def, std::string_view option) {
  return option == def.option || std::ranges::find(def.takes, option) != def.takes.end();
}

// "-json goes with -status or -verify".
std::string belongsElsewhere(std::string_view option) {
  return "-" + std::string(option) + " goes with " + commandsTaking(option);
}

// The option by which the command was given.
std::string shownName(const CommandDef& def, const Options& opts) {
  if (def.kind == CommandKind::Descriptor && opts.makePackage.empty()) return "-make-folder";
  return "-" + std::string(def.option);
}

}  // namespace

Result<CommandKind> chooseCommand(const Options& opts, const std::vector<std::string>& args) {
  // An empty package id names no package: never the window instead.
  for (auto [option, id] :
       {std::pair{"restore", &opts.restore}, std::pair{"remove", &opts.remove}}) {
    // The rows for these two test only for a non-empty id, so without this check an empty one
    // would count as no command at all.
    if (id->empty() && std::ranges::find(opts.given, option) != opts.given.end())
      return fail("-" + std::string(option) + " needs a package id");
  }
  const CommandDef* chosen = nullptr;
  // The walk goes on after a match so that a second command is noticed. The refusal names the two
  // in table order, not in the order typed.
  for (const CommandDef& def : kCommands) {
    if (!def.given(opts)) continue;
    if (chosen != nullptr) {
      return fail("one command at a time: " + shownName(*chosen, opts) + " and " +
                  shownName(def, opts) + " were both given");
    }
    chosen = &def;
  }
  const CommandDef& command = chosen != nullptr ? *chosen : kWindow;
  for (const std::string& option : opts.given) {
    if (takes(command, option)) continue;
    // A switch given as -name=false names no command.
    if (std::ranges::any_of(kCommands, [&](const CommandDef& def) {
          return def.option == option && !def.given(opts);
        })) {
      continue;
    }
    // With no command named, the useful answer is where the option belongs: -deep alone gives
    // "-deep goes with -check-server".
    if (command.kind == CommandKind::Window) return fail(belongsElsewhere(option));
    return fail("-" + option + " does not go with " + shownName(command, opts));
  }
  if (command.driver) {
    if (!opts.rest.empty()) return fail("unexpected argument: " + quote(opts.rest.front()));
    // Names and paths are passed on as they are, never guessed at.
    for (const std::string& arg : args) {
      if (!utf8::valid(arg)) return fail("argument is not valid UTF-8: " + quote(arg));
    }
  }
  return command.kind;
}

std::string_view commandOption(CommandKind kind) {
  for (const CommandDef& def : kCommands) {
    if (def.kind == kind) return def.option;
  }
  return "";
}

// Must name the same kinds as the rows marked `driver`; a new driver's command has to be added in
// both places.
bool isDriverCommand(CommandKind kind) {
  return kind == CommandKind::StatusReport || kind == CommandKind::Sync ||
         kind == CommandKind::Verify || kind == CommandKind::Restore ||
         kind == CommandKind::Remove || kind == CommandKind::SetManifest ||
         kind == CommandKind::SetGame || kind == CommandKind::SelfUpdate ||
         kind == CommandKind::UpdateCheck;
}

std::string commandsTaking(std::string_view option) {
  std::vector<std::string> owners;
  for (const CommandDef& def : kCommands) {
    // A command's own option is left out, since takes() accepts it too and the text would say that
    // an option goes with itself.
    if (def.option != option && takes(def, option)) owners.push_back("-" + std::string(def.option));
  }
  std::string text;
  for (std::size_t k = 0; k < owners.size(); ++k) {
    // For "json" there are four owners: k = 1 and 2 put a comma, k = 3 puts " or ", giving
    // "-status, -verify, -check or -check-server".
    if (k > 0) text += k + 1 == owners.size() ? " or " : ", ";
    text += owners[k];
  }
  return text;
}

}  // namespace krv
