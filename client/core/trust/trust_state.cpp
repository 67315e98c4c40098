/*
 * Keeps what was learnt of each league's signing as one JSON file, and reduces a manifest's
 * address to the folder that identifies its league. Loading reads the text, decodes it strictly
 * and then merges entries that turn out to be the same league; saving encodes the whole state and
 * replaces the file's content. The functions here do not take the lock named by
 * kTrustStateLockName, so the caller holds it from load to save, or one client's save could undo
 * another's.
 */
#include "core/trust/trust_state.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "core/format/json.h"
#include "core/trust/league_key.h"

namespace krv {

namespace {

constexpr std::size_t kStateMaxSize = 4 * 1024 * 1024;
// How long a read that fails otherwise than by a missing file is tried
// again (a scanner holding the file a moment).
constexpr int kReadTries = 20;
// Twenty tries have nineteen pauses between them, so a file that stays held costs about 950 ms of
// waiting before the load fails.
constexpr std::chrono::milliseconds kReadPause{50};

// An optional text member: absent reads as "", another type fails.
bool optionalText(const json::Value& item, const char* name, std::string& out) {
  const json::Value* v = item.member(name);
  if (v == nullptr) return true;
  if (v->type != json::Type::String) return false;
  out = v->text;
  return true;
}

Result<std::vector<std::string>> keyList(const json::Value* v, const char* name) {
  if (v == nullptr || v->type != json::Type::Array)
    return fail(std::string(name) + " is not a list");
  std::vector<std::string> keys;
  for (const json::Value& item : v->items) {
    if (item.type != json::Type::String) return fail(std::string(name) + " holds no key text");
    keys.push_back(item.text);
  }
  return keys;
}

// Refuses the whole file at the first fault rather than dropping one league, since a dropped entry
// would look like a league never seen. Members it does not know are ignored, and the next save
// leaves them out.
Result<TrustState> decode(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  const json::Value* format = doc->type == json::Type::Object ? doc->member("format") : nullptr;
  if (format == nullptr || format->type != json::Type::Integer || format->integer != 1) {
    return fail("not a trust state of format 1");
  }
  const json::Value* leagues = doc->member("leagues");
  if (leagues == nullptr || leagues->type != json::Type::Array) return fail("no list of leagues");
  TrustState state;
  for (const json::Value& item : leagues->items) {
    if (item.type != json::Type::Object) return fail("a league is not an object");
    LeagueTrust t;
    const json::Value* address = item.member("address");
    const json::Value* sequence = item.member("sequence");
    const json::Value* digest = item.member("sha256");
    if (address == nullptr || address->type != json::Type::String || address->text.empty()) {
      return fail("a league without an address");
    }
    t.Address = address->text;
    auto keys = keyList(item.member("keys"), "keys");
    auto configured = keyList(item.member("configured"), "configured");
    if (!keys) return fail(keys.error());
    if (!configured) return fail(configured.error());
    for (const std::string& k : *keys) {
      if (leagueKeyIDOf(k).empty()) return fail("keys holds a value that is no league key");
    }
    t.Keys = std::move(*keys);
    t.Configured = std::move(*configured);
    // Zero is valid: it is the value of an entry that has seen no statement yet.
    if (sequence == nullptr || sequence->type != json::Type::Integer || sequence->integer < 0 ||
        sequence->integerOverflow) {
      return fail("a league without a sequence");
    }
    t.Sequence = sequence->integer;
    if (digest == nullptr || digest->type != json::Type::String)
      return fail("a league without sha256");
    t.SHA256 = digest->text;
    if (!optionalText(item, "statement", t.Statement) || !optionalText(item, "file", t.File)) {
      return fail("a league's statement or file is not a text");
    }
    if (const json::Value* announce = item.member("announce"); announce != nullptr) {
      if (announce->type != json::Type::Bool)
        return fail("a league's announce is not true or false");
      t.Announce = announce->boolean;
    }
    // Compares the addresses as written in the file. Two spellings of one league pass here and are
    // merged by byLeague.
    if (state.find(t.Address) != nullptr) return fail("an address listed twice");
    state.Leagues.push_back(std::move(t));
  }
  return state;
}

// Entries written under a manifest's full address belong to its league;
// of several for one league the one that has seen the highest sequence
// holds.
TrustState byLeague(TrustState state) {
  // With manifest-v2.json at sequence 7 and manifest-v3.json at 9 in the same folder, the entry at
  // 9 replaces the other as a whole; keys are not combined. On equal sequences the earlier entry
  // stays.
  TrustState merged;
  for (LeagueTrust& t : state.Leagues) {
    t.Address = leagueAddress(t.Address);
    LeagueTrust* there = merged.find(t.Address);
    if (there == nullptr) {
      merged.Leagues.push_back(std::move(t));
    } else if (t.Sequence > there->Sequence) {
      *there = std::move(t);
    }
  }
  return merged;
}

}  // namespace

// Matches the exact text, so callers pass a leagueAddress() result. The pointer goes into Leagues
// and is good only until that vector changes.
LeagueTrust* TrustState::find(const std::string& address) {
  auto it = std::ranges::find(Leagues, address, &LeagueTrust::Address);
  return it == Leagues.end() ? nullptr : &*it;
}

const LeagueTrust* TrustState::find(const std::string& address) const {
  auto it = std::ranges::find(Leagues, address, &LeagueTrust::Address);
  return it == Leagues.end() ? nullptr : &*it;
}

// Adding an entry may move the vector's storage, which invalidates pointers and references
// obtained earlier from find or entry. A new entry starts with no keys and sequence 0.
LeagueTrust& TrustState::entry(const std::string& address) {
  if (LeagueTrust* t = find(address)) return *t;
  Leagues.emplace_back().Address = address;
  return Leagues.back();
}

// Must stay in step with decode, which requires format 1 and refuses an empty address, a negative
// sequence or a repeated address; a state holding one of these would be written but not load
// again.
std::string encodeTrustState(const TrustState& state) {
  json::Writer w;
  w.beginObject();
  w.key("format");
  w.integer(1);
  w.key("leagues");
  w.beginArray();
  for (const LeagueTrust& t : state.Leagues) {
    w.beginObject();
    w.key("address");
    w.string(t.Address);
    w.key("keys");
    w.beginArray();
    for (const std::string& k : t.Keys) w.string(k);
    w.endArray();
    w.key("configured");
    w.beginArray();
    for (const std::string& k : t.Configured) w.string(k);
    w.endArray();
    w.key("sequence");
    w.integer(t.Sequence);
    w.key("sha256");
    w.string(t.SHA256);
    w.key("statement");
    w.string(t.Statement);
    w.key("file");
    w.string(t.File);
    w.key("announce");
    w.boolean(t.Announce);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

std::string leagueAddress(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const std::string scheme = toLowerAscii(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 3);
  // The query goes first, so that a slash inside it is not taken for part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  const std::string_view path =
      pathStart == std::string_view::npos ? std::string_view("/") : rest.substr(pathStart);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string host = toLowerAscii(authority);
  // The port after the last colon outside an IPv6 literal's brackets.
  if (const std::size_t colon = host.rfind(':');
      colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    // "[::1]:8443" gives 8443, which stays; in "[::1]" the last colon is followed by the bracket,
    // so there is no port to look at.
    const std::string port = host.substr(colon + 1);
    if (port.empty() || (scheme == "https" && port == "443") ||
        (scheme == "http" && port == "80")) {
      host.erase(colon);
    }
  }
  // The path starts with a slash, so rfind finds one. Its case is kept, unlike the host's.
  return scheme + "://" + host + std::string(path.substr(0, path.rfind('/') + 1));
}

Result<TrustState> loadTrustState(Env& env, const std::string& dataDir) {
  const std::string path = fs::join({dataDir, kTrustStateName});
  // Asks for one byte more than allowed, so that the size check below can tell a file of exactly 4
  // MiB from a larger one.
  auto text = env.readFile(path, kStateMaxSize + 1);
  for (int tries = 1; !text && !text.error().notFound() && tries < kReadTries; ++tries) {
    env.sleep(kReadPause);
    text = env.readFile(path, kStateMaxSize + 1);
  }
  // Only a missing file means an empty state. Treating another failure the same way would forget
  // the pinned keys and the sequences seen.
  if (!text && text.error().notFound()) return TrustState{};
  if (!text) {
    return fail("The league trust state " + path + " cannot be read now (" + text.error().text() +
                "): close what holds it and refresh again");
  }
  auto damaged = [&](const std::string& why) {
    return fail("The league trust state " + path + " is damaged (" + why +
                "): delete that file to trust each league's key anew at the next refresh");
  };
  if (text->size() > kStateMaxSize) return damaged("too large");
  auto state = decode(*text);
  if (!state) return damaged(state.error().text());
  return byLeague(std::move(*state));
}

Status saveTrustState(Env& env, const std::string& dataDir, const TrustState& state) {
  // The folder must exist before the file is written. The modes give access to the owner alone.
  if (auto made = env.makeDirs(dataDir, 0700); !made) return made;
  const std::string path = fs::join({dataDir, kTrustStateName});
  if (auto saved = env.writeFileDurably(path, encodeTrustState(state), 0600); !saved) {
    return fail(Error::wrap("Cannot save the league trust state " + path, saved.error()));
  }
  return ok();
}

}  // namespace krv
