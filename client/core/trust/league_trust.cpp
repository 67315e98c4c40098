#include "core/trust/league_trust.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "base/format.h"
#include "base/text.h"
#include "core/trust/league_key.h"
#include "core/trust/statement_check.h"
#include "core/trust/trust_state.h"

namespace krv {

namespace {

// One trust check at a time in this process reads, decides and writes
// the state.
std::mutex& stateMu() {
  static std::mutex mu;
  return mu;
}

// Holds trust-state.lock in the data folder, so that a client beside this
// one (the window and a command line) reads, decides and writes the state
// only after this one has written it. Waits a few seconds for the other.
Result<Env::FilePtr> lockState(Env& env, const std::string& dataDir) {
  if (auto made = env.makeDirs(dataDir, 0700); !made) return fail(made.error());
  const std::string path = fs::join({dataDir, kTrustStateLockName});
  for (int tries = 0;; ++tries) {
    auto file = env.lockFile(path);
    if (file || !file.error().is(ErrorKind::Locked) || tries >= 200) return file;
    env.sleep(std::chrono::milliseconds(25));
  }
}

std::string fileName(const std::string& url) {
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::vector<std::string> trustedFor(const LeagueTrust* entry,
                                    const std::vector<std::string>& configured) {
  if (!configured.empty() && (entry == nullptr || entry->Configured != configured)) {
    return configured;
  }
  return entry != nullptr ? entry->Keys : std::vector<std::string>{};
}

std::vector<std::string> configuredFor(const Config& config, const std::string& address) {
  auto it = config.TrustedKeys.find(address);
  return it == config.TrustedKeys.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace

Result<StatementFetch> fetchStatement(HttpClient& client, const Context& ctx,
                                      const std::string& url) {
  auto resp = client.get(ctx, url,
                         {{"User-Agent", kUserAgent},
                          {"Cache-Control", "no-cache, no-store"},
                          {"Pragma", "no-cache"}});
  if (!resp) return fail(resp.error());
  http::Response& r = **resp;
  StatementFetch got{r.status, {}};
  if (r.status != 200) return got;
  if (r.contentLength > static_cast<std::int64_t>(kStatementMaxSize)) {
    return fail("The league's signature file is larger than 64 KiB");
  }
  char buf[16384];
  while (got.body.size() <= kStatementMaxSize) {
    auto n = r.read(buf, sizeof(buf));
    if (!n) return fail(Error::wrap("The league's signature file", n.error()));
    if (*n == 0) break;
    got.body.append(buf, *n);
  }
  if (got.body.size() > kStatementMaxSize) {
    return fail("The league's signature file is larger than 64 KiB");
  }
  return got;
}

Result<LeagueSigning> admitManifest(const TrustCheck& check, HttpClient& client, const Context& ctx,
                                    const std::string& answered, std::string_view body) {
  const std::string sigURL = answered + ".sig";
  auto fetched = fetchStatement(client, ctx, sigURL);
  if (!fetched) return fail(fetched.error());

  std::lock_guard guard(stateMu());
  Env::FilePtr held;
  if (fetched->status == 200) {
    auto lock = lockState(check.env, check.dataDir);
    if (!lock) return fail(Error::wrap("Cannot lock the league trust state", lock.error()));
    held = std::move(*lock);
  }
  auto state = loadTrustState(check.env, check.dataDir);
  if (!state) return fail(state.error());
  const LeagueTrust* entry = state->find(check.league);
  const std::vector<std::string> trusted = trustedFor(entry, check.configuredKeys);

  if (fetched->status != 200) {
    // A league that does not sign works as it always has, until a key is
    // trusted for it.
    if (trusted.empty()) return LeagueSigning{};
    return fail(formatText(
        "The league's manifest is not signed (%s: Update server HTTP %d), but this client "
        "trusts the key %s for it",
        fileName(sigURL).c_str(), fetched->status, leagueKeyIDOf(trusted.front()).c_str()));
  }

  auto st = checkStatement(body, fetched->body, trusted, check.env.wallNow());
  if (!st) return fail(st.error());
  if (entry != nullptr && entry->Sequence > 0) {
    if (st->Sequence < entry->Sequence) {
      return fail(formatText(
          "The league's manifest is older than the one already seen (sequence %lld < %lld)",
          static_cast<long long>(st->Sequence), static_cast<long long>(entry->Sequence)));
    }
    if (st->Sequence == entry->Sequence && st->SHA256 != entry->SHA256) {
      return fail(formatText(
          "The league's manifest has the sequence of the one already seen (%lld) but other "
          "content",
          static_cast<long long>(st->Sequence)));
    }
  }

  LeagueSigning signing;
  signing.Signed = true;
  signing.KeyID = st->KeyID;
  signing.Sequence = st->Sequence;
  signing.Release = st->Release;
  if (trusted.empty()) {
    signing.Notice =
        "Trusting the league key " + st->KeyID + " for " + check.league + ": first seen now";
  }

  LeagueTrust next = entry != nullptr ? *entry : LeagueTrust{check.league, {}, {}, 0, {}};
  next.Keys = !st->NextKeys.empty() ? st->NextKeys
              : !trusted.empty()    ? trusted
                                    : std::vector<std::string>{st->PublicKey};
  next.Configured = check.configuredKeys;
  next.Sequence = st->Sequence;
  next.SHA256 = st->SHA256;
  if (entry == nullptr || *entry != next) {
    state->entry(check.league) = next;
    if (auto saved = saveTrustState(check.env, check.dataDir, *state); !saved) {
      return fail(saved.error());
    }
  }
  return signing;
}

Result<LeagueSigning> admitManifest(App& app, const Context& ctx, const std::string& league,
                                    const std::string& answered, std::string_view body) {
  TrustCheck check{app.env(), app.dataDir, league, {}};
  {
    std::shared_lock lock(app.mu);
    check.configuredKeys = configuredFor(app.Config, league);
  }
  return admitManifest(check, *getClient(app.env()), ctx, answered, body);
}

void App::publishSigning(const LeagueSigning& signing, std::uint64_t ticket,
                         const std::string& url) {
  std::unique_lock lock(mu);
  if (ticket != refreshesStarted_ || url != Config.ManifestURL) return;
  Signing = signing;
}

Result<std::vector<std::string>> keysInForce(Env& env, const std::string& dataDir,
                                             const Config& config, const std::string& address) {
  std::lock_guard guard(stateMu());
  auto state = loadTrustState(env, dataDir);
  if (!state) return fail(state.error());
  return trustedFor(state->find(address), configuredFor(config, address));
}

Status setLeagueKey(Config& config, const std::string& address, std::string_view keyText) {
  auto point = parseLeagueKey(keyText);
  if (!point) return fail(point.error());
  config.TrustedKeys[address] = {leagueKeyText(*point)};
  return ok();
}

}  // namespace krv
