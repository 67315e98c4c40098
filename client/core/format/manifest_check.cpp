// The document is read twice: by the client's own parser, whose verdict
// is final, and by a reader that keeps places, whose tree is decoded with
// the client's reading rules into the same records while every key or
// type that the client would refuse is recorded and passed over. The
// records then go through the client's rules (visitManifestRules), which
// report every failure, and through the warnings below.
#include "core/format/manifest_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "base/format.h"
#include "base/text.h"
#include "core/format/championship_visibility.h"
#include "core/format/json_located.h"
#include "core/format/manifest_fields.h"
#include "core/format/manifest_json.h"
#include "core/format/manifest_rules.h"
#include "core/format/paths.h"

namespace krv {

namespace {

// A summary finding counts for all it stands for. With 25 failures of one rule, 20 are listed and
// the summary carries more = 5, so the sum is still 25.
std::size_t countOf(const std::vector<Finding>& findings, Severity s) {
  std::size_t n = 0;
  for (const Finding& f : findings) {
    if (f.severity == s) n += f.more > 0 ? f.more : 1;
  }
  return n;
}

}  // namespace

std::size_t ManifestCheck::errors() const { return countOf(findings, Severity::Error); }
std::size_t ManifestCheck::warnings() const { return countOf(findings, Severity::Warning); }

namespace {

using json::Located;
using json::Type;

using namespace manifest_fields;  // NOLINT(google-build-using-namespace)

std::string quoted(std::string_view s) {
  std::string out;
  json::appendQuoted(out, s);
  return out;
}

// The JSON type word and literal of a value as the client's decoder names
// them in its messages.
std::pair<const char*, std::string> decoderWords(const Located& v) {
  switch (v.type) {
    case Type::Null:
      return {"null", ""};
    case Type::Bool:
      return {"bool", ""};
    case Type::Integer:
      if (v.unsignedOverflow) return {"number", v.text};
      return {"number", std::to_string(v.integer)};
    case Type::Float:
      return {"number", v.text};
    case Type::String:
      return {"string", ""};
    case Type::Array:
      return {"array", ""};
    case Type::Object:
      return {"object", ""};
  }
  return {"value", ""};
}

// Text longer than `limit`, cut at a character boundary.
std::string shortened(std::string text, std::size_t limit = kShownLength) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte to go. While it is a UTF-8 continuation byte (10xxxxxx) the cut
  // moves back: a three-byte character that starts at byte 119 is dropped whole at a limit of 120.
  // The "..." comes on top of the limit.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

// The kind of place of a path: its indices left out
// ("championships[].packages[].files[].sha256").
std::string placeKind(std::string_view path) {
  std::string out;
  bool inIndex = false;
  for (char c : path) {
    if (c == '[') inIndex = true;
    if (!inIndex || c == '[' || c == ']') out += c;
    if (c == ']') inIndex = false;
  }
  return out;
}

// Decodes the located tree into the records and collects findings on the way. root() goes down
// through record(), field() and element(), which fill both the Manifest and `places`; at() can
// look up places only after that walk. `places` points into the tree, so the tree must stay alive
// and unmoved as long as places are looked up. addOmitted() comes last.
class Check {
 public:
  // `text` is the whole document, byte-order mark included, while the offsets handed to add()
  // count from behind the mark; `shift` makes up the difference.
  Check(std::string_view text, std::size_t shift, ManifestCheck& out)
      : text_(text), shift_(shift), out_(out) {}

  // Where each record of the decoded lists stands: the path of a record
  // ("championships[0].packages[2]") to its value.
  std::map<std::string, const Located*> places;

