// The manifest decoder.
//
// The decoder maps parser events straight onto the records, without an
// intermediate document tree: a manifest comes from the network, and a tree
// costs about a hundred bytes per two-byte value such as "0,". Lists are also
// stored only up to one element past their validation limit (the elements
// beyond it are still decoded, for their errors, into a scratch record that
// is reused), so memory stays a small multiple of the read limit whatever
// the bytes are. The truncation is never visible: validation refuses any
// list that reached the extra element.
#include "core/format/manifest_json.h"

#include <nlohmann/json.hpp>
#include <span>

#include "base/text.h"
#include "core/format/manifest_fields.h"

namespace krv {

namespace {

using namespace manifest_fields;  // NOLINT(google-build-using-namespace)

class Decoder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Decoder(Manifest& m, std::size_t size) : manifest_(m), size_(size) {}

  std::string syntaxError;
  std::string typeError;

  bool null() override {
    if (!typeError.empty()) return true;
    if (stack_.empty()) return true;  // leaves the manifest at its zero value
    if (stack_.back().isArray) {
      appendElement();  // a zero-value record
      return true;
    }
    const FieldDef* f = takeField();
    if (f->type == FType::OptBool) *static_cast<std::optional<bool>*>(f->ptr(top())) = std::nullopt;
    if (f->type == FType::List) clearList(f->rec, f->ptr(top()));
    return true;
  }
  bool boolean(bool b) override {
    if (const FieldDef* f = scalarField(FType::OptBool, "bool", "")) {
      *static_cast<std::optional<bool>*>(f->ptr(top())) = b;
    }
    return true;
  }
  bool number_integer(number_integer_t n) override { return integer(n, std::to_string(n)); }
  bool number_unsigned(number_unsigned_t n) override {
    if (n > static_cast<number_unsigned_t>(INT64_MAX)) {
      scalarField(FType::Int, "number", std::to_string(n), true);
      return true;
    }
    return integer(static_cast<std::int64_t>(n), std::to_string(n));
  }
  bool number_float(number_float_t, const string_t& literal) override {
    scalarField(FType::Int, "number", literal, true);
    return true;
  }
  bool string(string_t& s) override {
    if (const FieldDef* f = scalarField(FType::Text, "string", "")) {
      *static_cast<std::string*>(f->ptr(top())) = std::move(s);
    }
    return true;
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (!typeError.empty()) return true;
    if (stack_.empty()) {
      stack_.push_back({false, Rec::Manifest, &manifest_, nullptr});
    } else if (stack_.back().isArray) {
      const Rec elem = stack_.back().rec;
      stack_.push_back({false, elem, appendElement(), nullptr});
    } else {
      const FieldDef* f = takeField();
      if (f->type != FType::Record) return mismatch("object", "", f);
      stack_.push_back({false, f->rec, f->ptr(top()), nullptr});
    }
    return true;
  }
  bool key(string_t& k) override {
    if (!typeError.empty()) return true;
    Frame& frame = stack_.back();
    frame.pending = findField(frame.rec, k);
    if (frame.pending == nullptr) typeError = "json: unknown field " + quoteKey(k);
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    if (!typeError.empty()) return true;
    if (stack_.empty()) return mismatch("array", "", nullptr);
    if (stack_.back().isArray) return mismatch("array", "", nullptr);
    const FieldDef* f = takeField();
    if (f->type != FType::List) return mismatch("array", "", f);
    void* list = f->ptr(top());
    clearList(f->rec, list);
    stack_.push_back({true, f->rec, list, f});
    return true;
  }
  bool end_array() override { return pop(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // The parser counts the end of input as one character read.
    if (position > size_ ||
        std::string_view(ex.what()).find("unexpected end of input") != std::string_view::npos) {
      syntaxError = "unexpected end of JSON input";
      return false;
    }
    std::string_view detail = ex.what();
    if (auto dash = detail.find(" - "); dash != std::string_view::npos) {
      detail.remove_prefix(dash + 3);
    }
    // The parser's excerpt of the text read can be megabytes long.
    if (auto read = detail.find("; last read:"); read != std::string_view::npos) {
      detail = detail.substr(0, read);
    }
    if (detail.size() > 200) detail = detail.substr(0, 200);
    syntaxError = "invalid JSON at offset " + std::to_string(position > 0 ? position - 1 : 0) +
                  ": " + std::string(detail);
    return false;
  }

 private:
  struct Frame {
    bool isArray;
    Rec rec;                  // an object's record type, or an array's element type
    void* target;             // the record, or the vector
    const FieldDef* pending;  // object: the field of the last key; array: its own field
  };
  Manifest& manifest_;
  std::size_t size_;  // of the text being decoded
  std::vector<Frame> stack_;
  // Reused targets for list elements beyond the stored limit.
  Championship spareChampionship_;
  Package sparePackage_;
  FileSpec spareFile_;

  void* top() { return stack_.back().target; }

  const FieldDef* takeField() {
    const FieldDef* f = stack_.back().pending;
    stack_.back().pending = nullptr;
    return f;
  }

  static std::string quoteKey(std::string_view k) {
    std::string out;
    json::appendQuoted(out, k);
    return out;
  }

  bool integer(std::int64_t n, const std::string& literal) {
    if (const FieldDef* f = scalarField(FType::Int, "number", literal)) {
      *static_cast<std::int64_t*>(f->ptr(top())) = n;
    }
    return true;
  }

  // The field that a scalar of the given JSON type is stored in, or null
  // after recording a type error. `refuse` marks a number that fits no
  // integer field (a fraction, an exponent or an overflow).
  const FieldDef* scalarField(FType want, const char* jsonType, const std::string& literal,
                              bool refuse = false) {
    if (!typeError.empty()) return nullptr;
    if (stack_.empty() || stack_.back().isArray) {
      mismatch(jsonType, literal, nullptr);
      return nullptr;
    }
    const FieldDef* f = takeField();
    if (f->type != want || refuse) {
      mismatch(jsonType, literal, f);
      return nullptr;
    }
    return f;
  }

  bool mismatch(const char* jsonType, const std::string& literal, const FieldDef* f) {
    std::string what = std::string("json: cannot unmarshal ") + jsonType;
    if (!literal.empty()) what += " " + literal;
    if (f != nullptr) {
      what += " into field " + quoteKey(f->key) + " of type " + typeName(f->type);
    } else if (stack_.empty()) {
      what += " into the manifest of type object";
    } else {
      what +=
          " into an element of field " + quoteKey(stack_.back().pending->key) + " of type object";
    }
    typeError = std::move(what);
    return true;
  }

  void* appendElement() {
    const Frame& list = stack_.back();
    const std::size_t limit = storedLimit(list.rec);
    switch (list.rec) {
      case Rec::Championship:
        return append(list.target, limit, spareChampionship_);
      case Rec::Package:
        return append(list.target, limit, sparePackage_);
      case Rec::File:
        return append(list.target, limit, spareFile_);
      default:
        return nullptr;
    }
  }

  template <class T>
  static void* append(void* target, std::size_t limit, T& spare) {
    auto& list = *static_cast<std::vector<T>*>(target);
    if (list.size() < limit) return &list.emplace_back();
    spare = T{};
    return &spare;
  }

  bool pop() {
    if (typeError.empty()) stack_.pop_back();
    return true;
  }
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes one JSON value that fills `text` into the manifest. A syntax
// error anywhere in the value wins over a type or unknown-key error.
Status decode(std::string_view text, Manifest& m) {
  Decoder decoder(m, text.size());
  const bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &decoder,
                                                nlohmann::json::input_format_t::json, true, false);
  if (!parsed) {
    return fail(decoder.syntaxError.empty() ? std::string("invalid JSON") : decoder.syntaxError);
  }
  if (!decoder.typeError.empty()) return fail(decoder.typeError);
  return ok();
}

}  // namespace

Result<Manifest> parseManifest(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.size(), kManifestReadLimit));
  // A byte-order mark, as Windows editors save UTF-8, is not part of the document.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::size_t end = json::valueEnd(bytes);
  Manifest m;
  if (auto st = decode(bytes.substr(0, end), m); !st) return fail(st.error());
  for (char c : bytes.substr(end)) {
    if (!isJsonSpace(c)) return fail("Unexpected data after manifest");
  }
  if (auto st = validateManifest(m); !st) return fail(st.error());
  return m;
}

}  // namespace krv
