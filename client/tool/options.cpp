/*
 * Turns an argument list into an Options value and renders the usage text, both from one table
 * that ties an option name to a pointer to the Options member it fills. parseOptions walks the
 * arguments once, finds each name in the table and lets the kind of member pointer decide how a
 * value is taken and stored. Errors leave through one lambda, which scans the arguments a second
 * time to choose between a one-line message and the full listing. Nothing is printed here: the
 * caller gets the text and the outcome's kind.
 */
#include "tool/options.h"

#include <array>
#include <variant>

#include "base/format.h"
#include "base/version.h"
#include "tool/commands.h"

namespace krv {

namespace {

using TextField = std::string Options::*;
using SwitchField = bool Options::*;
using ListField = std::vector<std::string> Options::*;

// The alternative held in field is the option's type; there is no other tag, so the member's type
// in Options decides both how it is parsed and how it is listed. The pointers name members, not
// objects, so the constant table works on any Options instance.
struct OptionDef {
  const char* name;
  const char* help;
  std::variant<TextField, SwitchField, ListField> field;
  // A command of its own (the drivers' and the administrators'): a mistake
  // on such a command line is told in one line, without the whole listing.
  bool driverCommand = false;
  // The help text follows "with " and the commands that take the option.
  bool namesCommands = false;
};

// Listed in the order the usage text shows them (by name).
const std::array<OptionDef, 35> kOptions = {{
    {"base", "with -make-package or -make-folder: the id of the package this one updates",
     &Options::base},
    {"championship",
     "with -status, -sync or -verify: only this championship (by id; repeatable); with -into: "
     "the championship to put the package into",
     &Options::championships},
    {"check", "report every problem of a manifest (a file or an address) with its place",
     &Options::check, true},
    {"check-server", "fetch what drivers will fetch for every package of a manifest and report",
     &Options::checkServer, true},
    {"data", "the data folder (config.json, Downloads, Backups)", &Options::data, false, true},
    {"deep", "with -check-server: fetch whole archives and files and check their SHA-256",
     &Options::deep},
    {"dry-run", "with -sync: show the plan and change nothing (exit 0 nothing to do, 10 else)",
     &Options::dryRun},
    {"expires", "with -sign: days until the statement expires (default 30)", &Options::expires},
    {"id", "Unikátní ID balíčku", &Options::id},
    {"into", "with -make-package or -make-folder: insert the package into this manifest file",
     &Options::into},
    {"json", "one JSON document on standard output", &Options::json, false, true},
    {"key",
     "with -sign: the signing key file that -keygen wrote; with -set-manifest: the league's key "
     "(krv-p256:...) to trust for the address",
     &Options::key},
    {"keygen", "write a new league signing key to the file; print its public key (admin)",
     &Options::keygen, true},
    {"kind", "skinpack/mod/patch/other", &Options::kind},
    {"make-folder", "Vytvor JSON popis adresare pro FTP/HTTPS bez ZIP", &Options::makeFolder, true},
    {"make-package", "Vytvoř JSON popis ZIP balíčku (admin)", &Options::makePackage, true},
    {"mode", "copy nebo manual", &Options::mode},
    {"name", "Název balíčku", &Options::name},
    {"next-key", "with -sign: a public key that may sign the next statements (repeatable)",
     &Options::nextKeys},
    {"output", "Ulozit package.json primo jako UTF-8 bez BOM (PowerShell bez presmerovani)",
     &Options::output},
    {"release", "with -sign: a client release record (release.json) to put into the statement",
     &Options::release},
    {"remove", "put back what every recorded install of the package replaced (REMOVE)",
     &Options::remove, true},
    {"restore", "undo the package's last recorded install (RESTORE PREVIOUS)", &Options::restore,
     true},
    {"self-update", "update KRV Client to the newer release the league signed (exit 10: newer)",
     &Options::selfUpdate, true},
    {"sequence", "with -sign: the statement's sequence (default: one more than the last)",
     &Options::sequence},
    {"set-game", "save the game folder in config.json (as SAVE SETTINGS does)", &Options::setGame,
     true},
    {"set-manifest", "save the league's manifest address in config.json (as SAVE SETTINGS does)",
     &Options::setManifest, true},
    {"sign", "write MANIFEST.sig, the league's signed statement of the manifest (admin)",
     &Options::sign, true},
    {"status", "show every package's state in the game folder (exit 0 all ok, 10 action needed)",
     &Options::status, true},
    {"sync", "download and install what the game folder needs (UPDATE ALL)", &Options::sync, true},
    {"update-check", "start as the setup starts a new client after -self-update",
     &Options::updateCheck, true},
    {"url", "HTTPS URL ZIP souboru", &Options::url},
    {"verify", "hash every listed file again and name the files that differ", &Options::verify,
     true},
    {"version", "Verze", &Options::version},
    {"yes", "go ahead without asking", &Options::yes, false, true},
}};

// The match is exact and case-sensitive. An empty name equals no entry, so what optionName returns
// for a plain argument ends in nullptr here.
const OptionDef* findOption(std::string_view name) {
  for (const auto& def : kOptions) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

// The option name an argument spells ("-name", "--name", "-name=..."), or "".
std::string_view optionName(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return {};
  // For "--sync=true" this leaves "sync=true", and the cut at the first '=' below gives "sync".
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  return arg.substr(0, arg.find('='));
}

// This reads the raw arguments, not what was parsed so far, so a command after the faulty argument
// still counts: "-bogus x -sync" is a driver's command line. A plain argument such as x does not
// end the scan, since it may be some option's value.
bool namesDriverCommand(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    const OptionDef* def = findOption(optionName(arg));
    if (def != nullptr && def->driverCommand) return true;
  }
  return false;
}

}  // namespace

std::string usageText(std::string_view programName) {
  const Options defaults;
  std::string out = "Usage of " + std::string(programName) + ":\n";
  for (const auto& def : kOptions) {
    out += "  -";
    out += def.name;
    if (std::holds_alternative<TextField>(def.field)) out += " string";
    if (std::holds_alternative<ListField>(def.field)) out += " value";
    out += "\n    \t";
    if (def.namesCommands) out += "with " + commandsTaking(def.name) + ": ";
    out += def.help;
    // Defaults come from a fresh Options and are shown for text options alone; an empty one is
    // left out, so with the present initializers just -kind and -mode get one.
    if (const auto* text = std::get_if<TextField>(&def.field)) {
      const std::string& value = defaults.**text;
      if (!value.empty()) out += " (default " + quote(value) + ")";
    }
    out += '\n';
  }
  out += "KRV Client " + std::string(kClientVersion) + "\n";
  return out;
}

// args must not hold the program's name, since a plain first argument would end the options at
// once. On failure the options parsed before the problem stay in the outcome and rest stays empty.
OptionsOutcome parseOptions(const std::vector<std::string>& args, std::string_view programName) {
  OptionsOutcome outcome;
  auto malformed = [&](const std::string& problem) {
    outcome.kind = OptionsOutcome::Kind::Malformed;
    outcome.diagnostics = namesDriverCommand(args) ? problem + " (-h lists the options)\n"
                                                   : problem + "\n" + usageText(programName);
    return outcome;
  };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first plain argument ends the options
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return malformed("bad flag syntax: " + arg);
    }
    ++i;
    bool hasValue = false;
    std::string value;
    // The split is at the first '=', so a value may hold more of them. "-data=" yields an empty
    // value that still counts as given, and the next argument is left alone.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const OptionDef* def = findOption(name);
    if (def == nullptr) {
      if (name == "h" || name == "help") {
        outcome.kind = OptionsOutcome::Kind::Help;
        outcome.diagnostics = usageText(programName);
        return outcome;
      }
      return malformed("flag provided but not defined: -" + name);
    }
    // The table's spelling is recorded, without dashes or value, once per use. This tells an
    // option given with its default value from one not given.
    outcome.options.given.push_back(def->name);
    if (const auto* flag = std::get_if<SwitchField>(&def->field)) {
      // A switch takes its value only in the -name=value form.
      if (!hasValue || value == "true") {
        outcome.options.** flag = true;
      } else if (value == "false") {
        outcome.options.** flag = false;
      } else {
        return malformed("invalid boolean value " + quote(value) + " for -" + name);
      }
      // The next argument is not consumed: in "-deep false" the switch becomes true, and "false"
      // ends the options as the first plain argument.
      continue;
    }
    // The next argument is taken as it stands, even with a leading dash: "-name -yes" sets name to
    // "-yes".
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return malformed("flag needs an argument: -" + name);
    if (const auto* list = std::get_if<ListField>(&def->field)) {
      (outcome.options.**list).push_back(value);
    } else {
      // A repeated text option overwrites the earlier value, whereas a list grows. std::get cannot
      // throw, as the other two alternatives were handled above.
      outcome.options.*std::get<TextField>(def->field) = value;
    }
  }
  // For "-json a -yes" i stops at "a", so rest becomes "a" and "-yes", and yes stays false.
  outcome.options.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return outcome;
}

}  // namespace krv
