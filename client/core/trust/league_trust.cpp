#include "core/trust/league_trust.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "base/format.h"
#include "base/text.h"
#include "core/app/read_only_env.h"
#include "core/trust/league_key.h"
#include "core/trust/statement_check.h"
#include "core/trust/trust_state.h"
#include "platform/sha256.h"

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
// only after this one has written it. Waits a few seconds for the other,
// unless the refresh ends meanwhile.
Result<Env::FilePtr> lockState(Env& env, const std::string& dataDir, const Context& ctx) {
  if (auto made = env.makeDirs(dataDir, 0700); !made) return fail(made.error());
  const std::string path = fs::join({dataDir, kTrustStateLockName});
  for (int tries = 0;; ++tries) {
    auto file = env.lockFile(path);
    if (file || !file.error().is(ErrorKind::Locked) || tries >= 200) return file;
    if (auto ended = ctx.err()) return fail(*ended);
    env.sleep(std::chrono::milliseconds(25));
  }
}

std::string fileName(const std::string& url) {
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Whether config.json's keys were changed since the keys in force were
// taken from them (or nothing was recorded yet): they replace those keys.
bool reconfigured(const LeagueTrust* entry, const std::vector<std::string>& configured) {
  return !configured.empty() && (entry == nullptr || entry->Configured != configured);
}

std::vector<std::string> trustedFor(const LeagueTrust* entry,
                                    const std::vector<std::string>& configured) {
  if (reconfigured(entry, configured)) return configured;
  return entry != nullptr ? entry->Keys : std::vector<std::string>{};
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hexDigest();
}

std::string firstSeen(const std::string& keyID, const std::string& address) {
  return "Trusting the league key " + keyID + " for " + address + ": first seen now";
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
    return fail(kStatementTooLarge);
  }
  char buf[16384];
  while (got.body.size() <= kStatementMaxSize) {
    auto n = r.read(buf, sizeof(buf));
    if (!n) return fail(Error::wrap("The league's signature file", n.error()));
    if (*n == 0) break;
    got.body.append(buf, *n);
  }
  if (got.body.size() > kStatementMaxSize) {
    return fail(kStatementTooLarge);
  }
  return got;
}

Result<LeagueSigning> admitManifest(const TrustCheck& check, HttpClient& client, const Context& ctx,
                                    const std::string& answered, std::string_view body) {
  const std::string sigURL = answered + ".sig";
  const std::string league = leagueAddress(check.league);
  auto fetched = fetchStatement(client, ctx, sigURL);
  const bool tooLarge = !fetched && fetched.error().text() == kStatementTooLarge;
  if (!fetched && !tooLarge) return fail(fetched.error());

  std::lock_guard guard(stateMu());
  // An Env that only looks checks against the state as it reads it: it
  // records nothing, so it needs no lock to keep its record in order.
  const bool recording = check.env.writes();
  Env::FilePtr held;
  if (recording && (tooLarge || fetched->status == 200)) {
    auto lock = lockState(check.env, check.dataDir, ctx);
    if (!lock) return fail(Error::wrap("Cannot lock the league trust state", lock.error()));
    held = std::move(*lock);
  }
  auto state = loadTrustState(check.env, check.dataDir);
  if (!state) return fail(state.error());
  const LeagueTrust* entry = state->find(league);
  const std::vector<std::string> trusted = trustedFor(entry, check.configuredKeys);

  // A league that does not sign works as it always has, until a key is
  // trusted for it; so does one whose host answers for a missing .sig
  // with a page of its own, which is no statement at all.
  if (tooLarge) {
    if (trusted.empty()) return LeagueSigning{};
    return fail(kStatementTooLarge);
  }
  if (fetched->status != 200) {
    if (trusted.empty()) return LeagueSigning{};
    return fail(formatText(
        "The league's manifest is not signed (%s: Update server HTTP %d), but this client "
        "trusts the key %s for it",
        fileName(sigURL).c_str(), fetched->status, leagueKeyIDOf(trusted.front()).c_str()));
  }
  auto parsed = parseStatement(fetched->body);
  if (!parsed && trusted.empty()) return LeagueSigning{};

  // Keys configured anew start the count again; otherwise the highest
  // sequence seen is the floor, and at that sequence only the statement
  // accepted there is taken again (its signer may have handed over to the
  // keys it named).
  const LeagueTrust* floor = reconfigured(entry, check.configuredKeys) ? nullptr : entry;
  const std::string digest = parsed ? sha256Hex(signedBytes(*parsed)) : std::string();
  const bool again = floor != nullptr && parsed && floor->Sequence == parsed->Sequence &&
                     !floor->Statement.empty() && floor->Statement == digest;
  if (floor != nullptr && floor->Sequence > 0 && parsed && !again) {
    if (parsed->Sequence < floor->Sequence) {
      return fail(formatText(
          "The league's manifest is older than the one already seen (sequence %lld < %lld)",
          static_cast<long long>(parsed->Sequence), static_cast<long long>(floor->Sequence)));
    }
    // A state written before statements were recorded knows the
    // manifest's digest only.
    const bool same = floor->Statement.empty() && parsed->SHA256 == floor->SHA256;
    if (parsed->Sequence == floor->Sequence && !same) {
      const std::string file = fileName(answered);
      if (!floor->File.empty() && floor->File != file) {
        return fail(formatText(
            "The league's %s has the sequence of the %s already seen (%lld) but other content: "
            "the league signs more than one manifest file with one sequence",
            file.c_str(), floor->File.c_str(), static_cast<long long>(parsed->Sequence)));
      }
      return fail(formatText(
          "The league's manifest has the sequence of the one already seen (%lld) but other "
          "content",
          static_cast<long long>(parsed->Sequence)));
    }
  }
  auto st = checkStatement(body, fetched->body, again ? std::vector<std::string>{} : trusted,
                           check.env.wallNow());
  if (!st) return fail(st.error());

  LeagueTrust next = entry != nullptr ? *entry : LeagueTrust{};
  next.Address = league;
  next.Keys = !st->NextKeys.empty() ? st->NextKeys
              : !trusted.empty()    ? trusted
                                    : std::vector<std::string>{st->PublicKey};
  next.Configured = check.configuredKeys;
  next.Sequence = st->Sequence;
  next.SHA256 = st->SHA256;
  next.Statement = digest;
  next.File = fileName(answered);
  if (trusted.empty()) next.Announce = true;
  const bool changed = entry == nullptr || *entry != next;
  if (changed && recording) {
    state->entry(league) = next;
    if (auto saved = saveTrustState(check.env, check.dataDir, *state); !saved) {
      return fail(saved.error());
    }
  }

  LeagueSigning signing;
  signing.Signed = true;
  signing.KeyID = st->KeyID;
  signing.Sequence = st->Sequence;
  signing.Release = st->Release;
  signing.KeyTrustedBefore = std::ranges::find(trusted, st->PublicKey) != trusted.end();
  if (next.Announce) signing.Notice = firstSeen(st->KeyID, check.league);
  // What a writing run would have recorded is told, once it was not.
  if (changed && !recording) {
    signing.Notice =
        (trusted.empty() ? firstSeen(st->KeyID, check.league)
                         : formatText("Accepted the league's signed manifest of sequence %lld",
                                      static_cast<long long>(st->Sequence))) +
        " (not recorded: " + kReadOnlyText + ")";
  }
  return signing;
}

