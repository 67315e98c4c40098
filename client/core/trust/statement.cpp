/*
 * Reads a league's signed statement from JSON into a Statement, and writes one back, both as the
 * bytes a signature covers and as the full file. Parsing is strict: a wrong type, an unknown or
 * repeated key or a non-canonical league key ends it with the first error found. It checks form
 * only and does not verify the signature. Both writers share writeSigned, so the file and the
 * signed bytes carry the same fields in the same order.
 */
#include "core/trust/statement.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/base64.h"
#include "base/format.h"
#include "core/format/json.h"
#include "core/trust/league_key.h"
#include "platform/signature.h"

namespace krv {

namespace {

// Stands before the JSON in signedBytes, so it is covered by the signature. Changing it changes
// both what is signed and the statement digest that league_trust.cpp records.
constexpr std::string_view kSignedHeader = "KRV league statement 1\n";

// Upper-case digits are refused, so equal digests are equal strings and can be compared with ==.
bool isDigest(std::string_view s) {
  return s.size() == 64 && std::ranges::all_of(s, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The members of an object by name, refusing unknown and repeated ones.
Result<std::vector<const json::Value*>> members(const json::Value& obj,
                                                const std::vector<std::string_view>& names,
                                                std::string_view where) {
  // Slots follow the order of names, not that of the document, and callers pick them by index, so
  // a name inserted in the middle shifts those indexes. A null slot means the member is absent.
  // The pointers lead into obj, which must outlive them.
  std::vector<const json::Value*> found(names.size(), nullptr);
  for (const auto& [key, value] : obj.members) {
    auto it = std::ranges::find(names, key);
    if (it == names.end()) return fail(std::string(where) + "unknown key " + quote(key));
    auto& slot = found[static_cast<std::size_t>(it - names.begin())];
    if (slot != nullptr) return fail(std::string(where) + "repeated key " + quote(key));
    slot = &value;
  }
  return found;
}

Result<std::string> text(const json::Value* v, std::string_view name) {
  if (v == nullptr) return fail("missing " + std::string(name));
  if (v->type != json::Type::String) return fail(std::string(name) + " is not a string");
  return v->text;
}

Result<std::int64_t> count(const json::Value* v, std::string_view name, std::int64_t least) {
  if (v == nullptr) return fail("missing " + std::string(name));
  // A number too large for the integer is refused by its overflow flag before its value is
  // compared with the least one allowed.
  if (v->type != json::Type::Integer || v->integerOverflow || v->integer < least) {
    return fail(std::string(name) + " is not a whole number of at least " + std::to_string(least));
  }
  return v->integer;
}

Result<ReleaseRecord> parseRelease(const json::Value& v) {
  if (v.type != json::Type::Object) return fail("release is not an object");
  auto m = members(v, {"version", "setupUrl", "size", "sha256", "note"}, "release: ");
  if (!m) return fail(m.error());
  ReleaseRecord r;
  auto version = text((*m)[0], "release version");
  auto url = text((*m)[1], "release setupUrl");
  auto size = count((*m)[2], "release size", 0);
  auto digest = text((*m)[3], "release sha256");
  if (!version) return fail(version.error());
  if (!url) return fail(url.error());
  if (!size) return fail(size.error());
  if (!digest) return fail(digest.error());
  if (!isDigest(*digest)) return fail("release sha256 is not a lower-case SHA-256");
  r.Version = *version;
  r.SetupURL = *url;
  r.Size = *size;
  r.SHA256 = *digest;
  // The note is the one optional member. An empty note reads the same as none, and writeSigned
  // leaves both out.
  if ((*m)[4] != nullptr) {
    auto note = text((*m)[4], "release note");
    if (!note) return fail(note.error());
    r.Note = *note;
  }
  return r;
}

// The order of these keys, and the rule that empty optional parts are left out, are part of what
// is signed: changing either alters the bytes for the same statement.
void writeSigned(json::Writer& w, const Statement& st) {
  w.key("format");
  w.integer(1);
  w.key("sha256");
  w.string(st.SHA256);
  w.key("length");
  w.integer(st.Length);
  w.key("sequence");
  w.integer(st.Sequence);
  w.key("expires");
  w.string(utcText(st.Expires));
  w.key("keyId");
  w.string(st.KeyID);
  w.key("publicKey");
  w.string(st.PublicKey);
  if (!st.NextKeys.empty()) {
    w.key("nextKeys");
    w.beginArray();
    for (const std::string& k : st.NextKeys) w.string(k);
    w.endArray();
  }
  if (st.Release) {
    w.key("release");
    w.beginObject();
    w.key("version");
    w.string(st.Release->Version);
    w.key("setupUrl");
    w.string(st.Release->SetupURL);
    w.key("size");
    w.integer(st.Release->Size);
    w.key("sha256");
    w.string(st.Release->SHA256);
    if (!st.Release->Note.empty()) {
      w.key("note");
      w.string(st.Release->Note);
    }
    w.endObject();
  }
}

}  // namespace

Result<Statement> parseStatement(std::string_view bytes) {
  if (bytes.size() > kStatementMaxSize) return fail("larger than 64 KiB");
  auto doc = json::parse(bytes);
  if (!doc) return fail(doc.error());
  if (doc->type != json::Type::Object) return fail("not a JSON object");
  auto m = members(*doc,
                   {"format", "sha256", "length", "sequence", "expires", "keyId", "publicKey",
                    "nextKeys", "release", "signature"},
                   "");
  if (!m) return fail(m.error());
  const auto& v = *m;
  auto format = count(v[0], "format", 1);
  if (!format) return fail(format.error());
  // The format is not kept in Statement, and writeSigned writes a fixed 1, so no other value could
  // be written back faithfully.
  if (*format != 1) return fail("format " + std::to_string(*format) + " is not known");
  Statement st;
  auto digest = text(v[1], "sha256");
  if (!digest) return fail(digest.error());
  if (!isDigest(*digest)) return fail("sha256 is not a lower-case SHA-256");
  st.SHA256 = *digest;
  auto length = count(v[2], "length", 0);
  if (!length) return fail(length.error());
  st.Length = *length;
  auto sequence = count(v[3], "sequence", 1);
  if (!sequence) return fail(sequence.error());
  st.Sequence = *sequence;
  auto expires = text(v[4], "expires");
  if (!expires) return fail(expires.error());
  auto at = parseUtc(*expires);
  if (!at) return fail("expires is not a UTC time such as 2027-01-31T18:00:00Z");
  st.Expires = *at;
  auto keyID = text(v[5], "keyId");
  auto publicKey = text(v[6], "publicKey");
  if (!keyID) return fail(keyID.error());
  if (!publicKey) return fail(publicKey.error());
  auto point = parseLeagueKey(*publicKey);
  // parseLeagueKey trims white space, so the text is encoded again and compared: a key with a
  // trailing space parses, but is refused here.
  if (!point || leagueKeyText(*point) != *publicKey) return fail("publicKey is not a league key");
  if (leagueKeyID(*point) != *keyID) return fail("keyId is not the id of publicKey");
  st.KeyID = *keyID;
  st.PublicKey = *publicKey;
  if (v[7] != nullptr) {
    if (v[7]->type != json::Type::Array || v[7]->items.empty() ||
        v[7]->items.size() > kMaxNextKeys) {
      return fail("nextKeys is not a list of 1 to 8 league keys");
    }
    std::set<std::string> seen;
    for (const json::Value& item : v[7]->items) {
      if (item.type != json::Type::String) return fail("nextKeys holds a value that is no key");
      auto next = parseLeagueKey(item.text);
      if (!next || leagueKeyText(*next) != item.text) {
        return fail("nextKeys holds a value that is no key");
      }
      // Each text has just been shown to be the canonical one for its point, so comparing texts is
      // enough to find the same key twice.
      if (!seen.insert(item.text).second) return fail("nextKeys names a key twice");
      st.NextKeys.push_back(item.text);
    }
  }
  if (v[8] != nullptr) {
    auto release = parseRelease(*v[8]);
    if (!release) return fail(release.error());
    st.Release = std::move(*release);
  }
  auto signature = text(v[9], "signature");
  if (!signature) return fail(signature.error());
  auto raw = base64Decode(*signature);
  if (!raw || raw->size() != sig::kSignatureSize) {
    return fail("signature is not the Base64 of 64 bytes");
  }
  st.Signature = std::move(*raw);
  return st;
}

// Holds a record standing alone to the same rules as the release member of a statement.
Result<ReleaseRecord> parseReleaseRecord(std::string_view bytes) {
  if (bytes.size() > kStatementMaxSize) return fail("larger than 64 KiB");
  auto doc = json::parse(bytes);
  if (!doc) return fail(doc.error());
  return parseRelease(*doc);
}

// The bytes are rebuilt from the parsed fields, not taken from the received text, so spacing and
// member order in the file do not affect them. The signature itself is left out.
std::string signedBytes(const Statement& st) {
  json::Writer w(false);
  w.beginObject();
  writeSigned(w, st);
  w.endObject();
  return std::string(kSignedHeader) + w.take();
}

std::string encodeStatement(const Statement& st) {
  json::Writer w;
  w.beginObject();
  writeSigned(w, st);
  w.key("signature");
  w.string(base64Encode(st.Signature));
  w.endObject();
  return w.take() + "\n";
}

std::string utcText(std::chrono::sys_seconds t) {
  // Rounding down, not towards zero, keeps the time of day from going negative before 1970. 90061
  // seconds is day 1 and 01:01:01, giving 1970-01-02T01:01:01Z; -1 second gives
  // 1969-12-31T23:59:59Z.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(t - day);
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string utcDate(std::chrono::sys_seconds t) { return utcText(t).substr(0, 10); }

std::optional<std::chrono::sys_seconds> parseUtc(std::string_view text) {
  const std::string_view s = text;  // "YYYY-MM-DDTHH:MM:SSZ"
  // The length is tested first, so the fixed positions read here and by num lie inside the text.
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return std::nullopt;
  }
  // Gives -1 for anything but digits, signs and spaces included. At most four digits are read, so
  // the value cannot overflow: "07" goes 0, then 7.
  auto num = [&](std::size_t at, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
            se = num(17, 2);
  // The lower bounds also catch the -1 of num, before month and day are cast to unsigned. Second
  // 60 is refused, so a leap second does not parse.
  if (y < 1970 || mo < 1 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(y),
                                        std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // The upper limits of month and day are left to the calendar: month 13 and 2027-02-29 fail here,
  // while 2028-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(se);
}

}  // namespace krv
