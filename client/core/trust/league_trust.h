// The trust check of a refresh: whether the manifest file that answered
// may be used, by the league's signed statement beside it and what the
// client has seen of the league before (trust_state.h).
//
// The state is kept per league: the folder the manifest's file names
// share (leagueAddress), so that manifest-v3.json and manifest.json of one
// league are one league. A league with neither a configured key nor a
// pinned one is unsigned until its first valid statement, which pins the
// key it was signed with; a .sig that is no statement at all (a host's
// page for a missing file) leaves it unsigned. From then on a manifest is
// taken only with a statement that verifies with a key in force, matches
// its bytes, has not expired, and carries a sequence above the highest
// seen, or is the very statement accepted at that sequence. A statement
// may name the keys for the next ones (rotation): they replace the keys in
// force once it has been accepted. Keys configured anew (pasted or edited
// in config.json) replace the keys in force and start the count of
// sequences again.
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
  // The configured manifest address: its league's state counts.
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

inline constexpr const char* kStatementTooLarge =
    "The league's signature file is larger than 64 KiB";

// Asks for the statement at `url`; more than kStatementMaxSize bytes fail
// with kStatementTooLarge.
Result<StatementFetch> fetchStatement(HttpClient& client, const Context& ctx,
                                      const std::string& url);

// Fetches `answered` + ".sig" and decides on the manifest bytes `body`
// that `answered` gave. Records the accepted statement in the trust state
// before it gives what the refresh publishes; every failure leaves the
// state as it was and is one line for the driver. The refresh's context
// also ends the wait for another client's lock of the state. The result's
// Notice tells of a key pinned on first use until announced() is called.
Result<LeagueSigning> admitManifest(const TrustCheck& check, HttpClient& client, const Context& ctx,
                                    const std::string& answered, std::string_view body);

// The same for the App's data folder and settings, on a client of its Env.
Result<LeagueSigning> admitManifest(App& app, const Context& ctx, const std::string& league,
                                    const std::string& answered, std::string_view body);

// Records that the first-use notice of the address's league was shown
// (published with its manifest), so that it is not told again.
Status announced(Env& env, const std::string& dataDir, const std::string& address);

// The keys config.json trusts for the address's league: those listed for
// an address of that league, or else, for the default league, the key the
// build was made with (`builtIn`). Empty when none.
std::vector<std::string> configuredKeys(const Config& config, const std::string& address,
                                        std::string_view builtIn = builtInLeagueKey());

// The keys that sign for the address now: those pinned or adopted in the
// trust state, or the configured ones when they were changed since (or
// nothing was recorded yet). Empty when the league is not signed.
Result<std::vector<std::string>> keysInForce(Env& env, const std::string& dataDir,
                                             const Config& config, const std::string& address);

// Makes `keyText` the one key trusted for the address in the settings (the
// Configuration page's pasted key). The settings are not saved here; the
// next refresh of that league takes it in place of the keys in force.
Status setLeagueKey(Config& config, const std::string& address, std::string_view keyText);

// What is told once such a key is saved: "The league key ... is trusted
// for ADDRESS from the next refresh".
std::string leagueKeySetText(std::string_view keyText, const std::string& address);

// Makes the configured keys of the address's league the keys in force in
// the trust state now, and starts its count of sequences again: what a
// key the driver pastes does, even when it is the text configured before
// (after a rotation, say).
Status adoptConfiguredKeys(Env& env, const std::string& dataDir, const Config& config,
                           const std::string& address);

}  // namespace krv
