#include "core/trust/trust_state.h"

#include <algorithm>

#include "core/format/json.h"
#include "core/trust/league_key.h"

namespace krv {

namespace {

constexpr std::size_t kStateMaxSize = 4 * 1024 * 1024;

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
    if (sequence == nullptr || sequence->type != json::Type::Integer || sequence->integer < 0 ||
        sequence->integerOverflow) {
      return fail("a league without a sequence");
    }
    t.Sequence = sequence->integer;
    if (digest == nullptr || digest->type != json::Type::String)
      return fail("a league without sha256");
    t.SHA256 = digest->text;
    if (state.find(t.Address) != nullptr) return fail("an address listed twice");
    state.Leagues.push_back(std::move(t));
  }
  return state;
}

}  // namespace

LeagueTrust* TrustState::find(const std::string& address) {
  auto it = std::ranges::find(Leagues, address, &LeagueTrust::Address);
  return it == Leagues.end() ? nullptr : &*it;
}

const LeagueTrust* TrustState::find(const std::string& address) const {
  auto it = std::ranges::find(Leagues, address, &LeagueTrust::Address);
  return it == Leagues.end() ? nullptr : &*it;
}

LeagueTrust& TrustState::entry(const std::string& address) {
  if (LeagueTrust* t = find(address)) return *t;
  Leagues.push_back(LeagueTrust{address, {}, {}, 0, {}});
  return Leagues.back();
}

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
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

Result<TrustState> loadTrustState(Env& env, const std::string& dataDir) {
  const std::string path = fs::join({dataDir, kTrustStateName});
  auto text = env.readFile(path, kStateMaxSize + 1);
  if (!text && text.error().notFound()) return TrustState{};
  auto damaged = [&](const std::string& why) {
    return fail("The league trust state " + path + " is damaged (" + why +
                "): delete that file to trust each league's key anew at the next refresh");
  };
  if (!text) return damaged(text.error().text());
  if (text->size() > kStateMaxSize) return damaged("too large");
  auto state = decode(*text);
  if (!state) return damaged(state.error().text());
  return state;
}

Status saveTrustState(Env& env, const std::string& dataDir, const TrustState& state) {
  if (auto made = env.makeDirs(dataDir, 0700); !made) return made;
  const std::string path = fs::join({dataDir, kTrustStateName});
  if (auto saved = env.writeFileDurably(path, encodeTrustState(state), 0600); !saved) {
    return fail(Error::wrap("Cannot save the league trust state " + path, saved.error()));
  }
  return ok();
}

}  // namespace krv