  // `rule` tells apart the rules that report at the same kind of place.
  void add(Severity s, std::string path, std::size_t offset, std::string value, std::string message,
           int ruleID = 0) {
    // The key of the count is severity, rule number and kind of place, for instance "e3
    // championships[].id". Unknown keys and type errors leave the number at 0.
    const std::string rule =
        formatText("%c%d ", s == Severity::Error ? 'e' : 'w', ruleID) + placeKind(path);
    Omitted& seen = rules_[rule];
    // The first 20 go on to the report. The 21st is kept in omitted_ as the example for the
    // summary, its line and column still open, and later ones only raise the count.
    if (++seen.count > kFindingsPerRule) {
      if (seen.count == kFindingsPerRule + 1) {
        omitted_.push_back({rule,
                            Finding{s, std::move(path), 0, 0, "", shortened(std::move(message)), 0},
                            offset});
      }
      return;
    }
    // The first error is the client's message as it stands. The others
    // name ids and paths shortened already; a message that is long all the
    // same (a key of the document, a path rule's text) is cut.
    if (s != Severity::Error || firstErrorDone_) {
      message = shortened(std::move(message), 8 * kShownLength);
    }
    // Set only after the test above, which has to see whether an error came before this one.
    // Warnings leave it alone, so a warning that comes first does not cost the first error its
    // full text.
    if (s == Severity::Error) firstErrorDone_ = true;
    const auto at = place(offset);
    out_.findings.push_back(Finding{s, std::move(path), at.line, at.column,
                                    shortened(std::move(value)), std::move(message)});
  }

  // One finding for each rule's findings beyond kFindingsPerRule.
  void addOmitted() {
    for (Pending& p : omitted_) {
      // The count is final only when no more add() follows: 25 findings give 25 - 20 = 5 here, the
      // example among them.
      const std::size_t more = rules_[p.rule].count - kFindingsPerRule;
      const auto at = place(p.offset);
      p.finding.line = at.line;
      p.finding.column = at.column;
      // The first of them tells which rule they break.
      p.finding.message =
          formatText("... and %zu more like it, the first: %s", more, p.finding.message.c_str());
      p.finding.more = more;
      out_.findings.push_back(std::move(p.finding));
    }
    omitted_.clear();
  }

  void root(const Located& v, Manifest& m) {
    // The empty path stands for the document, so findings without a record still find their value.
    // A null document is no error here: the manifest keeps its defaults and goes on to the rules
    // like that.
    places[""] = &v;
    if (v.type == Type::Null) return;
    if (v.type != Type::Object) {
      const auto [word, literal] = decoderWords(v);
      std::string what = std::string("json: cannot unmarshal ") + word;
      if (!literal.empty()) what += " " + literal;
      add(Severity::Error, "", v.offset, v.shown(), what + " into the manifest of type object");
      return;
    }
    record(Rec::Manifest, v, &m, "");
  }

 private:
  struct Omitted {
    std::size_t count = 0;
  };
  struct Pending {
    std::string rule;
    Finding finding;
    std::size_t offset = 0;
  };
  std::string_view text_;
  std::size_t shift_;  // bytes before `text_`'s offset 0 in the file (a byte-order mark)
  ManifestCheck& out_;
  // Built at the first finding that needs a place, so a document without findings never pays for
  // the index.
  std::optional<json::LineIndex> lines_;
  std::map<std::string, Omitted> rules_;
  std::vector<Pending> omitted_;
  bool firstErrorDone_ = false;
  // Inside an element beyond a list's stored limit: read for its errors,
  // its places not kept.
  int scratchDepth_ = 0;
  // One scratch record for each kind is enough, because no kind of record contains itself: a
  // championship holds packages, and a package holds files.
  Championship scratchChampionship_;
  Package scratchPackage_;
  FileSpec scratchFile_;

  json::LineColumn place(std::size_t offset) {
    if (!lines_) lines_.emplace(text_);
    return lines_->at(offset + shift_);
  }

  static std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  // One of the two definitions is given: `f` for the value of a key, `listOf` for an element of a
  // list. The refused value is not stored, and the walk goes on with the next one.
  void mismatch(const Located& v, const std::string& path, const FieldDef* f,
                const FieldDef* listOf) {
    const auto [word, literal] = decoderWords(v);
    std::string what = std::string("json: cannot unmarshal ") + word;
    if (!literal.empty()) what += " " + literal;
    if (f != nullptr) {
      what += " into field " + quoted(f->key) + " of type " + typeName(f->type);
    } else {
      what += " into an element of field " + quoted(listOf->key) + " of type object";
    }
    add(Severity::Error, path, v.offset, v.shown(), std::move(what));
  }

