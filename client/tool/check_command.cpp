/*
 * Checks a league manifest read from a file or an address and prints the findings as text or JSON.
 * runCheckCommand() reads the source, checks its bytes, then adds the findings about the signed
 * statement beside it to the same ManifestCheck. For a server check it goes on to parse the
 * manifest and ask the servers, but only if no errors were found. The address that answered
 * travels with the bytes, since the statement's name and the reports are built from it.
 */
#include "tool/check_command.h"

#include "base/format.h"
#include "core/format/json.h"
#include "core/format/manifest_json.h"
#include "core/format/paths.h"
#include "core/net/http_client.h"
#include "core/net/manifest_fetch.h"
#include "core/trust/league_trust.h"
#include "core/trust/statement_check.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "tool/server_check.h"

namespace krv {

namespace {

// Flushed at once so that output on out and err keeps its order when both go to one place.
void put(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

const char* severityWord(Severity s) { return s == Severity::Error ? "error" : "warning"; }

// The findings that the signed statement published beside the manifest
// ("MANIFEST.sig") adds to the report go after the manifest's own.
// A league that does not sign publishes none, and that is no problem; one
// that does must publish a statement that holds for these very bytes.
void addStatementFindings(const ManifestSource& source, const Context& ctx, ManifestCheck& check) {
  const std::string where = source.from + ".sig";
  const std::string name = fs::baseName(where);
  auto problem = [&](Severity severity, const std::string& text) {
    check.findings.push_back({severity, "", 1, 1, "", name + ": " + text});
  };
  std::string statement;
  if (isAddress(source.from)) {
    auto got = fetchStatement(*getClient(), ctx, where);
    if (!got) return problem(Severity::Error, got.error().text());
    if (got->status == 404) return;
    if (got->status != 200) {
      // Other answers, such as 503, are only a warning, so they do not change the exit code.
      return problem(Severity::Warning,
                     formatText("Update server HTTP %d: drivers whose client trusts the league's "
                                "key cannot refresh",
                                got->status));
    }
    statement = std::move(got->body);
  } else {
    // One byte above the limit, so that an oversized statement is not cut to an acceptable length.
    auto bytes = fs::readFile(where, kStatementMaxSize + 1);
    if (!bytes && bytes.error().notFound()) return;
    if (!bytes) return problem(Severity::Error, bytes.error().text());
    statement = std::move(*bytes);
  }
  for (const std::string& text : statementProblems(source.bytes, statement))
    problem(Severity::Error, text);
}

}  // namespace

// A drive path such as C:\x.json has a colon but no ://, so it counts as a file.
bool isAddress(const std::string& text) { return text.find("://") != std::string::npos; }

Result<ManifestSource> readManifestSource(const std::string& fileOrURL, const Context& ctx) {
  if (!isAddress(fileOrURL)) {
    // One byte more than a client reads, so that a document above the
    // limit is told apart from one at it.
    auto bytes = fs::readFile(fileOrURL, kManifestReadLimit + 1);
    if (!bytes) return fail(Error::wrap(fileOrURL, bytes.error()));
    return ManifestSource{std::move(*bytes), fileOrURL};
  }
  if (auto st = validateSource(fileOrURL, true); !st)
    return fail(Error::wrap(fileOrURL, st.error()));
  const std::vector<std::string> addresses = manifestAddresses(fileOrURL);
  for (std::size_t k = 0; k < addresses.size(); ++k) {
    auto client = getClient();
    auto text = fetchManifestText(*client, ctx, addresses[k]);
    if (text.body) return ManifestSource{std::move(*text.body), addresses[k]};
    // Only a 404 moves on to the next candidate. Any other failure ends the search at once, and so
    // does a 404 at the last address, whose error is the one reported.
    if (text.status == 404 && k + 1 < addresses.size()) continue;
    return fail(Error::wrap(addresses[k], text.body.error()));
  }
  return fail("no address to read");
}

std::string checkReportText(const std::string& from, const ManifestCheck& check) {
  std::string out;
  for (const Finding& f : check.findings) {
    // With a path and a value a line reads m.json:3:5: error: a.b = x: message; without a path the
    // middle part is left out.
    out += formatText("%s:%d:%d: %s: ", from.c_str(), f.line, f.column, severityWord(f.severity));
    if (!f.path.empty()) {
      out += f.path;
      if (!f.value.empty()) out += " = " + f.value;
      out += ": ";
    }
    out += f.message + "\n";
  }
  out +=
      formatText("%s: %zu errors, %zu warnings\n", from.c_str(), check.errors(), check.warnings());
  return out;
}

std::string checkReportJson(const std::string& from, const ManifestCheck& check) {
  json::Writer w;
  w.beginObject();
  w.key("manifest");
  w.string(from);
  w.key("errors");
  w.integer(static_cast<std::int64_t>(check.errors()));
  w.key("warnings");
  w.integer(static_cast<std::int64_t>(check.warnings()));
  w.key("findings");
  w.beginArray();
  for (const Finding& f : check.findings) {
    w.beginObject();
    w.key("severity");
    w.string(severityWord(f.severity));
    w.key("path");
    w.string(f.path);
    w.key("line");
    w.integer(f.line);
    w.key("column");
    w.integer(f.column);
    w.key("value");
    w.string(f.value);
    w.key("message");
    w.string(f.message);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

int runCheckCommand(CommandKind kind, const Options& opts, std::FILE* out, std::FILE* err) {
  const std::string& target = kind == CommandKind::Check ? opts.check : opts.checkServer;
  // Nothing is changed by a check: Ctrl+C ends it at once.
  console::catchInterrupts("Interrupted.\n");
  // One time limit covers the manifest and its statement together.
  auto [refresh, stopRefresh] = Context::withTimeout(Context::background(), kCheckRefreshLimit);
  auto source = readManifestSource(target, refresh);
  if (!source) {
    put(err, "-" + std::string(commandOption(kind)) + ": " + source.error().text() + "\n");
    return 1;
  }
  ManifestCheck check = checkManifest(source->bytes, host::localNow().year);
  addStatementFindings(*source, refresh, check);
  // The refresh context ends here; asking the servers runs under its own limit, set in options
  // below.
  stopRefresh();
  if (kind == CommandKind::CheckServer) {
    if (check.errors() > 0) {
      // This goes to err as text even when JSON was asked for, so out stays empty.
      put(err, checkReportText(source->from, check));
      put(err, "-check-server: the manifest has errors; no server was asked\n");
      return 1;
    }
    auto manifest = parseManifest(source->bytes);
    if (!manifest) {
      put(err, "-check-server: " + manifest.error().text() + "\n");
      return 1;
    }
    ServerCheckOptions options;
    options.deep = opts.deep;
    options.overall = opts.deep ? kServerCheckDeepLimit : kServerCheckLimit;
    // JSON output goes without progress lines.
    options.progress = opts.json ? nullptr : err;
    const ServerReport report = checkServer(*manifest, options);
    put(out, opts.json ? serverReportJson(source->from, report) : serverReportText(report));
    return report.failures() > 0 ? 1 : 0;
  }
  put(out, opts.json ? checkReportJson(source->from, check) : checkReportText(source->from, check));
  // Warnings alone still give 0.
  return check.errors() > 0 ? 1 : 0;
}

}  // namespace krv
