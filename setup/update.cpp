// The update mode's arguments and records; portable so they are tested
// natively as well.
#include "update.h"

#include <charconv>
#include <optional>

#include "win_files.h"

namespace krv::setup {
namespace {

// A version as a JSON string: versions are plain dotted text, but a quote
// or backslash would still come out escaped.
std::string jsonText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The backslash goes in ahead of the character it escapes, so a"b comes out as "a\"b";
    // readJsonText undoes just these two escapes.
    if (c == '"' || c == '\\') out += '\\';
    // Control characters are dropped, not escaped. The cast keeps bytes from 0x80 up, which would
    // be negative where char is signed and so be dropped too.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Only looks for the word, wherever it stands; parseUpdateArgs then judges the whole line, so
// "--wait --update" counts here and is refused there.
bool wantsUpdate(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--update") return true;
  }
  return false;
}

bool wantsTrialCheck(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--trial-check") return true;
  }
  return false;
}

Result<UpdateRequest> parseUpdateArgs(const std::vector<std::string>& args) {
  UpdateRequest req;
  bool update = false, wait = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each option is taken once: a repeated one fails its condition, falls through to the last
    // branch and is refused as unknown.
    if (a == "--update" && !update) {
      update = true;
    } else if (a == "--start-command" && !req.startCommand) {
      req.startCommand = true;
    } else if (a == "--wait" && !wait) {
      if (i + 1 == args.size()) return fail("--wait needs the process id of KRV Client");
      // The next argument is taken as the value whatever it looks like, and the loop does not see
      // it again.
      const std::string& n = args[++i];
      unsigned long pid = 0;
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), pid);
      // from_chars stops at the first character that is no digit, so "12x" gives 12 with end short
      // of the text's end. A number too large for the type sets ec.
      if (ec != std::errc() || end != n.data() + n.size() || n.empty() || pid == 0) {
        return fail("--wait takes a process id, not \"" + n + "\"");
      }
      req.pid = pid;
      wait = true;
    } else {
      return fail("unknown argument \"" + a + "\" for --update");
    }
  }
  if (!update) return fail("--update missing");
  if (!wait) return fail("--update needs --wait PID");
  return req;
}

std::string trialRecord(std::string_view newVersion, std::string_view oldVersion) {
  // parseTrialRecord compares this text byte for byte, so a changed space, key or order here must
  // be changed there too.
  return "{\"version\":" + jsonText(newVersion) + ",\"previous\":" + jsonText(oldVersion) + "}";
}

std::string wentBackRecord(std::string_view failedVersion, std::string_view version) {
  return "{\"failed\":" + jsonText(failedVersion) + ",\"version\":" + jsonText(version) + "}";
}

namespace {

// A JSON string as jsonText writes it, at `at` (its opening quote); moves
// `at` past it.
std::optional<std::string> readJsonText(std::string_view s, std::size_t& at) {
  if (at >= s.size() || s[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < s.size(); ++at) {
    char c = s[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c == '\\') {
      if (++at == s.size()) return std::nullopt;
      c = s[at];
      if (c != '"' && c != '\\') return std::nullopt;
    }
    out += c;
  }
  // The text ended before a closing quote.
  return std::nullopt;
}

// Moves `at` only on a match. `at` must not be past the end of s, or substr throws; readJsonText
// leaves it at the end at most.
bool readLiteral(std::string_view s, std::size_t& at, std::string_view lit) {
  if (s.substr(at, lit.size()) != lit) return false;
  at += lit.size();
  return true;
}

}  // namespace

std::optional<TrialRecord> parseTrialRecord(std::string_view text) {
  std::size_t at = 0;
  TrialRecord r;
  if (!readLiteral(text, at, "{\"version\":")) return std::nullopt;
  auto version = readJsonText(text, at);
  if (!version || !readLiteral(text, at, ",\"previous\":")) return std::nullopt;
  auto previous = readJsonText(text, at);
  // Nothing may follow the closing brace, not even a line break, so a cut or extended record is no
  // record.
  if (!previous || !readLiteral(text, at, "}") || at != text.size()) return std::nullopt;
  if (version->empty() || previous->empty()) return std::nullopt;
  r.version = std::move(*version);
  r.previous = std::move(*previous);
  return r;
}

// All paths share one folder, so the renames between them stay on one volume. The uninstaller
// keeps its own list of these names, which a new file must join.
UpdateFiles::UpdateFiles(const std::string& d)
    : dir(d),
      client(joinPath({d, "KRV-Client.exe"})),
      previous(joinPath({d, "KRV-Client.previous.exe"})),
      previousTmp(joinPath({d, "KRV-Client.previous.exe.tmp"})),
      next(joinPath({d, "KRV-Client.exe.new"})),
      trial(joinPath({d, "KRV-Client.trial"})),
      wentBack(joinPath({d, "KRV-Client.wentback"})),
      checker(joinPath({d, "KRV-Client.trialcheck.exe"})),
      checkerTmp(joinPath({d, "KRV-Client.trialcheck.exe.tmp"})) {}

}  // namespace krv::setup