  // Goes through the members in document order, so that a repeated key is decoded again over the
  // earlier value and the last one stays. `target` must be the kind of record that `rec` names,
  // since the field table casts it unchecked.
  void record(Rec rec, const Located& obj, void* target, const std::string& path) {
    for (const json::LocatedMember& m : obj.members) {
      const std::string at = join(path, m.key);
      const FieldDef* f = findField(rec, m.key);
      if (f == nullptr) {
        // Placed at the key and not at its value, as the key is what is refused. Nothing below the
        // value is looked at.
        add(Severity::Error, at, m.keyOffset, m.value.shown(),
            "json: unknown field " + quoted(m.key));
        continue;
      }
      field(*f, m.value, f->ptr(target), at);
    }
  }

  // `slot` is the member that FieldDef::ptr gave, and f.type is all that says what it points to.
  // Each cast therefore stands behind a test of the type.
  void field(const FieldDef& f, const Located& v, void* slot, const std::string& path) {
    switch (v.type) {
      // Null is accepted for every type. It empties an optional or a list, but a text, a number or
      // a record keeps what it held, which can be the value of an earlier duplicate key.
      case Type::Null:
        if (f.type == FType::OptBool) *static_cast<std::optional<bool>*>(slot) = std::nullopt;
        if (f.type == FType::List) clearList(f.rec, slot);
        return;
      case Type::Bool:
        if (f.type != FType::OptBool) return mismatch(v, path, &f, nullptr);
        *static_cast<std::optional<bool>*>(slot) = v.boolean;
        return;
      case Type::Integer:
        if (f.type != FType::Int || v.unsignedOverflow) return mismatch(v, path, &f, nullptr);
        *static_cast<std::int64_t*>(slot) = v.integer;
        return;
      // A number read as Float is refused even for an integer field, whatever its value.
      case Type::Float:
        return mismatch(v, path, &f, nullptr);
      case Type::String:
        if (f.type != FType::Text) return mismatch(v, path, &f, nullptr);
        *static_cast<std::string*>(slot) = v.text;
        return;
      case Type::Object:
        if (f.type != FType::Record) return mismatch(v, path, &f, nullptr);
        if (scratchDepth_ == 0) places[path] = &v;
        // The record is not reset first: if "client" stands twice, the second fills in over the
        // first, and keys it lacks keep their earlier values.
        return record(f.rec, v, slot, path);
      case Type::Array:
        if (f.type != FType::List) return mismatch(v, path, &f, nullptr);
        if (scratchDepth_ == 0) places[path] = &v;
        // A repeated list key replaces the earlier list instead of adding to it.
        clearList(f.rec, slot);
        for (std::size_t k = 0; k < v.items.size(); ++k) {
          const std::string at = path + "[" + std::to_string(k) + "]";
          // Of 300 championships, indices 0 to 200 are stored and the other 99 go to
          // beyondLimit(). The path carries the index in the document either way.
          if (k < storedLimit(f.rec)) {
            element(f, v.items[k], slot, at);
          } else {
            beyondLimit(f, v.items[k], at);
          }
        }
        return;
    }
  }

  void element(const FieldDef& list, const Located& v, void* vec, const std::string& path) {
    if (v.type != Type::Null && v.type != Type::Object) return mismatch(v, path, nullptr, &list);
    // The pointer lasts only until the vector grows again. That suffices, as the record is filled
    // completely before the next element is appended. A null element appends a default record too.
    void* rec = appendElement(list.rec, vec);
    if (scratchDepth_ == 0) places[path] = &v;
    if (v.type == Type::Object) record(list.rec, v, rec, path);
  }

  // An element past what the client keeps: decoded into a record that is
  // thrown away, as the client does, so that its type errors still count.
  void beyondLimit(const FieldDef& list, const Located& v, const std::string& path) {
    if (v.type != Type::Null && v.type != Type::Object) return mismatch(v, path, nullptr, &list);
    // A null has no keys that could be wrong, so nothing is left to read.
    if (v.type != Type::Object) return;
    void* rec = nullptr;
    switch (list.rec) {
      case Rec::Championship:
        // Assigning a fresh record first keeps values of the previous surplus element out of this
        // one.
        rec = &(scratchChampionship_ = Championship{});
        break;
      case Rec::Package:
        rec = &(scratchPackage_ = Package{});
        break;
      case Rec::File:
        rec = &(scratchFile_ = FileSpec{});
        break;
      default:
        return;
    }
    // A counter and not a flag, since a surplus championship can itself hold surplus packages: the
    // return from the inner one must not switch the keeping of places back on for the rest of the
    // outer one.
    ++scratchDepth_;
    record(list.rec, v, rec, path);
    --scratchDepth_;
  }