Result<LeagueSigning> admitManifest(App& app, const Context& ctx, const std::string& league,
                                    const std::string& answered, std::string_view body) {
  TrustCheck check{app.env(), app.dataDir, league, {}};
  {
    std::shared_lock lock(app.mu);
    check.configuredKeys = configuredKeys(app.Config, league);
  }
  return admitManifest(check, *getClient(app.env()), ctx, answered, body);
}

Status announced(Env& env, const std::string& dataDir, const std::string& address) {
  std::lock_guard guard(stateMu());
  auto lock = lockState(env, dataDir, Context::background());
  if (!lock) return fail(Error::wrap("Cannot lock the league trust state", lock.error()));
  auto state = loadTrustState(env, dataDir);
  if (!state) return fail(state.error());
  LeagueTrust* entry = state->find(leagueAddress(address));
  if (entry == nullptr || !entry->Announce) return ok();
  entry->Announce = false;
  return saveTrustState(env, dataDir, *state);
}

std::vector<std::string> configuredKeys(const Config& config, const std::string& address,
                                        std::string_view builtIn) {
  if (auto it = config.TrustedKeys.find(address); it != config.TrustedKeys.end()) {
    return it->second;
  }
  const std::string league = leagueAddress(address);
  for (const auto& [configured, keys] : config.TrustedKeys) {
    if (leagueAddress(configured) == league) return keys;
  }
  if (!builtIn.empty() && league == leagueAddress(kDefaultManifestURL)) {
    return {std::string(builtIn)};
  }
  return {};
}

Result<std::vector<std::string>> keysInForce(Env& env, const std::string& dataDir,
                                             const Config& config, const std::string& address) {
  std::lock_guard guard(stateMu());
  auto state = loadTrustState(env, dataDir);
  if (!state) return fail(state.error());
  return trustedFor(state->find(leagueAddress(address)), configuredKeys(config, address));
}

Status setLeagueKey(Config& config, const std::string& address, std::string_view keyText) {
  auto point = parseLeagueKey(keyText);
  if (!point) return fail(point.error());
  // One entry per league: another spelling of the league's address
  // would otherwise keep its keys beside these.
  const std::string league = leagueAddress(address);
  std::erase_if(config.TrustedKeys,
                [&](const auto& item) { return leagueAddress(item.first) == league; });
  config.TrustedKeys[address] = {leagueKeyText(*point)};
  return ok();
}

Status adoptConfiguredKeys(Env& env, const std::string& dataDir, const Config& config,
                           const std::string& address) {
  const std::vector<std::string> keys = configuredKeys(config, address);
  if (keys.empty()) return fail("No league key is configured for " + address);
  std::lock_guard guard(stateMu());
  auto lock = lockState(env, dataDir, Context::background());
  if (!lock) return fail(Error::wrap("Cannot lock the league trust state", lock.error()));
  auto state = loadTrustState(env, dataDir);
  if (!state) return fail(state.error());
  const std::string league = leagueAddress(address);
  // The keys configured and in force already: their sequence floor stays
  // (a key rotated away from is taken up again, from a new count).
  if (const LeagueTrust* known = state->find(league);
      known && known->Configured == keys && known->Keys == keys) {
    return ok();
  }
  LeagueTrust& entry = state->entry(league);
  entry = LeagueTrust{};
  entry.Address = league;
  entry.Keys = keys;
  entry.Configured = keys;
  return saveTrustState(env, dataDir, *state);
}

std::string leagueKeySetText(std::string_view keyText, const std::string& address) {
  return "The league key " + leagueKeyIDOf(keyText) + " is trusted for " + address +
         " from the next refresh";
}

}  // namespace krv
