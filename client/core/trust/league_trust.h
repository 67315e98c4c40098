// The trust check of a refresh: whether the manifest file that answered
// may be used, by the league's signed statement beside it and what the
// client has seen of the league before (trust_state.h).
//
// A league address with neither a configured key nor a pinned one is
// unsigned until its first valid statement, which pins the key it was
// signed with. From then on a manifest is taken only with a statement that
// verifies with a key in force, matches its bytes, has not expired, and
// carries a sequence above the highest seen (or the same one for the same
// manifest). A statement may name the keys for the next ones (rotation):
// they replace the keys in force once it has been accepted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/app/app.h"
#include "core/net/http_client.h"

namespace krv {

struct TrustCheck {
  Env& env;
  std::string dataDir;
  // The configured manifest address: the league whose state counts.
  std::string league;
  // The keys config.json trusts for it (may be empty).
  std::vector<std::string> configuredKeys;
};

// A statement as the league's server answered for it: the status, and the
// body (at most kStatementMaxSize bytes) when it is 200.
struct StatementFetch {
  int status = 0;
  std::string body;
};

// Asks for the statement at `url`; more than kStatementMaxSize bytes fail.
Result<StatementFetch> fetchStatement(HttpClient& client, const Context& ctx,
                                      const std::string& url);

// Fetches `answered` + ".sig" and decides on the manifest bytes `body`
// that `answered` gave. Records the accepted statement in the trust state
// before it gives what the refresh publishes; every failure leaves the
// state as it was and is one line for the driver.
Result<LeagueSigning> admitManifest(const TrustCheck& check, HttpClient& client, const Context& ctx,
                                    const std::string& answered, std::string_view body);

// The same for the App's data folder and settings, on a client of its Env.
Result<LeagueSigning> admitManifest(App& app, const Context& ctx, const std::string& league,
                                    const std::string& answered, std::string_view body);

// The keys that sign for the address now: those pinned or adopted in the
// trust state, or the configured ones when they were changed since (or
// nothing was recorded yet). Empty when the league is not signed.
Result<std::vector<std::string>> keysInForce(Env& env, const std::string& dataDir,
                                             const Config& config, const std::string& address);

// Makes `keyText` the one key trusted for the address in the settings (the
// Configuration page's pasted key, -set-manifest -key). The next refresh of
// that address takes it in place of the keys in force. The settings are
// not saved here.
Status setLeagueKey(Config& config, const std::string& address, std::string_view keyText);

}  // namespace krv
