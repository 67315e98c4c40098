#include "tool/options.h"

#include <algorithm>
#include <array>

#include "base/format.h"

namespace krv {

namespace {

struct OptionDef {
  const char* name;
  const char* help;
  std::string Options::*field;
};

// Listed in the order the usage text shows them (by name).
const std::array<OptionDef, 9> kOptions = {{
    {"id", "Unikátní ID balíčku", &Options::id},
    {"kind", "skinpack/mod/patch/other", &Options::kind},
    {"make-folder", "Vytvor JSON popis adresare pro FTP/HTTPS bez ZIP", &Options::makeFolder},
    {"make-package", "Vytvoř JSON popis ZIP balíčku (admin)", &Options::makePackage},
    {"mode", "copy nebo manual", &Options::mode},
    {"name", "Název balíčku", &Options::name},
    {"output", "Ulozit package.json primo jako UTF-8 bez BOM (PowerShell bez presmerovani)",
     &Options::output},
    {"url", "HTTPS URL ZIP souboru", &Options::url},
    {"version", "Verze", &Options::version},
}};

const OptionDef* findOption(std::string_view name) {
  for (const auto& def : kOptions) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

}  // namespace

std::string usageText(std::string_view programName) {
  const Options defaults;
  std::string out = "Usage of " + std::string(programName) + ":\n";
  for (const auto& def : kOptions) {
    out += "  -";
    out += def.name;
    out += " string\n    \t";
    out += def.help;
    const std::string& value = defaults.*def.field;
    if (!value.empty()) out += " (default " + quote(value) + ")";
    out += '\n';
  }
  return out;
}

OptionsOutcome parseOptions(const std::vector<std::string>& args, std::string_view programName) {
  OptionsOutcome outcome;
  auto malformed = [&](const std::string& problem) {
    outcome.kind = OptionsOutcome::Kind::Malformed;
    outcome.diagnostics = problem + "\n" + usageText(programName);
    return outcome;
  };
  for (std::size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first plain argument ends the options
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return malformed("bad flag syntax: " + arg);
    }
    ++i;
    bool hasValue = false;
    std::string value;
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
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return malformed("flag needs an argument: -" + name);
    outcome.options.*def->field = value;
  }
  return outcome;
}

}  // namespace krv