  static void* appendElement(Rec r, void* vec) {
    switch (r) {
      case Rec::Championship:
        return &static_cast<std::vector<Championship>*>(vec)->emplace_back();
      case Rec::Package:
        return &static_cast<std::vector<Package>*>(vec)->emplace_back();
      case Rec::File:
        return &static_cast<std::vector<FileSpec>*>(vec)->emplace_back();
      default:
        return nullptr;
    }
  }
};

// An index below 0 leaves its level out: (1, 3, -1) gives "championships[1].packages[3]", and
// three times -1 gives "", the document.
std::string recordPath(int c, int p, int f) {
  std::string path;
  if (c >= 0) path = "championships[" + std::to_string(c) + "]";
  if (p >= 0) path += ".packages[" + std::to_string(p) + "]";
  if (f >= 0) path += ".files[" + std::to_string(f) + "]";
  return path;
}

// The value that a key of a record took (the last member naming it, as the
// decoder keeps the last), or null.
const Located* keyValue(const Located* rec, std::string_view key, std::size_t* keyOffset) {
  if (rec == nullptr || rec->type != Type::Object) return nullptr;
  const Located* found = nullptr;
  // The loop does not stop at a match, so that a later duplicate wins, also when it differs from
  // the key only in letter case.
  for (const json::LocatedMember& m : rec->members) {
    if (m.key == key || equalFoldAscii(m.key, key)) {
      found = &m.value;
      if (keyOffset != nullptr) *keyOffset = m.keyOffset;
    }
  }
  return found;
}

// Reports a finding at a record and key: at the value when the key is
// there, else at the record.
void at(Check& check, Severity s, const std::string& recPath, std::string_view key,
        std::string message, int rule = 0) {
  const Located* rec = nullptr;
  if (auto it = check.places.find(recPath); it != check.places.end()) rec = it->second;
  // "client.releaseUrl": the key lies in a record below.
  std::string_view last = key;
  std::string holder = recPath;
  // For recPath "" and key "client.releaseUrl" the holder becomes "client" and the last part
  // "releaseUrl". If no such record was kept, `rec` turns null and does not stay at the outer
  // record.
  if (auto dot = key.rfind('.'); dot != std::string_view::npos) {
    holder = recPath.empty() ? std::string(key.substr(0, dot))
                             : recPath + "." + std::string(key.substr(0, dot));
    last = key.substr(dot + 1);
    auto it = check.places.find(holder);
    rec = it == check.places.end() ? nullptr : it->second;
  }
  std::string path = key.empty()
                         ? recPath
                         : (recPath.empty() ? std::string(key) : recPath + "." + std::string(key));
  const Located* v = last.empty() ? nullptr : keyValue(rec, last, nullptr);
  // Falls back from the value to its record and then to the start of the document. An empty key
  // means the whole record and shows no value, while a key that is missing shows "(absent)".
  const std::size_t offset = v != nullptr ? v->offset : rec != nullptr ? rec->offset : 0;
  std::string shown = v != nullptr ? v->shown() : last.empty() ? "" : "(absent)";
  check.add(s, std::move(path), offset, std::move(shown), std::move(message), rule);
}

void warn(Check& check, const std::string& recPath, std::string_view key, std::string message) {
  at(check, Severity::Warning, recPath, key, std::move(message));
}

// A championship counts as shown when its season covers `year` or when it has no year at all; the
// second case is warned about as well. The others are hidden, either still to come or past.
void yearWarnings(Check& check, const Manifest& m, int year) {
  std::size_t shown = 0;
  std::map<std::string, int> firstWithID;
  for (std::size_t c = 0; c < m.Championships.size(); ++c) {
    const Championship& ch = m.Championships[c];
    const std::string path = recordPath(static_cast<int>(c), -1, -1);
    const SeasonYears season = seriesSeason(ch);
    // The warning should point at the text that holds the year. The season is named only if
    // newestSeason() finds none in the name.
    const std::string_view decides = newestSeason(ch.Name).none() ? "season" : "name";
    const std::string names = season.text();
    if (season.none()) {
      ++shown;
      warn(check, path, "name",
           "neither the name nor the season holds a year (20xx): drivers see this championship "
           "every year");
    } else if (season.covers(year)) {
      ++shown;
    } else if (season.first > year) {
      warn(check, path, decides,
           formatText("hidden this year (%d): its %s names %s, so drivers see it from 1 January %d",
                      year, std::string(decides).c_str(), names.c_str(), season.first));
    } else {
      warn(check, path, decides,
           formatText("hidden this year (%d): its %s names %s, a past year, so drivers no longer "
                      "see it",
                      year, std::string(decides).c_str(), names.c_str()));
    }
    // emplace keeps the first index, so with one id at 0, 2 and 5 both later ones are reported
    // against championships[0].
    if (auto [it, fresh] = firstWithID.emplace(ch.ID, static_cast<int>(c)); !fresh) {
      warn(check, path, "id",
           formatText("the championship id %s is also that of championships[%d]: drivers' "
                      "-championship and the window's selection cannot tell them apart",
                      quote(shortened(ch.ID)).c_str(), it->second));
    }
  }
  // Also reached with an empty list, where the loop never ran.
  if (shown == 0) {
    at(check, Severity::Warning, "", "championships",
       formatText("no championship is shown in %d: drivers see an empty league", year));
  }
}

// Both maps are made anew for each championship, so packages are compared only within their own:
// the same path in two championships gives no warning.
void packageWarnings(Check& check, const Manifest& m) {
  for (std::size_t c = 0; c < m.Championships.size(); ++c) {
    const Championship& ch = m.Championships[c];
    std::map<std::string, const Package*> byID;
    for (const Package& p : ch.Packages) byID.emplace(p.ID, &p);
    // Path key to the first package (index) listing it.
    std::map<std::string, std::size_t> owner;
    for (std::size_t k = 0; k < ch.Packages.size(); ++k) {
      const Package& p = ch.Packages[k];
      const std::string path = recordPath(static_cast<int>(c), static_cast<int>(k), -1);
      if (p.Size <= 0) {
        warn(check, path, "size",
             "no size: drivers see no download size and no progress in per cent");
      }
      std::size_t unsized = 0;
      for (const FileSpec& f : p.Files) unsized += f.Size <= 0 ? 1 : 0;
      if (unsized > 0) {
        warn(check, path, "files",
             formatText("%zu of %zu files have no size: their length is not checked before "
                        "they are installed",
                        unsized, p.Files.size()));
      }
      if (!p.BasePackageID.empty()) {
        // A base id that no package of this championship has is passed over here. Paths are
        // compared through pathKey() on both sides, not as written.
        if (auto base = byID.find(p.BasePackageID); base != byID.end()) {
          std::set<std::string> baseKeys;
          for (const FileSpec& f : base->second->Files) baseKeys.insert(pathKey(f.Path));
          const bool any = std::ranges::any_of(
              p.Files, [&](const FileSpec& f) { return baseKeys.contains(pathKey(f.Path)); });
          if (!any && !p.Files.empty()) {
            warn(check, path, "basePackageId",
                 formatText("the base package %s lists none of this update's files: the update "
                            "replaces nothing of it",
                            quote(shortened(p.BasePackageID)).c_str()));
          }
        }
      }
      // Ids of the packages that this one was already reported against. If A lists x and y and an
      // unlinked B lists x, y and z, B is warned about once, at x; y is skipped, and z gets B as
      // its owner.
      std::set<std::string> reported;
      for (std::size_t i = 0; i < p.Files.size(); ++i) {
        const std::string key = pathKey(p.Files[i].Path);
        auto [it, fresh] = owner.emplace(key, k);
        // Either nobody listed the path before, or this same package did. Ownership stays with the
        // first package, so a third one is compared with that and not with the second.
        if (fresh || it->second == k) continue;
        const Package& other = ch.Packages[it->second];
        const bool linked = p.BasePackageID == other.ID || other.BasePackageID == p.ID;
        // The link counts in both directions, as the update may stand before or after its base in
        // the list.
        if (linked || !reported.insert(other.ID).second) continue;
        warn(check, recordPath(static_cast<int>(c), static_cast<int>(k), static_cast<int>(i)),
             "path",
             formatText("%s is listed by %s too, and the two are not linked (basePackageId): "
                        "each install overwrites the other's file and each scan finds it outdated",
                        shortened(p.Files[i].Path).c_str(), quote(shortened(other.ID)).c_str()));
      }
    }
  }
  // The scheme is compared in lower case, so "HTTPS:" passes. An empty address is no cause for a
  // warning.
  if (!m.Client.ReleaseURL.empty() && !startsWith(toLowerAscii(m.Client.ReleaseURL), "https:")) {
    warn(check, "", "client.releaseUrl",
         "not an HTTPS address: the window does not open it for drivers");
  }
}

// The offset of the client's syntax error ("invalid JSON at offset N: ...").
std::size_t syntaxOffset(const std::string& message, std::size_t size) {
  const std::string_view marker = "at offset ";
  auto k = message.find(marker);
  if (k == std::string::npos) return size;
  return static_cast<std::size_t>(std::strtoull(message.c_str() + k + marker.size(), nullptr, 10));
}

// Goes by the opening words of the parser's messages, so these must change together. A syntax
// error ends the check, while other refusals leave a tree that can be walked.
bool isSyntaxError(const std::string& message) {
  return message.starts_with("invalid JSON") || message.starts_with("unexpected end of JSON input");
}

}  // namespace

ManifestCheck checkManifest(std::string_view bytes, int year) {
  ManifestCheck out;
  const auto strict = parseManifest(bytes);
  std::string_view doc = bytes.substr(0, std::min(bytes.size(), kManifestReadLimit));
  std::size_t shift = 0;
  if (doc.starts_with("\xEF\xBB\xBF")) {
    doc.remove_prefix(3);
    shift = 3;
  }
  Check check(bytes, shift, out);
  // A document as long as the read limit itself is already refused. Past this test `doc` has
  // therefore lost nothing to the cut above, and its end is the true end.
  if (bytes.size() > kManifestReadLimit - 1) {
    check.add(Severity::Error, "", 0, "",
              "Manifest is too large (more than the 2097152 bytes that clients read)");
    return out;
  }
  if (!strict && isSyntaxError(strict.error().text())) {
    check.add(Severity::Error, "", syntaxOffset(strict.error().text(), doc.size()), "",
              strict.error().text());
    return out;
  }
  // parseLocated() refuses text behind the value, so it gets the first value alone. What follows
  // is searched separately below, and only its first byte that is not white space is reported.
  const std::size_t end = json::valueEnd(doc);
  auto tree = json::parseLocated(doc.substr(0, end));
  Manifest m;
  if (tree) {
    check.root(*tree, m);
    for (std::size_t k = end; k < doc.size(); ++k) {
      const char c = doc[k];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        check.add(Severity::Error, "", k, "", "Unexpected data after manifest");
        break;
      }
    }
    RuleWalkOptions options;
    options.shownLength = kShownLength;
    // Runs after root(), which fills both `m` and the places that at() looks up. A field whose
    // value was refused still has its default or earlier value here, so a rule may report the same
    // key once more.
    visitManifestRules(
        m,
        [&](const RuleFailure& f) {
          at(check, Severity::Error, recordPath(f.championship, f.package, f.file), f.key,
             f.error.text(), f.rule);
        },
        options);
  }
  // The client's verdict is final: a document it refuses is never passed.
  if (!strict && out.errors() == 0) {
    check.add(Severity::Error, "", 0, "", strict.error().text());
  }
  // The warnings need only the tree, so they are given for a document with errors too.
  if (tree) {
    yearWarnings(check, m, year);
    packageWarnings(check, m);
  }
  // The threshold is 2097152 - 209715 = 1887437 bytes. A document of 2000000 bytes is reported as
  // 95.4 % with 97152 bytes left.
  if (bytes.size() > kManifestNearLimit) {
    check.add(Severity::Warning, "", 0, "",
              formatText("the document is %zu bytes, %.1f %% of the 2 MiB (2097152 bytes) that "
                         "clients read: %zu bytes are left",
                         bytes.size(), 100.0 * static_cast<double>(bytes.size()) / 2'097'152.0,
                         static_cast<std::size_t>(2'097'152) - bytes.size()));
  }
  // Has to follow every add(), or the summaries would state counts that are too low. The early
  // returns above can do without it, having added a single finding.
  check.addOmitted();
  return out;
}

}  // namespace krv
