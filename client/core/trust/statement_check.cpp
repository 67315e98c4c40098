/*
 * Decides whether a league's statement vouches for the manifest bytes at hand. Both entry points
 * read the statement first and gather its problems with the same function, so they judge alike:
 * checkStatement fails with the first problem, statementProblems returns the whole list. A
 * statement that cannot be read ends either at once, as it leaves no values to check.
 */
#include "core/trust/statement_check.h"

#include <algorithm>

#include "base/format.h"
#include "core/trust/league_key.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace krv {

namespace {

std::string sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hexDigest();
}

// The problems of a statement that was read, in the order a refresh
// meets them.
std::vector<std::string> problemsOf(const Statement& st, std::string_view manifest,
                                    const std::vector<std::string>& trustedKeys,
                                    std::chrono::system_clock::time_point now) {
  std::vector<std::string> problems;
  // An empty list accepts whatever key the statement names, so the signature then proves only that
  // the holder of that key made it.
  if (!trustedKeys.empty() && std::ranges::find(trustedKeys, st.PublicKey) == trustedKeys.end()) {
    problems.emplace_back(kUntrustedKey);
  }
  auto point = parseLeagueKey(st.PublicKey);
  auto valid = point ? sig::verify(*point, signedBytes(st), st.Signature) : Result<bool>(false);
  // A key text that does not parse counts as a mismatch, while an error from sig::verify is
  // reported with its reason. A negative length becomes a huge unsigned value and equals no
  // manifest's size. The manifest is hashed only once signature and length agree.
  if (!valid) {
    problems.push_back("The league's signature cannot be checked: " + valid.error().text());
  } else if (!*valid || static_cast<std::uint64_t>(st.Length) != manifest.size() ||
             st.SHA256 != sha256Hex(manifest)) {
    problems.emplace_back(kSignatureMismatch);
  }
  // An expiry of 2027-01-31T18:00:00Z holds up to and including 2027-02-01T18:00:00Z; the message
  // still names 2027-01-31.
  if (now > st.Expires + kClockTolerance) {
    problems.push_back("The league's manifest expired on " + utcDate(st.Expires) +
                       ": ask the league to publish again");
  }
  return problems;
}

Result<Statement> read(std::string_view statement) {
  if (statement.size() > kStatementMaxSize) {
    return fail("The league's signature file is larger than 64 KiB");
  }
  auto st = parseStatement(statement);
  if (!st) return fail("The league's signature file is not valid: " + st.error().text());
  return st;
}

}  // namespace

Result<Statement> checkStatement(std::string_view manifest, std::string_view statement,
                                 const std::vector<std::string>& trustedKeys,
                                 std::chrono::system_clock::time_point now) {
  auto st = read(statement);
  if (!st) return st;
  auto problems = problemsOf(*st, manifest, trustedKeys, now);
  if (!problems.empty()) return fail(problems.front());
  return st;
}

std::vector<std::string> statementProblems(std::string_view manifest, std::string_view statement,
                                           const std::vector<std::string>& trustedKeys,
                                           std::chrono::system_clock::time_point now) {
  auto st = read(statement);
  if (!st) return {st.error().text()};
  return problemsOf(*st, manifest, trustedKeys, now);
}

}  // namespace krv
